// Prints the reader wake-up counters of velmora.exe and of the reference reader, for the
// benchmark: "VELMORA <serial> <usb>" and "REFERENCE <count>", each line only when that program
// runs (its shared block exists).
#include <windows.h>

#include <cstdio>

namespace {

const volatile unsigned long* Open(const wchar_t* name) {
    HANDLE mapping = OpenFileMappingW(FILE_MAP_READ, FALSE, name);
    if (!mapping) return nullptr;
    return static_cast<const volatile unsigned long*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
}

}  // namespace

int main() {
    if (const volatile unsigned long* v = Open(L"Local\\VelmoraReaderWakeups")) {
        std::printf("VELMORA %lu %lu\n", v[0], v[1]);
    }
    if (const volatile unsigned long* r = Open(L"Local\\VelmoraReferenceWakeups")) {
        std::printf("REFERENCE %lu\n", r[0]);
    }
    return 0;
}
