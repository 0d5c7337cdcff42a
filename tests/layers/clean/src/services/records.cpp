// A lower layer including the one below it.
#include "base/base.h"
#include "services/services.h"
