/*
 * Plays the frame's side of the command exchange: buffers the server's bytes, cuts them into
 * commands, answers each and tracks the stop, start, calibration and identity state that decides
 * whether reports flow. Receive splits input into 64-byte blocks or 8-byte serial commands and
 * passes each to Command. Command lets Answer change state and build the simulated reply, then
 * swaps that reply for a recorded one when the recording holds these exact bytes. Calibration
 * confirmations come from ConfirmPoint or from the timed queue that Due drains, and both go
 * through Confirmation. PeerClosed resets the per-connection state.
 */
#include "responder.h"

#include <algorithm>
#include <cstdio>

#include "core/link/frame_protocol.h"

namespace velmora::framesim {
namespace {

constexpr uint8_t kSerialNumberLead = 0xFD;

std::vector<uint8_t> Bytes(const Report& r) { return std::vector<uint8_t>(r.begin(), r.end()); }

std::string Hex(uint8_t v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02x", v);
    return buf;
}

}  // namespace

// Inverts PointCode by trying each supported count in turn, so a code matches only if PointCode
// maps one of 4, 9 or 25 onto it.
int PointsForCode(uint8_t code) {
    for (int points : {4, 9, 25})
        if (PointCode(points) == code) return points;
    return 0;
}

// A HID link never sends an identify block, so it counts as identified from the start.
FrameResponder::FrameResponder(LinkMode mode, const FrameOptions& options)
    : mode_(mode), options_(options), identified_(mode == LinkMode::Hid) {}

bool FrameResponder::Reporting() const {
    if (mode_ == LinkMode::Usb && !identified_) return false;
    return !stopped_ && !calibrating_;
}

void FrameResponder::PeerClosed() {
    input_.clear();
    identified_ = mode_ == LinkMode::Hid;
    CancelCalibration();
}

void FrameResponder::CancelCalibration() {
    calibrating_ = false;
    calibrationPoints_ = 0;
    confirmedPoints_ = 0;
    pendingPoints_.clear();
}

// With 4 points asked for, a confirmation of 4 leaves calibration and clears stopped_ so reports
// resume. When the enter code was unknown, calibrationPoints_ is 0 and confirmations never end
// calibration.
Outgoing FrameResponder::Confirmation(uint8_t confirmed) {
    confirmedPoints_ = confirmed;
    if (calibrationPoints_ > 0 && confirmedPoints_ >= calibrationPoints_) {
        // Done: the frame stores its calibration and goes back to reporting by itself.
        calibrating_ = false;
        stopped_ = false;
        pendingPoints_.clear();
    }
    return {Bytes(EncodeCalibrationReply(confirmed, 0)), "calibration reply " + std::to_string(confirmed)};
}

// The count sent is one past the last confirmed, so after two confirmations this sends 3.
std::vector<Outgoing> FrameResponder::ConfirmPoint() {
    if (!calibrating_) return {};
    return {Confirmation(static_cast<uint8_t>(confirmedPoints_ + 1))};
}

std::vector<Outgoing> FrameResponder::Receive(const uint8_t* data, size_t count, int64_t nowMs,
                                              std::vector<std::string>* notes) {
    std::vector<Outgoing> out;
    input_.insert(input_.end(), data, data + count);
    size_t pos = 0;
    // Any tail shorter than 64 bytes stays in input_ until a later call completes the block.
    if (mode_ != LinkMode::Serial) {
        for (; input_.size() - pos >= static_cast<size_t>(kReportSize); pos += kReportSize) {
            const uint8_t* block = input_.data() + pos;
            // The identify reply carries the vendor id low byte first (0x0483 gives 83 04). It
            // bypasses Command, so it never takes a recorded reply.
            if (mode_ == LinkMode::Usb && block[0] == kUsbIdentify) {
                identified_ = true;
                std::vector<uint8_t> reply(kReportSize, 0);
                reply[0] = kUsbIdentify;
                reply[1] = static_cast<uint8_t>(options_.vendorId & 0xFF);
                reply[2] = static_cast<uint8_t>(options_.vendorId >> 8);
                out.push_back({std::move(reply), "identify reply"});
                if (notes) notes->push_back("identify");
                continue;
            }
            Command(block, kReportSize, nowMs, out, notes);
        }
    } else {
        // A command starts with 06 (or FD); anything else is noise. A lead byte that does not
        // begin a known command is dropped alone so that a real command right behind it is found.
        while (pos < input_.size()) {
            uint8_t lead = input_[pos];
            if (lead != kReportEvent && lead != kSerialNumberLead) {
                ++pos;
                continue;
            }
            // A lead byte too close to the end waits here, and the erase below keeps it for the
            // next call.
            if (input_.size() - pos < static_cast<size_t>(kSerialCommandSize)) break;
            if (ParseCommand(input_.data() + pos, kSerialCommandSize).kind == FrameCommand::Unknown) {
                ++pos;
                continue;
            }
            Command(input_.data() + pos, kSerialCommandSize, nowMs, out, notes);
            pos += kSerialCommandSize;
        }
    }
    // Only bytes scanned or consumed are dropped; an incomplete command or block remains buffered.
    input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(pos));
    return out;
}

