// The host's events: which event each happening writes to the Application
// log, under which source, of which type, with which message id and
// inserts; and that srvany.exe's message table holds a text for each id,
// with a place for each insert.
//
// Wine's event log keeps nothing: ReportEventW answers TRUE and
// ReadEventLogW reads no event back. So the host's parts run in this
// process, and the test executable's import slots of RegisterEventSourceW,
// ReportEventW and DeregisterEventSource record each call and pass it on.
// Where the log keeps events (Windows), the events read back from it must
// be the recorded ones; under Wine the log stays empty. The message table
// is read from srvany.exe itself, on every system.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "hosted_support.h"
#include "import_slots.h"
#include "service_fixture.h"
#include "srvany/host.h"
#include "srvany/messages.h"
#include "test_support.h"
#include "wine_gaps.h"

namespace {

// Every message of the host's table and the number of inserts the host
// writes with it.
const struct {
    DWORD id;
    const char *name;
    WORD inserts;
} HostMessages[] = {
    { MSG_PROGRAM_STARTED, "program started", 2 },      // program, process id
    { MSG_PROGRAM_ENDED, "program ended", 2 },          // exit code, run time
    { MSG_RESTART_SCHEDULED, "restart scheduled", 2 },  // delay, restarts
    { MSG_STOP_FORCED, "stop forced", 1 },              // the stop timeout
    { MSG_CONFIG_ERROR, "configuration error", 2 },     // value, error
    { MSG_OUTPUT_ERROR, "output error", 2 },            // file, error
    { MSG_START_FAILED, "start failed", 2 },            // program, error
    { MSG_OUTPUT_RESUMED, "output resumed", 2 },        // file, lines lost meanwhile
    { MSG_OUTPUT_UNWRITTEN, "output unwritten", 3 },    // the stop timeout, lines left, file
    { MSG_OUTPUT_LOST, "output lost", 2 },              // file, lines lost
    { MSG_RESTARTS_THROTTLED, "restarts throttled", 3 },  // run time, throttle, delay
};

WORD InsertCount(DWORD id)
{
    for (const auto &message : HostMessages) {
        if (message.id == id)
            return message.inserts;
    }
    return 0xFFFF;
}

struct Event {
    std::wstring source;
    WORD type;
    DWORD id;
    std::vector<std::wstring> inserts;
    bool operator==(const Event &other) const
    {
        return source == other.source && type == other.type && id == other.id &&
               inserts == other.inserts;
    }
};

typedef HANDLE(WINAPI *REGISTER_EVENT_SOURCE)(LPCWSTR, LPCWSTR);
typedef BOOL(WINAPI *REPORT_EVENT)(HANDLE, WORD, WORD, DWORD, PSID, WORD, DWORD, LPCWSTR *, LPVOID);
typedef BOOL(WINAPI *DEREGISTER_EVENT_SOURCE)(HANDLE);

REGISTER_EVENT_SOURCE RealRegisterEventSourceW;
REPORT_EVENT RealReportEventW;
DEREGISTER_EVENT_SOURCE RealDeregisterEventSource;

// The output readers report from threads of their own.
CRITICAL_SECTION EventLock;
std::vector<Event> Events;
std::map<HANDLE, std::wstring> Sources;     // open handles and their source names
int Deregistered;
HANDLE StopOnRestart;       // set when the restarts are reported
int RestartsBeforeStop = 1;

// Wine gap (empty event log): Windows keeps these events in the
// Application log, which the tests read back there.
HANDLE WINAPI RecordingRegisterEventSourceW(LPCWSTR server, LPCWSTR source)
{
    HANDLE handle = RealRegisterEventSourceW(server, source);
    if (handle) {
        EnterCriticalSection(&EventLock);
        Sources[handle] = source;
        LeaveCriticalSection(&EventLock);
    }
    return handle;
}

BOOL WINAPI RecordingReportEventW(HANDLE handle, WORD type, WORD category, DWORD id, PSID user,
                                  WORD count, DWORD dataSize, LPCWSTR *strings, LPVOID data)
{
    Event event;
    EnterCriticalSection(&EventLock);
    event.source = Sources.count(handle) ? Sources[handle] : L"<unregistered handle>";
    event.type = type;
    event.id = id;
    for (WORD i = 0; i < count; i++)
        event.inserts.push_back(strings[i] ? strings[i] : L"<null>");
    Events.push_back(event);
    LeaveCriticalSection(&EventLock);
    if (id == MSG_RESTART_SCHEDULED && StopOnRestart && --RestartsBeforeStop == 0)
        SetEvent(StopOnRestart);
    return RealReportEventW(handle, type, category, id, user, count, dataSize, strings, data);
}

BOOL WINAPI RecordingDeregisterEventSource(HANDLE handle)
{
    EnterCriticalSection(&EventLock);
    Sources.erase(handle);
    Deregistered++;
    LeaveCriticalSection(&EventLock);
    return RealDeregisterEventSource(handle);
}

// The events of the source in the Application log, oldest first.
std::vector<Event> LoggedEvents(const std::wstring &source)
{
    std::vector<Event> events;
    HANDLE log = OpenEventLogW(NULL, L"Application");
    if (!log)
        return events;
    std::vector<BYTE> buffer(0x10000);
    DWORD read = 0, needed = 0;
    while (ReadEventLogW(log, EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ, 0, buffer.data(),
                         (DWORD)buffer.size(), &read, &needed)) {
        for (DWORD at = 0; at + sizeof(EVENTLOGRECORD) <= read;) {
            const EVENTLOGRECORD *record = (const EVENTLOGRECORD *)(buffer.data() + at);
            if (source == (LPCWSTR)(record + 1)) {
                Event event = { source, record->EventType, record->EventID, {} };
                LPCWSTR insert = (LPCWSTR)((const BYTE *)record + record->StringOffset);
                for (WORD i = 0; i < record->NumStrings; i++, insert += wcslen(insert) + 1)
                    event.inserts.push_back(insert);
                events.push_back(event);
            }
            if (record->Length == 0)
                break;
            at += record->Length;
        }
    }
    CloseEventLog(log);
    return events;
}

std::string Describe(const std::vector<Event> &events)
{
    std::string text;
    for (const Event &event : events) {
        text += "\n  " + Narrow(event.source) + " type " + std::to_string(event.type) + " id " +
                std::to_string(event.id) + ":";
        for (const std::wstring &insert : event.inserts)
            text += " [" + Narrow(insert) + "]";
    }
    return text;
}

bool IsNumber(const std::wstring &text)
{
    return !text.empty() && text.find_first_not_of(L"0123456789") == std::wstring::npos;
}

// The text of a Win32 error as the host inserts it ends in its number.
bool EndsInError(const std::wstring &text, DWORD error)
{
    std::wstring tail = L"(" + std::to_wstring(error) + L")";
    return text.size() > tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

class HostEventsTest : public testing::Test {
protected:
    static void SetUpTestSuite() { InitializeCriticalSection(&EventLock); }
    static void TearDownTestSuite() { DeleteCriticalSection(&EventLock); }

    void SetUp() override
    {
        Events.clear();
        Sources.clear();
        Deregistered = 0;
        source = UniqueServiceName(L"events");
        folder = NewTestFolder(L"KelvaneEvents");
        record = folder + L"\\record.txt";
        struct {
            const char *function;
            void *replacement;
            void **real;
        } doubles[] = {
            { "RegisterEventSourceW", (void *)RecordingRegisterEventSourceW, (void **)&RealRegisterEventSourceW },
            { "ReportEventW", (void *)RecordingReportEventW, (void **)&RealReportEventW },
            { "DeregisterEventSource", (void *)RecordingDeregisterEventSource,
              (void **)&RealDeregisterEventSource },
        };
        ForEachImportSlot([&](void **slot, const char *, const char *function) {
            for (const auto &d : doubles) {
                if (!function || strcmp(function, d.function) != 0)
                    continue;
                *d.real = *slot;
                replaced.push_back({ slot, *slot });
                WriteImportSlot(slot, d.replacement);
            }
        });
        ASSERT_EQ(_countof(doubles), replaced.size());
        OpenHostEvents(source.c_str());
        ASSERT_EQ(1u, Sources.size()) << "the host opened no event source";
        EXPECT_EQ(source, Sources.begin()->second);
    }
    void TearDown() override
    {
        CloseHostEvents();
        for (const auto &slot : replaced)
            WriteImportSlot(slot.first, slot.second);
        replaced.clear();
        if (StopOnRestart)
            CloseHandle(StopOnRestart);
        StopOnRestart = NULL;
        RemoveTestFolder(folder);
    }

    // What the host reported, once it closed its source: each event under
    // the source, with as many inserts as its message has places; where
    // the log keeps events, the same events read back from it.
    std::vector<Event> Reported()
    {
        CloseHostEvents();
        EXPECT_EQ(1, Deregistered);
        EnterCriticalSection(&EventLock);
        std::vector<Event> events = Events;
        LeaveCriticalSection(&EventLock);
        for (const Event &event : events) {
            EXPECT_EQ(source, event.source) << Describe({ event });
            EXPECT_EQ(InsertCount(event.id), event.inserts.size()) << Describe({ event });
        }
        std::vector<Event> logged = LoggedEvents(source);
        EXPECT_UNDER_WINE_GAP(WINE_GAP_EVENT_LOG_EMPTY, logged == events, logged.empty());
        return events;
    }

    HOST_SETTINGS Settings(const std::wstring &application, const std::wstring &parameters)
    {
        program = application;
        arguments = parameters;
        HOST_SETTINGS settings;
        DefaultHostSettings(&settings);
        settings.application = &program[0];
        settings.parameters = &arguments[0];
        return settings;
    }

    std::vector<std::pair<void **, void *>> replaced;
    std::wstring source, folder, record, program, arguments;
};

const HOST_CALLBACKS NoCallbacks = { NULL, NULL };

// A program that ends with 3 is reported started, ended with its code and
// run time, and its restart with the delay and the number of restarts. Its
// run is shorter than the throttle: the first short run says so, with the
// run time, the throttle and the delay; the next one in the row does not.
TEST_F(HostEventsTest, StartEndAndRestartOfTheProgram)
{
    HOST_SETTINGS settings = Settings(HostedProgramPath(), L"--exit 3 --linger 300 --record \"" + record + L"\"");
    settings.exitAction = HOST_EXIT_RESTART;
    settings.restartDelay = 250;
    StopOnRestart = CreateEventW(NULL, TRUE, FALSE, NULL);
    ASSERT_NE(nullptr, StopOnRestart);
    RestartsBeforeStop = 2;
    DWORD win32 = 0, specific = 0;
    DWORD began = GetTickCount();
    SuperviseProgram(&settings, StopOnRestart, &NoCallbacks, &win32, &specific);
    DWORD took = GetTickCount() - began;

    std::vector<Event> events = Reported();
    ASSERT_EQ(7u, events.size()) << Describe(events);
    const DWORD order[] = { MSG_PROGRAM_STARTED, MSG_PROGRAM_ENDED, MSG_RESTARTS_THROTTLED, MSG_RESTART_SCHEDULED,
                            MSG_PROGRAM_STARTED, MSG_PROGRAM_ENDED, MSG_RESTART_SCHEDULED };
    for (size_t i = 0; i < _countof(order); i++)
        EXPECT_EQ(order[i], events[i].id) << i << Describe(events);
    EXPECT_EQ(EVENTLOG_INFORMATION_TYPE, events[0].type);
    EXPECT_EQ(HostedProgramPath(), events[0].inserts[0]);
    EXPECT_NE(std::wstring::npos, ReadRecord(record).find(L"pid=" + events[0].inserts[1] + L"\r\n"));

    EXPECT_EQ(EVENTLOG_INFORMATION_TYPE, events[1].type);
    EXPECT_EQ(L"3", events[1].inserts[0]);
    ASSERT_TRUE(IsNumber(events[1].inserts[1])) << Narrow(events[1].inserts[1]);
    DWORD runTime = wcstoul(events[1].inserts[1].c_str(), NULL, 10);
    // The program lingers 300 ms before it exits; the tick count may step by 16 ms.
    EXPECT_GE(runTime + 16, 300u);
    EXPECT_LE(runTime, took);

    EXPECT_EQ(EVENTLOG_WARNING_TYPE, events[2].type);
    EXPECT_EQ(events[1].inserts[1], events[2].inserts[0]);
    EXPECT_EQ(std::to_wstring(HOST_DEFAULT_THROTTLE), events[2].inserts[1]);
    EXPECT_EQ(L"250", events[2].inserts[2]);

    EXPECT_EQ(EVENTLOG_WARNING_TYPE, events[3].type);
    EXPECT_EQ(L"250", events[3].inserts[0]);
    EXPECT_EQ(L"1", events[3].inserts[1]);
    // The second short run doubles the delay and is not said again.
    EXPECT_EQ(L"500", events[6].inserts[0]);
    EXPECT_EQ(L"2", events[6].inserts[1]);
    EXPECT_EQ((DWORD)NO_ERROR, win32);
}

// A program that cannot be started is an error event naming it and why.
TEST_F(HostEventsTest, ProgramThatCannotStart)
{
    HOST_SETTINGS settings = Settings(folder + L"\\missing.exe", L"");
    HANDLE stop = CreateEventW(NULL, TRUE, FALSE, NULL);
    ASSERT_NE(nullptr, stop);
    DWORD win32 = 0, specific = 0;
    SuperviseProgram(&settings, stop, &NoCallbacks, &win32, &specific);
    CloseHandle(stop);

    std::vector<Event> events = Reported();
    ASSERT_EQ(1u, events.size()) << Describe(events);
    EXPECT_EQ(EVENTLOG_ERROR_TYPE, events[0].type);
    EXPECT_EQ((DWORD)MSG_START_FAILED, events[0].id);
    EXPECT_EQ(program, events[0].inserts[0]);
    EXPECT_TRUE(EndsInError(events[0].inserts[1], ERROR_FILE_NOT_FOUND)) << Narrow(events[0].inserts[1]);
    EXPECT_EQ((DWORD)ERROR_FILE_NOT_FOUND, win32);
}

// A program that outlives every stage is ended, and a warning says the
// stop had to force it, with the timeout it was given; a program that ends
// on WM_CLOSE within the timeout gives no event.
TEST_F(HostEventsTest, StopIsReportedWhenItHadToForce)
{
    struct {
        const char *title;
        const wchar_t *arguments;
        bool forced;
    } cases[] = {
        { "windowed program ignoring WM_CLOSE", L"--window --ignore-close", true },
        { "windowed program ending on WM_CLOSE", L"--window", false },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.title);
        TearDown();
        SetUp();
        HANDLE job = CreateJobObjectW(NULL, NULL);
        ASSERT_NE(nullptr, job);
        OnScopeExit closeJob{ [&] { CloseHandle(job); } };
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        ASSERT_TRUE(SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof(limits)));
        std::wstring path = HostedProgramPath(true);
        std::wstring commandLine = L"\"" + path + L"\" " + c.arguments + L" --record \"" + record + L"\"";
        STARTUPINFOW startup = { sizeof(startup) };
        PROCESS_INFORMATION process = {};
        ASSERT_TRUE(CreateProcessW(path.c_str(), &commandLine[0], NULL, NULL, FALSE, CREATE_SUSPENDED, NULL,
                                   NULL, &startup, &process));
        OnScopeExit closeProcess{ [&] {
            TerminateProcess(process.hProcess, 1);
            CloseHandle(process.hThread);
            CloseHandle(process.hProcess);
        } };
        ASSERT_TRUE(AssignProcessToJobObject(job, process.hProcess));
        ResumeThread(process.hThread);
        ASSERT_TRUE(WaitForRecordLine(record, L"ready", 15000)) << Narrow(ReadRecord(record));

        StopHostedProgram(job, process.hProcess, process.dwProcessId, FALSE, 1000, NULL);

        EXPECT_TRUE(ProcessEnds(process.dwProcessId, 5000));
        EXPECT_EQ(!c.forced, WaitForRecordLine(record, L"ended", 0)) << Narrow(ReadRecord(record));
        std::vector<Event> events = Reported();
        if (!c.forced) {
            EXPECT_TRUE(events.empty()) << Describe(events);
            continue;
        }
        ASSERT_EQ(1u, events.size()) << Describe(events);
        EXPECT_EQ(EVENTLOG_WARNING_TYPE, events[0].type);
        EXPECT_EQ((DWORD)MSG_STOP_FORCED, events[0].id);
        EXPECT_EQ(L"1000", events[0].inserts[0]);
    }
}

