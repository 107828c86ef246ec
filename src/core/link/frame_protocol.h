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

using SerialCommand = std::array<uint8_t, kSerialCommandSize>;
using Report = std::array<uint8_t, kReportSize>;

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

}  // namespace velmora

namespace velmora {

// One 6-byte entry of a contact report.
struct ContactEntry {
    uint8_t status;
    uint8_t id;
    uint16_t x;
    uint16_t y;
};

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
