// kvctl.exe against the system's own console program for the same answers:
// `kvctl list --format csv` against `sc query type= all state= all`, and
// `kvctl show NAME` against `sc qc NAME` for a few services, each a process
// with its output thrown away, taken in turns in one run so that both see
// the same machine. The median of each is compared; the ratio is printed last.
//   bench_cli.exe [--rounds N]   (default 15)
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

static double Now()
{
    static LARGE_INTEGER frequency;
    LARGE_INTEGER counter;
    if (!frequency.QuadPart)
        QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&counter);
    return (double)counter.QuadPart * 1000.0 / (double)frequency.QuadPart;
}

// Milliseconds from the start of the command to its end, or -1.
static double TimeCommand(const std::wstring &program, const std::wstring &arguments)
{
    SECURITY_ATTRIBUTES inherit = { sizeof(inherit), NULL, TRUE };
    HANDLE sink = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                              OPEN_EXISTING, 0, NULL);
    STARTUPINFOW startup = { sizeof(startup) };
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = sink;
    startup.hStdError = sink;
    PROCESS_INFORMATION process = {};
    std::wstring commandLine = L"\"" + program + L"\" " + arguments;
    double start = Now();
    if (!CreateProcessW(program.c_str(), &commandLine[0], NULL, NULL, TRUE, CREATE_NO_WINDOW,
                        NULL, NULL, &startup, &process)) {
        CloseHandle(sink);
        return -1;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    double took = Now() - start;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    CloseHandle(sink);
    return took;
}

static double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

int wmain(int argc, wchar_t **argv)
{
    int rounds = 15;
    for (int i = 1; i + 1 < argc; i++)
        if (std::wstring(argv[i]) == L"--rounds")
            rounds = _wtoi(argv[i + 1]);

    WCHAR module[MAX_PATH], system[MAX_PATH];
    GetModuleFileNameW(NULL, module, MAX_PATH);
    std::wstring folder(module);
    folder = folder.substr(0, folder.find_last_of(L'\\') + 1);
    std::wstring kvctl = folder + L"..\\kvctl.exe";
    GetSystemDirectoryW(system, MAX_PATH);
    std::wstring sc = std::wstring(system) + L"\\sc.exe";
    const wchar_t *services[] = { L"Eventlog", L"PlugPlay", L"RpcSs", L"Spooler" };

    std::vector<double> kvList, scList, kvShow, scShow;
    for (int round = 0; round < rounds; round++) {
        // Turns swap each round, so that neither always runs first.
        bool kvFirst = round % 2 == 0;
        for (int turn = 0; turn < 2; turn++) {
            if ((turn == 0) == kvFirst)
                kvList.push_back(TimeCommand(kvctl, L"list --format csv"));
            else
                scList.push_back(TimeCommand(sc, L"query type= all state= all"));
        }
        for (const wchar_t *service : services) {
            for (int turn = 0; turn < 2; turn++) {
                if ((turn == 0) == kvFirst)
                    kvShow.push_back(TimeCommand(kvctl, std::wstring(L"show ") + service));
                else
                    scShow.push_back(TimeCommand(sc, std::wstring(L"qc ") + service));
            }
        }
    }
    for (double value : kvList)
        if (value < 0) {
            wprintf(L"kvctl.exe or sc.exe could not be started\n");
            return 1;
        }
    double listRatio = Median(kvList) / Median(scList);
    double showRatio = Median(kvShow) / Median(scShow);
    wprintf(L"rounds: %d; median ms: kvctl list %.1f, sc query %.1f; kvctl show %.1f, sc qc %.1f\n",
            rounds, Median(kvList), Median(scList), Median(kvShow), Median(scShow));
    wprintf(L"list ratio (kvctl list / sc query): %.2f\n", listRatio);
    wprintf(L"show ratio (kvctl show / sc qc): %.2f\n", showRatio);
    wprintf(L"ratio (kvctl / sc, the larger of the two): %.2f\n",
            listRatio > showRatio ? listRatio : showRatio);
    return 0;
}
