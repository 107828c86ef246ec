// The support log: its line format, repeat counting, the bound on its files, and that a log
// that cannot be written costs nothing until the next link change.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/app/device_watch.h"
#include "core/app/log_events.h"
#include "core/app/setup_model.h"
#include "core/app/support_log.h"
#include "core/context.h"
#include "core/link/serial_protocol.h"
#include "fakes.h"

namespace velmora::test {
namespace {

using Texts = std::vector<std::string>;

struct LogRig {
    FakeClock clock;
    FakeLogFile file;
    SupportLog log{clock, &file};
    Texts Pumped() {
        log.Pump();
        return file.Texts();
    }
};

TEST(SupportLog, LineFormatStampsLocalTimeAndCleansTheText) {
    EXPECT_EQ(FormatLogLine({2026, 3, 7, 8, 5, 9, 42}, "Frame lost"),
              "2026-03-07 08:05:09.042 Frame lost\r\n");
    LogRig rig;
    rig.log.Post("Com connection OK.Start read data.\n\n");
    rig.log.Post("Com Read: 06 62\r\nsecond\tpart\r\n");
    rig.log.Post(std::string(2 * kLogLineMax, 'x'));
    rig.log.Pump();
    EXPECT_EQ(rig.file.current.substr(0, 60),
              "2026-03-07 08:05:09.042 Com connection OK.Start read data.\r\n");
    const Texts texts = rig.file.Texts();
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[1], "Com Read: 06 62  second part");
    EXPECT_EQ(texts[2], std::string(kLogLineMax - 1, 'x'));
}

TEST(SupportLog, RepeatsWithinASecondAreCountedAndFlushed) {
    LogRig rig;
    for (int i = 0; i < 5; ++i) {
        rig.log.Post("Shortcut key: 3");
        rig.clock.Advance(100);
    }
    EXPECT_EQ(rig.Pumped(), (Texts{"Shortcut key: 3"}));
    // Another line writes the count first.
    rig.log.Post("Shortcut key: 4");
    EXPECT_EQ(rig.Pumped(), (Texts{"Shortcut key: 3", "(the last line 4 more times)",
                                   "Shortcut key: 4"}));

    // A count whose second has passed is written by the writer without a new line.
    rig.log.Post("Shortcut key: 4");
    rig.clock.Advance(kLogRepeatWindowMs - 1);
    EXPECT_EQ(rig.Pumped().size(), 3u);
    rig.clock.Advance(1);
    EXPECT_EQ(rig.Pumped().back(), "(the last line 1 more times)");
    // The same line a second after it was written is written again.
    rig.log.Post("Shortcut key: 4");
    EXPECT_EQ(rig.Pumped().back(), "Shortcut key: 4");
    rig.log.Post("Shortcut key: 4");
    rig.log.Flush();
    EXPECT_EQ(rig.file.Texts().back(), "(the last line 1 more times)");
}

// A writer that counts its wake-ups and writes out on the spot, as the shell's does on its thread.
struct CountingWriter : LogWriterSignal {
    explicit CountingWriter(SupportLog& l) : log(l) {}
    void LinePosted() override { ++wakes; }
    bool WriteOutWithin(uint32_t ms) override {
        limits.push_back(ms);
        log.Flush();
        return true;
    }
    SupportLog& log;
    int wakes = 0;
    std::vector<uint32_t> limits;
};

// The writer sleeps until there is work: one wake for the line that finds the hand-over empty,
// none for those that join it, none for a full one; a repeat count sets the only deadline.
TEST(SupportLog, WakesTheWriterOnlyForALineThatFindsTheHandOverEmpty) {
    LogRig rig;
    CountingWriter writer(rig.log);
    rig.log.SetWriter(&writer);
    const struct {
        int posts;
        int wakes;  // in all, after the posts and a drain
    } steps[] = {{1, 1}, {3, 2}, {int(kLogQueueLines) + 10, 3}, {0, 3}, {2, 4}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.posts);
        for (int i = 0; i < step.posts; ++i) rig.log.Post("line " + std::to_string(i));
        EXPECT_EQ(writer.wakes, step.wakes);
        rig.log.Pump();
    }
    EXPECT_EQ(rig.log.PumpDueInMs(), kWaitForever);
    rig.log.Post("Shortcut key: 4");
    rig.log.Post("Shortcut key: 4");
    rig.log.Pump();
    EXPECT_EQ(rig.log.PumpDueInMs(), kLogRepeatWindowMs);
    rig.clock.Advance(kLogRepeatWindowMs - 1);
    EXPECT_EQ(rig.log.PumpDueInMs(), 1u);
    rig.clock.Advance(1);
    EXPECT_EQ(rig.log.PumpDueInMs(), 0u);
    EXPECT_EQ(rig.Pumped().back(), "(the last line 1 more times)");
    EXPECT_EQ(rig.log.PumpDueInMs(), kWaitForever);

