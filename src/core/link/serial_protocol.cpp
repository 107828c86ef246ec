/*
 * Runs the command exchanges with a frame behind a USB-to-serial bridge: it finds the bridge's COM
 * port in the registry, sends stop and reads the frame size from the reply, then sends start and
 * reads the button states from that reply. It also sends the calibration and shortcut commands.
 * ConnectSerial runs these steps in order and closes the port when any step fails, then marks the
 * link connected and starts the reader through BeginSerialLink. Exchanges that expect a reply
 * purge input first and read it through ReadReply. Commands sent without a reply are written three
 * times, 50 ms apart.
 */
#include "core/link/serial_protocol.h"

#include <cstdio>
#include <string>

#include "core/link/readers.h"

namespace velmora {

namespace {

constexpr const char* kSer2plEnumKey = "SYSTEM\\CurrentControlSet\\Services\\Ser2pl\\Enum";
constexpr const char* kSer2plx86EnumKey = "SYSTEM\\CurrentControlSet\\Services\\Ser2plx86\\Enum";
constexpr const char* kInstanceValue = "0";
constexpr uint32_t kInstanceMaxBytes = 512;
constexpr uint32_t kInstanceMinBytes = 5;
constexpr const char* kPortNameValue = "PortName";
constexpr uint32_t kPortNameMaxBytes = 20;

constexpr uint32_t kReplyWindowMs = 500;
constexpr uint32_t kReplyPollMs = 5;
constexpr uint32_t kStopSettleMs = 200;
constexpr uint32_t kStartSettleMs = 150;
constexpr uint32_t kSizeQueryLimitMs = 2000;
constexpr int kSizeQueryMaxMismatches = 6;
constexpr uint32_t kConnectPauseMs = 100;
constexpr uint32_t kReaderIdleWaitMs = 300;
constexpr uint32_t kAfterPauseMs = 200;
constexpr int kRepeatCount = 3;
constexpr uint32_t kRepeatSpacingMs = 50;

constexpr int kBandHeight = 146;
constexpr double kBandXLow = 7.0;
constexpr int kBandXMargin = 7;

// With nothing received, lastResult tells silence (0) from a failed port (below 0).
struct ReplyRead {
    int received = 0;    // bytes in the buffer
    int lastResult = 0;  // the last Read result while nothing had come
};

// Waits up to 500 ms for the first bytes, then reads the rest of the block back to back.
ReplyRead ReadReply(LinkContext& ctx, uint8_t (&reply)[kReportSize]) {
    Clock& clock = ctx.ports.clock;
    ComLink& com = ctx.ports.comLink;
    ReplyRead r;
    // One window covers both phases: when the first bytes come at 480 ms, only 20 ms are left for
    // the rest of the block.
    const uint32_t t0 = clock.NowMs();
    for (;;) {
        r.lastResult = com.Read(reply, kReportSize);
        if (r.lastResult > 0) {
            r.received = r.lastResult;
            break;
        }
        // A failed read: the port is closed or gone, nothing more will come.
        if (r.lastResult < 0 || clock.NowMs() - t0 >= kReplyWindowMs) return r;
        clock.SleepMs(kReplyPollMs);
    }
    // A Read returning 0 here loops again at once, without sleeping, until the block is full or
    // the window ends.
    while (r.received < kReportSize && clock.NowMs() - t0 < kReplyWindowMs) {
        const int n = com.Read(reply + r.received, kReportSize - r.received);
        if (n < 0) break;  // judged on what came
        r.received += n;
    }
    return r;
}

// Only the first eight bytes are shown; snprintf cuts the line to fit the 96-byte buffer.
std::string FormatReply(const char* format, const uint8_t* b) {
    char line[96];
    std::snprintf(line, sizeof line, format, b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7]);
    return line;
}

void Write(LinkContext& ctx, const SerialCommand& command) {
    ctx.ports.comLink.Write(command.data(), command.size());
}

// A reply belongs to the command just sent: whatever waits in the receive queue (reports queued
// while nobody read, a late reply to an earlier attempt) would otherwise be taken for it.
void WriteForReply(LinkContext& ctx, const SerialCommand& command) {
    ctx.ports.comLink.PurgeInput();
    Write(ctx, command);
}

// Three writes span about 100 ms, and no reply is read.
void WriteRepeated(LinkContext& ctx, const SerialCommand& command) {
    for (int i = 0; i < kRepeatCount; ++i) {
        if (i > 0) ctx.ports.clock.SleepMs(kRepeatSpacingMs);
        Write(ctx, command);
    }
}

// The Ser2pl key is preferred over Ser2plx86. The value "0" names the device instance, and the
// port name is read from that instance's Device Parameters key.
bool FindPortNumber(LinkContext& ctx) {
    RegistryReader& registry = ctx.ports.registry;
    std::string enumKey;
    if (registry.KeyExists(kSer2plEnumKey)) {
        enumKey = kSer2plEnumKey;
    } else if (registry.KeyExists(kSer2plx86EnumKey)) {
        enumKey = kSer2plx86EnumKey;
    } else {
        return false;
    }
    std::string instance;
    uint32_t size = 0;
    if (!registry.ReadString(enumKey, kInstanceValue, kInstanceMaxBytes, &instance, &size) ||
        size < kInstanceMinBytes) {
        return false;
    }
    // c_str keeps the instance only up to its first terminator.
    ctx.link.bridgeInstance = instance.c_str();
    const std::string paramsKey =
        "SYSTEM\\CurrentControlSet\\Enum\\" + instance + "\\Device Parameters";
    std::string name;
    if (!registry.ReadString(paramsKey, kPortNameValue, kPortNameMaxBytes, &name, &size)) {
        return false;
    }
    name = name.c_str();  // the name ends at its terminator
    // "COMn" and "COMnn" only; other lengths keep the port found last.
    if (name.size() == 4) {
        // "COM7" gives 7, and "COM12" gives 1 * 10 + 2 = 12; any other length still returns true.
        ctx.ports.comLink.m_nPort = name[3] - '0';
    } else if (name.size() == 5) {
        ctx.ports.comLink.m_nPort = (name[3] - '0') * 10 + (name[4] - '0');
    }
    return true;
}

}  // namespace

