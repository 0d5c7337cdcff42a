// Resource identifiers of Kelvane: strings, menus, bitmaps, dialogs and
// the commands of the main window.
#ifndef KELVANE_RESOURCE_H
#define KELVANE_RESOURCE_H

// Icon
#define IDI_KELVANE                 101

// Strings
#define IDS_APP_CAPTION             102
// IDS_APP_CLASS shares the number 103 with IDB_TOOLBAR_DISABLED, and IDS_APP_CAPTION shares 102
// with IDD_ABOUT_PAGE. Resources are looked up by type as well as by id, so equal numbers across
// strings, bitmaps, dialogs and menus do not clash. Only ids of the same type, and controls inside
// one window, must differ.
#define IDS_APP_CLASS               103
#define IDS_REQUIRED_FIELD          104
#define IDS_LENGTH_RANGE            105
#define IDS_NAME_CHARACTERS         106
#define IDS_NAME_TAKEN              107
#define IDS_FILE_MISSING_ASK        108
#define IDS_NOT_SERVICE_PROGRAM_ASK 109
#define IDS_CREATE_FAILED           110
#define IDS_START_NOW_ASK           111
#define IDS_RUNTIME_ERROR           112
#define IDS_REQUEST_TIMEOUT         113
#define IDS_BUSY_CANNOT_CLOSE       114
#define IDS_OPERATION_FAILED        116
#define IDS_DELETE_FAILED           117
#define IDS_DELETE_SUCCEEDED        118
#define IDS_START_DEPENDENCY_ASK    119
#define IDS_MODIFY_SUCCEEDED        120
#define IDS_MODIFY_WARNING_ASK      121
#define IDS_SERVICE_EXIT_CODE       122
#define IDS_CANNOT_STOP             123
#define IDS_CANNOT_START            124
#define IDS_CANNOT_PAUSE            125
#define IDS_INVALID_PROGRAM_FILE    126
#define IDS_SETTINGS_SAVED          127
#define IDS_SETTINGS_NOT_SAVED      128
#define IDS_SRVANY_NOT_CONFIGURED   129
#define IDS_SRVANY_NOT_FOUND        130
#define IDS_NOTHING_TO_SEARCH       131
#define IDS_TEXT_NOT_FOUND          132
#define IDS_NEED_ADMINISTRATOR      133
// Four consecutive ids, 134 to 137, one for each of the top-level menus File, Item, Tools and
// Help.
#define IDS_HELP_FILE_MENU          134
#define IDS_HELP_ITEM_MENU          135
#define IDS_HELP_TOOLS_MENU         136
#define IDS_HELP_HELP_MENU          137
#define IDS_INTEGRITY_FAILED        138
// The program path of a self-built service that cannot be made full
#define IDS_FULL_PATH_REQUIRED      200

