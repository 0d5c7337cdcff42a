// show NAME: what the information sheet shows of a service (its
// configuration and state, description, dependencies and dependents, the
// recovery actions where the system tells them) and, for a self-built
// service, the host's values in its Parameters key and the runtime record
// the host keeps; as labelled lines or as JSON with stable field names.
#include "cli/cli.h"

#include <strsafe.h>

#include "cli/kvctl_resource.h"
#include "resources/resource.h"

// AddField stops taking fields once all 64 slots are used, so any further fields are left out of
// the output.
#define FIELD_COUNT     64
// Every value, including a joined list, is cut at 2047 characters by the StringCch calls.
#define VALUE_LENGTH    2048
#define NAME_LENGTH     64
// An output line holds a key and a value together with their JSON escapes.
#define OUT_LENGTH      (VALUE_LENGTH * 3)

// SHOW_FORMAT indexes parsed.given and parsed.values; SHOW_OPTION_COUNT is the table's size.
enum { SHOW_FORMAT, SHOW_OPTION_COUNT };
static const OPTION_SPEC ShowOptions[SHOW_OPTION_COUNT] = { { L"format", OPTION_VALUE } };

// One line of the output: its JSON name (a value of Parameters keeps its
// registry name), its label in the table, its text, whether JSON takes it
// as a number, and the JSON object it belongs to (NULL: the top).
typedef struct SHOW_FIELD {
    WCHAR   key[NAME_LENGTH];
    UINT    label;              // 0: the key is the label
    WCHAR   value[VALUE_LENGTH];
    // A number field is written bare in JSON; AddNumber sets it and puts only decimal digits in
    // value.
    BOOL    number;
    // Both printers compare groups by pointer. Consecutive fields that share a pointer form one
    // nested object or one headed section.
    LPCWSTR group;
} SHOW_FIELD;

// fields points at the FIELD_COUNT slots ShowVerb allocates; count is how many of them are filled.
typedef struct SHOW_FIELDS {
    SHOW_FIELD *fields;
    int         count;
} SHOW_FIELDS;

// Returns NULL once the list is full. A NULL value is stored as an empty text, and the key and
// value are truncated to their buffers.
static SHOW_FIELD *AddField(SHOW_FIELDS *list, LPCWSTR group, LPCWSTR key, UINT label,
                            LPCWSTR value)
{
    if (list->count >= FIELD_COUNT)
        return NULL;
    SHOW_FIELD *field = &list->fields[list->count++];
    StringCchCopyW(field->key, _countof(field->key), key);
    field->label = label;
    field->group = group;
    StringCchCopyW(field->value, _countof(field->value), value ? value : L"");
    return field;
}

// Sixteen characters hold the longest DWORD, 4294967295, which has ten digits. When the list is
// full, nothing is added or marked.
static void AddNumber(SHOW_FIELDS *list, LPCWSTR group, LPCWSTR key, UINT label, DWORD value)
{
    WCHAR text[16];
    StringCchPrintfW(text, _countof(text), L"%lu", value);
    SHOW_FIELD *field = AddField(list, group, key, label, text);
    if (field)
        field->number = TRUE;
}

// Gives the same words that ParseStartWord takes, so shown output can be fed back to config.
// delayed matters only for SERVICE_AUTO_START, and any other value gives "unknown".
LPCWSTR StartWord(DWORD startType, BOOL delayed)
{
    switch (startType) {
    case SERVICE_BOOT_START:   return L"boot";
    case SERVICE_SYSTEM_START: return L"system";
    case SERVICE_AUTO_START:   return delayed ? L"delayed" : L"auto";
    case SERVICE_DEMAND_START: return L"manual";
    case SERVICE_DISABLED:     return L"disabled";
    }
    return L"unknown";
}

// The service open for the whole of show (its reads and the dependents) where
// it grants that, otherwise one open with the rights of the one read.
static SC_HANDLE ServiceFor(const SERVICE_CONNECTION *connection, LPCWSTR name, SC_HANDLE shown,
                            DWORD access, OwnedServiceHandle *opened)
{
    // The shared handle is returned without being owned. Otherwise opened owns the new handle,
    // which may be NULL, and closes it when the caller's opened goes out of scope.
    if (shown)
        return shown;
    opened->Reset(OpenConnectionService(connection, name, access));
    return *opened;
}

