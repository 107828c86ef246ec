/*
 * Turns the stored DISPLAY value into a monitor and a mouse mapping. MatchDisplay takes an empty
 * value as the primary display, then a 1-based monitor number, then the
 * "interface|device|left,top,right,bottom" form. It searches the monitor list by interface name,
 * then by device name, then by rectangle. MappingFor turns a found index into that monitor's
 * rectangle plus the bounding box of all monitors. ApplyDisplay runs both and keeps the last
 * outcome, so a status line appears only when the outcome changes; DisplaySettingFor writes the
 * same form that ParseStored reads.
 */
#include "core/app/display.h"

#include <algorithm>

#include "core/calib/calibration.h"
#include "core/context.h"

namespace velmora {
namespace {

// The three parts of the stored form once ParseStored has split them.
struct StoredDisplay {
    std::string interfaceName;
    std::string deviceName;
    MonitorRect rect;
};

// Folds only ASCII A-Z, so any other byte, UTF-8 bytes included, must match exactly.
bool EqualIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char ca = a[i], cb = b[i];
        if (ca >= 'A' && ca <= 'Z') ca = static_cast<char>(ca - 'A' + 'a');
        if (cb >= 'A' && cb <= 'Z') cb = static_cast<char>(cb - 'A' + 'a');
        if (ca != cb) return false;
    }
    return true;
}

// One decimal integer with an optional minus sign, within +-10^9 (beyond any desktop).
bool ParseCoordinate(const std::string& text, int32_t* value) {
    size_t i = 0;
    const bool negative = !text.empty() && text[0] == '-';
    if (negative) i = 1;
    // Rejects "" and a lone "-", and caps the digits at 9, so v stays below 10^9 and the int32
    // never overflows: "999999999" is the largest accepted value.
    if (i == text.size() || text.size() - i > 9) return false;
    int32_t v = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        v = v * 10 + (text[i] - '0');
    }
    *value = negative ? -v : v;
    return true;
}

bool ParseRect(const std::string& text, MonitorRect* rect) {
    int32_t v[4];
    size_t start = 0;
    for (int i = 0; i < 4; ++i) {
        // The fourth field runs to the end of the text, so an extra comma fails there: in
        // "1,2,3,4,5" the last field is "4,5".
        const size_t comma = i < 3 ? text.find(',', start) : text.size();
        if (comma == std::string::npos) return false;
        if (!ParseCoordinate(text.substr(start, comma - start), &v[i])) return false;
        start = comma + 1;
    }
    *rect = MonitorRect{v[0], v[1], v[2], v[3]};
    // *rect is written even when this returns false; only a rectangle with positive width and
    // height counts.
    return rect->right > rect->left && rect->bottom > rect->top;
}

// Split from the right: the rectangle and the device name hold no '|', the interface name
// is whatever stands before them.
bool ParseStored(const std::string& text, StoredDisplay* out) {
    if (text.size() > kDisplaySettingMaxChars) return false;
    const size_t rectBar = text.rfind('|');
    // A bar at index 0 is rejected before rectBar - 1 is used as a search start.
    if (rectBar == std::string::npos || rectBar == 0) return false;
    const size_t deviceBar = text.rfind('|', rectBar - 1);
    if (deviceBar == std::string::npos) return false;
    // "a|b|0,0,10,10" gives rectBar 3 and deviceBar 1, so interface "a", device "b" and rectangle
    // "0,0,10,10"; an interface name holding '|' stays whole.
    out->interfaceName = text.substr(0, deviceBar);
    out->deviceName = text.substr(deviceBar + 1, rectBar - deviceBar - 1);
    // At least one name must be given: "||0,0,10,10" is Invalid.
    if (out->interfaceName.empty() && out->deviceName.empty()) return false;
    return ParseRect(text.substr(rectBar + 1), &out->rect);
}

}  // namespace

bool ParseMonitorNumber(const std::string& text, int* number) {
    // The first character must be 1-9, so "0" and "05" fail, and at most two digits pass; "65" is
    // then refused by the bound below.
    if (text.empty() || text.size() > 2 || text[0] < '1' || text[0] > '9') return false;
    int n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + (c - '0');
    }
    if (n > kMaxDisplayNumber) return false;
    *number = n;
    return true;
}

