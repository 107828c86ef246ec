/*
 * Builds and reads the frame protocol's bytes for both ends of the link. Commands start from
 * CommandBytes (0x06, the code, then zeros), and USB pads them to a 64-byte report. The readers
 * pull fixed fields from the header's offsets; values are little-endian, except the size reply's
 * width and height, which are big-endian. The Encode functions write the frame's side of the same
 * layouts, and ParseCommand sorts incoming commands so the simulator can answer them. Each reader
 * and its encoder share one offset constant, so changing an offset changes both sides together.
 */
#include "core/link/frame_protocol.h"

#include <algorithm>

namespace velmora {

namespace {

constexpr uint8_t kPoints4 = 0xA1;
constexpr uint8_t kPoints9 = 0x2A;
constexpr uint8_t kPoints25 = 0xA2;

void PutU16Le(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v & 0xFF);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void PutU16Be(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v & 0xFF);
}

// The shared form of event reports and replies: 0x06, the code, and zeros everywhere else.
Report EventReport(uint8_t code) { return PadToReport(CommandBytes(code)); }

// A report of `code` carrying four bytes from `offset` (button states).
Report FourByteReport(uint8_t code, size_t offset, uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    Report r = EventReport(code);
    r[offset] = a;
    r[offset + 1] = b;
    r[offset + 2] = c;
    r[offset + 3] = d;
    return r;
}

}  // namespace

SerialCommand CommandBytes(uint8_t code) {
    SerialCommand c{};
    c[0] = kReportEvent;
    c[1] = code;
    return c;
}

SerialCommand StartCommandBytes(bool shortcutsEnabled) {
    SerialCommand c = CommandBytes(kCodeStart);
    // Byte 2 is 0x01, and byte 7 carries 0x07 or 0x00 for the shortcuts. ParseCommand reads byte 7
    // back as shortcutByte.
    c[2] = 0x01;
    c[7] = ShortcutByte(shortcutsEnabled);
    return c;
}

SerialCommand EnterCalibrationCommandBytes(int calibratePoints) {
    SerialCommand c = CommandBytes(kCodeCalibrate);
    // A point count other than 4, 9 or 25 leaves 0x00 in byte 2.
    c[2] = PointCode(calibratePoints);
    return c;
}

Report PadToReport(const SerialCommand& command) {
    Report r{};
    // The eight command bytes fill the front of the report; the other 56 bytes stay zero.
    std::copy(command.begin(), command.end(), r.begin());
    return r;
}

uint8_t ShortcutByte(bool enabled) { return enabled ? kShortcutsOn : kShortcutsOff; }

uint8_t PointCode(int calibratePoints) {
    switch (calibratePoints) {
        case 4: return kPoints4;
        case 9: return kPoints9;
        case 25: return kPoints25;
        default: return 0x00;
    }
}

