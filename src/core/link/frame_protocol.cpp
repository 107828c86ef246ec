// PLACEHOLDER: empty bodies until the owner writes this file.
#include "core/link/frame_protocol.h"
namespace velmora {
uint8_t ShortcutByte(bool enabled) { return 0; }
Report EncodeContactReport(const ContactEntry* entries, int count, uint8_t contactCount) { return {}; }
Report EncodeShortcutReport(uint16_t x, uint16_t y) { return {}; }
Report EncodeAreaReport(uint16_t x1, uint16_t x2, uint16_t y1, uint16_t y2) { return {}; }
Report EncodeButtonReport(uint8_t b2, uint8_t b3, uint8_t b4, uint8_t b5) { return {}; }
Report EncodeCalibrationReply(uint8_t confirmed, uint8_t data3) { return {}; }
Report EncodeSizeReply(uint16_t width, uint16_t height) { return {}; }
Report EncodeButtonReply(uint8_t b20, uint8_t b21, uint8_t b22, uint8_t b23) { return {}; }
Report EncodeResetReply() { return {}; }
Report EncodeSerialReply(int32_t serial) { return {}; }
ParsedCommand ParseCommand(const uint8_t* bytes, int count) { return {}; }
}  // namespace velmora
