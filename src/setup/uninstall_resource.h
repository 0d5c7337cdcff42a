// Resource ids of uninstall.exe (uninstall.rc).
#pragma once

#define IDS_UNINSTALL_CAPTION      1
#define IDS_UNINSTALL_NO_ENGINE    2
#define IDS_UNINSTALL_NOT_STARTED  3