uint16_t ReadU16Le(const uint8_t* bytes) {
    // For example, the bytes 0x34 0x12 read as 0x1234.
    return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

uint16_t ReadU16Be(const uint8_t* bytes) {
    return static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
}

bool IsEvent(const uint8_t* report, uint8_t code) {
    return report[0] == kReportEvent && report[1] == code;
}

// The size reply is big-endian: bytes 3-4 of 0x07 0x80 give a width of 1920.
int SizeReplyWidth(const uint8_t* reply) { return ReadU16Be(reply + kSizeWidthOffset); }
int SizeReplyHeight(const uint8_t* reply) { return ReadU16Be(reply + kSizeHeightOffset); }

bool IsSerialReply(const uint8_t* reply) {
    return reply[0] == kSerialNumberTag0 && reply[1] == kSerialNumberTag1 && reply[2] == kSerialNumberAnswer;
}

int32_t SerialFromReply(const uint8_t* reply) {
    // These are the same bytes 5-8 that EncodeSerialReply writes, in little-endian order, so a
    // serial survives the round trip.
    const uint32_t v = static_cast<uint32_t>(reply[5]) | (static_cast<uint32_t>(reply[6]) << 8) |
                       (static_cast<uint32_t>(reply[7]) << 16) |
                       (static_cast<uint32_t>(reply[8]) << 24);
    return static_cast<int32_t>(v);
}

ShortcutPoint ShortcutOf(const uint8_t* report) {
    return {ReadU16Le(report + kShortcutXOffset), ReadU16Le(report + kShortcutYOffset)};
}

AreaCorners AreaOf(const uint8_t* report) {
    return {ReadU16Le(report + kAreaX1Offset), ReadU16Le(report + kAreaX2Offset),
            ReadU16Le(report + kAreaY1Offset), ReadU16Le(report + kAreaY2Offset)};
}

SideButtons ButtonsOf(const uint8_t* report) {
    const uint8_t* b = report + kButtonsOffset;
    return {b[0], b[1], b[2], b[3]};
}

ContactEntry ContactEntryAt(const uint8_t* report, int k) {
    // Entry k starts at byte 1 + 6k. Entry 9 spans bytes 55-60, just before the count byte at 61.
    const uint8_t* e = report + kContactEntryOffset + kContactEntrySize * k;
    return {e[0], e[1], ReadU16Le(e + 2), ReadU16Le(e + 4)};
}

Report EncodeContactReport(const ContactEntry* entries, int count, uint8_t contactCount) {
    Report r{};
    r[0] = kReportContact;
    // Entries beyond ten are dropped, and a negative count gives an empty list.
    const int n = std::clamp(count, 0, kContactEntries);
    for (int k = 0; k < n; ++k) {
        uint8_t* e = &r[kContactEntryOffset + kContactEntrySize * k];
        e[0] = entries[k].status;
        e[1] = entries[k].id;
        PutU16Le(e + 2, entries[k].x);
        PutU16Le(e + 4, entries[k].y);
    }
    // With ten entries the list runs full and no end entry is written. Otherwise entry n keeps the
    // zeroed status 0 and gets only an id.
    if (n < kContactEntries) {
        // The status-0 entry that ends the list also lifts its id: give it one no entry uses,
        // so that it cannot lift a contact of this report.
        bool used[kContactEntries] = {};
        for (int k = 0; k < n; ++k) {
            // Ids of 10 or more cannot clash with the slots 0..9 and are skipped. Because n is
            // below ten, at most nine slots are marked, so find always lands on a free id. For
            // example, ids 0, 1 and 3 give the end entry id 2.
            if (entries[k].id < kContactEntries) used[entries[k].id] = true;
        }
        const bool* freeId = std::find(used, used + kContactEntries, false);
        r[kContactEntryOffset + kContactEntrySize * n + 1] = static_cast<uint8_t>(freeId - used);
    }
    // The count byte is written separately from the entries, so a test can make it disagree with
    // them.
    r[kContactCountOffset] = contactCount;
    return r;
}

Report EncodeShortcutReport(uint16_t x, uint16_t y) {
    Report r = EventReport(kEventShortcut);
    PutU16Le(&r[kShortcutXOffset], x);
    PutU16Le(&r[kShortcutYOffset], y);
    return r;
}

Report EncodeAreaReport(uint16_t x1, uint16_t x2, uint16_t y1, uint16_t y2) {
    Report r = EventReport(kEventArea);
    PutU16Le(&r[kAreaX1Offset], x1);
    PutU16Le(&r[kAreaX2Offset], x2);
    PutU16Le(&r[kAreaY1Offset], y1);
    PutU16Le(&r[kAreaY2Offset], y2);
    return r;
}

Report EncodeButtonReport(uint8_t b2, uint8_t b3, uint8_t b4, uint8_t b5) {
    return FourByteReport(kEventButtons, kButtonsOffset, b2, b3, b4, b5);
}

Report EncodeCalibrationReply(uint8_t confirmed, uint8_t data3) {
    Report r = EventReport(kCodeCalibrate);
    r[kReplyDataOffset] = confirmed;
    r[kReplyDataOffset + 1] = data3;
    return r;
}

Report EncodeSizeReply(uint16_t width, uint16_t height) {
    // The size reply is sent under the stop code, as the reply to a stop.
    Report r = EventReport(kCodeStop);
    PutU16Be(&r[kSizeWidthOffset], width);
    PutU16Be(&r[kSizeHeightOffset], height);
    return r;
}

Report EncodeButtonReply(uint8_t b20, uint8_t b21, uint8_t b22, uint8_t b23) {
    return FourByteReport(kCodeStart, kStartReplyButtonsOffset, b20, b21, b22, b23);
}

Report EncodeResetReply() { return EventReport(kCodeReset); }

Report EncodeSerialReply(int32_t serial) {
    Report r{};
    r[0] = kSerialNumberTag0;
    r[1] = kSerialNumberTag1;
    r[2] = kSerialNumberAnswer;
    const auto v = static_cast<uint32_t>(serial);
    // The serial is written little-endian in bytes 5-8; bytes 3 and 4 stay zero.
    for (int i = 0; i < 4; ++i) r[5 + i] = static_cast<uint8_t>(v >> (8 * i));
    return r;
}

ParsedCommand ParseCommand(const uint8_t* bytes, int count) {
    ParsedCommand c;
    // A null pointer or fewer than eight bytes gives Unknown.
    if (bytes == nullptr || count < kSerialCommandSize) return c;
    if (bytes[0] == kSerialNumberTag0 && bytes[1] == kSerialNumberTag1 && bytes[2] == kSerialNumberQuery) {
        c.kind = FrameCommand::SerialNumber;
        return c;
    }
    if (bytes[0] != kReportEvent) return c;
    switch (bytes[1]) {
        case kCodeStop:
            c.kind = FrameCommand::Stop;
            break;
        case kCodeStart:
            // Bytes 3-6 are compared with bytes 3-6 of the USB stop command (kUsbStopArgs[1..4]).
            // A match marks the start that follows a stop.
            c.kind = std::equal(bytes + 3, bytes + 7, kUsbStopArgs + 1) ? FrameCommand::StartAfterStop
                                                                        : FrameCommand::Start;
            c.shortcutByte = bytes[7];
            break;
        case kCodeCalibrate:
            c.kind = FrameCommand::EnterCalibration;
            c.pointCode = bytes[2];
            break;
        case kCodeReset:
            c.kind = FrameCommand::ResetCalibration;
            break;
        // Other codes, like any first byte other than 0x06 or the serial tag, leave the kind
        // Unknown.
        default:
            break;
    }
    return c;
}

}  // namespace velmora
