// The frame's side of the command exchanges on one link: takes the server's bytes, answers them,
// and keeps the state that decides whether reports may flow. Pure logic, time passed in.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace velmora::framesim {

enum class LinkMode {
    Serial,  // byte stream of 8-byte commands
    Usb,     // 64-byte blocks, opened by an identify block
    Hid,     // 64-byte blocks of a HID device; its attributes name the vendor, no identify block
};

struct FrameOptions {
    uint16_t width = 32767;   // frame units, sent in the size reply
    uint16_t height = 32767;
    int32_t serialNumber = 0;
    uint16_t vendorId = 0x0483;
    std::array<uint8_t, 4> buttons{};  // side buttons 20..23 in the button reply
    int autoCalibrateMs = -1;          // >= 0: confirm one calibration point every so many ms
};

constexpr uint8_t kUsbIdentify = 0xF0;

struct Outgoing {
    std::vector<uint8_t> bytes;
    std::string what;  // for the log: "size reply", "calibration reply 2"...
};

// A reply a recorded frame gave to exactly these command bytes.
struct RecordedReply {
    std::vector<uint8_t> command;
    std::vector<uint8_t> reply;
};

class FrameResponder {
public:
    FrameResponder(LinkMode mode, const FrameOptions& options);

    // Bytes from the server at time nowMs; returns what the frame answers at once. `notes`
    // receives one line per command understood.
    std::vector<Outgoing> Receive(const uint8_t* data, size_t count, int64_t nowMs,
                                  std::vector<std::string>* notes = nullptr);
    // Replies scheduled for nowMs or earlier (automatic calibration confirmations).
    std::vector<Outgoing> Due(int64_t nowMs);
    // The user held the next cross: the reply confirming one more point, none when not
    // calibrating. After its last point the frame leaves calibration and reports again.
    std::vector<Outgoing> ConfirmPoint();
    // Time of the next scheduled reply, or -1.
    int64_t NextDueMs() const;

    // The server closed the port: forget partial input, identity and any calibration under way.
    void PeerClosed();

    // Whether script reports may go out now: not between stop and start, not while calibrating,
    // and on the simulated USB link only after the identify block.
    bool Reporting() const;
    bool Calibrating() const { return calibrating_; }
    int StartsSeen() const { return startsSeen_; }
    uint8_t ShortcutByte() const { return shortcutByte_; }
    bool Identified() const { return identified_; }
    void SetButtons(const std::array<uint8_t, 4>& b) { options_.buttons = b; }
    // A command the recording holds is answered with its recorded replies, in their order (the
    // last again once they are used up); others as the simulated frame answers them.
    void SetRecordedReplies(std::vector<RecordedReply> replies) { recorded_ = std::move(replies); }

private:
    void Command(const uint8_t* bytes, int count, int64_t nowMs, std::vector<Outgoing>& out,
                 std::vector<std::string>* notes);
    // The simulated frame's own answer and state change.
    void Answer(const uint8_t* bytes, int count, int64_t nowMs, std::vector<Outgoing>& out,
                std::vector<std::string>* notes);
    void CancelCalibration();
    Outgoing Confirmation(uint8_t confirmed);
    // The recorded reply to these bytes, if the recording holds one.
    const std::vector<uint8_t>* RecordedReplyTo(const uint8_t* bytes, int count);

    LinkMode mode_;
    FrameOptions options_;
    std::vector<uint8_t> input_;
    bool stopped_ = false;  // a frame reports from power-up until told to stop
    bool calibrating_ = false;
    bool identified_ = false;
    int startsSeen_ = 0;
    uint8_t shortcutByte_ = 0;
    int calibrationPoints_ = 0;  // asked for by the last enter command (0: an unknown code)
    int confirmedPoints_ = 0;
    std::deque<std::pair<int64_t, uint8_t>> pendingPoints_;  // (due ms, confirmed count)
    std::vector<RecordedReply> recorded_;
    std::vector<bool> recordedUsed_;
};

// Number of points a point code asks for (A1 -> 4, 2A -> 9, A2 -> 25), 0 for other codes.
int PointsForCode(uint8_t code);

}  // namespace velmora::framesim
