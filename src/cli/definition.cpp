// export NAME [FILE] and import FILE [--name NEW]: a service's whole
// definition as a UTF-8 text a person can read and edit (docs/cli.md):
//
//   kelvane-service 1
//   [service]
//   name = ...            the manager's settings by config's key words
//   [parameters]          a self-built service's host values by their
//   Application = ...     registry names (the marker is implied)
//   [end]
//
// Every value is escaped (\\ \n \r \t \0, and \s for a blank at either
// end), so any text round-trips. Import reads the whole file and checks
// every value with the checks create and config use before it makes
// anything; a self-built service gets this computer's host.
#include "cli/cli.h"

#include <shlwapi.h>
#include <strsafe.h>

#include "cli/kvctl_resource.h"
#include "resources/resource.h"

// The first line an import accepts, compared exactly once a leading UTF-8 byte order mark and a
// trailing carriage return are gone; a file whose first line is anything else is refused.
#define DEFINITION_FIRST_LINE  L"kelvane-service 1"
// Parsing stops at this line, so anything after it is never read; a file that lacks it is reported
// as cut short.
#define DEFINITION_END         L"[end]"
#define SECTION_SERVICE        L"[service]"
#define SECTION_PARAMETERS     L"[parameters]"
// Characters in the export buffer; import also refuses a file of more than three times this many
// bytes, the most UTF-8 needs for one UTF-16 character.
#define DEFINITION_LENGTH      65536
// The most key = value lines one file may hold; section, comment and blank lines do not count
// toward it.
#define DEFINITION_LINES       256
// Size of the scratch buffers export builds the binary path, arguments, dependencies and recovery
// actions in.
#define DEFINITION_VALUE_LENGTH 4096

// ------------------------------------------------------------- the text

static void AppendEscaped(LPWSTR out, int capacity, LPCWSTR value, int length)
{
    // Holds one character or one two-character escape plus its terminator, rebuilt for each input
    // character.
    WCHAR piece[3] = L"";

    for (int i = 0; i < length; i++) {
        WCHAR c = value[i];
        piece[0] = c;
        piece[1] = L'\0';
        // Blanks are escaped only at the first and last position because import trims blanks
        // around every line and value; "  a b " (length 6) becomes "\s a b\s", and the inner
        // blanks survive since trimming stops at the escapes.
        if (c == L'\\')
            StringCchCopyW(piece, _countof(piece), L"\\\\");
        else if (c == L'\n')
            StringCchCopyW(piece, _countof(piece), L"\\n");
        else if (c == L'\r')
            StringCchCopyW(piece, _countof(piece), L"\\r");
        else if (c == L'\t')
            StringCchCopyW(piece, _countof(piece), L"\\t");
        else if (c == L'\0')
            StringCchCopyW(piece, _countof(piece), L"\\0");
        else if (c == L' ' && (i == 0 || i == length - 1))
            StringCchCopyW(piece, _countof(piece), L"\\s");
        StringCchCatW(out, capacity, piece);
    }
}

// Writes one "key = value" line ending in CR LF; lstrlenW gives the length, so the value ends at
// its first NUL.
static void AppendLine(LPWSTR out, int capacity, LPCWSTR key, LPCWSTR value)
{
    StringCchCatW(out, capacity, key);
    StringCchCatW(out, capacity, L" = ");
    AppendEscaped(out, capacity, value, lstrlenW(value));
    StringCchCatW(out, capacity, L"\r\n");
}

// Written in decimal; 16 characters hold the ten digits of the largest DWORD, 4294967295, and the
// terminator.
static void AppendNumberLine(LPWSTR out, int capacity, LPCWSTR key, DWORD value)
{
    WCHAR text[16];
    StringCchPrintfW(text, _countof(text), L"%lu", value);
    AppendLine(out, capacity, key, text);
}