// Delayed start, log-on account and recovery of a service
#define IDS_DELAYED_START_FAILED    350
#define IDS_LOGON_FAILED            351
#define IDS_LOGON_PASSWORD_MISMATCH 352
#define IDS_LOGON_ACCOUNT_REQUIRED  353
#define IDS_RECOVERY_ACTIONS_FAILED 354
#define IDS_RECOVERY_FLAG_FAILED    355
#define IDS_RECOVERY_REBOOT_ASK     356
#define IDS_RECOVERY_NUMBER_RANGE   357
// The next two numbers of this block, 359 and 360, are taken further down by IDS_DEPENDENCY_CYCLE
// and IDS_DEPENDENCIES_FAILED. A new recovery or log-on string therefore needs a number from 361
// up.
#define IDS_RECOVERY_PROGRAM_REQUIRED 358
// Restart and export
#define IDS_RESTART_DEPENDENTS_ASK  400
// The 400 block continues below with IDS_BULK_DELETE_ASK at 402, so 403 is the next free number
// here.
#define IDS_EXPORT_FAILED           401
// Host settings of self-built services
#define IDS_HOST_FOLDER_MISSING     250
// The host strings sit at 250 to 253, between the 200 and 300 single ids.
#define IDS_HOST_LINE_NO_EQUALS     251
#define IDS_HOST_NUMBER_RANGE       252
#define IDS_HOST_NOT_SAVED          253
// The host's output on the general page, and the limit of the files kept
#define IDS_HOST_OUTPUT_ERROR_LABEL 3000
#define IDS_HOST_OUTPUT_ERROR       3001
#define IDS_HOST_LINES_LOST         3002
#define IDS_HOST_OUTPUT_JOIN        3003
#define IDS_HOST_ROTATE_KEEP_RANGE  3004
// A request the service's own security settings refuse
#define IDS_SERVICE_REFUSES_REQUEST 3300
#define IDS_BULK_ACCESS_REASON      3301
#define IDS_DELETE_REFUSED          3302
// A bulk request whose worker could not start
#define IDS_BULK_NOT_RUN            3303
// The last line of a list of names shortened in a message
#define IDS_LIST_MORE               3304
// The units of the recovery page's periods
#define IDS_UNIT_DAYS               3310
// The period units run from largest to smallest over the consecutive numbers 3310 to 3314.
#define IDS_UNIT_HOURS              3311
#define IDS_UNIT_MINUTES            3312
#define IDS_UNIT_SECONDS            3313
#define IDS_UNIT_MILLISECONDS       3314
// Odd values other programs stored: shown by their problem, kept as stored
#define IDS_VALUE_WRONG_TYPE        3500
#define IDS_VALUE_TOO_LONG          3501
#define IDS_VALUE_UNREADABLE        3502
#define IDS_UNKNOWN_VALUE           3503
#define IDS_REG_TYPE_NUMBER         3504
// Each name text is IDS_REG_NONE plus the registry type's own value, from REG_NONE 0 to REG_QWORD
// 11. For example, REG_DWORD is 4, so its text is 3510 + 4 = 3514, and REG_MULTI_SZ is 7, giving
// 3517. Inserting an id inside 3510 to 3521 would break that match.
#define IDS_REG_NONE                3510
#define IDS_REG_SZ                  3511
#define IDS_REG_EXPAND_SZ           3512
#define IDS_REG_BINARY              3513
#define IDS_REG_DWORD               3514
#define IDS_REG_DWORD_BIG_ENDIAN    3515
#define IDS_REG_LINK                3516
#define IDS_REG_MULTI_SZ            3517
#define IDS_REG_RESOURCE_LIST       3518
#define IDS_REG_FULL_RESOURCE_DESCRIPTOR 3519
#define IDS_REG_RESOURCE_REQUIREMENTS_LIST 3520
#define IDS_REG_QWORD               3521
// An unquoted binary path with blanks that lets another file run first
#define IDS_UNQUOTED_PATH_WARNING   3530
#define IDS_QUOTE_PATH_ASK          3531
// A character that changes how a text reads, shown by its code point
#define IDS_HIDDEN_CHARACTER        3540
// These two are control ids placed among the strings. Controls and strings are separate kinds, so
// 3600 and 3601 could also be used by strings without conflict.
#define IDC_FILE_COMMAND_LINE       3600
#define IDC_FILE_WARNING            3601
// A start that failed with the service's own exit code
#define IDS_SERVICE_SPECIFIC_EXIT_CODE 300
// Both continue the 350 block of recovery and dependency messages, and the next line continues the
// 400 block.
#define IDS_DEPENDENCY_CYCLE        359
#define IDS_DEPENDENCIES_FAILED     360
#define IDS_BULK_DELETE_ASK         402
// The short state texts of the list
#define IDS_STATE_STOPPED           2000
#define IDS_STATE_RUNNING           2001
#define IDS_STATE_PAUSED            2002
#define IDS_STATE_UNKNOWN           2003
// The names of the service form's fields in messages
#define IDS_FIELD_DISPLAY_NAME      2004
#define IDS_FIELD_SERVICE_NAME      2005
#define IDS_FIELD_PROGRAM_PATH      2006
// The bulk command's progress and summary
#define IDS_BULK_ERROR_REASON       2010
#define IDS_BULK_TIMEOUT            2011
#define IDS_BULK_EXIT_CODE          2012
#define IDS_BULK_NOT_REACHED        2013
#define IDS_BULK_PROCESSING         2014
#define IDS_BULK_DONE_COUNT         2015
#define IDS_BULK_SUMMARY            2016
#define IDS_BULK_SKIPPED            2017
#define IDS_BULK_SUMMARY_LINE       2018
#define IDS_BULK_SUMMARY_MORE       2019
// The tabs of the tabbed dialogs
#define IDS_TAB_ABOUT               2030
#define IDS_TAB_THANKS              2031
#define IDS_TAB_AGREEMENT           2032
#define IDS_TAB_GENERAL             2033
#define IDS_TAB_FILE                2034
#define IDS_TAB_DEPENDENTS          2035
#define IDS_TAB_RECOVERY            2036
#define IDS_TAB_LOGON               2037
// 2038 is skipped between the last tab name and this message.
#define IDS_PAGES_NOT_CREATED       2039
// The texts of the About dialog's thanks and agreement pages
#define IDS_THANKS_TEXT             2040
#define IDS_AGREEMENT_TEXT          2041
// The version with its build time; a value that is not given
#define IDS_VERSION_BUILD           2042
#define IDS_NOT_AVAILABLE           2043
// The information sheet's texts
#define IDS_START_TYPE_DELAYED       2050
#define IDS_GENERAL_LABEL_NAME       2051
#define IDS_GENERAL_LABEL_ID         2052
#define IDS_GENERAL_LABEL_TYPE       2053
#define IDS_GENERAL_LABEL_STATE      2054
#define IDS_GENERAL_LABEL_START      2055
#define IDS_GENERAL_LABEL_ACCOUNT    2056
#define IDS_GENERAL_LABEL_ERROR_CONTROL 2057
#define IDS_GENERAL_LABEL_GROUP      2058
#define IDS_GENERAL_LABEL_TAG        2059
#define IDS_GENERAL_LABEL_DEPENDENCIES 2060
// The four type texts cannot be reached by adding a type value to 2061, because service types are
// bit flags: 0x1, 0x2, 0x10 and 0x20.
#define IDS_TYPE_KERNEL_DRIVER       2061
#define IDS_TYPE_FILE_SYSTEM_DRIVER  2062
#define IDS_TYPE_OWN_PROCESS         2063
#define IDS_TYPE_SHARE_PROCESS       2064
// Each start text is 2065 plus the start type. SERVICE_BOOT_START 0 gives 2065, and
// SERVICE_DEMAND_START 3 gives 2068. SERVICE_DISABLED 4 gives 2069.
#define IDS_START_BOOT               2065
#define IDS_START_SYSTEM             2066
#define IDS_START_AUTO               2067
#define IDS_START_DEMAND             2068
#define IDS_START_DISABLED           2069
// Each error-control text is 2070 plus the value. SERVICE_ERROR_IGNORE 0 gives 2070, and
// SERVICE_ERROR_SEVERE 2 gives 2072.
#define IDS_ERROR_IGNORE             2070
#define IDS_ERROR_NORMAL             2071
#define IDS_ERROR_SEVERE             2072
#define IDS_ERROR_CRITICAL           2073
// Service states start at SERVICE_STOPPED 1, so each text is 2073 plus the state. SERVICE_RUNNING
// 4 gives 2077, and SERVICE_PAUSED 7 gives 2080. The number 2073 itself belongs to
// IDS_ERROR_CRITICAL.
#define IDS_CURRENT_STOPPED          2074
#define IDS_CURRENT_START_PENDING    2075
#define IDS_CURRENT_STOP_PENDING     2076
#define IDS_CURRENT_RUNNING          2077
#define IDS_CURRENT_CONTINUE_PENDING 2078
#define IDS_CURRENT_PAUSE_PENDING    2079
#define IDS_CURRENT_PAUSED           2080
#define IDS_DESCRIPTION_DENIED       2081
#define IDS_HOST_NOT_RUNNING         2082
#define IDS_HOST_LAST_EXIT           2083
#define IDS_HOST_LABEL_PROCESS       2084
#define IDS_HOST_LABEL_RESTARTS      2085
#define IDS_HOST_LABEL_LAST_EXIT     2086
#define IDS_HOST_LABEL_OUTPUT        2087
#define IDS_LOGON_NOTE_SERVICE       2088
#define IDS_LOGON_NOTE_DRIVER        2089
#define IDS_LOGON_NOTE_UNREADABLE    2090
#define IDS_RECOVERY_FIELD_DAYS      2091
#define IDS_RECOVERY_FIELD_MINUTES   2092
#define IDS_RECOVERY_NOTE_SERVICE    2093
#define IDS_RECOVERY_NOTE_DRIVER     2094
#define IDS_RECOVERY_NOTE_UNREADABLE 2095
// These run none, restart, run, reboot. SC_ACTION_TYPE has SC_ACTION_REBOOT at 2 and
// SC_ACTION_RUN_COMMAND at 3, so an action's text is not 2096 plus its value for those two.
#define IDS_RECOVERY_ACTION_NONE     2096
#define IDS_RECOVERY_ACTION_RESTART  2097
#define IDS_RECOVERY_ACTION_RUN      2098
#define IDS_RECOVERY_ACTION_REBOOT   2099
#define IDS_NO_DEPENDENTS            2100
#define IDS_NO_SELECTION             2101
// The editing dialogs' texts; a file filter's parts are separated by |
#define IDS_ADD_CAPTION                 2110
#define IDS_MODIFY_CAPTION              2111
#define IDS_BROWSE_PROGRAM_TITLE        2112
#define IDS_BROWSE_PROGRAM_FILTER       2113
// These three are the start-type choices of the editing form. The driver-only boot and system
// choices live apart, at 3700 and 3701.
#define IDS_START_TYPE_AUTO             2114
#define IDS_START_TYPE_MANUAL           2115
#define IDS_START_TYPE_DISABLED         2116
#define IDS_BROWSE_OUTPUT_TITLE         2117
#define IDS_BROWSE_OUTPUT_FILTER        2118
#define IDS_EXIT_ACTION_STOP            2119
#define IDS_EXIT_ACTION_RESTART         2120
#define IDS_EXIT_ACTION_RESTART_FAILED  2121
#define IDS_HOST_FIELD_RESTART_DELAY    2122
#define IDS_HOST_FIELD_ROTATE_SIZE      2123
#define IDS_HOST_FIELD_ROTATE_KEEP      2124
#define IDS_HOST_FIELD_STOP_TIMEOUT     2125
#define IDS_HOST_FIELD_STDOUT           2126
#define IDS_HOST_FIELD_STDERR           2127
#define IDS_SRVANY_FIELD                2128
#define IDS_BROWSE_SRVANY_TITLE         2129
#define IDS_BROWSE_SRVANY_FILTER        2130
#define IDS_GROUP_DISPLAY_TEXT          2131
#define IDS_CHOOSER_NAME_COLUMN         2132
#define IDS_CHOOSER_DISPLAY_COLUMN      2133
// The main window's texts
#define IDS_STATUS_READY                2140
#define IDS_STATUS_CURRENT              2141
#define IDS_STATUS_RUNNING              2142
#define IDS_STATUS_STOPPED              2143
#define IDS_TOOLBAR_ADD                 2144
#define IDS_TOOLBAR_MODIFY              2145
#define IDS_TOOLBAR_DELETE              2146
#define IDS_TOOLBAR_RUN                 2147
#define IDS_TOOLBAR_PAUSE               2148
#define IDS_TOOLBAR_STOP                2149
#define IDS_TOOLBAR_REFRESH             2150
#define IDS_TOOLBAR_INFORMATION         2151
#define IDS_TOOLBAR_OPTIONS             2152
#define IDS_TOOLBAR_EXIT                2153
#define IDS_TOOLBAR_RESTART             2154
#define IDS_CATEGORY_ALL                2155
#define IDS_CATEGORY_SYSTEM             2156
#define IDS_CATEGORY_DRIVER             2157
#define IDS_CATEGORY_SELF_BUILT         2158
#define IDS_STATE_FILTER_ALL            2159
#define IDS_STATE_FILTER_ACTIVE         2160
#define IDS_STATE_FILTER_INACTIVE       2161
#define IDS_COLUMN_NAME                 2162
#define IDS_COLUMN_DISPLAY_NAME         2163
#define IDS_COLUMN_STATE                2164
#define IDS_BAND_CATEGORY               2165
#define IDS_BAND_STATE                  2166
#define IDS_COPIED                      2167
#define IDS_COPIED_CAPTION              2168
#define IDS_EXPORT_FILTER               2169
#define IDS_EXPORT_TITLE                2170

