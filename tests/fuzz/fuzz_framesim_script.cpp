// The framesim script parser: any text gives steps or line-numbered errors, within bounded memory.
#include <cstddef>
#include <cstdint>
#include <string>

#include "script.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    velmora::framesim::PlanOptions options;
    options.rateHz = 1 + data[0] % 1000;
    options.seed = data[1];
    const std::string text(reinterpret_cast<const char*>(data + 2), size - 2);
    const auto result = velmora::framesim::ParseScript(text, options);
    if (!result.ok() && !result.steps.empty()) __builtin_trap();  // errors leave no half plan
    (void)velmora::framesim::ScriptDurationUs(result.steps);
    return 0;
}