// The value as written, unescaped into value (capacity characters; a
// multi-string keeps its NULs and length tells its characters). FALSE for
// an unknown escape or a value that does not fit.
static BOOL Unescape(LPCWSTR text, LPWSTR value, int capacity, int *length)
{
    int used = 0;

    for (LPCWSTR at = text; *at; at++) {
        WCHAR c = *at;
        if (c == L'\\') {
            // A backslash as the last character reads the terminator here, which falls to the
            // default and fails, so the loop never steps past the end.
            switch (*++at) {
            case L'\\': c = L'\\'; break;
            case L'n':  c = L'\n'; break;
            case L'r':  c = L'\r'; break;
            case L't':  c = L'\t'; break;
            case L'0':  c = L'\0'; break;
            case L's':  c = L' ';  break;
            default:    return FALSE;
            }
        }
        // One slot stays for the terminator: with capacity 4 at most three characters are stored.
        if (used + 1 >= capacity)
            return FALSE;
        value[used++] = c;
    }
    value[used] = L'\0';
    *length = used;
    return TRUE;
}

// ------------------------------------------------------------- export

// The whole definition of the service into text. FALSE with the error.
static BOOL BuildDefinition(const SERVICE_CONNECTION *connection, LPCWSTR name, LPWSTR text,
                            int capacity)
{
    SERVICE_DETAILS details = {};
    WCHAR value[DEFINITION_VALUE_LENGTH];

    // On failure the error ReadServiceDetails left stands, except that a service that does not
    // exist is reported as such.
    if (!ReadServiceDetails(connection, name, &details)) {
        if (!ServiceExists(connection, name))
            SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
        return FALSE;
    }
    const QUERY_SERVICE_CONFIGW *config = details.config;
    HOSTING_PARAMETERS hosting = {};
    // A service whose hosting parameters can be read is written as self-built; that check comes
    // before the driver check in the kind line and also decides the [parameters] section.
    BOOL selfBuilt = ReadHostingParameters(connection, name, &hosting, sizeof(hosting));
    BOOL driver = (config->dwServiceType & SERVICE_DRIVER) != 0;

    text[0] = L'\0';
    // The format line and the opening section go first, in the order ParseDefinition requires.
    StringCchCatW(text, capacity, DEFINITION_FIRST_LINE L"\r\n" SECTION_SERVICE L"\r\n");
    AppendLine(text, capacity, L"name", name);
    AppendLine(text, capacity, L"kind", selfBuilt ? L"self-built" : driver ? L"driver"
                                                                           : L"system");
    // A missing display name is written as the service name, so every export has a display line.
    AppendLine(text, capacity, L"display", config->lpDisplayName ? config->lpDisplayName : name);
    AppendLine(text, capacity, L"description",
               details.description && details.description->lpDescription
                   ? details.description->lpDescription : L"");
    // StartWord turns the start type and delayed flag into the word ParseStartWord reads back on
    // import.
    AppendLine(text, capacity, L"start", StartWord(config->dwStartType,
                                                   details.delayedAutoStart));
    if (!selfBuilt) {
        WCHAR arguments[DEFINITION_VALUE_LENGTH] = L"";
        // ResolveImagePath splits the image path into the binary and its arguments; when it
        // cannot, the whole configured path becomes the binary.
        if (!ResolveImagePath(config->lpBinaryPathName ? config->lpBinaryPathName : L"",
                              arguments, value, _countof(value), _countof(arguments), FALSE))
            StringCchCopyW(value, _countof(value), config->lpBinaryPathName);
        AppendLine(text, capacity, L"binary", value);
        // Drivers get no args line, matching create, which refuses --args with --driver, and
        // import, which takes args only for a system service.
        if (!driver)
            AppendLine(text, capacity, L"args", arguments);
    }
    // An empty start name is written as LocalSystem's account name; import skips that value again,
    // since a new service runs as LocalSystem.
    if (!driver)
        AppendLine(text, capacity, L"account",
                   config->lpServiceStartName && config->lpServiceStartName[0]
                       ? config->lpServiceStartName : LOCAL_SYSTEM_ACCOUNT);
    value[0] = L'\0';
    // The dependency multi-string is joined by commas: "A\0B\0\0" gives "A,B"; a NULL or empty
    // list gives an empty value.
    for (LPCWSTR at = config->lpDependencies; at && *at; at += lstrlenW(at) + 1) {
        if (value[0])
            StringCchCatW(value, _countof(value), L",");
        StringCchCatW(value, _countof(value), at);
    }
    AppendLine(text, capacity, L"depends", value);
    // The recovery as the system tells it; a system that does not tell
    // (before Vista the flag, Wine the actions) leaves it out.
    OwnedServiceHandle service(driver ? NULL : OpenConnectionService(connection, name,
                                                                     SERVICE_QUERY_CONFIG));
    // The actions block is owned and freed on return; a driver has no handle here, so it never
    // gets recovery or failure-flag lines.
    OwnedLocal<SERVICE_FAILURE_ACTIONSW> actions(
        service ? (SERVICE_FAILURE_ACTIONSW *)QueryServiceConfig2Block(
                      service, SERVICE_CONFIG_FAILURE_ACTIONS)
                : NULL);
    if (actions) {
        const SERVICE_FAILURE_ACTIONSW *read = actions.Get();
        // INFINITE is written as a word instead of its number.
        if (read->dwResetPeriod == INFINITE)
            AppendLine(text, capacity, L"recovery-reset", L"infinite");
        else
            AppendNumberLine(text, capacity, L"recovery-reset", read->dwResetPeriod);
        FormatRecoveryActions(read->lpsaActions, read->cActions, value, _countof(value));
        AppendLine(text, capacity, L"recovery-actions", value);
        AppendLine(text, capacity, L"recovery-command", read->lpCommand ? read->lpCommand : L"");
        AppendLine(text, capacity, L"reboot-message",
                   read->lpRebootMsg ? read->lpRebootMsg : L"");
    }
    BOOL nonCrash;
    if (service && QueryFailureActionsFlag(service, &nonCrash))
        AppendNumberLine(text, capacity, L"failure-flag", nonCrash ? 1 : 0);

    if (selfBuilt) {
        // The form is allocated and owned; if that fails, only the three hosting values are
        // written and the host's other settings are left out.
        HOST_SETTINGS_FORM *form = AllocateLocal<HOST_SETTINGS_FORM>(1);
        OwnedLocal<HOST_SETTINGS_FORM> ownedForm(form);
        StringCchCatW(text, capacity, SECTION_PARAMETERS L"\r\n");
        AppendLine(text, capacity, HOSTING_APPLICATION_NAME, hosting.application);
        AppendLine(text, capacity, HOSTING_APPDIRECTORY_NAME, hosting.appDirectory);
        AppendLine(text, capacity, HOSTING_APPPARAMETERS_NAME, hosting.appParameters);
        if (form) {
            LoadHostSettingsForm(connection, name, form);
            AppendNumberLine(text, capacity, HOSTING_EXITACTION_NAME, form->exitAction);
            // One line per entry of HostNumberSettings, each value read from the form through
            // HostSettingNumber.
            for (const HOST_NUMBER_SETTING &setting : HostNumberSettings)
                AppendNumberLine(text, capacity, setting.valueName,
                                 *HostSettingNumber(form, &setting));
            AppendLine(text, capacity, HOSTING_STDOUT_NAME, form->stdoutPath);
            AppendLine(text, capacity, HOSTING_STDERR_NAME, form->stderrPath);
            // One line each, as config takes them.
            for (LPWSTR line = form->environment; *line;) {
                // Each CR LF is cut to a NUL in this private copy of the form: "A=1\r\n\r\nB=2"
                // gives two lines, the empty one between them skipped, and the loop ends after a
                // last line without CR LF.
                LPWSTR end = StrStrW(line, L"\r\n");
                if (end)
                    *end = L'\0';
                if (line[0])
                    AppendLine(text, capacity, HOSTING_ENVIRONMENT_NAME, line);
                if (!end)
                    break;
                line = end + 2;
            }
        }
    }
    StringCchCatW(text, capacity, DEFINITION_END L"\r\n");
    // Frees what ReadServiceDetails allocated, after the last read of config.
    FreeServiceDetails(&details);
    return TRUE;
}

