// Common dialog services: dialog templates rewritten with the theme's font,
// modal runs, centring and the tab pages of the tabbed dialogs.
#ifndef KELVANE_UI_H
#define KELVANE_UI_H

#include <windows.h>

#endif
