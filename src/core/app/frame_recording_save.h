// Saving the frame's recent traffic as a recording file (Setup's "Save Frame Recording").
#pragma once

#include <cstdint>
#include <string>

#include "core/link/frame_recording.h"
#include "core/ports.h"

namespace velmora {

struct Context;

struct RecordingSaved {
    bool ok = false;
    std::string path;  // the file, or the folder that could not be written
    std::string line;  // for Setup and the support log
};

// The header of what the link holds now; start: the local time of the first block.
RecordingHeader RecordingHeaderNow(Context& ctx, const std::string& program,
                                   const std::string& start);
// Writes recording-YYYYMMDD-HHMMSS.txt; the outcome's line goes to the support log too. Nothing
// else changes, whether it worked or not.
RecordingSaved SaveFrameRecording(Context& ctx, const std::string& program);

// A local time so many milliseconds earlier, calendar carries included.
LocalTime LocalTimeBefore(const LocalTime& t, uint32_t ms);
// "YYYY-MM-DD HH:MM:SS.mmm"
std::string RecordingTimeText(const LocalTime& t);
// "recording-YYYYMMDD-HHMMSS.txt"
std::string RecordingFileName(const LocalTime& t);

}  // namespace velmora
