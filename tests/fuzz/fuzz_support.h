// Shared by the fuzz targets: the unit tests' fakes, and reading fuzz input as frame bytes.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <vector>

#include "core/link/frame_protocol.h"
#include "fakes.h"

namespace velmora::fuzz {

// A 64-byte report from the input: a few bytes steer it toward something the code looks at
// (a reply or event code), the rest is raw.
inline std::vector<uint8_t> TakeReport(FuzzedDataProvider& in) {
    std::vector<uint8_t> report(kReportSize, 0);
    static constexpr uint8_t kCodes[] = {kCodeStop,      kCodeStart,     kCodeCalibrate,
                                         kCodeReset,     kEventShortcut, kEventArea,
                                         kEventButtons,  kSerialNumberTag1};
    if (in.ConsumeBool()) {
        report[0] = in.ConsumeBool() ? kReportEvent : kSerialNumberTag0;
        report[1] = in.PickValueInArray(kCodes);
        const std::vector<uint8_t> rest = in.ConsumeBytes<uint8_t>(kReportSize - 2);
        std::copy(rest.begin(), rest.end(), report.begin() + 2);
    } else {
        const std::vector<uint8_t> raw = in.ConsumeBytes<uint8_t>(kReportSize);
        std::copy(raw.begin(), raw.end(), report.begin());
    }
    return report;
}

}  // namespace velmora::fuzz
