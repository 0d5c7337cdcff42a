// A lower layer reaching up: the list's code in services/.
#include "base/base.h"
#include "mainwindow/mainwindow.h"