// Bitmaps
#define IDB_TOOLBAR_DISABLED        103
// Bitmap ids share numbers with strings and dialogs: 103 with IDS_APP_CLASS and 113 with
// IDD_FILE_PAGE. This is allowed because the resource type differs.
#define IDB_TOOLBAR                 105
#define IDB_SERVICE_IMAGES          113
#define IDB_MENU_CLASSIC            114
#define IDB_MENU_MODERN             115
#define IDB_ABOUT_BANNER            123

// Dialogs and tab pages
#define IDD_ABOUT_PAGE              102
#define IDD_INFO_SHEET              109
#define IDD_DEPENDENTS_PAGE         110
#define IDD_SERVICE                 112
#define IDD_FILE_PAGE               113
#define IDD_PROGRESS                116
#define IDD_DELETE                  118
#define IDD_GENERAL_PAGE            119
#define IDD_DEPENDENCY_CONFLICT     120
#define IDD_OPTIONS                 121
#define IDD_ABOUT                   122
#define IDD_THANKS_PAGE             123
#define IDD_AGREEMENT_PAGE          124
#define IDD_FONT                    125
// Recovery and log-on pages of the information sheet
#define IDD_RECOVERY_PAGE           230
#define IDD_LOGON_PAGE              231
// Export: the options below the save dialog
#define IDD_EXPORT_OPTIONS          240
// Host settings of self-built services
#define IDD_HOST_SETTINGS           210
#define IDD_DEPENDENCY_CHOOSER      232
// Control of several services at once
#define IDD_BULK_PROGRESS           241

