#include <gtest/gtest.h>

#include <vector>

#include "responder.h"

namespace velmora::framesim {
namespace {

std::vector<uint8_t> Command(std::initializer_list<uint8_t> head, LinkMode mode) {
    std::vector<uint8_t> c(head);
    c.resize(mode == LinkMode::Usb ? 64 : 8, 0);
    return c;
}

std::vector<Outgoing> Send(FrameResponder& r, std::initializer_list<uint8_t> head, LinkMode mode) {
    const std::vector<uint8_t> c = Command(head, mode);
    return r.Receive(c.data(), c.size(), 0);
}

// Confirmations on demand: one point each, and after the last one the frame reports again by
// itself, although the server stopped it before entering calibration and sends no start.
TEST(FramesimConfirmPoint, ConfirmsPointByPointThenReportsAgain) {
    for (LinkMode mode : {LinkMode::Serial, LinkMode::Usb}) {
        FrameResponder r(mode, FrameOptions{});
        if (mode == LinkMode::Usb) Send(r, {kUsbIdentify}, mode);
        EXPECT_TRUE(r.ConfirmPoint().empty()) << "nothing to confirm outside a calibration";
        Send(r, {0x06, 0x62}, mode);
        Send(r, {0x06, 0x71, 0xA1}, mode);  // 4 points
        std::vector<int> confirmed;
        while (r.Calibrating()) {
            EXPECT_FALSE(r.Reporting());
            const auto out = r.ConfirmPoint();
            ASSERT_EQ(out.size(), 1u);
            EXPECT_EQ(out[0].bytes[0], 0x06);
            EXPECT_EQ(out[0].bytes[1], 0x71);
            confirmed.push_back(out[0].bytes[2]);
            ASSERT_LE(confirmed.size(), 4u);
        }
        EXPECT_EQ(confirmed, (std::vector<int>{1, 2, 3, 4}));
        EXPECT_TRUE(r.Reporting());
        EXPECT_TRUE(r.ConfirmPoint().empty());
    }
}

TEST(FramesimConfirmPoint, StopAbandonsAndUnknownCodeNeverEnds) {
    FrameResponder r(LinkMode::Serial, FrameOptions{});
    Send(r, {0x06, 0x71, 0x2A}, LinkMode::Serial);  // 9 points
    r.ConfirmPoint();
    Send(r, {0x06, 0x62}, LinkMode::Serial);  // the server abandons
    EXPECT_FALSE(r.Calibrating());
    EXPECT_TRUE(r.ConfirmPoint().empty());
    EXPECT_FALSE(r.Reporting()) << "stopped until the server starts it";

    Send(r, {0x06, 0x71, 0x00}, LinkMode::Serial);  // a count the frame does not know
    for (int k = 1; k <= 30; ++k) {
        const auto out = r.ConfirmPoint();
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].bytes[2], k);
    }
    EXPECT_TRUE(r.Calibrating());
}

}  // namespace
}  // namespace velmora::framesim
