// A frame recording played as the frame: the replies it holds for the server's commands, and
// the reports it holds as a script that starts with the server's start command.
#pragma once

#include <cstdint>
#include <vector>

#include "core/link/frame_recording.h"
#include "responder.h"
#include "script.h"

namespace velmora::framesim {

// Without a recorded start before them, the reports begin this long after the server's start.
constexpr int64_t kReplayLeadMs = 300;

struct ReplayPlan {
    bool usb = false;  // the recording is of a USB frame
    FrameOptions frame;
    std::vector<RecordedReply> replies;
    std::vector<Step> steps;  // to play once the server has sent its start command
};

// base: the options the command line gave; the recording's size, vendor and serial number
// replace them.
ReplayPlan PlanReplay(const FrameRecording& recording, const FrameOptions& base);

}  // namespace velmora::framesim
