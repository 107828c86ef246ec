// The frame recording: the ring that keeps the frame's recent traffic (bounded in time and bytes,
// no allocation on the readers' path), the text format written and read back, its bad input,
// saving from Setup, and the playback the viewer runs the readers on.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/app/frame_recording_save.h"
#include "core/link/frame_protocol.h"
#include "core/link/frame_recording.h"
#include "core/link/replay_links.h"
#include "allocation_counter.h"
#include "fakes.h"

namespace velmora::test {
namespace {

using Bytes = std::vector<uint8_t>;

// Consecutive bytes step by 7 modulo 256, so different seeds give different blocks and a block
// stored out of place fails its comparison.
Bytes Pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7);
    return b;
}

// The direction defaults to FromFrame, so most calls name only a time and the bytes.
void Append(TrafficRing& ring, uint32_t ms, const Bytes& b,
            TrafficDirection d = TrafficDirection::FromFrame) {
    ring.Append(ms, d, b.data(), b.size());
}

TEST(TrafficRing, KeepsTheLastTwoMinutes) {
    TrafficRing ring;
    // Ticks near the wrap: ages are unsigned differences.
    const uint32_t t0 = 0xFFFFF000u;
    Append(ring, t0, Pattern(64, 1));
    Append(ring, t0 + 1000, Pattern(64, 2));
    // t0 + 60000 overflows uint32 and wraps to a small value, so the ring has to place it after t0
    // by unsigned subtraction rather than by plain comparison.
    Append(ring, t0 + 60000, Pattern(8, 3), TrafficDirection::ToFrame);

    // Exactly 120 s old stays; a millisecond more and it is gone.
    std::vector<TrafficBlock> held = ring.Snapshot(t0 + kRecordingSpanMs);
    ASSERT_EQ(held.size(), 3u);
    EXPECT_EQ(held[0].bytes, Pattern(64, 1));
    // One millisecond past the span drops only the first block: it is then 120001 ms old, while
    // the next is 119001 ms old.
    held = ring.Snapshot(t0 + kRecordingSpanMs + 1);
    ASSERT_EQ(held.size(), 2u);
    EXPECT_EQ(held[0].ms, t0 + 1000);
    EXPECT_EQ(held[1].direction, TrafficDirection::ToFrame);
    EXPECT_EQ(held[1].bytes, Pattern(8, 3));

    // A new block drops what passed the span from the ring itself.
    const size_t before = ring.BytesHeld();
    // At this time the newest old block, from t0 + 60000, is span + 1001 ms old and the others are
    // older still, so this append prunes all three before storing the new block.
    Append(ring, t0 + 61001 + kRecordingSpanMs, Pattern(64, 4));
    EXPECT_LT(ring.BytesHeld(), before);
    // BytesHeld counts a fixed per-record header plus the payload, so one 64-byte block costs
    // kRecordHeader + 64.
    EXPECT_EQ(ring.BytesHeld(), TrafficRing::kRecordHeader + 64);
    held = ring.Snapshot(t0 + 61001 + kRecordingSpanMs);
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].bytes, Pattern(64, 4));
}

TEST(TrafficRing, DropsTheOldestBeyondItsBytesAndKeepsBlocksWholeAcrossTheWrap) {
    const size_t record = TrafficRing::kRecordHeader + 64;
    TrafficRing ring(5 * record + 30);  // five records and a part: every wrap point is met
    // Forty appends wrap the buffer many times. After each one, the snapshot must hold the newest
    // blocks, at most five, in order and with none split across the wrap.
    for (uint32_t i = 0; i < 40; ++i) {
        Append(ring, 1000 + i, Pattern(64, static_cast<uint8_t>(i)));
        ASSERT_LE(ring.BytesHeld(), 5 * record + 30);
        const std::vector<TrafficBlock> held = ring.Snapshot(1000 + i);
        ASSERT_EQ(held.size(), std::min<size_t>(i + 1, 5));
        for (size_t k = 0; k < held.size(); ++k) {
            // n is the append index of the k-th held block: with i = 9 and five blocks held, k = 0
            // gives n = 5.
            const uint32_t n = i + 1 - static_cast<uint32_t>(held.size()) + static_cast<uint32_t>(k);
            EXPECT_EQ(held[k].ms, 1000 + n);
            EXPECT_EQ(held[k].bytes, Pattern(64, static_cast<uint8_t>(n))) << "block " << n;
        }
    }
}

