// list: the services of this computer through the window's filters (kind
// and state, enumerated and tested exactly as the list is filled), as an
// aligned table or as CSV, TSV or JSON with stable field names.
#include "cli/cli.h"

#include <stdlib.h>
#include <strsafe.h>

#include "cli/kvctl_resource.h"
#include "resources/resource.h"

// Room for one output row: four fields as long as a service name plus 128 characters for
// separators and padding; the CSV, TSV and JSON printers use twice this, and StringCchCatW cuts a
// longer row short instead of writing past the buffer.
#define ROW_LENGTH  (SERVICE_NAME_LENGTH * 4 + 128)

// These indices select the entries of parsed.given and parsed.values, so their order must match
// the order of ListOptions.
enum { LIST_KIND, LIST_STATE, LIST_FORMAT, LIST_OPTION_COUNT };
static const OPTION_SPEC ListOptions[LIST_OPTION_COUNT] = {
    { L"kind", OPTION_VALUE }, { L"state", OPTION_VALUE }, { L"format", OPTION_VALUE },
};

// ChooseWord returns a position in formatWords, so these values must keep the same order as that
// array.
enum { FORMAT_TABLE, FORMAT_CSV, FORMAT_TSV, FORMAT_JSON };

// One kept service: kind is the fixed lowercase word written by the CSV, TSV and JSON formats,
// while kindText is the string resource shown in the table.
typedef struct LIST_ROW {
    SERVICE_RECORD record;
    LPCWSTR        kind;        // the stable kind word
    UINT           kindText;    // its text in the table
} LIST_ROW;

// Matches case-insensitively and gives back the position, so "JSON" against formatWords yields 3,
// which is FORMAT_JSON; when nothing matches, *chosen is left as it was and FALSE is returned.
static BOOL ChooseWord(LPCWSTR value, const LPCWSTR *words, int count, int *chosen)
{
    for (int i = 0; i < count; i++)
        if (lstrcmpiW(value, words[i]) == 0) {
            *chosen = i;
            return TRUE;
        }
    return FALSE;
}

// Machine formats use these fixed words instead of the localized state text, so scripts see the
// same values in every language; any state not listed becomes "unknown".
LPCWSTR StateWord(DWORD state)
{
    switch (state) {
    case SERVICE_STOPPED:          return L"stopped";
    case SERVICE_START_PENDING:    return L"start_pending";
    case SERVICE_STOP_PENDING:     return L"stop_pending";
    case SERVICE_RUNNING:          return L"running";
    case SERVICE_CONTINUE_PENDING: return L"continue_pending";
    case SERVICE_PAUSE_PENDING:    return L"pause_pending";
    case SERVICE_PAUSED:           return L"paused";
    }
    return L"unknown";
}

// Orders rows by service name, ignoring case, for qsort; qsort gives no fixed order for equal
// names.
static int CompareRows(const void *first, const void *second)
{
    return lstrcmpiW(((const LIST_ROW *)first)->record.name,
                     ((const LIST_ROW *)second)->record.name);
}

static void PrintTable(const LIST_ROW *rows, DWORD count)
{
    LPCWSTR headers[4] = { ProgramText(IDS_COLUMN_NAME), ProgramText(IDS_COLUMN_DISPLAY_NAME),
                           ProgramText(IDS_COLUMN_STATE), ProgramText(IDS_CLI_COLUMN_KIND) };
    int widths[3];
    WCHAR line[ROW_LENGTH];

    // Each width starts at its header's width so headers are never cut; for example, header "Name"
    // (4) with a longest name of 12 gives a width of 12.
    for (int column = 0; column < 3; column++)
        widths[column] = TextColumns(headers[column]);
    for (DWORD i = 0; i < count; i++) {
        int name = TextColumns(rows[i].record.name);
        int display = TextColumns(rows[i].record.displayName);
        int state = TextColumns(ShortStateText(rows[i].record.status.dwCurrentState));
        if (name > widths[0])
            widths[0] = name;
        if (display > widths[1])
            widths[1] = display;
        if (state > widths[2])
            widths[2] = state;
    }
    // The kind column comes last and is not padded, so only the first three columns need widths.
    line[0] = L'\0';
    for (int column = 0; column < 3; column++) {
        AppendPadded(line, _countof(line), headers[column], widths[column]);
        StringCchCatW(line, _countof(line), L"  ");
    }
    StringCchCatW(line, _countof(line), headers[3]);
    StringCchCatW(line, _countof(line), L"\n");
    PrintOut(line);
    for (DWORD i = 0; i < count; i++) {
        line[0] = L'\0';
        AppendPadded(line, _countof(line), rows[i].record.name, widths[0]);
        StringCchCatW(line, _countof(line), L"  ");
        AppendPadded(line, _countof(line), rows[i].record.displayName, widths[1]);
        StringCchCatW(line, _countof(line), L"  ");
        AppendPadded(line, _countof(line), ShortStateText(rows[i].record.status.dwCurrentState),
                     widths[2]);
        StringCchCatW(line, _countof(line), L"  ");
        StringCchCatW(line, _countof(line), ProgramText(rows[i].kindText));
        StringCchCatW(line, _countof(line), L"\n");
        PrintOut(line);
    }
}