// Matching entries are handed out once each, in recorded order. Once every match is used, the last
// match repeats, and nullptr means no entry matches. The used flags are resized on each lookup to
// track recorded_.
const std::vector<uint8_t>* FrameResponder::RecordedReplyTo(const uint8_t* bytes, int count) {
    recordedUsed_.resize(recorded_.size(), false);
    const std::vector<uint8_t>* last = nullptr;
    for (size_t i = 0; i < recorded_.size(); ++i) {
        const std::vector<uint8_t>& command = recorded_[i].command;
        if (command.size() != static_cast<size_t>(count) ||
            !std::equal(command.begin(), command.end(), bytes)) {
            continue;
        }
        if (!recordedUsed_[i]) {
            recordedUsed_[i] = true;
            return &recorded_[i].reply;
        }
        last = &recorded_[i].reply;
    }
    return last;
}

void FrameResponder::Command(const uint8_t* bytes, int count, int64_t nowMs, std::vector<Outgoing>& out,
                             std::vector<std::string>* notes) {
    // Answer runs first so its state change still happens when a recorded reply replaces its
    // output. Only the replies appended for this command, from firstReply on, are removed.
    const size_t firstReply = out.size();
    Answer(bytes, count, nowMs, out, notes);
    if (const std::vector<uint8_t>* recorded = RecordedReplyTo(bytes, count)) {
        out.erase(out.begin() + static_cast<std::ptrdiff_t>(firstReply), out.end());
        out.push_back({*recorded, "recorded reply"});
    }
}

void FrameResponder::Answer(const uint8_t* bytes, int count, int64_t nowMs, std::vector<Outgoing>& out,
                            std::vector<std::string>* notes) {
    ParsedCommand c = ParseCommand(bytes, count);
    auto note = [&](const std::string& s) {
        if (notes) notes->push_back(s);
    };
    switch (c.kind) {
        case FrameCommand::Stop:
            stopped_ = true;
            CancelCalibration();
            out.push_back({Bytes(EncodeSizeReply(options_.width, options_.height)), "size reply"});
            note("stop");
            break;
        case FrameCommand::Start:
        case FrameCommand::StartAfterStop:
            stopped_ = false;
            CancelCalibration();
            shortcutByte_ = c.shortcutByte;
            ++startsSeen_;
            out.push_back({Bytes(EncodeButtonReply(options_.buttons[0], options_.buttons[1], options_.buttons[2],
                                                   options_.buttons[3])),
                           "button reply"});
            note("start shortcuts=" + Hex(c.shortcutByte));
            break;
        case FrameCommand::EnterCalibration: {
            CancelCalibration();
            calibrating_ = true;
            int points = PointsForCode(c.pointCode);
            calibrationPoints_ = points;
            out.push_back({Bytes(EncodeCalibrationReply(0, 0)), "calibration reply 0"});
            // With autoCalibrateMs 500, 4 points and nowMs 1000, confirmations of 1 to 4 fall due
            // at 1500, 2000, 2500 and 3000. The queue stays in due order because later points get
            // later times.
            if (options_.autoCalibrateMs >= 0)
                for (int i = 1; i <= points; ++i)
                    pendingPoints_.push_back({nowMs + static_cast<int64_t>(options_.autoCalibrateMs) * i,
                                              static_cast<uint8_t>(i)});
            note("calibrate code=" + Hex(c.pointCode) + " points=" + std::to_string(points));
            break;
        }
        case FrameCommand::ResetCalibration:
            // The serial server does not read a reply to the reset; the USB one waits for it.
            if (mode_ != LinkMode::Serial) out.push_back({Bytes(EncodeResetReply()), "reset reply"});
            note("reset calibration");
            break;
        case FrameCommand::SerialNumber:
            if (mode_ != LinkMode::Serial) out.push_back({Bytes(EncodeSerialReply(options_.serialNumber)), "serial reply"});
            note("serial number");
            break;
        case FrameCommand::Unknown:
            // An unknown command gets no simulated reply, only a note; a recorded reply can still
            // be sent in its place.
            note("unknown command " + Hex(bytes[0]) + " " + Hex(count > 1 ? bytes[1] : 0));
            break;
    }
}

std::vector<Outgoing> FrameResponder::Due(int64_t nowMs) {
    std::vector<Outgoing> out;
    // The queue is in due order, so the loop stops at the first entry not yet due. Each
    // confirmation can end calibration and clear the queue, which also ends the loop.
    while (!pendingPoints_.empty() && pendingPoints_.front().first <= nowMs) {
        uint8_t n = pendingPoints_.front().second;
        pendingPoints_.pop_front();
        out.push_back(Confirmation(n));
    }
    return out;
}

// The earliest due entry is at the front, or -1 when nothing is scheduled.
int64_t FrameResponder::NextDueMs() const { return pendingPoints_.empty() ? -1 : pendingPoints_.front().first; }

}  // namespace velmora::framesim