TEST(TrafficRing, HoldsEightMebibytesAtMost) {
    TrafficRing ring;
    const Bytes report = Pattern(64, 9);
    // 147456 payloads of 64 bytes go past the byte cap. Their times advance 1 ms per thousand
    // blocks, from 5000 to 5147, so the time span never evicts anything and only the byte limit
    // does.
    const uint32_t blocks = (9u << 20) / 64;  // 9 MiB of reports within the span
    for (uint32_t i = 0; i < blocks; ++i) Append(ring, 5000 + i / 1000, report);
    EXPECT_LE(ring.BytesHeld(), kRecordingCapacityBytes);
    // Eviction frees whole records, so the ring may sit below the cap, but by less than two
    // records.
    EXPECT_GT(ring.BytesHeld(), kRecordingCapacityBytes - 2 * (TrafficRing::kRecordHeader + 64));
    const std::vector<TrafficBlock> held = ring.Snapshot(5000 + blocks / 1000);
    // The newest block held is the last one appended, at 5000 + 147455 / 1000 = 5147.
    EXPECT_EQ(held.back().ms, 5000 + (blocks - 1) / 1000);
    // Every record here has the same size, so the block count equals the bytes held divided by one
    // record's size.
    EXPECT_EQ(held.size(), ring.BytesHeld() / (TrafficRing::kRecordHeader + 64));
}

// The transports the readers use: reads and writes pass through and are noted, never allocating.
class StubCom : public ComLink {
public:
    int Open() override { return 1; }
    int IsOpen() override { return 1; }
    int Close() override { return 1; }
    int Write(const uint8_t*, unsigned long count) override { return static_cast<int>(count); }
    int Read(uint8_t* buffer, unsigned long count) override {
        // Reads fill the buffer with 0x02 and report every requested byte, so the recorder sees a
        // block of exactly the requested length.
        std::memset(buffer, 0x02, count);
        return static_cast<int>(count);
    }
    void PurgeInput() override {}
    // Always reporting input keeps a caller from blocking on the stub.
    LinkWait Wait(uint32_t, bool) override { return LinkWait::Input; }
    void Wake() override {}
};

class StubUsb : public UsbLink {
public:
    int Open() override { return kVendorStm; }
    int IsOpen() override { return 1; }
    int Close() override { return 1; }
    int Write(const uint8_t*, int count) override { return count; }
    // Reads return zero bytes; this test uses the USB stub only for writes.
    int Read(uint8_t*, int) override { return 0; }
    LinkWait Wait(uint32_t, bool) override { return LinkWait::Input; }
    void Wake() override {}
};

TEST(TrafficRing, RecordingLinksNoteEachBlockWithoutAllocating) {
    FakeClock clock;
    TrafficRing ring;
    StubCom inner;
    StubUsb usbInner;
    // The recording wrappers forward to the inner link and stamp each transfer with the clock's
    // current time; the three blocks checked below show the stamping.
    RecordingComLink com(inner, ring, clock);
    RecordingUsbLink usb(usbInner, ring, clock);
    uint8_t report[kReportSize];
    const SerialCommand start = StartCommandBytes(true);
    // The port is set on the wrapper before Open; the check after Open shows the value reaches the
    // inner link.
    com.m_nPort = 7;
    com.Open();
    EXPECT_EQ(inner.m_nPort, 7);  // port discovery sets it on the link the core holds
    com.Write(start.data(), start.size());
    // A one-byte read followed by the rest gives two separate blocks, so the ring stores each
    // transfer as it happens, not whole reports.
    com.Read(report, 1);
    clock.Advance(3);
    com.Read(report + 1, kReportSize - 1);
    // Three blocks are held: the write, the one-byte read, and the read of the remainder 3 ms
    // later.
    const std::vector<TrafficBlock> held = ring.Snapshot(clock.now);
    ASSERT_EQ(held.size(), 3u);
    EXPECT_EQ(held[0].direction, TrafficDirection::ToFrame);
    EXPECT_EQ(held[0].bytes, Bytes(start.begin(), start.end()));
    EXPECT_EQ(held[1].bytes.size(), 1u);
    EXPECT_EQ(held[2].ms, held[1].ms + 3);
    EXPECT_EQ(held[2].bytes.size(), size_t{kReportSize - 1});

    // Months of reports: appending costs no allocation, also once the ring is full.
    TrafficRing small(4096);
    RecordingComLink busy(inner, small, clock);
    RecordingUsbLink busyUsb(usbInner, small, clock);
    // Built outside the counted lambda, so only the recording path is measured.
    const Report command = PadToReport(CommandBytes(kCodeStop));
    // Allocations counts heap allocations made inside the lambda. 20000 rounds of three blocks
    // fill the 4096-byte ring many times over, so eviction is measured too.
    const long allocations = Allocations([&] {
        for (int i = 0; i < 20000; ++i) {
            clock.now += 1;
            busy.Read(report, 1);
            busy.Read(report + 1, kReportSize - 1);
            busyUsb.Write(command.data(), kReportSize);
        }
    });
    EXPECT_EQ(allocations, 0);
    EXPECT_LE(small.BytesHeld(), 4096u);
}