// Joins the dependents' names with ", "; no handle, a failed read or no dependents leaves count at
// 0 and shows the not-available text.
static void AddDependents(const SERVICE_CONNECTION *connection, LPCWSTR name, SC_HANDLE shown,
                          SHOW_FIELDS *list)
{
    WCHAR text[VALUE_LENGTH] = L"";
    DWORD count = 0;

    OwnedServiceHandle opened;
    SC_HANDLE service = ServiceFor(connection, name, shown, SERVICE_ENUMERATE_DEPENDENTS, &opened);
    OwnedLocal<ENUM_SERVICE_STATUSW> dependents(
        service ? ReadDependentServices(service, SERVICE_STATE_ALL, &count) : NULL);
    for (DWORD i = 0; i < count; i++) {
        if (i)
            StringCchCatW(text, _countof(text), L", ");
        // A long list is cut where the text buffer ends.
        StringCchCatW(text, _countof(text), dependents.Get()[i].lpServiceName);
    }
    AddField(list, NULL, L"dependents", IDS_CLI_LABEL_DEPENDENTS,
             count ? text : ProgramText(IDS_NOT_AVAILABLE));
}

// The recovery actions as the system gives them ("restart/60000, run/0,
// none/0; reset 86400 s"); nothing when it does not tell.
static void AddRecovery(const SERVICE_CONNECTION *connection, LPCWSTR name, SC_HANDLE shown,
                        SHOW_FIELDS *list)
{
    // Indexed by SC_ACTION_TYPE: SC_ACTION_NONE 0, SC_ACTION_RESTART 1, SC_ACTION_REBOOT 2,
    // SC_ACTION_RUN_COMMAND 3; any other type prints "?".
    static const LPCWSTR actionWords[] = { L"none", L"restart", L"reboot", L"run" };
    WCHAR text[VALUE_LENGTH] = L"";
    WCHAR part[64];

    OwnedServiceHandle opened;
    SC_HANDLE service = ServiceFor(connection, name, shown, SERVICE_QUERY_CONFIG, &opened);
    OwnedLocal<SERVICE_FAILURE_ACTIONSW> actions(
        service ? (SERVICE_FAILURE_ACTIONSW *)QueryServiceConfig2Block(
                      service, SERVICE_CONFIG_FAILURE_ACTIONS)
                : NULL);
    // When the query gives nothing, no recovery field at all is added, not even the reset period.
    if (!actions)
        return;
    for (DWORD i = 0; i < actions.Get()->cActions; i++) {
        const SC_ACTION *action = &actions.Get()->lpsaActions[i];
        // The second action of type 1 with delay 60000 appends ", restart/60000".
        StringCchPrintfW(part, _countof(part), L"%s%s/%lu", i ? L", " : L"",
                         action->Type < _countof(actionWords) ? actionWords[action->Type] : L"?",
                         action->Delay);
        StringCchCatW(text, _countof(text), part);
    }
    AddField(list, NULL, L"recoveryActions", IDS_CLI_LABEL_RECOVERY, text);
    // An infinite reset period shows as the number 4294967295.
    AddNumber(list, NULL, L"recoveryResetSeconds", IDS_CLI_LABEL_RECOVERY_RESET,
              actions.Get()->dwResetPeriod);
    // The command field appears only when the command is non-empty.
    if (actions.Get()->lpCommand && actions.Get()->lpCommand[0])
        AddField(list, NULL, L"recoveryCommand", IDS_CLI_LABEL_RECOVERY_COMMAND,
                 actions.Get()->lpCommand);
}

// Every value of the Parameters key by its registry name: texts as they are
// stored, numbers in decimal, a list's lines joined by "; ".
static void AddHostValues(const SERVICE_CONNECTION *connection, LPCWSTR name, SHOW_FIELDS *list)
{
    // No Parameters key, or none that can be read, adds no fields.
    OwnedKey key(OpenServiceKey(connection, name, L"Parameters", KEY_READ));
    if (!key)
        return;
    // Enumeration ends only at ERROR_NO_MORE_ITEMS. Any other status, such as ERROR_MORE_DATA for
    // a name over 63 characters or data that does not fit, skips that value and moves to the next
    // index.
    for (DWORD index = 0;; index++) {
        WCHAR valueName[NAME_LENGTH];
        BYTE data[VALUE_LENGTH * sizeof(WCHAR)];
        DWORD nameLength = _countof(valueName);
        // Asking for two WCHARs less than the buffer, after zeroing it, guarantees two trailing
        // zero characters. A string stored without its terminator, or a list without its final
        // empty string, still ends.
        DWORD size = sizeof(data) - 2 * sizeof(WCHAR);
        DWORD type = 0;

        ZeroMemory(data, sizeof(data));
        LONG status = RegEnumValueW(key, index, valueName, &nameLength, NULL, &type, data, &size);
        if (status == ERROR_NO_MORE_ITEMS)
            break;
        if (status != ERROR_SUCCESS)
            continue;
        // A value counts as a number only when it is REG_DWORD of exactly four bytes; binary,
        // QWORD and other types are not shown.
        if (type == REG_DWORD && size == sizeof(DWORD)) {
            AddNumber(list, L"parameters", valueName, 0, *(DWORD *)data);
        } else if (type == REG_MULTI_SZ) {
            WCHAR joined[VALUE_LENGTH] = L"";
            // Steps over each string and its terminator until the empty one; "a\0b\0\0" becomes
            // "a; b". An empty line inside the list also ends the walk.
            for (LPCWSTR line = (LPCWSTR)data; *line; line += lstrlenW(line) + 1) {
                if (line != (LPCWSTR)data)
                    StringCchCatW(joined, _countof(joined), L"; ");
                StringCchCatW(joined, _countof(joined), line);
            }
            AddField(list, L"parameters", valueName, 0, joined);
        } else if (type == REG_SZ || type == REG_EXPAND_SZ) {
            AddField(list, L"parameters", valueName, 0, (LPCWSTR)data);
        }
    }
}

