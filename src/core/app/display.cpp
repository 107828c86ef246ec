#include "core/app/display.h"

#include <algorithm>

#include "core/app/log_events.h"
#include "core/calib/calibration.h"
#include "core/context.h"

namespace velmora {
namespace {

struct StoredDisplay {
    std::string interfaceName;
    std::string deviceName;
    MonitorRect rect;
};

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
        const size_t comma = i < 3 ? text.find(',', start) : text.size();
        if (comma == std::string::npos) return false;
        if (!ParseCoordinate(text.substr(start, comma - start), &v[i])) return false;
        start = comma + 1;
    }
    *rect = MonitorRect{v[0], v[1], v[2], v[3]};
    return rect->right > rect->left && rect->bottom > rect->top;
}

// Split from the right: the rectangle and the device name hold no '|', the interface name
// is whatever stands before them.
bool ParseStored(const std::string& text, StoredDisplay* out) {
    if (text.size() > kDisplaySettingMaxChars) return false;
    const size_t rectBar = text.rfind('|');
    if (rectBar == std::string::npos || rectBar == 0) return false;
    const size_t deviceBar = text.rfind('|', rectBar - 1);
    if (deviceBar == std::string::npos) return false;
    out->interfaceName = text.substr(0, deviceBar);
    out->deviceName = text.substr(deviceBar + 1, rectBar - deviceBar - 1);
    if (out->interfaceName.empty() && out->deviceName.empty()) return false;
    return ParseRect(text.substr(rectBar + 1), &out->rect);
}

int64_t Clamp(int64_t v, int64_t lo, int64_t hi) { return std::min(std::max(v, lo), hi); }

int32_t MapAxis(int32_t units, int32_t monitorLo, int32_t monitorSize, int32_t desktopLo,
                int32_t desktopSize) {
    if (monitorSize <= 0 || desktopSize <= 0) return 0;
    const int64_t u = Clamp(units, 0, kAbsoluteUnitsMax);
    const int64_t pixel = std::min<int64_t>(u * monitorSize / kAbsoluteUnitsMax, monitorSize - 1);
    const int64_t onDesktop = Clamp(int64_t{monitorLo} - desktopLo + pixel, 0, desktopSize - 1);
    // The system takes units * size / 65536 (Wine: / 65535): the pixel's first units land in
    // it under either, with or without rounding.
    return static_cast<int32_t>((onDesktop * 65536 + desktopSize - 1) / desktopSize);
}

}  // namespace

bool ParseMonitorNumber(const std::string& text, int* number) {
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
        if (static_cast<size_t>(number) > monitors.size()) return {DisplayMatchKind::NotFound, -1};
        return {DisplayMatchKind::Found, number - 1};
    }
    StoredDisplay want;
    if (!ParseStored(stored, &want)) return {DisplayMatchKind::Invalid, -1};

    // A monitor with an interface name other than the stored one is another monitor, whatever
    // device name or place it has taken over.
    auto compatible = [&](const MonitorDesc& m) {
        return want.interfaceName.empty() || m.interfaceName.empty() ||
               EqualIgnoringCase(m.interfaceName, want.interfaceName);
    };
    auto first = [&](auto&& pred) -> DisplayMatch {
        for (size_t i = 0; i < monitors.size(); ++i) {
            if (pred(monitors[i])) return {DisplayMatchKind::Found, static_cast<int>(i)};
        }
        return {DisplayMatchKind::NotFound, -1};
    };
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
        m = first([&](const MonitorDesc& d) { return compatible(d) && d.rect == want.rect; });
    }
    return m;
}

MonitorMapping MappingFor(const std::vector<MonitorDesc>& monitors, const DisplayMatch& match) {
    MonitorMapping mapping;
    if (match.kind != DisplayMatchKind::Found || match.index < 0 ||
        static_cast<size_t>(match.index) >= monitors.size()) {
        return mapping;
    }
    mapping.active = true;
    mapping.monitor = monitors[static_cast<size_t>(match.index)].rect;
    mapping.desktop = mapping.monitor;
    for (const MonitorDesc& m : monitors) {
        mapping.desktop.left = std::min(mapping.desktop.left, m.rect.left);
        mapping.desktop.top = std::min(mapping.desktop.top, m.rect.top);
        mapping.desktop.right = std::max(mapping.desktop.right, m.rect.right);
        mapping.desktop.bottom = std::max(mapping.desktop.bottom, m.rect.bottom);
    }
    return mapping;
}