// A serial sample with width 32767, a fractional block time and a one-byte block, so the format's
// edge cases go through the round trip.
FrameRecording SerialRecording() {
    FrameRecording r;
    RecordingHeader& h = r.header;
    h.program = "velmora 1.0.0";
    h.link = LinkKind::Serial;
    h.comPort = 5;
    h.bridgeVendor = 0x067B;
    h.bridgeProduct = 0x2303;
    h.width = 32767;
    h.height = 16000;
    h.shortcutMode = 1;
    h.start = "2026-03-07 08:05:09.042";
    const SerialCommand stop = CommandBytes(kCodeStop);
    const Report size = EncodeSizeReply(32767, 16000);
    r.blocks.push_back({0, TrafficDirection::ToFrame, Bytes(stop.begin(), stop.end())});
    r.blocks.push_back({215, TrafficDirection::FromFrame, Bytes(size.begin(), size.end())});
    // 1200.5 checks that a block time keeps its fractional part through writing and parsing.
    r.blocks.push_back({1200.5, TrafficDirection::FromFrame, {kReportContact}});
    return r;
}

// A USB sample whose device path holds backslashes, braces, hashes and ampersands, with a single
// block at 0.25 ms.
FrameRecording UsbRecording() {
    FrameRecording r;
    RecordingHeader& h = r.header;
    h.program = "velmora 1.0.0";
    h.link = LinkKind::Usb;
    h.usbVendor = 0x1101;
    h.usbProduct = 0x0001;
    h.serialNumber = 12589;
    h.devicePath = "\\\\?\\hid#vid_1101&pid_0001#7&2b&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
    h.width = 4096;
    h.height = 4096;
    h.start = "2026-12-31 23:59:59.999";
    const Report button = EncodeButtonReport(1, 0, 0, 1);
    r.blocks.push_back({0.25, TrafficDirection::FromFrame, Bytes(button.begin(), button.end())});
    return r;
}

TEST(RecordingFormat, WrittenAndParsedBack) {
    // Each sample goes through FormatRecording and then ParseRecording, and every header field and
    // block must come back equal, including the fields its link kind leaves at their defaults.
    for (const FrameRecording& original : {SerialRecording(), UsbRecording()}) {
        const std::string text = FormatRecording(original);
        const RecordingParse parsed = ParseRecording(text);
        ASSERT_TRUE(parsed.ok) << parsed.Error() << "\n" << text;
        const RecordingHeader& a = original.header;
        const RecordingHeader& b = parsed.recording.header;
        // The samples never set formatVersion; the parser takes it from the format line.
        EXPECT_EQ(b.formatVersion, kRecordingFormatVersion);
        EXPECT_EQ(b.program, a.program);
        EXPECT_EQ(b.link, a.link);
        EXPECT_EQ(b.comPort, a.comPort);
        EXPECT_EQ(b.bridgeVendor, a.bridgeVendor);
        EXPECT_EQ(b.bridgeProduct, a.bridgeProduct);
        EXPECT_EQ(b.usbVendor, a.usbVendor);
        EXPECT_EQ(b.usbProduct, a.usbProduct);
        EXPECT_EQ(b.serialNumber, a.serialNumber);
        EXPECT_EQ(b.devicePath, a.devicePath);
        EXPECT_EQ(b.width, a.width);
        EXPECT_EQ(b.height, a.height);
        EXPECT_EQ(b.shortcutMode, a.shortcutMode);
        EXPECT_EQ(b.start, a.start);
        ASSERT_EQ(parsed.recording.blocks.size(), original.blocks.size());
        for (size_t i = 0; i < original.blocks.size(); ++i) {
            EXPECT_DOUBLE_EQ(parsed.recording.blocks[i].ms, original.blocks[i].ms);
            EXPECT_EQ(parsed.recording.blocks[i].direction, original.blocks[i].direction);
            EXPECT_EQ(parsed.recording.blocks[i].bytes, original.blocks[i].bytes);
        }
    }
    // The lines as the documentation shows them.
    const std::string serial = FormatRecording(SerialRecording());
    // The first line carries the format version. The port is written as COM and its number, and
    // bridge vendor and product as four uppercase hex digits.
    EXPECT_EQ(serial.substr(0, serial.find('\n')), "# format: velmora frame recording 1");
    EXPECT_NE(serial.find("\n# port: COM5\n# bridge vendor: 067B\n# bridge product: 2303\n"), std::string::npos);
    // A block is written as its time, tx or rx, then two-digit hex bytes separated by spaces; a
    // time keeps a fraction only when it has one.
    EXPECT_NE(serial.find("\n0 tx 06 62 00 00 00 00 00 00\n"), std::string::npos);
    EXPECT_NE(serial.find("\n1200.5 rx 02\n"), std::string::npos);
}