// The text as UTF-8 into a new file. FALSE with the error.
static BOOL WriteTextFile(LPCWSTR path, LPCWSTR text)
{
    // The length counts the terminating NUL because the input length is -1; the file gets bytes -
    // 1, so neither the NUL nor a byte order mark is written.
    int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, NULL, 0, NULL, NULL);
    // At least one byte is allocated so a failed size query still gets a buffer, and the second
    // conversion then fails.
    OwnedLocal<char> utf8(AllocateLocal<char>(bytes > 0 ? bytes : 1));
    if (!utf8 || !WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, bytes, NULL, NULL))
        return FALSE;
    // CREATE_ALWAYS replaces an existing file; nothing else may open it while it is written.
    OwnedHandle file(CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, NULL));
    if (file.Get() == INVALID_HANDLE_VALUE)
        return FALSE;
    DWORD written = 0;
    return WriteFile(file, utf8, (DWORD)(bytes - 1), &written, NULL) &&
           written == (DWORD)(bytes - 1);
}

int ExportVerb(const SERVICE_CONNECTION *connection, int count, LPWSTR *words)
{
    PARSED_ARGUMENTS parsed;

    // No options: only the name and an optional file path.
    if (!ParseArguments(count, words, NULL, 0, &parsed))
        return KVCTL_EXIT_BAD_ARGUMENTS;
    if (parsed.positionalCount < 1 || parsed.positionalCount > 2) {
        PrintErrorLine(IDS_CLI_ONE_NAME);
        return KVCTL_EXIT_BAD_ARGUMENTS;
    }
    LPCWSTR name = parsed.positional[0];
    if (!CheckNameArgument(name))
        return KVCTL_EXIT_BAD_ARGUMENTS;
    // The capacity every append in BuildDefinition is limited to.
    OwnedLocal<WCHAR> text(AllocateLocal<WCHAR>(DEFINITION_LENGTH));
    if (!text || !BuildDefinition(connection, name, text, DEFINITION_LENGTH)) {
        DWORD error = GetLastError();
        PrintSystemError(error, IDS_CLI_EXPORT_FAILED, name);
        return ExitCodeOfError(error);
    }
    // With only the name the definition goes to standard output; with a file it is written there
    // as UTF-8 and a confirmation is printed.
    if (parsed.positionalCount == 1) {
        PrintOut(text);
        return KVCTL_EXIT_DONE;
    }
    if (!WriteTextFile(parsed.positional[1], text)) {
        DWORD error = GetLastError();
        PrintSystemError(error, IDS_CLI_EXPORT_FAILED, name);
        return ExitCodeOfError(error);
    }
    PrintOutLine(IDS_CLI_EXPORTED, name, parsed.positional[1]);
    return KVCTL_EXIT_DONE;
}

