// Port discovery with arbitrary registry text and sizes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/link/serial_protocol.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    velmora::test::TestRig rig;
    // One input bit picks which of the two Ser2pl enum keys holds the instance name, so both keys
    // get the same arbitrary data.
    const std::string enumKey = in.ConsumeBool()
                                    ? "SYSTEM\\CurrentControlSet\\Services\\Ser2pl\\Enum"
                                    : "SYSTEM\\CurrentControlSet\\Services\\Ser2plx86\\Enum";
    const std::string instance = in.ConsumeRandomLengthString(600);
    // The stored byte size is drawn apart from the text, from 0 to 1099, so the size FindComPort
    // is told can disagree with the text's real length in either direction.
    rig.registry.SetRaw(enumKey, "0", instance, in.ConsumeIntegral<uint32_t>() % 1100);
    const std::string portName = in.ConsumeRandomLengthString(40);
    rig.registry.SetRaw("SYSTEM\\CurrentControlSet\\Enum\\" + instance + "\\Device Parameters",
                        "PortName", portName, in.ConsumeIntegral<uint32_t>() % 64);
    // A known starting port of 3 lets the check below see whether FindComPort replaced it.
    rig.com.m_nPort = 3;
    const bool found = velmora::FindComPort(rig.ctx);
    // A port name of another length keeps the port found before.
    if (found && portName.size() != 4 && portName.size() != 5 &&
        portName.find('\0') == std::string::npos && rig.com.m_nPort != 3) {
        // Names with an embedded NUL are left out of the check; any other breach crashes, which
        // the fuzzer reports.
        __builtin_trap();
    }
    return 0;
}