// A TSV field: tabs and line ends would end the field or the row.
static void AppendTsvField(LPWSTR line, int capacity, LPCWSTR text)
{
    // Appends one character at a time and puts a space in place of each tab, carriage return or
    // newline.
    for (; *text; text++) {
        WCHAR one[2] = { (*text == L'\t' || *text == L'\r' || *text == L'\n') ? L' ' : *text,
                         L'\0' };
        StringCchCatW(line, capacity, one);
    }
}

static void PrintSeparated(const LIST_ROW *rows, DWORD count, BOOL tabs)
{
    WCHAR line[ROW_LENGTH * 2];

    // The header row is printed even when no service is kept.
    PrintOut(tabs ? L"name\tdisplayName\tstate\tkind\n" : L"name,displayName,state,kind\n");
    for (DWORD i = 0; i < count; i++) {
        LPCWSTR fields[4] = { rows[i].record.name, rows[i].record.displayName,
                              StateWord(rows[i].record.status.dwCurrentState), rows[i].kind };
        line[0] = L'\0';
        for (int field = 0; field < 4; field++) {
            if (field)
                StringCchCatW(line, _countof(line), tabs ? L"\t" : L",");
            if (tabs)
                AppendTsvField(line, _countof(line), fields[field]);
            else
                AppendCsvField(line, _countof(line), fields[field]);
        }
        StringCchCatW(line, _countof(line), L"\n");
        PrintOut(line);
    }
}

static void PrintJson(const LIST_ROW *rows, DWORD count)
{
    WCHAR line[ROW_LENGTH * 2];

    PrintOut(L"[");
    for (DWORD i = 0; i < count; i++) {
        // The first object starts with a bare newline and later ones with a comma, so two rows
        // give "[\n  {…},\n  {…}\n]\n".
        StringCchCopyW(line, _countof(line), i ? L",\n  {\"name\": " : L"\n  {\"name\": ");
        AppendJsonString(line, _countof(line), rows[i].record.name);
        StringCchCatW(line, _countof(line), L", \"displayName\": ");
        AppendJsonString(line, _countof(line), rows[i].record.displayName);
        StringCchCatW(line, _countof(line), L", \"state\": ");
        AppendJsonString(line, _countof(line), StateWord(rows[i].record.status.dwCurrentState));
        StringCchCatW(line, _countof(line), L", \"kind\": ");
        AppendJsonString(line, _countof(line), rows[i].kind);
        StringCchCatW(line, _countof(line), L"}");
        PrintOut(line);
    }
    // With no rows the output is "[]\n".
    PrintOut(count ? L"\n]\n" : L"]\n");
}

