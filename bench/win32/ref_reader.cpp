// The benchmark's reference reader: the least a program can do to turn the frame's reports into
// mouse input. It opens a COM port, greets the frame (stop, then start reporting), reads 64-byte
// reports with a 20 ms read time-out (so an idle port is polled 50 times a second) and calls
// mouse_event for contact 0 of every contact report, with nothing else in between.
//
//   ref_reader.exe COMn
//
// Prints "ready" once the greeting is written. Counts the returns of its reads in the shared
// block "Local\VelmoraReferenceWakeups" (one 32-bit counter) for the benchmark to read.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr DWORD kReadTimeoutMs = 20;
constexpr int kReportSize = 64;
constexpr DWORD kExtraInfo = 8889;

volatile LONG* WakeupCounter() {
    HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                        sizeof(LONG), L"Local\\VelmoraReferenceWakeups");
    void* view = mapping ? MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0) : nullptr;
    static LONG fallback = 0;
    return view ? static_cast<volatile LONG*>(view) : &fallback;
}

bool WriteCommand(HANDLE port, const unsigned char (&command)[8]) {
    DWORD written = 0;
    return WriteFile(port, command, sizeof command, &written, nullptr) && written == sizeof command;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: ref_reader.exe COMn\n");
        return 2;
    }
    std::string name = std::string("\\\\.\\") + argv[1];
    HANDLE port = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              0, nullptr);
    if (port == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "cannot open %s\n", argv[1]);
        return 1;
    }
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    GetCommState(port, &dcb);
    dcb.BaudRate = 115200;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    SetCommState(port, &dcb);
    // Wait up to 20 ms for the first byte, then return what has come.
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
    timeouts.ReadTotalTimeoutConstant = kReadTimeoutMs;
    timeouts.WriteTotalTimeoutConstant = 1000;
    SetCommTimeouts(port, &timeouts);
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
    volatile LONG* wakeups = WakeupCounter();

    const unsigned char stop[8] = {0x06, 0x62};
    const unsigned char start[8] = {0x06, 0x65, 0x01};
    WriteCommand(port, stop);
    Sleep(200);
    PurgeComm(port, PURGE_RXCLEAR);
    WriteCommand(port, start);
    std::printf("ready\n");
    std::fflush(stdout);

    unsigned char report[kReportSize];
    int have = 0;
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(port, report + have, kReportSize - have, &got, nullptr)) return 1;
        InterlockedIncrement(wakeups);
        have += static_cast<int>(got);
        // A report starts with 0x02 (contacts) or 0x06 (an event or a reply).
        int skip = 0;
        while (skip < have && report[skip] != 0x02 && report[skip] != 0x06) ++skip;
        if (skip > 0) {
            std::memmove(report, report + skip, have - skip);
            have -= skip;
        }
        if (have < kReportSize) continue;
        if (report[0] == 0x02) {
            const DWORD x = report[3] | (report[4] << 8);
            const DWORD y = report[5] | (report[6] << 8);
            mouse_event(MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_MOVE, x * 2, y * 2, 0, kExtraInfo);
        }
        have = 0;
    }
}
