// A folder the table does not name.
#include "base/base.h"
