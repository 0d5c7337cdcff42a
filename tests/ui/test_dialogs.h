// Resource ids of the ui tests' own dialog templates, far from the program's.
#ifndef KELVANE_TEST_DIALOGS_H
#define KELVANE_TEST_DIALOGS_H

#define IDD_TEST_DIALOG      9001   // top-level, 8 pt "MS Shell Dlg"
#define IDD_TEST_PAGE_FIRST  9002   // tab pages, 9 pt "宋体"
#define IDD_TEST_PAGE_SECOND 9003
#define IDD_TEST_PAGE_THIRD  9004
#define IDD_TEST_MISSING     9099   // no such template

#define IDM_TEST_MENU        9050   // a menu named by ordinal; one named by string is
                                    // "KELVANETESTMENU"

#define IDC_TEST_LABEL       1001
#define IDC_TEST_EDIT        1002
#define IDC_TEST_CHECK       1003
#define IDC_TEST_PAGE_LABEL  1101

#endif
