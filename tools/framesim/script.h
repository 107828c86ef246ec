// framesim scripts: parsing a text script into a flat, timed list of steps (what to send, and
// how long to wait after it). Pure logic, no OS calls, so the unit tests can run it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace velmora::framesim {

struct Step {
    enum class Kind {
        Contact,      // 64-byte contact report, serial link only
        Event,        // 64-byte event report ('t', 'u', 'v', 'q'), serial and USB
        Raw,          // bytes as they are (garbage, torn halves, raw), serial link only
        Pause,        // nothing to send
        ExpectStart,  // hold the script until the server sends a start command
    };
    Kind kind = Kind::Pause;
    std::vector<uint8_t> bytes;
    int64_t delayUs = 0;        // time from this step to the next one
    int line = 0;               // script line, for logs and errors
    bool whileStopped = false;  // sent even while the server has stopped reporting ('q')
    bool setsButtons = false;   // a 'v' report also changes the state the button reply gives
    bool usbOnly = false;       // a replayed USB report: not for the serial link
    std::array<uint8_t, 4> buttons{};
};

struct PlanOptions {
    int rateHz = 100;      // reports per second until a `rate` line changes it
    uint32_t seed = 1;     // for `garbage`
};

struct ParseResult {
    std::vector<Step> steps;
    std::vector<std::string> errors;  // "line N: message"
    bool ok() const { return errors.empty(); }
};

ParseResult ParseScript(const std::string& text, const PlanOptions& options);

// Total playing time of the steps in microseconds (expect-start counted as zero).
int64_t ScriptDurationUs(const std::vector<Step>& steps);

}  // namespace velmora::framesim