SerialCommand SerialStopCommand() { return CommandBytes(kCodeStop); }

SerialCommand SerialStartCommand(bool shortcutsEnabled) { return StartCommandBytes(shortcutsEnabled); }

SerialCommand SerialEnterCalibrationCommand(int calibratePoints) {
    return EnterCalibrationCommandBytes(calibratePoints);
}

SerialCommand SerialResetCalibrationCommand() { return CommandBytes(kCodeReset); }

void ComputeShortcutBand(ShortcutBand& band, int lenX, int lenY) {
    // With lenY 1000 the band is 427..573; with lenY 101, -45 / 2 gives -22, so the band is
    // -22..124.
    const int yLow = (lenY - kBandHeight) / 2;  // truncates toward zero, as the frame expects
    band.xLow = kBandXLow;
    band.xHigh = lenX - kBandXMargin;
    band.yLow = yLow;
    band.yHigh = yLow + kBandHeight;
}

// The band is computed from the new sizes, and connected is set last.
void StoreFrameSize(FrameLink& link, const uint8_t* sizeReply) {
    const int lenX = SizeReplyWidth(sizeReply);
    const int lenY = SizeReplyHeight(sizeReply);
    link.m_nLenX = lenX;
    link.m_nLenY = lenY;
    ComputeShortcutBand(link.shortcutBand, lenX, lenY);
    link.connected = true;
}

void StoreButtonStates(FrameLink& link, const uint8_t* buttonReply) {
    const uint8_t* b = buttonReply + kStartReplyButtonsOffset;  // codes 20, 21, 22, 23
    link.buttonState23 = b[3];
    link.buttonState22 = b[2];
    link.buttonState21 = b[1];
    link.buttonState20 = b[0];
}

bool FindComPort(LinkContext& ctx) {
    if (!FindPortNumber(ctx)) {
        SetStatus(ctx, "FindCom no.\r\n");
        return false;
    }
    SetStatus(ctx, "Find Com.Com port:" + std::to_string(ctx.ports.comLink.m_nPort) + "\r\n");
    return true;
}

bool QueryFrameSizeSerial(LinkContext& ctx) {
    if (!ctx.ports.comLink.IsOpen()) return false;
    Clock& clock = ctx.ports.clock;
    // The limit is tested after each attempt, so at least one is always made. One attempt costs
    // 200 ms of settling plus up to 500 ms of reading, so about three fit in 2000 ms.
    const uint32_t start = clock.NowMs();
    int mismatches = 0;
    do {
        WriteForReply(ctx, SerialStopCommand());
        SetStatus(ctx, "Com Write: 06 62....\r\n");
        clock.SleepMs(kStopSettleMs);
        uint8_t reply[kReportSize] = {};
        const ReplyRead r = ReadReply(ctx, reply);
        if (r.received == 0) {
            if (r.lastResult < 0) {
                SetStatus(ctx, "Com Read: NO data\r\n");
                return false;  // the port failed: no later attempt can succeed
            }
            // In a do-while, continue jumps to the time test, so repeated silence ends the query
            // at 2000 ms.
            continue;  // silence is not a mismatch
        }
        SetStatus(ctx, FormatReply("Com Read: %02x %02x %02x %02x %02x %02x %02x %02x \r\n", reply));
        if (IsEvent(reply, kCodeStop)) {
            // Only the serial path sets vendorId here, to kVendorStm.
            ctx.link.vendorId = kVendorStm;
            StoreFrameSize(ctx.link, reply);
            return true;
        }
        // Six replies that are not a stop event give up before the time runs out.
        if (++mismatches >= kSizeQueryMaxMismatches) return false;
    } while (clock.NowMs() - start < kSizeQueryLimitMs);
    return false;
}