void MapToMonitor(const MonitorMapping& mapping, int32_t x, int32_t y, int32_t* outX,
                  int32_t* outY) {
    const MonitorRect& m = mapping.monitor;
    const MonitorRect& d = mapping.desktop;
    *outX = MapAxis(x, m.left, m.Width(), d.left, d.Width());
    *outY = MapAxis(y, m.top, m.Height(), d.top, d.Height());
}

void DisplayMouse::SetMapping(const MonitorMapping& mapping) { mapping_.Publish(mapping); }

MonitorMapping DisplayMouse::Mapping() const { return mapping_.Load(); }

void DisplayMouse::SendMouseEvent(uint32_t flags, int32_t dx, int32_t dy, uint32_t data,
                                  uintptr_t extraInfo) {
    if (flags & kMouseAbsolute) {
        const MonitorMapping mapping = mapping_.Load();
        if (mapping.active) {
            MapToMonitor(mapping, dx, dy, &dx, &dy);
            flags |= kMouseVirtualDesk;
        }
    }
    inner_.SendMouseEvent(flags, dx, dy, data, extraInfo);
}

std::string DisplaySettingFor(const MonitorDesc& m) {
    const MonitorRect& r = m.rect;
    return m.interfaceName + "|" + m.deviceName + "|" + std::to_string(r.left) + "," +
           std::to_string(r.top) + "," + std::to_string(r.right) + "," + std::to_string(r.bottom);
}

namespace {

std::string DescribeRect(const MonitorRect& r) {
    return std::to_string(r.Width()) + " x " + std::to_string(r.Height()) + " at (" +
           std::to_string(r.left) + ", " + std::to_string(r.top) + ")";
}

}  // namespace

DisplayChoice InitDisplayChoice(Context& ctx) {
    DisplayChoice choice;
    if (ctx.ports.monitors) choice.monitors = ctx.ports.monitors->Monitors();
    choice.items.push_back(kPrimaryDisplayItem);
    for (size_t i = 0; i < choice.monitors.size(); ++i) {
        choice.items.push_back("Display " + std::to_string(i + 1) + ": " +
                               DescribeRect(choice.monitors[i].rect));
    }
    const DisplayMatch match = MatchDisplay(choice.monitors, ctx.display.setting);
    StoredDisplay stored;
    if (match.kind == DisplayMatchKind::Found) {
        choice.selected = match.index + 1;
    } else if (match.kind == DisplayMatchKind::NotFound &&
               ParseStored(ctx.display.setting, &stored)) {
        // Shown as chosen: "Primary display" beside it is then a choice of its own.
        choice.selected = static_cast<int>(choice.items.size());
        choice.items.push_back(kDisplayOffItemPrefix + DescribeRect(stored.rect));
    }
    return choice;
}

void OnDisplayOk(Context& ctx, const DisplayChoice& shown, int selected) {
    // A display a policy gives is the policy's: the drop-down shows it, disabled.
    if (SetByPolicy(ctx, ManagedSetting::Display)) return;
    // The item of a monitor that is off is only ever the unchanged choice.
    if (selected == shown.selected || selected < 0 ||
        static_cast<size_t>(selected) > shown.monitors.size()) {
        return;
    }
    ctx.display.setting =
        selected == 0 ? std::string() : DisplaySettingFor(shown.monitors[static_cast<size_t>(selected - 1)]);
    ctx.ports.settingsStore.WriteString(kSettingsSection, kKeyDisplay, ctx.display.setting);
    NoteUserChoice(ctx, ManagedSetting::Display, 0, ctx.display.setting);
    LogSettingChanged(ctx, kKeyDisplay, "\"" + ctx.display.setting + "\"");
    ApplyDisplay(ctx);
}