// keys and labels are parallel to the rows FormatHostRecordRows fills, in that order. The
// outputError field is added only when FormatHostOutputError reports one.
static void AddHostRecord(const HOST_RECORD *record, SHOW_FIELDS *list)
{
    static const UINT labels[HOST_RECORD_ROW_COUNT] = {
        IDS_HOST_LABEL_PROCESS, IDS_HOST_LABEL_RESTARTS, IDS_HOST_LABEL_LAST_EXIT,
        IDS_HOST_LABEL_OUTPUT,
    };
    static const LPCWSTR keys[HOST_RECORD_ROW_COUNT] = { L"process", L"restarts", L"lastExit",
                                                         L"output" };
    WCHAR texts[HOST_RECORD_ROW_COUNT][MAX_PATH * 2 + 8];
    LPWSTR values[HOST_RECORD_ROW_COUNT] = { texts[0], texts[1], texts[2], texts[3] };
    WCHAR outputError[MAX_PATH * 4];

    FormatHostRecordRows(record, values, _countof(texts[0]));
    for (int row = 0; row < HOST_RECORD_ROW_COUNT; row++)
        AddField(list, L"record", keys[row], labels[row], values[row]);
    if (FormatHostOutputError(record, outputError, _countof(outputError)))
        AddField(list, L"record", L"outputError", IDS_HOST_OUTPUT_ERROR_LABEL, outputError);
}