    rig.log.SetWriter(nullptr);
    rig.log.Post("nobody to wake");
    EXPECT_EQ(writer.wakes, 5);
    EXPECT_FALSE(rig.log.WriteOutWithin(kLogBatchMs));
}

TEST(SupportLog, AFloodOfOneLineWritesAtMostTwoLinesASecond) {
    LogRig rig;
    for (int ms = 0; ms < 60000; ms += 2) {
        rig.log.Post("06 65 return Error Data!!!!");
        rig.clock.Advance(2);
        if (ms % kLogBatchMs == 0) rig.log.Pump();
    }
    rig.log.Flush();
    EXPECT_LE(rig.file.Texts().size(), 2u * 60 + 2);
}

TEST(SupportLog, RotatesAtTheLimitKeepingOneOlderFile) {
    LogRig rig;
    const std::string text(200, 'r');
    int64_t logged = 0;
    for (int i = 0; logged < 5 * kLogRotateBytes; ++i) {
        rig.log.Post(text + std::to_string(i));  // all different: nothing is counted
        rig.log.Pump();
        logged += static_cast<int64_t>(text.size());
        ASSERT_LE(static_cast<int64_t>(rig.file.current.size()), kLogRotateBytes);
    }
    EXPECT_GT(static_cast<int64_t>(rig.file.older.size()), kLogRotateBytes - 400);
    EXPECT_LE(static_cast<int64_t>(rig.file.older.size()), kLogRotateBytes);
    // The older file follows on from the dropped one: its first line is not the first ever.
    EXPECT_EQ(rig.file.older.find(text + "0\r\n"), std::string::npos);
}

TEST(SupportLog, AFileThatFailsIsTriedAgainOnlyAtTheNextLinkChange) {
    LogRig rig;
    rig.file.blocked = true;
    rig.log.Post("one");
    rig.log.Pump();
    rig.log.Post("two");
    rig.log.Pump();
    EXPECT_EQ(rig.file.opens, 1) << "a blocked log is not tried on every line";
    rig.file.blocked = false;
    rig.log.Post("three");
    EXPECT_TRUE(rig.Pumped().empty());
    rig.log.Retry();
    rig.log.Post("four");
    EXPECT_EQ(rig.Pumped(), (Texts{"four"}));

    // A disk that fills up closes the file; the retry reopens it.
    rig.file.full = true;
    rig.log.Post("five");
    rig.log.Pump();
    EXPECT_FALSE(rig.file.isOpen);
    rig.file.full = false;
    rig.log.Post("six");
    rig.log.Retry();
    rig.log.Post("seven");
    EXPECT_EQ(rig.Pumped(), (Texts{"four", "six", "seven"}));

    // A rename that fails (the older file held by another program) keeps the bound.
    rig.file.current.assign(kLogRotateBytes - 10, 'z');
    rig.file.Close();
    rig.log.Post("reopens");
    rig.log.Pump();
    rig.log.Retry();
    rig.file.renameBlocked = true;
    rig.log.Post("eight");
    rig.log.Pump();
    EXPECT_EQ(static_cast<int64_t>(rig.file.current.size()), kLogRotateBytes - 10);
}