IdentifyAction StartIdentify(Context& ctx, int monitorCount) {
    IdentifyState& s = ctx.display.identify;
    if (monitorCount <= 0) return IdentifyAction{true, 0, -1};
    s.monitorCount = monitorCount;
    s.current = 0;
    s.shownAt = ctx.ports.clock.NowMs();
    s.touched = false;
    s.running = true;
    return IdentifyAction{false, 0, -1};
}

static IdentifyAction EndIdentify(Context& ctx, int selected) {
    ctx.display.identify.running = false;
    ctx.display.identify.touched = false;
    return IdentifyAction{true, 0, selected};
}

IdentifyAction OnIdentifyTick(Context& ctx) {
    IdentifyState& s = ctx.display.identify;
    if (!s.running) return IdentifyAction{true, 0, -1};
    if (s.touched.exchange(false)) return EndIdentify(ctx, s.current + 1);
    const uint32_t now = ctx.ports.clock.NowMs();
    if (now - s.shownAt < kIdentifyPromptMs) return IdentifyAction{false, s.current, -1};
    if (s.current + 1 >= s.monitorCount) return EndIdentify(ctx, -1);
    ++s.current;
    s.shownAt = now;
    return IdentifyAction{false, s.current, -1};
}

IdentifyAction OnIdentifyEscape(Context& ctx) { return EndIdentify(ctx, -1); }

bool IdentifyRunning(const Context& ctx) { return ctx.display.identify.running.load(); }

namespace {

bool Touching(const ContactRecord& r) {
    return r.state == static_cast<uint8_t>(ContactState::Down) ||
           r.state == static_cast<uint8_t>(ContactState::Move);
}

bool AnyTouching(const ContactTable& table) {
    for (const ContactRecord& r : table.records) {
        if (Touching(r)) return true;
    }
    return false;
}

// The first report of a touch: something landed and nothing was down before it.
bool TouchLands(const ContactTable& table) {
    bool landed = false;
    for (const ContactRecord& r : table.records) {
        if (r.state == static_cast<uint8_t>(ContactState::Move)) return false;
        if (r.state == static_cast<uint8_t>(ContactState::Down)) landed = true;
    }
    return landed;
}

}  // namespace

bool IdentifyTakesTouch(Context& ctx) {
    IdentifyState& s = ctx.display.identify;
    const ContactTable& table = ctx.contacts;
    if (s.answering.load()) {
        if (!AnyTouching(table)) s.answering = false;
        return true;
    }
    if (!s.running.load() || !TouchLands(table)) return false;
    s.answering = true;
    s.touched = true;
    return true;
}

DisplaySetupView PlanDisplaySetup(const Context& ctx, bool tabletToolExists) {
    DisplaySetupView view;
    // Identify would choose a display that a policy gives.
    if (SetByPolicy(ctx, ManagedSetting::Display)) view.identifyAvailable = false;
    const DeviceLinkState& link = ctx.link;
    const bool usbFrame = link.linkKind.load() == LinkKind::Usb ||
                          (link.vendorId.load() == kVendorSdkFrame && link.connected.load());
    if (!usbFrame) return view;
    view.identifyAvailable = false;
    view.showUsbNote = true;
    view.showTabletSettings = true;
    view.tabletSettingsAvailable = tabletToolExists;
    return view;
}

MonitorRect FrameScreen(Context& ctx) {
    const MonitorMapping m = ctx.display.mouse.Mapping();
    if (m.active) return m.monitor;
    int width = 0, height = 0;
    ctx.ports.shell.ScreenSize(&width, &height);
    return MonitorRect{0, 0, width, height};
}

void ApplyDisplay(Context& ctx) {
    DisplayState& display = ctx.display;
    std::vector<MonitorDesc> monitors;
    if (ctx.ports.monitors) monitors = ctx.ports.monitors->Monitors();
    const DisplayMatch match = MatchDisplay(monitors, display.setting);
    display.mouse.SetMapping(MappingFor(monitors, match));

    const DisplayMatchKind before = display.lastKind;
    display.lastKind = match.kind;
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
    OnCalibrationKey(ctx, windowVisible);
}

}  // namespace velmora