// A setting that keeps the program from running is an error event naming
// the value, with the reason; good settings give none.
TEST_F(HostEventsTest, ConfigurationErrors)
{
    struct {
        const char *title;
        bool application;           // an Application value is written
        std::function<void(const std::wstring &key)> write;
        DWORD error;                // 0: the settings are good
        const wchar_t *value;
    } cases[] = {
        { "no Parameters key", false, [](const std::wstring &) {}, ERROR_BAD_CONFIGURATION, L"Application" },
        { "exit action out of range", true,
          [](const std::wstring &key) {
              DWORD action = 9;
              WriteRegistryBytes(HKEY_LOCAL_MACHINE, key, L"AppExitAction", REG_DWORD, &action, sizeof(action));
          },
          ERROR_INVALID_DATA, L"AppExitAction" },
        { "environment line without '='", true,
          [](const std::wstring &key) {
              static const wchar_t lines[] = L"KVT_NO_EQUALS\0";
              WriteRegistryBytes(HKEY_LOCAL_MACHINE, key, L"AppEnvironmentExtra", REG_MULTI_SZ, lines,
                                 sizeof(lines));
          },
          ERROR_BAD_CONFIGURATION, L"AppEnvironmentExtra" },
        { "good settings", true, [](const std::wstring &) {}, 0, nullptr },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.title);
        TearDown();
        SetUp();
        ASSERT_TRUE(CreateTestService(source));
        OnScopeExit deleteService{ [&] { DeleteTestService(source); } };
        std::wstring key = HostingKeyPath(source);
        if (c.application) {
            std::wstring application = HostedProgramPath();
            ASSERT_TRUE(WriteRegistryBytes(HKEY_LOCAL_MACHINE, key, L"Application", REG_SZ, application.c_str(),
                                           (DWORD)((application.size() + 1) * sizeof(WCHAR))));
        }
        c.write(key);

        HOST_SETTINGS settings = {};
        DWORD error = LoadHostSettings(source.c_str(), &settings);
        if (error == ERROR_SUCCESS)
            FreeHostSettings(&settings);
        EXPECT_EQ(c.error, error);

        std::vector<Event> events = Reported();
        if (!c.value) {
            EXPECT_TRUE(events.empty()) << Describe(events);
            continue;
        }
        ASSERT_EQ(1u, events.size()) << Describe(events);
        EXPECT_EQ(EVENTLOG_ERROR_TYPE, events[0].type);
        EXPECT_EQ((DWORD)MSG_CONFIG_ERROR, events[0].id);
        EXPECT_EQ(c.value, events[0].inserts[0]);
        EXPECT_TRUE(EndsInError(events[0].inserts[1], c.error)) << Narrow(events[0].inserts[1]);
    }
}