bool StartReportingSerial(LinkContext& ctx) {
    // The same text reports a short write, a failed read and a reply that is not a start event.
    static const char* const kErrorData = "06 65 return Error Data!!!!\r\n";
    ComLink& com = ctx.ports.comLink;
    if (!com.IsOpen()) return false;
    const SerialCommand start = SerialStartCommand(ShortcutsEnabled(ctx.frameSettings));
    com.PurgeInput();  // the reply read below belongs to this command
    // A write that takes fewer bytes than the whole command fails the step.
    if (com.Write(start.data(), start.size()) != kSerialCommandSize) {
        SetStatus(ctx, kErrorData);
        return false;
    }
    SetStatus(ctx, "Com Write: 06 65.....\r\n");
    ctx.ports.clock.SleepMs(kStartSettleMs);
    uint8_t reply[kReportSize] = {};
    const ReplyRead r = ReadReply(ctx, reply);
    if (r.received == 0) {
        SetStatus(ctx, r.lastResult == 0 ? "Com Read no data in 500 tick.\r\n" : kErrorData);
        return false;
    }
    SetStatus(ctx, FormatReply("Com Read: %02x %02x %02x %02x %02x %02x %02x %02x\n", reply));
    if (!IsEvent(reply, kCodeStart)) {
        SetStatus(ctx, kErrorData);
        return false;
    }
    StoreButtonStates(ctx.link, reply);
    return true;
}

// The order matters: port found, opened, size query, a 100 ms pause, then start. A failure after
// the port is found closes the port, including when the open itself failed.
bool ConnectSerial(LinkContext& ctx) {
    ComLink& com = ctx.ports.comLink;
    if (!FindComPort(ctx)) return false;
    if (!com.Open()) {
        com.Close();
        return false;
    }
    if (!QueryFrameSizeSerial(ctx)) {
        com.Close();
        return false;
    }
    ctx.ports.clock.SleepMs(kConnectPauseMs);
    if (!StartReportingSerial(ctx)) {
        com.Close();
        return false;
    }
    // With a reader already running, BeginSerialLink returns false: the link is still marked
    // connected and the icon set, but the status line is skipped.
    if (BeginSerialLink(ctx)) SetStatus(ctx, "Com connection OK.Start read data.\r\n");
    ctx.link.connected = true;
    ctx.ports.tray.get().SetTrayIcon(kIconConnected);
    return true;
}

bool BeginSerialLink(LinkContext& ctx) {
    FrameLink& link = ctx.link;
    link.linkKind = LinkKind::Serial;
    // Both flags are cleared before LinkFound and before any reader is started.
    link.comReaderStop = false;
    // A pause belongs to the link that set it: one left by a USB calibration whose frame was
    // unplugged would keep this link's reader idle for good.
    link.readerPaused = false;
    ctx.sink.LinkFound();
    if (link.comReaderThread) return false;
    StartComReader(ctx);
    return true;
}

bool EnterCalibrationSerial(LinkContext& ctx) {
    if (!ctx.ports.comLink.IsOpen()) return false;
    SetStatus(ctx, "Go to ComEnterCalibrate\r\n");
    // The pause spans the size query, whose reply is read here on the same port.
    ctx.link.readerPaused = true;
    // Long enough for the reader to finish any report it is assembling.
    ctx.ports.clock.SleepMs(kReaderIdleWaitMs);
    if (!QueryFrameSizeSerial(ctx)) {
        // The reader stays paused until another exchange clears it.
        ShowMessage(ctx, "Com port Stop command failed,retry!", "", MessageIcon::None);
        return false;
    }
    ctx.link.readerPaused = false;
    ctx.ports.clock.SleepMs(kAfterPauseMs);
    // The reply count is cleared only after the reader is unpaused and has had 200 ms; the enter
    // command itself awaits no reply.
    ctx.link.calibReplyCount = 0;
    Write(ctx, SerialEnterCalibrationCommand(ctx.frameSettings.calibratePoints.load()));
    return true;
}

// Stop and then start, each three times, without reading a reply; the calibration counters reset
// and the reader resumes whether or not the frame heard them.
void ResumeReportingSerial(LinkContext& ctx) {
    if (!ctx.ports.comLink.IsOpen()) return;
    WriteRepeated(ctx, SerialStopCommand());
    WriteRepeated(ctx, SerialStartCommand(ShortcutsEnabled(ctx.frameSettings)));
    ctx.link.calibReplyCount = 0;
    ctx.link.calibStep = 0;
    ctx.link.readerPaused = false;
}

// The same two commands as resuming, but the calibration state and the pause are left as they are.
void ApplyShortcutModeSerial(LinkContext& ctx, bool enabled) {
    if (!ctx.ports.comLink.IsOpen()) return;
    WriteRepeated(ctx, SerialStopCommand());
    WriteRepeated(ctx, SerialStartCommand(enabled));
}

// Stop goes out first, then reset, each three times; no reply is read and readerPaused is not
// touched.
void ResetCalibrationSerial(LinkContext& ctx) {
    if (!ctx.ports.comLink.IsOpen()) return;
    WriteRepeated(ctx, SerialStopCommand());
    WriteRepeated(ctx, SerialResetCalibrationCommand());
}

}  // namespace velmora
