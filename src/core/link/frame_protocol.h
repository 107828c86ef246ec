// Bytes of the frame protocol in both directions: commands and replies of the serial and USB
// links, and the 64-byte reports. The server builds commands and parses replies; the simulator
// does the reverse with the same definitions.
#pragma once

#include <array>
#include <cstdint>

namespace velmora {

constexpr int kReportSize = 64;
constexpr int kSerialCommandSize = 8;

constexpr uint8_t kReportContact = 0x02;
constexpr uint8_t kReportEvent = 0x06;

constexpr uint8_t kCodeStop = 0x62;       // 'b': stop; its reply carries the frame size
constexpr uint8_t kCodeStart = 0x65;      // 'e': start; its reply carries the side buttons
constexpr uint8_t kCodeCalibrate = 0x71;  // 'q': enter calibration / calibration reply
constexpr uint8_t kCodeReset = 0x73;      // 's': reset calibration
constexpr uint8_t kEventShortcut = 0x74;  // 't'
constexpr uint8_t kEventArea = 0x75;      // 'u'
constexpr uint8_t kEventButtons = 0x76;   // 'v'

constexpr uint8_t kShortcutsOn = 0x07;
constexpr uint8_t kShortcutsOff = 0x00;

// Bytes 2-7 of the USB stop command; the start-after-stop command repeats bytes 3-6.
inline constexpr uint8_t kUsbStopArgs[6] = {0x06, 0x12, 0x10, 0x10, 0x00, 0x01};

// The USB serial-number query FD A3 03 and its answer FD A3 83.
constexpr uint8_t kSerialNumberTag0 = 0xFD;
constexpr uint8_t kSerialNumberTag1 = 0xA3;
constexpr uint8_t kSerialNumberQuery = 0x03;
constexpr uint8_t kSerialNumberAnswer = 0x83;

// ---- Report layout (both directions) ----
// Contact report (0x02): ten 6-byte entries from byte 1, each status, contact id, x and y
// (16-bit little-endian, 0..32767); byte 61 is the contact count of the report.
constexpr int kContactEntries = 10;
constexpr int kContactEntryOffset = 1;
constexpr int kContactEntrySize = 6;
constexpr int kContactCountOffset = 61;
// Entry status: 3 and 7 touching, 2 and 4 lifted, 0 and 1 end the list; others only move.
constexpr uint8_t kStatusTouching = 3;
constexpr uint8_t kStatusTouchingToo = 7;
constexpr uint8_t kStatusLifted = 2;
constexpr uint8_t kStatusLiftedToo = 4;
constexpr uint8_t kStatusEndBelow = 2;
// Event report (0x06, its code in byte 1); values 16-bit little-endian in frame units.
constexpr int kShortcutXOffset = 3, kShortcutYOffset = 5;                           // 't'
constexpr int kAreaX1Offset = 3, kAreaX2Offset = 5, kAreaY1Offset = 7, kAreaY2Offset = 9;  // 'u'
constexpr int kButtonsOffset = 2;    // 'v': bytes 2..5, one per side button, 1 = pressed
constexpr int kReplyDataOffset = 2;  // 'q': bytes 2 and 3
// Replies: the size reply's width and height (16-bit big-endian), the start reply's buttons
// (bytes 6..9 for codes 20..23).
constexpr int kSizeWidthOffset = 3, kSizeHeightOffset = 7;
constexpr int kStartReplyButtonsOffset = 6;

using SerialCommand = std::array<uint8_t, kSerialCommandSize>;
using Report = std::array<uint8_t, kReportSize>;

// ---- Commands: the 8 bytes both links send; USB pads them to a 64-byte report ----
SerialCommand CommandBytes(uint8_t code);  // 06 code 00 ...
SerialCommand StartCommandBytes(bool shortcutsEnabled);
SerialCommand EnterCalibrationCommandBytes(int calibratePoints);
Report PadToReport(const SerialCommand& command);

uint8_t ShortcutByte(bool enabled);
uint8_t PointCode(int calibratePoints);  // 4 -> A1, 9 -> 2A, 25 -> A2, else 00

// Server side: reading replies and reports.
uint16_t ReadU16Le(const uint8_t* bytes);
uint16_t ReadU16Be(const uint8_t* bytes);
// An event report or reply of the given code: 0x06 followed by the code.
bool IsEvent(const uint8_t* report, uint8_t code);
// Width from bytes 3-4 and height from bytes 7-8 of a size reply.
int SizeReplyWidth(const uint8_t* reply);
int SizeReplyHeight(const uint8_t* reply);
// FD A3 83: the USB serial-number reply, its number little-endian in bytes 5-8.
bool IsSerialReply(const uint8_t* reply);
int32_t SerialFromReply(const uint8_t* reply);

// The fields of the event reports.
struct ShortcutPoint {
    uint16_t x, y;
};
struct AreaCorners {
    uint16_t x1, x2, y1, y2;
};
struct SideButtons {
    uint8_t b2, b3, b4, b5;
};
ShortcutPoint ShortcutOf(const uint8_t* report);
AreaCorners AreaOf(const uint8_t* report);
SideButtons ButtonsOf(const uint8_t* report);

}  // namespace velmora

namespace velmora {

// One 6-byte entry of a contact report.
struct ContactEntry {
    uint8_t status;
    uint8_t id;
    uint16_t x;
    uint16_t y;
};

// Server side: entry k (0..9) of a contact report.
ContactEntry ContactEntryAt(const uint8_t* report, int k);

// Frame side: reports and replies (the simulator, and tests).
// Fewer than ten entries are followed by a status-0 entry whose id no given entry uses.
Report EncodeContactReport(const ContactEntry* entries, int count, uint8_t contactCount);
Report EncodeShortcutReport(uint16_t x, uint16_t y);
Report EncodeAreaReport(uint16_t x1, uint16_t x2, uint16_t y1, uint16_t y2);
Report EncodeButtonReport(uint8_t b2, uint8_t b3, uint8_t b4, uint8_t b5);
Report EncodeCalibrationReply(uint8_t confirmed, uint8_t data3);
Report EncodeSizeReply(uint16_t width, uint16_t height);
Report EncodeButtonReply(uint8_t b20, uint8_t b21, uint8_t b22, uint8_t b23);
Report EncodeResetReply();
Report EncodeSerialReply(int32_t serial);

// Frame side: what a command asks for.
enum class FrameCommand {
    Unknown,
    Stop,
    Start,
    StartAfterStop,
    EnterCalibration,
    ResetCalibration,
    SerialNumber
};
struct ParsedCommand {
    FrameCommand kind = FrameCommand::Unknown;
    uint8_t shortcutByte = 0;  // Start, StartAfterStop
    uint8_t pointCode = 0;     // EnterCalibration
};
ParsedCommand ParseCommand(const uint8_t* bytes, int count);

}  // namespace velmora