// ------------------------------------------------------------- import

typedef struct DEFINITION_LINE {
    // Set for lines after [parameters]; FindValue skips these, and ImportVerb accepts them only
    // for a self-built service.
    BOOL   parameters;                  // in [parameters]
    // Points into DEFINITION.text, trimmed and cut at its '='.
    LPWSTR key;
    // Points into DEFINITION.values, which lives until ImportVerb returns, since the request keeps
    // these pointers.
    LPWSTR value;                       // unescaped
    // Counted from 1 across every line, blank and comment lines included, so messages point at the
    // file's own line.
    int    number;                      // its line in the file
} DEFINITION_LINE;

typedef struct DEFINITION {
    LPWSTR          text;               // the file, split in place
    // As long as the text, which is enough: each value unescaped plus its NUL is shorter than its
    // line, which also holds a key and '='.
    LPWSTR          values;             // room for the unescaped values
    DEFINITION_LINE lines[DEFINITION_LINES];
    // Entries used in lines, never more than DEFINITION_LINES.
    int             count;
} DEFINITION;

// The file as text: UTF-8 (a BOM allowed). FALSE after printing why.
static LPWSTR ReadTextFile(LPCWSTR path)
{
    OwnedHandle file(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, NULL));
    if (file.Get() == INVALID_HANDLE_VALUE) {
        PrintSystemError(GetLastError(), IDS_CLI_IMPORT_UNREADABLE, path);
        return NULL;
    }
    DWORD size = GetFileSize(file, NULL);
    // Larger than any export can be: DEFINITION_LENGTH characters take at most three UTF-8 bytes
    // each.
    if (size == INVALID_FILE_SIZE || size > DEFINITION_LENGTH * 3) {
        PrintErrorLine(IDS_CLI_IMPORT_NOT_OURS, path);
        return NULL;
    }
    OwnedLocal<char> bytes(AllocateLocal<char>(size + 1));
    DWORD read = 0;
    if (!bytes || !ReadFile(file, bytes, size, &read, NULL) || read != size) {
        PrintSystemError(GetLastError(), IDS_CLI_IMPORT_UNREADABLE, path);
        return NULL;
    }
    const char *start = bytes;
    // A UTF-8 byte order mark is skipped so the first line can compare equal.
    if (size >= 3 && (BYTE)start[0] == 0xEF && (BYTE)start[1] == 0xBB && (BYTE)start[2] == 0xBF) {
        start += 3;
        size -= 3;
    }
    // MB_ERR_INVALID_CHARS makes invalid UTF-8 fail the conversion, reported as not a definition;
    // an empty file converts to an empty text.
    int length = size ? MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, start, (int)size,
                                            NULL, 0)
                      : 0;
    // Room for the characters plus the terminator written below; the caller owns and frees the
    // text.
    LPWSTR text = AllocateLocal<WCHAR>(length + 1);
    if (!text || (size && (!length || !MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, start,
                                                            (int)size, text, length)))) {
        LocalFree(text);
        PrintErrorLine(IDS_CLI_IMPORT_NOT_OURS, path);
        return NULL;
    }
    text[length] = L'\0';
    return text;
}

