/*
 * Checks the byte layouts the link layer builds and reads. It covers the point-count code shared
 * by the serial and USB calibration commands, the fixed command frames, the parser the frame
 * simulator uses to sort incoming commands, and the encoders and readers for replies and reports.
 * Serial commands are compared whole as fixed arrays. USB reports are compared only on their
 * leading bytes through Head, with a separate check that the rest is zero. Where a reader exists,
 * the encoded bytes are also fed back through it, so a moved offset fails on both sides.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/link/frame_protocol.h"
#include "core/link/serial_protocol.h"
#include "core/link/usb_protocol.h"

namespace velmora::test {
namespace {

// Copies the first n bytes of a report into a vector so gtest can compare a prefix and print it on
// failure; n must not exceed the report size.
std::vector<uint8_t> Head(const Report& r, size_t n) { return {r.begin(), r.begin() + n}; }

TEST(FrameProtocol, PointCodeForEachPointCount) {
    const struct {
        int points;
        uint8_t code;
    } cases[] = {{4, 0xA1}, {9, 0x2A}, {25, 0xA2}, {16, 0x00}, {0, 0x00}, {-4, 0x00}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.points);
        EXPECT_EQ(PointCode(c.points), c.code);
        // The serial command is eight bytes with the code at index 2 and zeros after it; the USB
        // report must carry the same three leading bytes.
        EXPECT_EQ(SerialEnterCalibrationCommand(c.points),
                  (SerialCommand{0x06, 0x71, c.code, 0, 0, 0, 0, 0}));
        EXPECT_EQ(Head(UsbEnterCalibrationCommand(c.points), 3),
                  (std::vector<uint8_t>{0x06, 0x71, c.code}));
    }
}

TEST(FrameProtocol, CommandBytes) {
    EXPECT_EQ(SerialStopCommand(), (SerialCommand{0x06, 0x62, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(SerialStartCommand(false), (SerialCommand{0x06, 0x65, 0x01, 0, 0, 0, 0, 0x00}));
    EXPECT_EQ(SerialStartCommand(true), (SerialCommand{0x06, 0x65, 0x01, 0, 0, 0, 0, 0x07}));
    EXPECT_EQ(SerialResetCalibrationCommand(), (SerialCommand{0x06, 0x73, 0, 0, 0, 0, 0, 0}));

    const Report stop = UsbStopCommand();
    // Unlike its serial form, the USB stop command fills bytes 2 to 7, and the USB
    // start-after-stop command below carries the same bytes 3 to 6 as this stop command.
    EXPECT_EQ(Head(stop, 8), (std::vector<uint8_t>{0x06, 0x62, 0x06, 0x12, 0x10, 0x10, 0x00, 0x01}));
    EXPECT_EQ(Head(UsbStartCommand(true), 8),
              (std::vector<uint8_t>{0x06, 0x65, 0x01, 0, 0, 0, 0, 0x07}));
    EXPECT_EQ(Head(UsbStartAfterStopCommand(false), 8),
              (std::vector<uint8_t>{0x06, 0x65, 0x01, 0x12, 0x10, 0x10, 0x00, 0x00}));
    EXPECT_EQ(Head(UsbSerialNumberCommand(), 8),
              (std::vector<uint8_t>{0xFD, 0xA3, 0x03, 0, 0, 0, 0, 0}));
    // Everything after the command bytes of a USB report is zero.
    for (const Report& r : {stop, UsbResetCalibrationCommand(), UsbSerialNumberCommand()}) {
        // ASSERT stops at the first nonzero byte and streams its index, so one bad report does not
        // flood the output.
        for (int i = 8; i < kReportSize; ++i) ASSERT_EQ(r[i], 0) << i;
    }
}

// The frame side (the simulator) must understand every command the server sends.
TEST(FrameProtocol, ParseCommandRecognisesServerCommands) {
    const struct {
        Report bytes;
        FrameCommand kind;
        uint8_t shortcutByte;
        uint8_t pointCode;
    } cases[] = {
        {UsbStopCommand(), FrameCommand::Stop, 0, 0},
        {UsbStartCommand(true), FrameCommand::Start, 0x07, 0},
        {UsbStartCommand(false), FrameCommand::Start, 0x00, 0},
        {UsbStartAfterStopCommand(true), FrameCommand::StartAfterStop, 0x07, 0},
        {UsbEnterCalibrationCommand(25), FrameCommand::EnterCalibration, 0, 0xA2},
        {UsbResetCalibrationCommand(), FrameCommand::ResetCalibration, 0, 0},
        {UsbSerialNumberCommand(), FrameCommand::SerialNumber, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        // Parsed with the full report length; shortcutByte and pointCode are expected to stay zero
        // for kinds that do not carry them.
        const ParsedCommand p = ParseCommand(c.bytes.data(), kReportSize);
        EXPECT_EQ(p.kind, c.kind);
        EXPECT_EQ(p.shortcutByte, c.shortcutByte);
        EXPECT_EQ(p.pointCode, c.pointCode);
    }
    const SerialCommand start = SerialStartCommand(true);
    // The same parser accepts the eight-byte serial form, so kSerialCommandSize is length enough
    // for a recognised command.
    EXPECT_EQ(ParseCommand(start.data(), kSerialCommandSize).kind, FrameCommand::Start);
    const SerialCommand stop = SerialStopCommand();
    EXPECT_EQ(ParseCommand(stop.data(), kSerialCommandSize).kind, FrameCommand::Stop);
}

TEST(FrameProtocol, ParseCommandRejectsShortOrUnknownInput) {
    const SerialCommand stop = SerialStopCommand();
    // Seven bytes is one short of a serial command, so even a valid stop prefix is rejected; a
    // null pointer is rejected whatever length is given.
    EXPECT_EQ(ParseCommand(stop.data(), 7).kind, FrameCommand::Unknown);
    EXPECT_EQ(ParseCommand(nullptr, 64).kind, FrameCommand::Unknown);
    const uint8_t unknown[8] = {0x06, 0x74, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(ParseCommand(unknown, 8).kind, FrameCommand::Unknown);
    // The second byte alone does not decide the kind: a known command byte after a different first
    // byte still gives Unknown.
    const uint8_t noSync[8] = {0x02, 0x62, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(ParseCommand(noSync, 8).kind, FrameCommand::Unknown);
}

TEST(FrameProtocol, RepliesEncodeTheirFieldsWhereTheServerReadsThem) {
    const Report size = EncodeSizeReply(1920, 1080);
    // Width and height are 16-bit values stored high byte first at offsets 3 and 7: 1920 is 0x0780
    // and 1080 is 0x0438.
    EXPECT_EQ(Head(size, 9),
              (std::vector<uint8_t>{0x06, 0x62, 0, 0x07, 0x80, 0, 0, 0x04, 0x38}));
    EXPECT_EQ(SizeReplyWidth(size.data()), 1920);
    EXPECT_EQ(SizeReplyHeight(size.data()), 1080);

    const Report serial = EncodeSerialReply(12589);
    // The serial number is written low byte first from offset 5: 12589 is 0x312D, stored as 2D 31.
    // The -2 round trip shows the reader keeps the sign.
    EXPECT_EQ(Head(serial, 9), (std::vector<uint8_t>{0xFD, 0xA3, 0x83, 0, 0, 0x2D, 0x31, 0, 0}));
    EXPECT_TRUE(IsSerialReply(serial.data()));
    EXPECT_EQ(SerialFromReply(serial.data()), 12589);
    EXPECT_EQ(SerialFromReply(EncodeSerialReply(-2).data()), -2);

    EXPECT_EQ(Head(EncodeButtonReply(1, 0, 1, 1), 10),
              (std::vector<uint8_t>{0x06, 0x65, 0, 0, 0, 0, 1, 0, 1, 1}));
    EXPECT_EQ(Head(EncodeCalibrationReply(3, 9), 4), (std::vector<uint8_t>{0x06, 0x71, 3, 9}));
    EXPECT_EQ(Head(EncodeResetReply(), 2), (std::vector<uint8_t>{0x06, 0x73}));
}

TEST(FrameProtocol, ReportsAreLittleEndianAtTheirOffsets) {
    EXPECT_EQ(Head(EncodeShortcutReport(0x1234, 0x0102), 7),
              (std::vector<uint8_t>{0x06, 0x74, 0, 0x34, 0x12, 0x02, 0x01}));
    EXPECT_EQ(Head(EncodeAreaReport(1, 0x0200, 3, 0x7FFF), 11),
              (std::vector<uint8_t>{0x06, 0x75, 0, 1, 0, 0, 2, 3, 0, 0xFF, 0x7F}));
    EXPECT_EQ(Head(EncodeButtonReport(1, 0, 0, 1), 6),
              (std::vector<uint8_t>{0x06, 0x76, 1, 0, 0, 1}));

    const ContactEntry entries[] = {{3, 0, 0x7FFF, 0}, {2, 9, 0x0102, 0x0304}};
    const Report c = EncodeContactReport(entries, 2, 2);
    // After the leading byte, each entry takes six bytes: two single bytes, then two 16-bit values
    // stored low byte first.
    EXPECT_EQ(Head(c, 13), (std::vector<uint8_t>{0x02, 3, 0, 0xFF, 0x7F, 0, 0, 2, 9, 0x02, 0x01,
                                                 0x04, 0x03}));
    // The list ends with a status-0 entry on an id no entry uses (it lifts that id).
    EXPECT_EQ(c[13], 0);
    // Ids 0 and 9 are taken, so the closing entry at offset 1 + 6 * 2 = 13 has status 0 and id 1.
    EXPECT_EQ(c[14], 1);
    const ContactEntry low[] = {{3, 0, 1, 1}, {3, 1, 1, 1}, {3, 3, 1, 1}};
    // With ids 0, 1 and 3 taken, the closing entry's id byte, at 1 + 6 * 3 + 1, is 2, the lowest
    // id left free.
    EXPECT_EQ(EncodeContactReport(low, 3, 3)[1 + 6 * 3 + 1], 2);
    // Byte 61 carries a count: 2 for this report and 10 for the twelve-entry report below.
    EXPECT_EQ(c[61], 2);
    // More than ten entries cannot overrun the report.
    ContactEntry many[12] = {};
    for (auto& e : many) e = {3, 1, 5, 5};
    const Report full = EncodeContactReport(many, 12, 10);
    EXPECT_EQ(full[61], 10);
    // Ten entries fill offsets 1 to 60, byte 61 holds the count, and byte 62 stays zero.
    EXPECT_EQ(full[62], 0);
}

}  // namespace
}  // namespace velmora::test