// Writes the text into a pipe end of the output, as the program would.
void WriteText(HANDLE pipe, const std::string &text)
{
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(pipe, text.data(), (DWORD)text.size(), &written, NULL));
    ASSERT_EQ(text.size(), written);
}

// What a program holds: its own copy of the output's pipe end.
HANDLE ProgramsPipeEnd(HOST_OUTPUT *output, BOOL errors)
{
    HANDLE copy = NULL;
    HANDLE end = HostOutputHandle(output, errors);
    if (end)
        DuplicateHandle(GetCurrentProcess(), end, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS);
    return copy;
}

std::string FileText(const std::wstring &path)
{
    std::wstring text = ReadRecord(path);
    return Narrow(text);
}

// An output file whose folders are missing is made with them; a path that
// names a folder cannot be written: a warning names it and why, and the
// stream keeps its pipe while the host tries again. The other stream's file
// is written meanwhile.
TEST_F(HostEventsTest, OutputFileThatCannotBeWritten)
{
    struct {
        const char *title;
        std::wstring path;
        DWORD error;                // 0: the file is made
    } cases[] = {
        { "folders that do not exist", folder + L"\\missing\\deeper\\out.log", 0 },
        { "a folder, not a file", folder, ERROR_ACCESS_DENIED },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.title);
        EnterCriticalSection(&EventLock);
        size_t first = Events.size();
        LeaveCriticalSection(&EventLock);
        std::wstring good = folder + L"\\err.log";
        HOST_SETTINGS settings = Settings(HostedProgramPath(), L"");
        settings.stdoutPath = (LPWSTR)c.path.c_str();
        settings.stderrPath = &good[0];
        HOST_OUTPUT *output = StartHostOutput(&settings);
        ASSERT_NE(nullptr, output);
        HANDLE out = ProgramsPipeEnd(output, FALSE), err = ProgramsPipeEnd(output, TRUE);
        ASSERT_NE(nullptr, out);
        ASSERT_NE(nullptr, err);
        WriteText(out, "to stdout\n");
        WriteText(err, "to stderr\n");
        CloseHandle(out);
        CloseHandle(err);
        EXPECT_EQ(0u, StopHostOutput(output, 5000, NULL));
        EXPECT_EQ("to stderr\n", FileText(good));
        DeleteFileW(good.c_str());
        if (c.error == 0) {
            EXPECT_EQ("to stdout\n", FileText(c.path));
        }

        EnterCriticalSection(&EventLock);
        std::vector<Event> events(Events.begin() + first, Events.end());
        LeaveCriticalSection(&EventLock);
        if (c.error == 0) {
            EXPECT_TRUE(events.empty()) << Describe(events);
            continue;
        }
        // Reported once, not at every try; and at the end the line it lost.
        ASSERT_EQ(2u, events.size()) << Describe(events);
        EXPECT_EQ(EVENTLOG_WARNING_TYPE, events[0].type);
        EXPECT_EQ((DWORD)MSG_OUTPUT_ERROR, events[0].id);
        EXPECT_EQ(c.path, events[0].inserts[0]);
        EXPECT_TRUE(EndsInError(events[0].inserts[1], c.error)) << Narrow(events[0].inserts[1]);
        EXPECT_EQ((DWORD)MSG_OUTPUT_LOST, events[1].id);
        EXPECT_EQ(c.path, events[1].inserts[0]);
        EXPECT_EQ(L"1", events[1].inserts[1]);
    }
    Reported();
}