// Splits the text into its lines: the first names the format, [end] ends
// it; every other line is a section, a comment (#), blank, or key = value.
// FALSE after printing why.
static BOOL ParseDefinition(LPCWSTR path, DEFINITION *definition)
{
    LPWSTR at = definition->text;
    int number = 0;
    BOOL ended = FALSE, parameters = FALSE, inService = FALSE;
    int valueUsed = 0;

    // Stops at the text's end or right after [end]; lines after [end] are never split or checked.
    while (*at && !ended) {
        LPWSTR line = at;
        LPWSTR end = StrChrW(at, L'\n');
        // A last line without its line end is where a cut file stops: what
        // is wrong with it is that the rest is missing.
        UINT badLine = end ? IDS_CLI_IMPORT_BAD_LINE : IDS_CLI_IMPORT_CUT_SHORT;
        // The line is cut off in place and at moves past it; a last line without a line end leaves
        // at on the terminator, ending the loop.
        if (end) {
            *end = L'\0';
            at = end + 1;
        } else {
            at += lstrlenW(at);
        }
        int length = lstrlenW(line);
        // A CR LF file leaves a carriage return on each line, removed here before any comparison.
        if (length && line[length - 1] == L'\r')
            line[--length] = L'\0';
        number++;
        // Line one must be the format line before any trimming: leading blanks or a comment there
        // reject the file.
        if (number == 1) {
            if (lstrcmpW(line, DEFINITION_FIRST_LINE) != 0) {
                PrintErrorLine(IDS_CLI_IMPORT_NOT_OURS, path);
                return FALSE;
            }
            continue;
        }
        // Blanks around the whole line go, so indented keys and sections are accepted, and a
        // value's trailing blanks are lost unless escaped.
        StrTrimW(line, L" \t");
        if (!line[0] || line[0] == L'#')
            continue;
        if (lstrcmpW(line, DEFINITION_END) == 0) {
            ended = TRUE;
            continue;
        }
        // [service] is taken once and only before [parameters]; a repeated header, or [parameters]
        // before [service], has no '=' and fails below as a bad line.
        if (lstrcmpW(line, SECTION_SERVICE) == 0 && !inService && !parameters) {
            inService = TRUE;
            continue;
        }
        if (lstrcmpW(line, SECTION_PARAMETERS) == 0 && inService && !parameters) {
            parameters = TRUE;
            continue;
        }
        LPWSTR equals = StrChrW(line, L'=');
        // Rejected here: a key line before [service], a line without '=', an empty key, and a line
        // beyond DEFINITION_LINES entries; badLine tells a cut last line from a wrong one.
        if (!inService || !equals || equals == line || definition->count >= DEFINITION_LINES) {
            PrintErrorLine(badLine, path, number);
            return FALSE;
        }
        *equals = L'\0';
        // The key loses the blanks before '=': "display = \sMy app" gives key "display" and value
        // "\sMy app", unescaped to " My app".
        StrTrimW(line, L" \t");
        LPWSTR value = equals + 1;
        while (*value == L' ' || *value == L'\t')
            value++;
        DEFINITION_LINE *entry = &definition->lines[definition->count++];
        int valueLength = 0;
        entry->parameters = parameters;
        entry->key = line;
        entry->value = definition->values + valueUsed;
        entry->number = number;
        // Capacity is the escaped length plus one, enough because unescaping never lengthens a
        // value.
        if (!Unescape(value, entry->value, lstrlenW(value) + 1, &valueLength)) {
            PrintErrorLine(badLine, path, number);
            return FALSE;
        }
        // The next value starts right after this one's terminator.
        valueUsed += valueLength + 1;
    }
    // An empty file has no lines at all and is refused like one with a wrong first line.
    if (number == 0) {
        PrintErrorLine(IDS_CLI_IMPORT_NOT_OURS, path);
        return FALSE;
    }
    if (!ended) {
        PrintErrorLine(IDS_CLI_IMPORT_CUT_SHORT, path);
        return FALSE;
    }
    return TRUE;
}