TEST(RecordingFormat, ReadsWhatAPersonMightWrite) {
    // Accepts CRLF endings, a remark without a key, an unknown key, blank lines, hex bytes grouped
    // without spaces and a tab between fields.
    const RecordingParse parsed = ParseRecording(
        "# format: velmora frame recording 1\r\n"
        "# link: serial\r\n"
        "# a remark without a key\r\n"
        "# written by: a later tool\r\n"
        "\r\n"
        "0.125 tx 0662 0000 00000000\r\n"
        "12 rx\t02 03 0A\r\n");
    ASSERT_TRUE(parsed.ok) << parsed.Error();
    ASSERT_EQ(parsed.recording.blocks.size(), 2u);
    EXPECT_DOUBLE_EQ(parsed.recording.blocks[0].ms, 0.125);
    EXPECT_EQ(parsed.recording.blocks[0].bytes, (Bytes{6, 0x62, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(parsed.recording.blocks[1].bytes, (Bytes{2, 3, 10}));
    EXPECT_EQ(parsed.recording.header.width, 0);  // absent: unknown
}

TEST(RecordingFormat, BadInputNamesTheLineAndTheReason) {
    const std::string head = "# format: velmora frame recording 1\n# link: serial\n";
    struct Case {
        std::string text;
        int line;
        std::string reason;
    };
    const Case cases[] = {
        {"", 1, "empty file"},
        {"0 rx 02\n", 1, "not a frame recording"},
        {"# format: velmora frame recording 2\n# link: serial\n", 1,
         "format version 2 is newer than this program reads (1)"},
        {"# format: velmora frame recording one\n", 1, "bad format line"},
        {"# format: velmora frame recording 1\n# link: bluetooth\n", 2, "unknown link 'bluetooth'"},
        {"# format: velmora frame recording 1\n0 rx 02\n", 2, "traffic before the link line"},
        {"# format: velmora frame recording 1\n", 1, "the header names no link"},
        {head + "0 rx 02 03\n5 tx 06 6", 4, "cut off"},
        {head + "0 rx 02 0\n", 3, "odd number of hex digits"},
        {head + "0 rx 02 zz\n", 3, "'z' is not a hex digit"},
        {head + "0 rx\n", 3, "no bytes"},
        {head + "0 up 02\n", 3, "'up' is neither rx nor tx"},
        {head + "-3 rx 02\n", 3, "bad time '-3'"},
        {head + "1.2.3 rx 02\n", 3, "bad time '1.2.3'"},
        {head + "10 rx 02\n9 rx 02\n", 4, "time goes back"},
        {head + "1e9 rx 02\n", 3, "bad time '1e9'"},
        {head + "86400001 rx 02\n", 3, "time 86400001 is beyond a day"},
        {head + "0 rx 02\n# link: usb\n", 4, "a '#' line after the traffic"},
        {head + "# frame size: wide\n", 3, "bad frame size 'wide'"},
        {head + "# port: LPT1\n", 3, "bad port 'LPT1'"},
        {head + "# vendor: 4831\n# product: 12\n", 4, "bad product '12'"},
    };
    for (const Case& c : cases) {
        const RecordingParse parsed = ParseRecording(c.text);
        EXPECT_FALSE(parsed.ok) << c.text;
        EXPECT_EQ(parsed.line, c.line) << c.text;
        EXPECT_NE(parsed.reason.find(c.reason), std::string::npos) << parsed.reason;
        // Error() must begin with 'line N: ' and stay on one line, so it fits a single log entry.
        EXPECT_EQ(parsed.Error().rfind("line " + std::to_string(c.line) + ": ", 0), 0u);
        EXPECT_EQ(parsed.Error().find('\n'), std::string::npos);  // one line
    }
}

TEST(RecordingTime, CarriesAcrossTheCalendar) {
    struct Case {
        LocalTime now;
        uint32_t ms;
        std::string expected;
    };
    const Case cases[] = {
        {{2026, 3, 7, 8, 5, 9, 42}, 42, "2026-03-07 08:05:09.000"},
        {{2026, 3, 7, 8, 5, 9, 42}, 43, "2026-03-07 08:05:08.999"},
        {{2027, 1, 1, 0, 1, 0, 500}, 120000, "2026-12-31 23:59:00.500"},
        {{2028, 3, 1, 0, 0, 30, 0}, 60000, "2028-02-29 23:59:30.000"},  // a leap year
        {{2026, 3, 1, 0, 0, 30, 0}, 60000, "2026-02-28 23:59:30.000"},
    };
    // LocalTimeBefore subtracts with borrow across every calendar unit. 42 ms back from .042 lands
    // on .000, and 43 ms borrows a second to give .999. 60000 ms back from 00:00:30 on the first
    // of March lands on the last day of February, the 29th in a leap year and the 28th otherwise.
    for (const Case& c : cases) EXPECT_EQ(RecordingTimeText(LocalTimeBefore(c.now, c.ms)), c.expected);
    // The file name packs date and time into digits and drops the milliseconds.
    EXPECT_EQ(RecordingFileName({2026, 3, 7, 8, 5, 9, 42}), "recording-20260307-080509.txt");
}

class FakeUserFiles : public UserFiles {
public:
    // The folder is put in *path even when the write is blocked, so the failure message can name
    // where it could not write; on success the file name is appended to it.
    bool Write(const std::string& name, const std::string& content, std::string* path,
               std::string* error) override {
        *path = "C:\\Users\\teacher\\AppData\\Local\\Velmora";
        if (blocked) {
            *error = "error 5";
            return false;
        }
        *path += "\\" + name;
        files[name] = content;
        return true;
    }
    LocalTime Now() override { return now; }
    std::map<std::string, std::string> files;
    bool blocked = false;
    LocalTime now{2026, 3, 7, 8, 5, 9, 42};
};

// Wires a 4096-byte ring and the fake files into the context. It records a command at 48000 ms and
// a 64-byte block at 48150 ms, with the clock at 50000 ms, two seconds after the first block.
struct SaveRig : TestRig {
    SaveRig() {
        ctx.ports.traffic = &ring;
        ctx.ports.userFiles = &files;
        ctx.link.linkKind = LinkKind::Serial;
        // The saved bridge vendor and product are expected to match the VID and PID fields of this
        // instance string.
        ctx.link.bridgeInstance = "USB\\VID_067B&PID_2303\\5&1";
        ctx.ports.comLink.m_nPort = 5;
        ctx.link.m_nLenX = 32767;
        ctx.link.m_nLenY = 32767;
        ctx.settings.shortcutSetting = 1;
        const SerialCommand start = StartCommandBytes(true);
        clock.now = 50000;
        Append(ring, 48000, Bytes(start.begin(), start.end()), TrafficDirection::ToFrame);
        Append(ring, 48150, Pattern(64, 1));
    }
    TrafficRing ring{4096};
    FakeUserFiles files;
};

TEST(SaveFrameRecording, WritesTheHeaderAndTheTrafficAndSaysWhere) {
    SaveRig rig;
    const RecordingSaved saved = SaveFrameRecording(rig.ctx, "velmora 1.0.0");
    ASSERT_TRUE(saved.ok);
    EXPECT_EQ(saved.path, "C:\\Users\\teacher\\AppData\\Local\\Velmora\\recording-20260307-080509.txt");
    EXPECT_EQ(saved.line, "Frame recording saved to " + saved.path);
    // The same line is returned to the caller and added to the log.
    EXPECT_EQ(rig.LogTexts().back(), saved.line);
    const RecordingParse parsed = ParseRecording(rig.files.files.at("recording-20260307-080509.txt"));
    ASSERT_TRUE(parsed.ok) << parsed.Error();
    const RecordingHeader& h = parsed.recording.header;
    EXPECT_EQ(h.program, "velmora 1.0.0");
    EXPECT_EQ(h.link, LinkKind::Serial);
    EXPECT_EQ(h.comPort, 5);
    EXPECT_EQ(h.bridgeVendor, 0x067B);
    EXPECT_EQ(h.bridgeProduct, 0x2303);
    EXPECT_EQ(h.width, 32767);
    EXPECT_EQ(h.shortcutMode, 1);
    EXPECT_EQ(h.start, "2026-03-07 08:05:07.042");  // the first block, 2 s before the save
    ASSERT_EQ(parsed.recording.blocks.size(), 2u);
    // Block times are saved relative to the first block: 48150 - 48000 = 150.
    EXPECT_DOUBLE_EQ(parsed.recording.blocks[1].ms, 150);
    EXPECT_EQ(parsed.recording.blocks[1].bytes, Pattern(64, 1));
}

TEST(SaveFrameRecording, AFolderThatCannotBeWrittenIsSaidAndChangesNothing) {
    SaveRig rig;
    rig.files.blocked = true;
    const size_t held = rig.ring.BytesHeld();
    const RecordingSaved saved = SaveFrameRecording(rig.ctx, "velmora 1.0.0");
    EXPECT_FALSE(saved.ok);
    EXPECT_EQ(saved.line,
              "Frame recording not saved: cannot write C:\\Users\\teacher\\AppData\\Local\\Velmora (error 5)");
    EXPECT_EQ(rig.LogTexts().back(), saved.line);
    EXPECT_EQ(rig.ring.BytesHeld(), held);  // the traffic is still there for the next try
    // Saving only reads the ring, so a failed save sends nothing to the frame.
    EXPECT_TRUE(rig.com.writes.empty());
    rig.files.blocked = false;
    // Once the block is lifted, the same traffic saves on the next call.
    EXPECT_TRUE(SaveFrameRecording(rig.ctx, "velmora 1.0.0").ok);
}

TEST(RecordingPlayback, GivesEachBlockFromTheFrameAtItsTime) {
    FakeClock clock;
    FrameRecording r = SerialRecording();  // tx at 0, rx at 215 and 1200.5
    // Playback runs on the fake clock, and the replay link's reads and waits come from the
    // recording's FromFrame blocks.
    RecordingPlayback playback(r, clock);
    ReplayComLink com(playback);
    uint8_t buffer[128];
    EXPECT_EQ(com.Read(buffer, sizeof buffer), 0);  // not started
    playback.Start();
    // Time zero is the first block from the frame; commands are never played.
    EXPECT_EQ(com.Wait(10, true), LinkWait::Input);
    // A read may take part of a block, and the rest waits for the next read: 10 bytes, then
    // kReportSize - 10 bytes of the 215 ms block.
    EXPECT_EQ(com.Read(buffer, 10), 10);
    EXPECT_EQ(buffer[0], kReportEvent);
    EXPECT_EQ(com.Read(buffer, sizeof buffer), kReportSize - 10);
    // The next block from the frame is 1200.5 - 215 = 985.5 ms after the first, so a 900 ms wait
    // times out first.
    EXPECT_EQ(com.Wait(900, true), LinkWait::TimedOut);
    EXPECT_EQ(com.Wait(kWaitForever, true), LinkWait::Input);
    EXPECT_GE(clock.now, 1000u + 985u);
    // The last block is a single byte. After it, playback is finished, and Wake makes the next
    // unbounded wait return Woken instead of blocking.
    EXPECT_EQ(com.Read(buffer, sizeof buffer), 1);
    EXPECT_TRUE(playback.Finished());
    com.Wake();
    EXPECT_EQ(com.Wait(kWaitForever, true), LinkWait::Woken);
}

}  // namespace
}  // namespace velmora::test