DisplayMatch MatchDisplay(const std::vector<MonitorDesc>& monitors, const std::string& stored) {
    if (stored.empty()) return {DisplayMatchKind::Primary, -1};
    int number = 0;
    if (ParseMonitorNumber(stored, &number)) {
        // A number beyond the list is NotFound rather than Invalid: "3" with two monitors may name
        // a monitor that comes back.
        if (static_cast<size_t>(number) > monitors.size()) return {DisplayMatchKind::NotFound, -1};
        return {DisplayMatchKind::Found, number - 1};
    }
    StoredDisplay want;
    if (!ParseStored(stored, &want)) return {DisplayMatchKind::Invalid, -1};

    // A monitor with an interface name other than the stored one is another monitor, whatever
    // device name or place it has taken over.
    auto compatible = [&](const MonitorDesc& m) {
        // An empty name on either side rules nothing out; only two names that differ make a
        // monitor incompatible.
        return want.interfaceName.empty() || m.interfaceName.empty() ||
               EqualIgnoringCase(m.interfaceName, want.interfaceName);
    };
    auto first = [&](auto&& pred) -> DisplayMatch {
        for (size_t i = 0; i < monitors.size(); ++i) {
            if (pred(monitors[i])) return {DisplayMatchKind::Found, static_cast<int>(i)};
        }
        return {DisplayMatchKind::NotFound, -1};
    };
    // The first pass runs only when the stored value has an interface name, and it picks the first
    // monitor in list order that matches.
    DisplayMatch m = first([&](const MonitorDesc& d) {
        return !want.interfaceName.empty() && EqualIgnoringCase(d.interfaceName, want.interfaceName);
    });
    if (m.kind != DisplayMatchKind::Found) {
        m = first([&](const MonitorDesc& d) {
            return compatible(d) && !want.deviceName.empty() &&
                   EqualIgnoringCase(d.deviceName, want.deviceName);
        });
    }
    if (m.kind != DisplayMatchKind::Found) {
        // The last resort is an exact rectangle, but still only among compatible monitors.
        m = first([&](const MonitorDesc& d) { return compatible(d) && d.rect == want.rect; });
    }
    return m;
}

MonitorMapping MappingFor(const std::vector<MonitorDesc>& monitors, const DisplayMatch& match) {
    MonitorMapping mapping;
    // The index is checked against this list, so a stale or out-of-range match gives an inactive
    // mapping.
    if (match.kind != DisplayMatchKind::Found || match.index < 0 ||
        static_cast<size_t>(match.index) >= monitors.size()) {
        return mapping;
    }
    mapping.active = true;
    mapping.monitor = monitors[static_cast<size_t>(match.index)].rect;
    // The desktop starts as the chosen monitor and grows to all monitors: with 0,0,1920,1080 and
    // 1920,0,3840,1080 it becomes 0,0,3840,1080.
    mapping.desktop = mapping.monitor;
    for (const MonitorDesc& m : monitors) {
        mapping.desktop.left = std::min(mapping.desktop.left, m.rect.left);
        mapping.desktop.top = std::min(mapping.desktop.top, m.rect.top);
        mapping.desktop.right = std::max(mapping.desktop.right, m.rect.right);
        mapping.desktop.bottom = std::max(mapping.desktop.bottom, m.rect.bottom);
    }
    return mapping;
}

std::string DisplaySettingFor(const MonitorDesc& m) {
    const MonitorRect& r = m.rect;
    // Joins the parts in the order ParseStored splits them, e.g. "name|dev|1920,0,3840,1080".
    return m.interfaceName + "|" + m.deviceName + "|" + std::to_string(r.left) + "," +
           std::to_string(r.top) + "," + std::to_string(r.right) + "," + std::to_string(r.bottom);
}

// Only the full stored form yields a rectangle; a monitor number returns false.
bool StoredDisplayRect(const std::string& stored, MonitorRect* rect) {
    StoredDisplay parsed;
    if (!ParseStored(stored, &parsed)) return false;
    *rect = parsed.rect;
    return true;
}

void ApplyDisplay(Context& ctx) {
    DisplayState& display = ctx.display;
    std::vector<MonitorDesc> monitors;
    // Without a monitor source the list stays empty, so a stored form gives NotFound and the
    // mapping stays inactive.
    if (ctx.ports.monitors) monitors = ctx.ports.monitors->Monitors();
    const DisplayMatch match = MatchDisplay(monitors, display.setting);
    display.mouse.SetMapping(MappingFor(monitors, match));

    const DisplayMatchKind before = display.lastKind;
    display.lastKind = match.kind;
    // Status lines follow changes only. Found after NotFound reports the monitor back. Primary, or
    // Found after Primary or Invalid, says nothing.
    if (match.kind == before) return;
    if (match.kind == DisplayMatchKind::NotFound) {
        SetStatus(ctx, kDisplayNotFoundText);
    } else if (match.kind == DisplayMatchKind::Invalid) {
        SetStatus(ctx, kDisplayInvalidText);
    } else if (match.kind == DisplayMatchKind::Found && before == DisplayMatchKind::NotFound) {
        SetStatus(ctx, kDisplayBackText);
    }
}

void OnDisplayChange(Context& ctx, bool windowVisible) {
    ApplyDisplay(ctx);
    // The mapping is renewed first; the calibration handling then sees the new layout.
    OnCalibrationKey(ctx, windowVisible);
}

}  // namespace velmora