TEST(SupportLog, AWriterThatFallsBehindCountsWhatItLost) {
    LogRig rig;
    for (size_t i = 0; i < kLogQueueLines + 44; ++i) rig.log.Post("line " + std::to_string(i));
    const Texts texts = rig.Pumped();
    ASSERT_EQ(texts.size(), kLogQueueLines + 1);
    EXPECT_EQ(texts[kLogQueueLines - 1], "line " + std::to_string(kLogQueueLines - 1));
    EXPECT_EQ(texts.back(), "(44 lines lost: the log fell behind)");
    rig.log.Post("later");
    EXPECT_EQ(rig.Pumped().back(), "later");
}

// Status lines, message boxes and the link's story reach the log.
TEST(SupportLog, TellsStatusLinesMessagesAndTheLinksStory) {
    TestRig rig;
    rig.com.m_nPort = 5;
    rig.ctx.link.m_nLenX = 32767;
    SetStatus(rig.ctx, "Com device plug in.\r\n");
    ShowMessage(rig.ctx, "Calibration Failed,retry!", "velmora", MessageIcon::None);
    rig.ctx.link.linkKind = LinkKind::Serial;
    rig.ctx.link.m_nLenY = 16383;
    LogLinkFound(rig.ctx);
    LogLinkLost(rig.ctx, LinkKind::Serial);
    LogLinkFound(rig.ctx);
    const Texts texts = rig.LogTexts();
    ASSERT_EQ(texts.size(), 5u);
    EXPECT_EQ(texts[0], "Com device plug in.");
    EXPECT_EQ(texts[1], "Message box: Calibration Failed,retry!");
    EXPECT_NE(texts[2].find("Frame found: serial frame on COM5"), std::string::npos) << texts[2];
    EXPECT_NE(texts[2].find("size 32767 x 16383"), std::string::npos) << texts[2];
    EXPECT_EQ(texts[3], "Frame lost: serial frame on COM5");
    EXPECT_EQ(texts[4].rfind("Frame back: serial frame", 0), 0u) << texts[4];
}

// Which device the link is: the serial bridge's ids from its instance, a USB frame's from its
// interface path, which the line names too.
TEST(SupportLog, NamesTheDeviceOfEachLink) {
    TestRig rig;
    rig.InstallSerialBridge("COM7");
    ASSERT_TRUE(FindComPort(rig.ctx));
    rig.ctx.link.linkKind = LinkKind::Serial;
    LogLinkFound(rig.ctx);
    rig.ctx.link.linkKind = LinkKind::Usb;
    rig.ctx.link.vendorId = kVendorStm;
    rig.usb.devicePath = "\\\\?\\hid#vid_0483&pid_5750#7&1b&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
    LogLinkFound(rig.ctx);
    rig.usb.devicePath.clear();  // the simulated transport: no path
    LogLinkFound(rig.ctx);
    const Texts texts = rig.LogTexts();
    const auto line = [&](const char* start) {
        for (const std::string& t : texts) {
            if (t.rfind(start, 0) == 0) return t;
        }
        return std::string();
    };
    EXPECT_NE(line("Frame found: serial frame on COM7 (bridge vendor id 0x067B, product id 0x2303), size"), "")
        << ::testing::PrintToString(texts);
    EXPECT_NE(line("Frame back: USB frame, vendor id 0x0483, product id 0x5750, device \\\\?\\hid#vid_0483&pid_5750#"),
              "")
        << ::testing::PrintToString(texts);
    EXPECT_NE(line("Frame back: USB frame, vendor id 0x0483, size"), "") << ::testing::PrintToString(texts);
}

// Setup's changes, each with its key and new value; what did not change is not told.
TEST(SupportLog, TellsSetupChanges) {
    TestRig rig;
    rig.ctx.settings.shortcutSetting = 1;
    rig.ctx.settings.autorunSetting = 1;
    OnSetupOk(rig.ctx, 0, 1);
    OnGesturesOk(rig.ctx, 1);
    OnGesturesOk(rig.ctx, 1);
    EXPECT_EQ(rig.LogTexts(), (Texts{"Setup: SHORTCUT = 0", "Setup: GESTURES = 1"}));
}

}  // namespace
}  // namespace velmora::test