// The first [service] value with this key, compared without case, or NULL; later duplicates of a
// key are not seen here.
static LPCWSTR FindValue(const DEFINITION *definition, LPCWSTR key)
{
    for (int i = 0; i < definition->count; i++)
        if (!definition->lines[i].parameters && lstrcmpiW(definition->lines[i].key, key) == 0)
            return definition->lines[i].value;
    return NULL;
}

int ImportVerb(const SERVICE_CONNECTION *connection, int count, LPWSTR *words)
{
    // The given and values arrays below are indexed by position: 0 for --name, 1 for
    // --password-stdin, 2 for --yes, 3 for --copy-host.
    static const OPTION_SPEC options[] = {
        { L"name", OPTION_VALUE }, { L"password-stdin", OPTION_FLAG }, { L"yes", OPTION_FLAG },
        { L"copy-host", OPTION_FLAG },
    };
    PARSED_ARGUMENTS parsed;
    CREATE_REQUEST request = {};

    if (!ParseArguments(count, words, options, _countof(options), &parsed))
        return KVCTL_EXIT_BAD_ARGUMENTS;
    if (parsed.positionalCount != 1) {
        PrintErrorLine(IDS_CLI_IMPORT_NEEDS_FILE);
        return KVCTL_EXIT_BAD_ARGUMENTS;
    }
    LPCWSTR path = parsed.positional[0];
    OwnedLocal<DEFINITION> definition(AllocateLocal<DEFINITION>(1));
    OwnedLocal<MANAGER_SETTINGS> manager(AllocateLocal<MANAGER_SETTINGS>(1));
    OwnedLocal<HOST_SETTINGS_FORM> host(AllocateLocal<HOST_SETTINGS_FORM>(1));
    if (!definition || !manager || !host)
        return KVCTL_EXIT_FAILED;
    OwnedLocal<WCHAR> text(ReadTextFile(path));
    // text and values must outlive CreateNamedService, because the definition's lines and the
    // request point into them.
    OwnedLocal<WCHAR> values(text ? AllocateLocal<WCHAR>(lstrlenW(text) + 1) : NULL);
    definition.Get()->text = text;
    definition.Get()->values = values;
    // code holds the first failure; each later step runs only while it is still KVCTL_EXIT_DONE.
    int code = KVCTL_EXIT_BAD_ARGUMENTS;
    if (text && values && ParseDefinition(path, definition))
        code = KVCTL_EXIT_DONE;
    const DEFINITION *read = definition.Get();

    // What the service is: its name, kind and program.
    LPCWSTR kind = code == KVCTL_EXIT_DONE ? FindValue(read, L"kind") : NULL;
    LPCWSTR fileName = code == KVCTL_EXIT_DONE ? FindValue(read, L"name") : NULL;
    // kind and name must be present in [service]; when both are missing the message names kind.
    if (code == KVCTL_EXIT_DONE && (!kind || !fileName)) {
        PrintErrorLine(IDS_CLI_IMPORT_MISSING, path, !kind ? L"kind" : L"name");
        code = KVCTL_EXIT_BAD_ARGUMENTS;
    }
    if (code == KVCTL_EXIT_DONE) {
        // The kind word is compared exactly, with case, unlike keys; any other word gives -1 and
        // is refused.
        request.kind = lstrcmpW(kind, L"self-built") == 0 ? FORM_KIND_SELF_BUILT
                       : lstrcmpW(kind, L"driver") == 0   ? FORM_KIND_DRIVER
                       : lstrcmpW(kind, L"system") == 0   ? FORM_KIND_SYSTEM
                                                          : -1;
        // --name replaces the file's name; either is checked as create checks a name.
        request.name = parsed.given[0] ? parsed.values[0] : fileName;
        if (request.kind < 0) {
            PrintErrorLine(IDS_CLI_IMPORT_BAD_VALUE, path, L"kind", kind);
            code = KVCTL_EXIT_BAD_ARGUMENTS;
        } else if (!CheckNameArgument(request.name)) {
            code = KVCTL_EXIT_BAD_ARGUMENTS;
        }
    }
    if (code != KVCTL_EXIT_DONE)
        return code;

    BOOL selfBuilt = request.kind == FORM_KIND_SELF_BUILT;
    DWORD serviceType = request.kind == FORM_KIND_DRIVER ? SERVICE_KERNEL_DRIVER
                                                         : SERVICE_WIN32_OWN_PROCESS;
    BOOL environmentStarted = FALSE;
    // BeginManagerSettings is given no service and this kind's type; the file's manager keys are
    // then applied one by one.
    BeginManagerSettings(connection, NULL, serviceType, manager);
    LoadHostSettingsForm(connection, NULL, host);
    host.Get()->changed = 0;
    request.startType = SERVICE_DEMAND_START;
    request.yes = parsed.given[2];
    request.copyHost = parsed.given[3];
    // Lines are applied in file order and stop at the first failure; a key given twice keeps its
    // last value.
    for (int i = 0; i < read->count && code == KVCTL_EXIT_DONE; i++) {
        const DEFINITION_LINE *line = &read->lines[i];
        LPCWSTR key = line->key;
        // [parameters] lines: the three hosting values go into the request, any other host key
        // into the host form, and the section is refused for a system service or driver.
        if (line->parameters) {
            if (!selfBuilt) {
                PrintErrorLine(IDS_CLI_IMPORT_BAD_LINE, path, line->number);
                code = KVCTL_EXIT_BAD_ARGUMENTS;
            } else if (lstrcmpiW(key, HOSTING_APPLICATION_NAME) == 0) {
                request.program = line->value;
            } else if (lstrcmpiW(key, HOSTING_APPDIRECTORY_NAME) == 0) {
                // An empty AppDirectory means no working folder, so CreateNamedService skips the
                // folder check.
                request.directory = line->value[0] ? line->value : NULL;
            } else if (lstrcmpiW(key, HOSTING_APPPARAMETERS_NAME) == 0) {
                request.arguments = line->value;
            } else if (!IsHostKey(key)) {
                PrintErrorLine(IDS_CLI_IMPORT_BAD_LINE, path, line->number);
                code = KVCTL_EXIT_BAD_ARGUMENTS;
            } else if (!ApplyHostSetting(host, key, line->value, &environmentStarted)) {
                code = KVCTL_EXIT_BAD_ARGUMENTS;
            }
            continue;
        }
        // Already read above; --name may have replaced the name.
        if (lstrcmpiW(key, L"name") == 0 || lstrcmpiW(key, L"kind") == 0)
            continue;
        // binary belongs to system services and drivers and args only to system services;
        // otherwise these keys fall through to ApplyManagerKey.
        if (lstrcmpiW(key, L"binary") == 0 && !selfBuilt) {
            request.program = line->value;
        } else if (lstrcmpiW(key, L"args") == 0 && request.kind == FORM_KIND_SYSTEM) {
            request.arguments = line->value;
        } else if (lstrcmpiW(key, L"start") == 0) {
            if (!ParseStartWord(line->value, serviceType, &request.startType, &request.delayed))
                code = KVCTL_EXIT_BAD_ARGUMENTS;
        } else if (lstrcmpiW(key, L"display") == 0) {
            request.display = line->value;
        } else if (lstrcmpiW(key, L"description") == 0) {
            request.description = line->value;
        } else if (lstrcmpiW(key, L"account") == 0 && IsSystemAccount(line->value) &&
                   lstrcmpiW(line->value, LOCAL_SYSTEM_ACCOUNT) == 0) {
            // A new service runs as LocalSystem already.
        } else {
            // Every other key goes to the manager's key words; only an unknown key is reported
            // here with its line number, while other refusals just fail.
            int taken = ApplyManagerKey(manager, key, line->value);
            if (taken == MANAGER_KEY_UNKNOWN)
                PrintErrorLine(IDS_CLI_IMPORT_BAD_LINE, path, line->number);
            if (taken != MANAGER_KEY_TAKEN)
                code = KVCTL_EXIT_BAD_ARGUMENTS;
        }
    }
    // Without a program nothing can be made: the message names the Application value for a
    // self-built service and binary otherwise.
    if (code == KVCTL_EXIT_DONE && !request.program) {
        PrintErrorLine(IDS_CLI_IMPORT_MISSING, path,
                       selfBuilt ? HOSTING_APPLICATION_NAME : L"binary");
        code = KVCTL_EXIT_BAD_ARGUMENTS;
    }
    // --password-stdin needs an account line in the file, as create needs --account.
    if (code == KVCTL_EXIT_DONE && parsed.given[1] && !(manager.Get()->given & MANAGER_ACCOUNT)) {
        PrintErrorLine(IDS_CLI_STDIN_NO_ACCOUNT);
        code = KVCTL_EXIT_BAD_ARGUMENTS;
    }
    if (code != KVCTL_EXIT_DONE)
        return code;
    // Only a self-built service passes the host form on to InstallHostedService.
    request.hostSettings = selfBuilt ? host.Get() : NULL;
    // The same checks and writes as create; a failed write after the service is made deletes it
    // again.
    code = CreateNamedService(connection, &request, manager, parsed.given[1]);
    if (code == KVCTL_EXIT_DONE)
        PrintOutLine(IDS_CLI_IMPORTED, request.name, path);
    return code;
}