static void CollectFields(const SERVICE_CONNECTION *connection, LPCWSTR name, SC_HANDLE shown,
                          const SERVICE_DETAILS *details, SHOW_FIELDS *list)
{
    const QUERY_SERVICE_CONFIGW *config = details->config;
    LPCWSTR notAvailable = ProgramText(IDS_NOT_AVAILABLE);
    WCHAR text[VALUE_LENGTH];
    HOST_RECORD record;
    // A readable host record is what marks a service as self-built here.
    BOOL selfBuilt = ReadHostRecord(connection, name, &record);
    // Another computer whose registry does not answer: its self-built
    // service is told by its image, and what lives in the registry is said
    // to be unreadable, with the reason.
    BOOL unreadable = !selfBuilt && !connection->machine && IsMarkedSelfBuilt(connection, name);
    // From here on, selfBuilt also covers the unreadable case, so kind says "self-built" for it
    // too.
    selfBuilt = selfBuilt || unreadable;
    // With no status, state is 0 and both state fields say unknown or not available.
    DWORD state = details->status ? details->status->dwCurrentState : 0;
    // The delayed flag counts only for automatic start.
    BOOL delayed = config->dwStartType == SERVICE_AUTO_START && details->delayedAutoStart;

    AddField(list, NULL, L"displayName", IDS_GENERAL_LABEL_NAME, config->lpDisplayName);
    AddField(list, NULL, L"name", IDS_GENERAL_LABEL_ID, name);
    AddField(list, NULL, L"type", IDS_GENERAL_LABEL_TYPE, ServiceTypeText(config->dwServiceType));
    // The driver bit is tested first, so a driver is never called self-built.
    AddField(list, NULL, L"kind", IDS_CLI_LABEL_KIND,
             (config->dwServiceType & SERVICE_DRIVER) ? L"driver"
             : selfBuilt ? L"self-built" : L"system");
    AddField(list, NULL, L"state", IDS_GENERAL_LABEL_STATE,
             details->status ? StateWord(state) : L"unknown");
    AddField(list, NULL, L"stateText", IDS_CLI_LABEL_STATE_TEXT,
             details->status ? CurrentStateText(state) : notAvailable);
    AddField(list, NULL, L"startType", IDS_GENERAL_LABEL_START,
             StartWord(config->dwStartType, delayed));
    AddField(list, NULL, L"startTypeText", IDS_CLI_LABEL_START_TEXT,
             delayed ? ProgramText(IDS_START_TYPE_DELAYED) : StartTypeText(config->dwStartType));
    AddField(list, NULL, L"account", IDS_GENERAL_LABEL_ACCOUNT, config->lpServiceStartName);
    AddField(list, NULL, L"errorControl", IDS_GENERAL_LABEL_ERROR_CONTROL,
             ErrorControlText(config->dwErrorControl));
    AddField(list, NULL, L"group", IDS_GENERAL_LABEL_GROUP,
             config->lpLoadOrderGroup && config->lpLoadOrderGroup[0] ? config->lpLoadOrderGroup
                                                                    : notAvailable);
    // The tag is shown in hex, and a tag of 0 shows the not-available text.
    StringCchCopyW(text, _countof(text), notAvailable);
    if (config->dwTagId != 0)
        StringCchPrintfW(text, _countof(text), L"%x", config->dwTagId);
    AddField(list, NULL, L"tag", IDS_GENERAL_LABEL_TAG, text);
    JoinDependencies(config->lpDependencies, text, _countof(text));
    AddField(list, NULL, L"dependencies", IDS_GENERAL_LABEL_DEPENDENCIES, text);
    AddDependents(connection, name, shown, list);
    AddField(list, NULL, L"binaryPath", IDS_CLI_LABEL_BINARY, config->lpBinaryPathName);
    // A NULL description means it could not be read and shows the denied text.
    AddField(list, NULL, L"description", IDS_CLI_LABEL_DESCRIPTION,
             !details->description ? ProgramText(IDS_DESCRIPTION_DENIED)
                                   : details->description->lpDescription);
    // processId is added only while a process exists, that is, when the id is nonzero.
    if (details->status && details->status->dwProcessId)
        AddNumber(list, NULL, L"processId", IDS_CLI_LABEL_SERVICE_PROCESS,
                  details->status->dwProcessId);
    AddRecovery(connection, name, shown, list);
    // Instead of the host values and record, one field in the record group, under the process
    // label, carries the reason.
    if (unreadable) {
        DescribeUnreadableRegistry(connection, text, _countof(text));
        AddField(list, L"record", L"unreadable", IDS_HOST_LABEL_PROCESS, text);
    } else if (selfBuilt) {
        AddHostValues(connection, name, list);
        AddHostRecord(&record, list);
    }
}

// A first pass finds the widest label in display columns. A Parameters key is printed as "  key:",
// adding 3 columns, so "Port" needs 7.
static void PrintFieldsAsTable(const SHOW_FIELDS *list)
{
    WCHAR line[OUT_LENGTH];
    int width = 0;
    LPCWSTR group = NULL;

    for (int i = 0; i < list->count; i++) {
        const SHOW_FIELD *field = &list->fields[i];
        int columns = TextColumns(field->label ? ProgramText(field->label) : field->key) +
                      (field->label ? 0 : 3);
        if (columns > width)
            width = columns;
    }
    for (int i = 0; i < list->count; i++) {
        const SHOW_FIELD *field = &list->fields[i];
        // A heading appears when the group changes to a non-NULL one: the Parameters heading, or
        // the record heading for any other group.
        if (field->group != group && field->group) {
            PrintOutLine(lstrcmpW(field->group, L"parameters") == 0 ? IDS_CLI_HEADING_PARAMETERS
                                                                      : IDS_CLI_HEADING_RECORD);
        }
        group = field->group;
        line[0] = L'\0';
        if (field->label) {
            // AppendPadded pads by display columns, so values line up after wide Chinese labels.
            AppendPadded(line, _countof(line), ProgramText(field->label), width);
        } else {
            WCHAR key[NAME_LENGTH + 4];
            StringCchPrintfW(key, _countof(key), L"  %s:", field->key);
            AppendPadded(line, _countof(line), key, width);
        }
        StringCchCatW(line, _countof(line), L" ");
        StringCchCatW(line, _countof(line), field->value);
        StringCchCatW(line, _countof(line), L"\n");
        PrintOut(line);
    }
}