// Dialog controls
#define IDC_DISPLAY_NAME            1019
#define IDC_BROWSE                  1020
// The three service kinds use consecutive ids, 1022 to 1024, so CheckRadioButton can treat them as
// one first-to-last range.
#define IDC_TYPE_SYSTEM             1022
#define IDC_TYPE_DRIVER             1023
#define IDC_TYPE_SELF_BUILT         1024
#define IDC_DESCRIPTION             1025
#define IDC_SERVICE_NAME            1026
#define IDC_START_PARAMETERS        1027
#define IDC_PROGRAM_PATH            1028
#define IDC_START_TYPE              1029
// 1001 is the tab control of the information sheet, below every other control id of the dialogs.
#define IDC_INFO_TAB                1001
#define IDC_THANKS_TEXT             1019
#define IDC_IGNORE_AND_CONTINUE     1020
#define IDC_SYSTEM_INFO             1020
#define IDC_GENERAL_LIST            1021
#define IDC_FILE_PROPERTIES         1030
#define IDC_GENERAL_DESCRIPTION     1031
#define IDC_FILE_LOCATION           1032
#define IDC_FILE_OPEN_LOCATION      1033
#define IDC_FILE_NAME               1034
#define IDC_FILE_ICON               1035
#define IDC_FILE_SIZE               1036
#define IDC_FILE_DESCRIPTION        1037
#define IDC_PROGRESS_BAR            1038
#define IDC_PROGRESS_NAME           1039
#define IDC_DELETE_ICON             1040
#define IDC_DELETE_QUESTION         1041
#define IDC_DELETE_IRREVERSIBLE     1042
#define IDC_DEPENDENTS_LIST         1043
#define IDC_DEPENDENTS_TREE         1044
#define IDC_SHOW_ALL                1045
#define IDC_CONFLICT_TITLE          1046
#define IDC_ABOUT_TAB               1047
#define IDC_HOME_LINK               1048
#define IDC_MAIL_LINK               1049
#define IDC_ABOUT_VERSION           1050
#define IDC_TOTAL_MEMORY            1051
#define IDC_FREE_MEMORY             1052
#define IDC_AGREEMENT_TEXT          1053
// This reuses 1019 and 1020 from the service form and the About pages. The srvany path therefore
// must not share a dialog with those controls.
#define IDC_SRVANY_PATH             1019
#define IDC_SRVANY_BROWSE           1020
// Log-on page
#define IDC_LOGON_LOCAL_SYSTEM      1250
#define IDC_LOGON_INTERACTIVE       1251
#define IDC_LOGON_LOCAL_SERVICE     1252
#define IDC_LOGON_NETWORK_SERVICE   1253
#define IDC_LOGON_THIS_ACCOUNT      1254
#define IDC_LOGON_ACCOUNT           1255
#define IDC_LOGON_PASSWORD          1256
#define IDC_LOGON_CONFIRM           1257
#define IDC_LOGON_NOTE              1258
#define IDC_LOGON_APPLY             1259
// Recovery page
#define IDC_RECOVERY_FIRST          1261
#define IDC_RECOVERY_SECOND         1262
#define IDC_RECOVERY_LATER          1263
#define IDC_RECOVERY_RESET_DAYS     1264
#define IDC_RECOVERY_RESTART_MINUTES 1265
#define IDC_RECOVERY_NON_CRASH      1266
#define IDC_RECOVERY_PROGRAM        1267
#define IDC_RECOVERY_PARAMETERS     1268
#define IDC_RECOVERY_REBOOT_MESSAGE 1269
#define IDC_RECOVERY_NOTE           1270
#define IDC_RECOVERY_APPLY          1271
// Export
#define IDC_EXPORT_SELECTED         1300
// Host settings of self-built services
#define IDC_HOST_SETTINGS           1150
#define IDC_HOST_EXIT_ACTION        1151
#define IDC_HOST_RESTART_DELAY      1152
#define IDC_HOST_STDOUT             1153
#define IDC_HOST_STDOUT_BROWSE      1154
#define IDC_HOST_STDERR             1155
#define IDC_HOST_STDERR_BROWSE      1156
#define IDC_HOST_ROTATE_SIZE        1157
#define IDC_HOST_ROTATE_KEEP        1158
#define IDC_HOST_ENVIRONMENT        1159
#define IDC_HOST_STOP_TIMEOUT       1160
#define IDC_HOST_OPEN_LOG_FOLDER    1161
// Dependencies: the modify dialog's button, the chooser, the sheet's list
#define IDC_EDIT_DEPENDENCIES       1280
#define IDC_CHOOSER_LIST            1281
#define IDC_DEPENDENCIES_LIST       1282
// Control of several services at once
#define IDC_BULK_NAME               1301
#define IDC_BULK_COUNT              1302
#define IDC_BULK_BAR                1303