// A number of the runtime record of the service; 0xFFFFFFFF when absent.
DWORD RecordValueOf(const std::wstring &service, const wchar_t *value)
{
    DWORD data = 0xFFFFFFFF, size = sizeof(data);
    std::wstring path = HostingKeyPath(service) + L"\\" HOST_RECORD_KEY;
    RegGetValueW(HKEY_LOCAL_MACHINE, path.c_str(), value, RRF_RT_REG_DWORD, NULL, &data, &size);
    return data;
}

// A file that cannot be written while the program writes: its lines are
// counted (the record shows the count and the error while it lasts), and
// once the file can be written the count is said in the event log and the
// lines from then on are written.
TEST_F(HostEventsTest, OutputFileThatOpensLaterSaysWhatWasLost)
{
    ASSERT_TRUE(CreateTestService(source));
    OnScopeExit deleteService{ [&] { DeleteTestService(source); } };
    OpenHostRecord(source.c_str());
    OnScopeExit closeRecord{ [&] { CloseHostRecord(); } };
    // A folder where the file should be: it cannot be opened until the
    // folder is gone.
    std::wstring path = folder + L"\\out.log";
    ASSERT_TRUE(CreateDirectoryW(path.c_str(), NULL));
    HOST_SETTINGS settings = Settings(HostedProgramPath(), L"");
    settings.stdoutPath = &path[0];
    HOST_OUTPUT *output = StartHostOutput(&settings);
    ASSERT_NE(nullptr, output);
    HANDLE out = ProgramsPipeEnd(output, FALSE);
    ASSERT_NE(nullptr, out);
    EXPECT_EQ((DWORD)ERROR_ACCESS_DENIED, RecordValueOf(source, HOST_RECORD_OUTPUT_ERROR));

    WriteText(out, "lost 1\nlost 2\nlost 3\n");
    EXPECT_TRUE(WaitForCondition([&] { return RecordValueOf(source, HOST_RECORD_LINES_LOST) == 3; }, 5000))
        << RecordValueOf(source, HOST_RECORD_LINES_LOST);
    EXPECT_EQ((DWORD)ERROR_ACCESS_DENIED, RecordValueOf(source, HOST_RECORD_OUTPUT_ERROR));
    ASSERT_TRUE(RemoveDirectoryW(path.c_str()));
    EXPECT_TRUE(WaitForCondition([&] { return RecordValueOf(source, HOST_RECORD_OUTPUT_ERROR) == 0; }, 5000));
    WriteText(out, "kept 1\nkept 2\n");
    CloseHandle(out);
    EXPECT_EQ(0u, StopHostOutput(output, 5000, NULL));
    EXPECT_EQ("kept 1\nkept 2\n", FileText(path));
    EXPECT_EQ(3u, RecordValueOf(source, HOST_RECORD_LINES_LOST));

    std::vector<Event> events = Reported();
    ASSERT_EQ(2u, events.size()) << Describe(events);
    EXPECT_EQ((DWORD)MSG_OUTPUT_ERROR, events[0].id);
    EXPECT_EQ(EVENTLOG_INFORMATION_TYPE, events[1].type);
    EXPECT_EQ((DWORD)MSG_OUTPUT_RESUMED, events[1].id);
    EXPECT_EQ(path, events[1].inserts[0]);
    EXPECT_EQ(L"3", events[1].inserts[1]);
}

