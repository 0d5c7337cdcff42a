// A higher layer including lower ones.
#include "mainwindow/mainwindow.h"
#include "services/services.h"
#include "base/base.h"