// Menus and accelerators
#define IDM_MAIN                    106
#define IDA_MAIN                    126

// Commands (menu items, toolbar buttons, accelerators); each command's
// status-bar help text is the string with the same id.
#define IDM_ADD                     40004
#define IDM_MODIFY                  40005
#define IDM_DELETE                  40006
#define IDM_EXIT                    40008
#define IDM_RUN                     40012
#define IDM_PAUSE                   40013
#define IDM_STOP                    40014
#define IDM_REFRESH                 40017
#define IDM_OPTIONS                 40020
#define IDM_INFORMATION             40022
#define IDM_COPY                    40025
#define IDM_WEBSITE                 40028
#define IDM_ABOUT                   40029
#define IDM_RESET_FONT              40032
#define IDM_FONT                    40034
#define IDM_FIND                    40036
// The list that follows the system, restart and export
#define IDM_AUTO_REFRESH            40180
#define IDM_RESTART                 40181
#define IDM_EXPORT                  40182

// Control ids of the main window
#define IDC_TOOLBAR                 0xFB01
#define IDC_REBAR                   0xFB02
// The status bar's 1026 equals IDC_SERVICE_NAME. This is harmless because the status bar is a
// child of the main window, not of the service dialog.
#define IDC_STATUSBAR               1026

// The window as a daily tool: driver start types, labels that grey with
// their fields, the about page's icon (strings and controls 3700-3899)
#define IDS_START_TYPE_BOOT         3700
// The 3700 block holds the driver start types and the progress texts for start, stop, pause and
// continue.
#define IDS_START_TYPE_SYSTEM       3701
#define IDS_PROGRESS_STARTING       3702
#define IDS_PROGRESS_STOPPING       3703
#define IDS_PROGRESS_PAUSING        3704
#define IDS_PROGRESS_CONTINUING     3705