// Past the stop timeout the output stops: a process outside the job still
// holds the pipe and an unfinished line waits for its end. The lines before
// it are written; the one left is counted, said with the timeout, and
// answered; the check point advanced meanwhile.
std::vector<DWORD> DrainHints;

void RecordDrainHint(DWORD waitHint)
{
    DrainHints.push_back(waitHint);
}

TEST_F(HostEventsTest, OutputLeftAtTheStopTimeoutIsReported)
{
    std::wstring path = folder + L"\\out.log";
    HOST_SETTINGS settings = Settings(HostedProgramPath(), L"");
    settings.stdoutPath = &path[0];
    settings.stopTimeout = 600;
    HOST_OUTPUT *output = StartHostOutput(&settings);
    ASSERT_NE(nullptr, output);
    HANDLE out = ProgramsPipeEnd(output, FALSE);
    ASSERT_NE(nullptr, out);
    OnScopeExit closeOut{ [&] { CloseHandle(out); } };
    WriteText(out, "one\ntwo\nthree, unfinished");
    ASSERT_TRUE(WaitForCondition([&] { return FileText(path) == "one\ntwo\n"; }, 5000)) << FileText(path);

    DrainHints.clear();
    DWORD began = GetTickCount();
    EXPECT_EQ(1u, StopHostOutput(output, 600, RecordDrainHint));
    EXPECT_GE(GetTickCount() - began + 16, 600u);
    EXPECT_EQ("one\ntwo\n", FileText(path));
    ASSERT_FALSE(DrainHints.empty());
    EXPECT_GE(DrainHints.front() + 16, 600u - HOST_STOP_SLICE);

    std::vector<Event> events = Reported();
    ASSERT_EQ(1u, events.size()) << Describe(events);
    EXPECT_EQ(EVENTLOG_WARNING_TYPE, events[0].type);
    EXPECT_EQ((DWORD)MSG_OUTPUT_UNWRITTEN, events[0].id);
    EXPECT_EQ(L"600", events[0].inserts[0]);
    EXPECT_EQ(L"1", events[0].inserts[1]);
    EXPECT_EQ(path, events[0].inserts[2]);
}

