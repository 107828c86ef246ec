#include "replay.h"

#include <algorithm>

#include "core/link/frame_protocol.h"

namespace velmora::framesim {

namespace {

struct Piece {
    double ms;
    std::vector<uint8_t> bytes;
    size_t begin = 0;  // bytes before it went into a reply
    size_t Left() const { return bytes.size() - begin; }
};

// The byte at offset k of the rx stream from piece p on, or -1 past pieces [p, end).
int StreamByte(const std::vector<Piece>& pieces, size_t p, size_t end, size_t k) {
    for (; p < end; ++p) {
        if (k < pieces[p].Left()) return pieces[p].bytes[pieces[p].begin + k];
        k -= pieces[p].Left();
    }
    return -1;
}

// Takes up to n bytes of the rx stream from piece p on.
std::vector<uint8_t> TakeStream(std::vector<Piece>& pieces, size_t p, size_t end, size_t n) {
    std::vector<uint8_t> out;
    for (; p < end && out.size() < n; ++p) {
        Piece& piece = pieces[p];
        const size_t take = std::min(n - out.size(), piece.Left());
        out.insert(out.end(), piece.bytes.begin() + static_cast<std::ptrdiff_t>(piece.begin),
                   piece.bytes.begin() + static_cast<std::ptrdiff_t>(piece.begin + take));
        piece.begin += take;
    }
    return out;
}

bool IsStartCommand(const std::vector<uint8_t>& bytes) {
    return bytes.size() >= 2 && bytes[0] == kReportEvent && bytes[1] == kCodeStart;
}

}  // namespace

ReplayPlan PlanReplay(const FrameRecording& recording, const FrameOptions& base) {
    ReplayPlan plan;
    const RecordingHeader& h = recording.header;
    plan.usb = h.link == LinkKind::Usb;
    plan.frame = base;
    if (h.width > 0) plan.frame.width = static_cast<uint16_t>(h.width);
    if (h.height > 0) plan.frame.height = static_cast<uint16_t>(h.height);
    if (plan.usb && h.usbVendor >= 0) plan.frame.vendorId = static_cast<uint16_t>(h.usbVendor);
    plan.frame.serialNumber = h.serialNumber;

    // The frame's blocks, and for each command the index of the first block after it.
    std::vector<Piece> pieces;
    struct Command {
        std::vector<uint8_t> bytes;
        double ms;
        size_t firstPiece;
    };
    std::vector<Command> commands;
    for (const RecordedBlock& b : recording.blocks) {
        if (b.direction == TrafficDirection::ToFrame) {
            commands.push_back({b.bytes, b.ms, pieces.size()});
        } else {
            pieces.push_back({b.ms, b.bytes});
        }
    }
    // A command's reply is the first block before the next command that begins with the
    // command's own first two bytes (06 62 -> 06 62 ..., FD A3 -> FD A3 83 ...).
    for (size_t c = 0; c < commands.size(); ++c) {
        const std::vector<uint8_t>& command = commands[c].bytes;
        if (command.size() < 2) continue;
        const size_t end = c + 1 < commands.size() ? commands[c + 1].firstPiece : pieces.size();
        for (size_t p = commands[c].firstPiece; p < end; ++p) {
            if (pieces[p].Left() == 0 || StreamByte(pieces, p, end, 0) != command[0] ||
                StreamByte(pieces, p, end, 1) != command[1]) {
                continue;
            }
            const size_t size = plan.usb ? pieces[p].Left() : static_cast<size_t>(kReportSize);
            plan.replies.push_back({command, TakeStream(pieces, p, end, size)});
            break;
        }
    }

    // What is left are the reports, spaced as recorded, the first as long after the start
    // command before it as it came.
    std::vector<const Piece*> reports;
    for (const Piece& p : pieces) {
        if (p.Left() > 0) reports.push_back(&p);
    }
    if (reports.empty()) return plan;
    int64_t leadUs = kReplayLeadMs * 1000;
    for (const Command& c : commands) {
        if (c.ms > reports.front()->ms) break;
        if (IsStartCommand(c.bytes)) leadUs = static_cast<int64_t>((reports.front()->ms - c.ms) * 1000);
    }
    Step lead;
    lead.kind = Step::Kind::Pause;
    lead.delayUs = leadUs;
    plan.steps.push_back(lead);
    for (size_t i = 0; i < reports.size(); ++i) {
        const Piece& p = *reports[i];
        Step s;
        s.kind = plan.usb ? Step::Kind::Event : Step::Kind::Raw;
        s.usbOnly = plan.usb;
        s.bytes.assign(p.bytes.begin() + static_cast<std::ptrdiff_t>(p.begin), p.bytes.end());
        if (plan.usb) s.bytes.resize(kReportSize, 0);
        s.delayUs = i + 1 < reports.size()
                        ? static_cast<int64_t>((reports[i + 1]->ms - p.ms) * 1000)
                        : 0;
        plan.steps.push_back(std::move(s));
    }
    return plan;
}

}  // namespace velmora::framesim
