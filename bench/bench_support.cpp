// What the benchmarks share (see bench_support.h).
#include "bench_support.h"

#include <strsafe.h>

#include <algorithm>


// Writes UTF-8 to standard output, so Chinese text survives the pipe.
void Print(LPCWSTR format, ...)
{
    // StringCchVPrintfW truncates the text to fit 2048 characters, and the newline is appended
    // only if room remains.
    WCHAR text[2048];
    va_list arguments;
    va_start(arguments, format);
    StringCchVPrintfW(text, _countof(text), format, arguments);
    va_end(arguments);
    StringCchCatW(text, _countof(text), L"\n");

    // Three UTF-8 bytes per UTF-16 unit covers all 2048 units, so the conversion always fits.
    char bytes[6144];
    int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes, sizeof(bytes), NULL, NULL);
    DWORD written = 0;
    // The length includes the terminating zero, which is not written; zero means the conversion
    // failed and nothing is printed.
    if (length > 1)
        WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes, length - 1, &written, NULL);
}

double Now(void)
{
    // The frequency is queried only on the first call.
    static LARGE_INTEGER frequency;
    LARGE_INTEGER counter;
    if (!frequency.QuadPart)
        QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&counter);
    return (double)counter.QuadPart * 1000.0 / (double)frequency.QuadPart;
}

double Median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    // The vector is a copy, so sorting leaves the caller's values alone.
    std::sort(values.begin(), values.end());
    size_t middle = values.size() / 2;
    // An even count averages the two middle values, e.g. {1,4,6,9} gives (4+6)/2 = 5.
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2.0;
}

void RemoveBenchService(LPCWSTR name)
{
    SC_HANDLE manager = OpenSCManagerW(NULL, NULL, SC_MANAGER_ALL_ACCESS);
    SC_HANDLE service = manager ? OpenServiceW(manager, name, SERVICE_ALL_ACCESS) : NULL;
    if (service) {
        SERVICE_STATUS status;
        // The stop is not waited for; the service is deleted either way.
        ControlService(service, SERVICE_CONTROL_STOP, &status);
        DeleteService(service);
        CloseServiceHandle(service);
    }
    if (manager)
        CloseServiceHandle(manager);
}