// The ids of the message table in a module's resources.
std::set<DWORD> MessageTableIds(HMODULE module, WORD language)
{
    std::set<DWORD> ids;
    HRSRC resource = FindResourceExW(module, RT_MESSAGETABLE, MAKEINTRESOURCEW(1), language);
    HGLOBAL loaded = resource ? LoadResource(module, resource) : NULL;
    const MESSAGE_RESOURCE_DATA *table = loaded ? (const MESSAGE_RESOURCE_DATA *)LockResource(loaded) : nullptr;
    if (!table)
        return ids;
    for (DWORD block = 0; block < table->NumberOfBlocks; block++) {
        for (DWORD id = table->Blocks[block].LowId; id <= table->Blocks[block].HighId; id++)
            ids.insert(id);
    }
    return ids;
}

// srvany.exe carries a Chinese text for every event the host writes, with
// a place for each of its inserts and none beyond; the table holds no
// message the host does not write.
TEST(HostMessageTable, HoldsATextForEveryEvent)
{
    const WORD chinese = MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED);
    HMODULE host = LoadLibraryExW(SrvanyProgramPath().c_str(), NULL, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(nullptr, host) << GetLastError();
    OnScopeExit unload{ [&] { FreeLibrary(host); } };

    std::set<DWORD> expected;
    for (const auto &message : HostMessages)
        expected.insert(message.id);
    EXPECT_EQ(expected, MessageTableIds(host, chinese));

    for (const auto &message : HostMessages) {
        SCOPED_TRACE(message.name);
        std::vector<std::wstring> inserts;
        std::vector<DWORD_PTR> arguments;
        for (WORD i = 1; i <= message.inserts + 1; i++)
            inserts.push_back(L"<insert" + std::to_wstring(i) + L">");
        for (const std::wstring &insert : inserts)
            arguments.push_back((DWORD_PTR)insert.c_str());
        WCHAR text[1024] = L"";
        DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ARGUMENT_ARRAY, host,
                                      message.id, chinese, text, _countof(text), (va_list *)arguments.data());
        ASSERT_NE(0u, length) << GetLastError();
        std::wstring formatted = text;
        for (WORD i = 0; i < message.inserts; i++)
            EXPECT_NE(std::wstring::npos, formatted.find(inserts[i])) << Narrow(formatted);
        EXPECT_EQ(std::wstring::npos, formatted.find(inserts[message.inserts]))
            << "a place for an insert the host does not write: " << Narrow(formatted);
        EXPECT_EQ(std::wstring::npos, formatted.find(L'%')) << Narrow(formatted);
        // Chinese text, not only the inserts.
        EXPECT_TRUE(std::any_of(formatted.begin(), formatted.end(),
                                [](wchar_t c) { return c >= 0x4E00 && c <= 0x9FFF; }))
            << Narrow(formatted);
    }
}

}  // namespace
