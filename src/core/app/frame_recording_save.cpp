/*
 * Saves the frame's recent traffic to a text file. SaveFrameRecording reads the millisecond clock
 * and the local time together. It dates the oldest traffic block by stepping the local time back
 * by that block's age, using day-number arithmetic. It then fills the header from the link state
 * and writes the file under a name built from the current local time. Either way, the outcome line
 * goes to the support log.
 */
#include "core/app/frame_recording_save.h"

#include <cstdio>

#include "core/app/log_events.h"
#include "core/context.h"

namespace velmora {

namespace {

constexpr int64_t kMsPerDay = 86400000;

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, int m, int d) {
    // Counts years from March, so January and February belong to the year before and a leap day
    // falls at that year's end.
    y -= m <= 2;
    // Floors toward minus infinity so that negative years land in the right 400-year era.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // Trace for the epoch day (y 1970, m 1, d 1): y becomes 1969, era 4, yoe 369, doy 306, doe
    // 135080, and 4 * 146097 + 135080 - 719468 = 0.
    return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int* y, int* m, int* d) {
    // The inverse of DaysFromCivil, so CivilFromDays(DaysFromCivil(y, m, d)) gives back y, m, d.
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    *y = static_cast<int>(yoe + era * 400 + (*m <= 2));
}

}  // namespace

LocalTime LocalTimeBefore(const LocalTime& t, uint32_t ms) {
    // The whole time as milliseconds since the epoch day; 1000LL keeps the sum in 64 bits.
    int64_t total = DaysFromCivil(t.year, t.month, t.day) * kMsPerDay +
                    ((t.hour * 60 + t.minute) * 60 + t.second) * 1000LL + t.millisecond - ms;
    int64_t days = total / kMsPerDay, rest = total % kMsPerDay;
    // Division truncates toward zero, so a negative total is floored by hand: total -1 gives days
    // -1 and rest 86399999, which is 23:59:59.999 of the day before.
    if (rest < 0) rest += kMsPerDay, --days;
    LocalTime out;
    CivilFromDays(days, &out.year, &out.month, &out.day);
    out.millisecond = static_cast<int>(rest % 1000);
    out.second = static_cast<int>(rest / 1000 % 60);
    out.minute = static_cast<int>(rest / 60000 % 60);
    // rest is below one day here, so the hour stays within 0-23.
    out.hour = static_cast<int>(rest / 3600000);
    return out;
}

std::string RecordingTimeText(const LocalTime& t) {
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", t.year, t.month, t.day,
                  t.hour, t.minute, t.second, t.millisecond);
    return text;
}

std::string RecordingFileName(const LocalTime& t) {
    char text[48];
    std::snprintf(text, sizeof text, "recording-%04d%02d%02d-%02d%02d%02d.txt", t.year, t.month,
                  t.day, t.hour, t.minute, t.second);
    return text;
}

RecordingHeader RecordingHeaderNow(Context& ctx, const std::string& program,
                                   const std::string& start) {
    const DeviceLinkState& link = ctx.link;
    RecordingHeader h;
    h.program = program;
    h.link = link.linkKind.load();
    unsigned vendor = 0, product = 0;
    if (h.link == LinkKind::Serial) {
        h.comPort = ctx.ports.comLink.m_nPort;
        // The bridge ids are filled only when DeviceIds can read them; otherwise they keep their
        // defaults.
        if (DeviceIds(link.bridgeInstance, &vendor, &product)) {
            h.bridgeVendor = static_cast<int>(vendor);
            h.bridgeProduct = static_cast<int>(product);
        }
    } else if (h.link == LinkKind::Usb) {
        h.devicePath = ctx.ports.usbLink.DevicePath();
        h.usbVendor = link.vendorId.load();
        // The vendor comes from the link state; only the product is read from the device path.
        if (DeviceIds(h.devicePath, &vendor, &product)) h.usbProduct = static_cast<int>(product);
        h.serialNumber = link.deviceSerial.load();
    }
    h.width = link.m_nLenX.load();
    h.height = link.m_nLenY.load();
    h.shortcutMode = ShortcutsEnabled(ctx.settings) ? 1 : 0;
    h.start = start;
    return h;
}

RecordingSaved SaveFrameRecording(Context& ctx, const std::string& program) {
    RecordingSaved saved;
    UserFiles* files = ctx.ports.userFiles;
    // With no folder nothing is written, but the line is still logged and returned.
    if (!files) {
        saved.line = "Frame recording not saved: no folder to save it in";
        LogEvent(ctx, saved.line);
        return saved;
    }
    const uint32_t nowMs = ctx.ports.clock.NowMs();
    const LocalTime now = files->Now();
    FrameRecording recording;
    std::vector<TrafficBlock> blocks;
    if (ctx.ports.traffic) blocks = ctx.ports.traffic->Snapshot(nowMs);
    // The unsigned subtraction gives the oldest block's age even across a wrap of the 32-bit
    // clock: now 5000 and first block 2000 date the start 3 s before the local time.
    const LocalTime start = blocks.empty() ? now : LocalTimeBefore(now, nowMs - blocks.front().ms);
    recording.header = RecordingHeaderNow(ctx, program, RecordingTimeText(start));
    recording.blocks = RelativeBlocks(blocks);
    std::string error;
    // The file is named after the save time, not after the start of the traffic.
    saved.ok = files->Write(RecordingFileName(now), FormatRecording(recording), &saved.path, &error);
    saved.line = saved.ok ? "Frame recording saved to " + saved.path
                          : "Frame recording not saved: cannot write " + saved.path + " (" + error + ")";
    LogEvent(ctx, saved.line);
    return saved;
}

}  // namespace velmora
