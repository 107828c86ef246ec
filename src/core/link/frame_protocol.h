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

using SerialCommand = std::array<uint8_t, kSerialCommandSize>;
using Report = std::array<uint8_t, kReportSize>;

uint8_t ShortcutByte(bool enabled);
uint8_t PointCode(int calibratePoints);  // 4 -> A1, 9 -> 2A, 25 -> A2, else 00

}  // namespace velmora