// The manager's settings beyond the form (services/manage.cpp) and the
// definition files of services (3900-4099).
#define IDS_ACCOUNT_NOT_FOR_DRIVER  3900
#define IDS_ACCOUNT_TOO_LONG        3901
#define IDS_DEPENDENCY_MISSING      3902
#define IDS_RECOVERY_NOT_FOR_DRIVER 3903
#define IDS_RECOVERY_RESET_RANGE    3904
#define IDS_RECOVERY_ACTIONS_RANGE  3905
#define IDS_START_TYPE_NOT_FOR_KIND 3906
// These controls, 3890 to 3893, sit inside the 3700 to 3899 range named above, next to strings of
// the same range. Controls and strings are separate kinds, so they do not clash.
#define IDC_ABOUT_ICON              3890
#define IDC_START_PARAMETERS_LABEL  3891
#define IDC_START_TYPE_LABEL        3892
#define IDC_PROGRESS_REQUEST        3893
// Select-all takes 40200, apart from the other command groups.
#define IDM_SELECT_ALL              40200

// Another computer (strings 4400-4599, dialogs and controls 4600-4699,
// commands 40220-40239)
#define IDS_TITLE_COMPUTER          4400
#define IDS_TITLE_COMPUTER_USER     4401
#define IDS_STATUS_READY_COMPUTER   4402
#define IDS_STATUS_READY_COMPUTER_USER 4403
#define IDS_CONNECTING              4404
#define IDS_CONNECT_CAPTION         4405
#define IDS_CONNECT_NAME_INVALID    4406
#define IDS_CONNECT_USER_MISSING    4407
#define IDS_CONNECT_TIMED_OUT       4408
#define IDS_CONNECT_BUSY            4409
#define IDS_CONNECT_FAILED          4410
#define IDS_CONNECT_ACCESS_DENIED   4411
#define IDS_CONNECT_NOT_FOUND       4412
#define IDS_CONNECT_NO_ANSWER       4413
#define IDS_CONNECT_OTHER_CREDENTIALS 4414
#define IDS_CONNECT_LOGON_FAILED    4415
#define IDS_CONNECTION_LOST         4416
#define IDS_HOST_UNREADABLE         4417
#define IDS_HOST_COPY_QUESTION      4418
#define IDS_HOST_REPLACE_QUESTION   4419
#define IDS_HOST_SHARE_UNREACHABLE  4420
#define IDS_HOST_COPY_FAILED        4421
#define IDS_REMOTE_DIALOG_CAPTION   4422
#define IDS_REMOTE_FILE_UNREACHABLE 4423
#define IDS_SECONDS_RANGE           4424
#define IDS_CONNECT_TIME_LIMIT_FIELD 4425
#define IDS_REMOTE_REFRESH_FIELD    4426
#define IDS_TOOLBAR_CONNECT         4427
#define IDS_REMOTE_REGISTRY_OFFER   4428
#define IDS_REMOTE_REGISTRY_STARTING 4429
#define IDS_REMOTE_REGISTRY_START_FAILED 4430
#define IDS_REMOTE_REGISTRY_STOP_ASK 4431
#define IDS_REMOTE_REGISTRY_STOPPING 4432
#define IDS_REMOTE_REGISTRY_STOP_FAILED 4433
#define IDS_REMOTE_CHOOSE_ON_COMPUTER 4434
#define IDS_READING_SERVICES        4435
#define IDS_READING_SERVICE         4436
#define IDS_CHANGING_SERVICE        4437
#define IDS_READING_FILE            4438
#define IDS_COPYING_HOST            4439
// The two option fields take 4620 and 4621, after the connect dialogs' controls at 4610 to 4617.
#define IDC_CONNECT_TIME_LIMIT      4620
#define IDC_REMOTE_REFRESH          4621
#define IDD_CONNECT_COMPUTER        4600
#define IDD_CONNECTING              4601
#define IDC_COMPUTER_NAME           4610
#define IDC_CONNECT_AS_OTHER        4611
#define IDC_CONNECT_USER            4612
#define IDC_CONNECT_PASSWORD        4613
#define IDC_CONNECT_USER_LABEL      4614
#define IDC_CONNECT_PASSWORD_LABEL  4615
#define IDC_CONNECTING_TEXT         4616
#define IDC_CONNECTING_BAR          4617
// The remote-computer commands start the reserved range 40220 to 40239 with 40220 and 40221.
#define IDM_CONNECT_COMPUTER        40220
#define IDM_LOCAL_COMPUTER          40221

#endif