int ListVerb(const SERVICE_CONNECTION *connection, int count, LPWSTR *words)
{
    // Index 0 ("all") is the default for both filters; these orders must match CategoryFilters and
    // StateFilters, because the chosen position indexes them.
    static const LPCWSTR kindWords[CATEGORY_COUNT] = { L"all", L"system", L"driver",
                                                       L"self-built" };
    static const LPCWSTR stateWords[STATE_FILTER_COUNT] = { L"all", L"active", L"inactive" };
    static const LPCWSTR formatWords[] = { L"table", L"csv", L"tsv", L"json" };
    PARSED_ARGUMENTS parsed;
    int kind = 0, state = 0, format = FORMAT_TABLE;

    if (!ParseArguments(count, words, ListOptions, LIST_OPTION_COUNT, &parsed))
        return KVCTL_EXIT_BAD_ARGUMENTS;
    if (parsed.positionalCount > 0) {
        PrintErrorLine(IDS_CLI_UNEXPECTED_WORD, parsed.positional[0]);
        return KVCTL_EXIT_BAD_ARGUMENTS;
    }
    // The checks short-circuit, so the first bad value fails the whole command and the options
    // after it are not checked.
    if ((parsed.given[LIST_KIND] &&
         !ChooseWord(parsed.values[LIST_KIND], kindWords, CATEGORY_COUNT, &kind)) ||
        (parsed.given[LIST_STATE] &&
         !ChooseWord(parsed.values[LIST_STATE], stateWords, STATE_FILTER_COUNT, &state)) ||
        (parsed.given[LIST_FORMAT] &&
         !ChooseWord(parsed.values[LIST_FORMAT], formatWords, _countof(formatWords), &format))) {
        PrintErrorLine(IDS_CLI_BAD_LIST_VALUE);
        return KVCTL_EXIT_BAD_ARGUMENTS;
    }

    int category = CategoryFilters[kind];
    ENUM_SERVICE_STATUSW *services = NULL;
    DWORD found = 0;
    if (!EnumerateServices(connection, CategoryEnumerationType(category),
                           (DWORD)StateFilters[state], &services, &found)) {
        DWORD error = GetLastError();
        PrintSystemError(error, IDS_CLI_LIST_FAILED);
        return ExitCodeOfError(error);
    }
    // From here on, the enumeration buffer is owned and freed on every return.
    OwnedLocal<ENUM_SERVICE_STATUSW> enumeration(services);
    // Asks for at least one row so an empty enumeration still gets a real allocation; kept never
    // exceeds found, so the rows always fit.
    OwnedLocal<LIST_ROW> rows(AllocateLocal<LIST_ROW>(found ? found : 1));
    if (!rows) {
        PrintSystemError(GetLastError(), IDS_CLI_LIST_FAILED);
        return KVCTL_EXIT_FAILED;
    }
    DWORD kept = 0;
    // The per-service category and self-built tests run between BeginMarkerQuestions and
    // EndMarkerQuestions on the same connection.
    BeginMarkerQuestions(connection);
    for (DWORD i = 0; i < found; i++) {
        const ENUM_SERVICE_STATUSW *entry = &services[i];
        // The enumeration filters only coarsely by type and state; CategoryTakesService makes the
        // final choice, so kept can be smaller than found.
        if (!CategoryTakesService(connection, category, entry->ServiceStatus.dwServiceType,
                                  entry->lpServiceName))
            continue;
        LIST_ROW *row = &rows.Get()[kept++];
        SetRecordFromEntry(&row->record, entry);
        // The driver bit is checked first, so a driver is never tested for being self-built;
        // whatever is neither a driver nor self-built counts as system.
        if (entry->ServiceStatus.dwServiceType & SERVICE_DRIVER) {
            row->kind = L"driver";
            row->kindText = IDS_CATEGORY_DRIVER;
        } else if (IsRecordSelfBuilt(connection, &row->record)) {
            row->kind = L"self-built";
            row->kindText = IDS_CATEGORY_SELF_BUILT;
        } else {
            row->kind = L"system";
            row->kindText = IDS_CATEGORY_SYSTEM;
        }
    }
    EndMarkerQuestions(connection);
    // Sorting happens after filtering and before any format is chosen, so every format lists the
    // rows in the same order.
    qsort(rows.Get(), kept, sizeof(LIST_ROW), CompareRows);

    switch (format) {
    case FORMAT_CSV:  PrintSeparated(rows, kept, FALSE); break;
    case FORMAT_TSV:  PrintSeparated(rows, kept, TRUE); break;
    case FORMAT_JSON: PrintJson(rows, kept); break;
    // FORMAT_TABLE and any value not listed above print the aligned table.
    default:          PrintTable(rows, kept); break;
    }
    return KVCTL_EXIT_DONE;
}