// Each field writes its separator before itself, so no trailing comma appears, and first is reset
// when a group opens. One field gives {\n  "name": "x"\n}, and a Parameters member is written as
// \n    "Port": 80 inside its object.
static void PrintFieldsAsJson(const SHOW_FIELDS *list)
{
    WCHAR line[OUT_LENGTH];
    LPCWSTR group = NULL;
    BOOL first = TRUE;

    PrintOut(L"{");
    for (int i = 0; i < list->count; i++) {
        const SHOW_FIELD *field = &list->fields[i];
        line[0] = L'\0';
        if (field->group != group) {
            if (group)
                StringCchCatW(line, _countof(line), L"\n  }");
            if (field->group) {
                StringCchCatW(line, _countof(line), first ? L"\n  " : L",\n  ");
                AppendJsonString(line, _countof(line), field->group);
                StringCchCatW(line, _countof(line), L": {");
                first = TRUE;
            }
            group = field->group;
        }
        StringCchCatW(line, _countof(line), first ? L"\n  " : L",\n  ");
        if (group)
            StringCchCatW(line, _countof(line), L"  ");
        AppendJsonString(line, _countof(line), field->key);
        StringCchCatW(line, _countof(line), L": ");
        // Number values are written bare, without quotes.
        if (field->number)
            StringCchCatW(line, _countof(line), field->value);
        else
            AppendJsonString(line, _countof(line), field->value);
        PrintOut(line);
        first = FALSE;
    }
    // Closes any group still open, then the outer object.
    PrintOut(group ? L"\n  }\n}\n" : L"\n}\n");
}

// Takes exactly one service name plus an optional --format of "json" or "table" in any case; table
// is the default.
int ShowVerb(const SERVICE_CONNECTION *connection, int count, LPWSTR *words)
{
    PARSED_ARGUMENTS parsed;
    BOOL json = FALSE;

    if (!ParseArguments(count, words, ShowOptions, SHOW_OPTION_COUNT, &parsed))
        return KVCTL_EXIT_BAD_ARGUMENTS;
    if (parsed.positionalCount != 1) {
        PrintErrorLine(IDS_CLI_ONE_NAME);
        return KVCTL_EXIT_BAD_ARGUMENTS;
    }
    if (parsed.given[SHOW_FORMAT]) {
        if (lstrcmpiW(parsed.values[SHOW_FORMAT], L"json") == 0) {
            json = TRUE;
        } else if (lstrcmpiW(parsed.values[SHOW_FORMAT], L"table") != 0) {
            PrintErrorLine(IDS_CLI_BAD_SHOW_FORMAT, parsed.values[SHOW_FORMAT]);
            return KVCTL_EXIT_BAD_ARGUMENTS;
        }
    }
    LPCWSTR name = parsed.positional[0];
    if (!CheckNameArgument(name))
        return KVCTL_EXIT_BAD_ARGUMENTS;

    // One open for everything show reads: each open and close is a round
    // trip to the manager, another computer's a network call away.
    OwnedServiceHandle shown(OpenConnectionService(
        connection, name, SERVICE_RIGHTS_READ | SERVICE_RIGHTS_DEPENDENTS));
    // Zeroed so FreeServiceDetails can be called on every path, including a failed read.
    SERVICE_DETAILS details = {};
    // If the shared open is refused, ReadServiceDetails opens on its own, and each later read
    // opens its own handle through ServiceFor.
    if (!(shown ? ReadOpenServiceDetails(shown, &details)
                : ReadServiceDetails(connection, name, &details))) {
        // The error is taken before FreeServiceDetails can change the last error.
        DWORD error = GetLastError();
        FreeServiceDetails(&details);
        PrintSystemError(error, IDS_CLI_SHOW_FAILED, name);
        return ExitCodeOfError(error);
    }
    SHOW_FIELDS list = {};
    // At about 270 KB, the 64 fields are allocated rather than placed on the stack.
    OwnedLocal<SHOW_FIELD> fields(AllocateLocal<SHOW_FIELD>(FIELD_COUNT));
    if (!fields) {
        FreeServiceDetails(&details);
        PrintSystemError(GetLastError(), IDS_CLI_SHOW_FAILED, name);
        return KVCTL_EXIT_FAILED;
    }
    list.fields = fields;
    CollectFields(connection, name, shown, &details, &list);
    // The details are freed only after CollectFields has copied their texts into the fields.
    FreeServiceDetails(&details);
    if (json)
        PrintFieldsAsJson(&list);
    else
        PrintFieldsAsTable(&list);
    return KVCTL_EXIT_DONE;
}
