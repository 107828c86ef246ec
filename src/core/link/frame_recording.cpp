/*
 * Keeps a bounded, time-limited log of link traffic and converts it to and from a line-based text
 * form. The recording links pass each read or write that moved bytes, stamped by the clock, to
 * TrafficRing::Append. Append packs it into records with 8-byte headers in one preallocated
 * circular buffer, under a spin lock, and evicts from the head. Snapshot copies the held bytes out
 * under the lock and decodes them, and RelativeBlocks rebases their times on the first block.
 * FormatRecording writes '#' header lines and then one hex line per block, and ParseRecording
 * reads that text back line by line, stopping at the first fault with its line number.
 */
#include "core/link/frame_recording.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace velmora {

namespace {

// A block longer than this is kept as several records (a record's length is 16 bits).
constexpr size_t kMaxRecordPayload = 4096;
// Stored in byte 6 of a record header; Snapshot reads any value other than kToFrameTag as from the
// frame.
constexpr uint8_t kFromFrameTag = 0, kToFrameTag = 1;

constexpr char kFormatKey[] = "format";
constexpr char kFormatName[] = "velmora frame recording";
// Direction words of the data lines, the same ones FormatRecording writes.
constexpr char kDirFromFrame[] = "rx";
constexpr char kDirToFrame[] = "tx";

}  // namespace

// The whole buffer is allocated here; Append only copies into it afterwards.
TrafficRing::TrafficRing(size_t capacityBytes, uint32_t spanMs)
    : capacity_(capacityBytes), spanMs_(spanMs), buffer_(new uint8_t[capacityBytes]) {}

void TrafficRing::Put(size_t at, const uint8_t* bytes, size_t count) {
    // Offsets are taken modulo capacity, so callers may pass head_ + used_ past the end. count
    // must not exceed capacity_. The part beyond the end wraps to index 0: with capacity 100, at
    // 95 and count 10, five bytes go to 95..99 and five to 0..4.
    at %= capacity_;
    const size_t first = std::min(count, capacity_ - at);
    std::memcpy(buffer_.get() + at, bytes, first);
    std::memcpy(buffer_.get(), bytes + first, count - first);
}

void TrafficRing::Get(size_t at, uint8_t* bytes, size_t count) const {
    // The same wrapping as Put, reading instead of writing.
    at %= capacity_;
    const size_t first = std::min(count, capacity_ - at);
    std::memcpy(bytes, buffer_.get() + at, first);
    std::memcpy(bytes + first, buffer_.get(), count - first);
}

// Needs at least one record held and the lock taken by the caller. It reads the oldest header to
// learn the payload length, stored low byte first in bytes 4 and 5, then steps head_ over header
// and payload. It then reloads oldestMs_ from the next record so that the age test in Append keeps
// seeing the current oldest one.
void TrafficRing::DropOldest() {
    uint8_t header[kRecordHeader];
    Get(head_, header, kRecordHeader);
    const size_t size = kRecordHeader + (header[4] | header[5] << 8);
    head_ = (head_ + size) % capacity_;
    used_ -= size;
    if (used_ > 0) {
        Get(head_, header, kRecordHeader);
        std::memcpy(&oldestMs_, header, sizeof oldestMs_);
    }
}

// Splits count into records of at most kMaxRecordPayload bytes, and never more than the ring holds
// beside one header, all stamped nowMs; 10000 bytes become records of 4096, 4096 and 1808. Age is
// trimmed only here, so a ring that goes quiet can still hold old records; Snapshot filters those
// out.
void TrafficRing::Append(uint32_t nowMs, TrafficDirection direction, const uint8_t* bytes,
                         size_t count) {
    std::lock_guard<SpinLock> hold(lock_);
    while (count > 0) {
        const size_t payload = std::min({count, kMaxRecordPayload, capacity_ - kRecordHeader});
        // The loop below evicts while the record would not fit or the oldest record is older than
        // spanMs_. The age is an unsigned difference, so it stays right across a clock wrap:
        // oldest 0xFFFFFF00 and now 0x100 give 512.
        const size_t size = kRecordHeader + payload;
        while (used_ > 0 && (used_ + size > capacity_ || nowMs - oldestMs_ > spanMs_)) DropOldest();
        // Header layout: bytes 0-3 hold the time in host byte order, 4-5 the payload length low
        // byte first, 6 the direction tag, and 7 stays zero. A length of 4096 is stored as 0x00,
        // 0x10.
        uint8_t header[kRecordHeader] = {};
        std::memcpy(header, &nowMs, sizeof nowMs);
        header[4] = static_cast<uint8_t>(payload & 0xFF);
        header[5] = static_cast<uint8_t>(payload >> 8);
        header[6] = direction == TrafficDirection::ToFrame ? kToFrameTag : kFromFrameTag;
        // Free space begins right after the held bytes; Put wraps the offset.
        const size_t tail = head_ + used_;
        Put(tail, header, kRecordHeader);
        Put(tail + kRecordHeader, bytes, payload);
        // An empty ring has no oldest time, so its first record sets it; DropOldest keeps it
        // current after that.
        if (used_ == 0) oldestMs_ = nowMs;
        used_ += size;
        bytes += payload;
        count -= payload;
    }
}

size_t TrafficRing::BytesHeld() const {
    std::lock_guard<SpinLock> hold(lock_);
    return used_;
}

// The full-capacity vector is allocated before locking, so the lock covers only the copy of used_
// bytes, unwrapped from head_ into a straight buffer. Records are then walked from offset 0.
std::vector<TrafficBlock> TrafficRing::Snapshot(uint32_t nowMs) const {
    // Copied whole under the lock, taken apart after it: a reader waits for one copy at most.
    std::vector<uint8_t> copy(capacity_);
    size_t used = 0;
    {
        std::lock_guard<SpinLock> hold(lock_);
        used = used_;
        Get(head_, copy.data(), used);
    }
    std::vector<TrafficBlock> blocks;
    // Append stores only whole records, so used always ends on a record boundary and this test
    // just stops the walk.
    for (size_t at = 0; at + kRecordHeader <= used;) {
        const uint8_t* header = copy.data() + at;
        TrafficBlock b;
        std::memcpy(&b.ms, header, sizeof b.ms);
        const size_t payload = header[4] | header[5] << 8;
        b.direction = header[6] == kToFrameTag ? TrafficDirection::ToFrame
                                               : TrafficDirection::FromFrame;
        at += kRecordHeader;
        // This is the same unsigned age as in Append, because stale records may still be held.
        // With now 130000 and a block at 5000 the age is 125000 > 120000, and the block is left
        // out while its payload is still skipped.
        if (nowMs - b.ms <= spanMs_) {
            b.bytes.assign(copy.begin() + static_cast<std::ptrdiff_t>(at),
                           copy.begin() + static_cast<std::ptrdiff_t>(at + payload));
            blocks.push_back(std::move(b));
        }
        at += payload;
    }
    return blocks;
}

// Opening goes through the wrapped link, so the port number set on this wrapper has to be copied
// to it first, or the inner link would not see it.
int RecordingComLink::Open() {
    inner_.m_nPort = m_nPort;  // set on this link by port discovery
    return inner_.Open();
}

// Only the count the wrapped link reports is recorded, stamped after the call returns. Zero or
// negative results are returned unchanged and leave the ring untouched.
int RecordingComLink::Write(const uint8_t* data, unsigned long count) {
    const int n = inner_.Write(data, count);
    if (n > 0) ring_.Append(clock_.NowMs(), TrafficDirection::ToFrame, data, static_cast<size_t>(n));
    return n;
}

// The bytes actually received are recorded in the same way, as coming from the frame.
int RecordingComLink::Read(uint8_t* buffer, unsigned long count) {
    const int n = inner_.Read(buffer, count);
    if (n > 0) ring_.Append(clock_.NowMs(), TrafficDirection::FromFrame, buffer, static_cast<size_t>(n));
    return n;
}

// Same recording rule as the serial link, here for the USB transport.
int RecordingUsbLink::Write(const uint8_t* data, int count) {
    const int n = inner_.Write(data, count);
    if (n > 0) ring_.Append(clock_.NowMs(), TrafficDirection::ToFrame, data, static_cast<size_t>(n));
    return n;
}

int RecordingUsbLink::Read(uint8_t* buffer, int count) {
    const int n = inner_.Read(buffer, count);
    if (n > 0) ring_.Append(clock_.NowMs(), TrafficDirection::FromFrame, buffer, static_cast<size_t>(n));
    return n;
}

// Each time is an unsigned tick difference from the first block, so a clock wrap inside the
// snapshot still gives small positive offsets: blocks at 5000 and 5012 become 0 and 12. With empty
// input the loop never runs and front() is never touched.
std::vector<RecordedBlock> RelativeBlocks(const std::vector<TrafficBlock>& blocks) {
    std::vector<RecordedBlock> out;
    out.reserve(blocks.size());
    for (const TrafficBlock& b : blocks) {
        RecordedBlock r;
        r.ms = static_cast<double>(b.ms - blocks.front().ms);
        r.direction = b.direction;
        r.bytes = b.bytes;
        out.push_back(std::move(r));
    }
    return out;
}

namespace {

// Gives four uppercase hex digits of the low 16 bits, so 0x1A2B becomes "1A2B"; HexId reads
// exactly this form back.
std::string Hex4(int id) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(id) & 0xFFFFu);
    return text;
}

std::string LinkName(LinkKind kind) {
    switch (kind) {
        case LinkKind::Serial:
            return "serial";
        case LinkKind::Usb:
            return "usb";
        default:
            return "none";
    }
}

// For example, 12.5 prints as "12.500" and leaves "12.5", and 40 leaves "40". The point always
// present from "%.3f" stops the zero stripping, so integer digits are never removed.
std::string Millis(double ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", ms);
    std::string s = text;
    // Whole milliseconds without a fraction; otherwise no trailing zeros.
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s;
}

}  // namespace

// The format line comes first because the parser rejects text whose first line is anything else.
// The serial port and ids appear only when known (port above 0, ids not negative), while a USB
// header always carries serial number and device path. Each block then becomes one line: its time,
// tx or rx, and each byte as two lowercase hex digits, for example "1.25 tx 0a ff".
std::string FormatRecording(const FrameRecording& recording) {
    const RecordingHeader& h = recording.header;
    std::string out;
    auto line = [&out](const std::string& key, const std::string& value) {
        out += "# " + key + ": " + value + "\n";
    };
    line(kFormatKey, std::string(kFormatName) + " " + std::to_string(h.formatVersion));
    line("program", h.program);
    line("link", LinkName(h.link));
    if (h.link == LinkKind::Serial) {
        if (h.comPort > 0) line("port", "COM" + std::to_string(h.comPort));
        if (h.bridgeVendor >= 0) line("bridge vendor", Hex4(h.bridgeVendor));
        if (h.bridgeProduct >= 0) line("bridge product", Hex4(h.bridgeProduct));
    } else if (h.link == LinkKind::Usb) {
        if (h.usbVendor >= 0) line("vendor", Hex4(h.usbVendor));
        if (h.usbProduct >= 0) line("product", Hex4(h.usbProduct));
        line("serial number", std::to_string(h.serialNumber));
        line("device path", h.devicePath);
    }
    line("frame size", std::to_string(h.width) + " x " + std::to_string(h.height));
    line("shortcut mode", std::to_string(h.shortcutMode));
    line("start", h.start);
    static const char kDigits[] = "0123456789abcdef";
    for (const RecordedBlock& b : recording.blocks) {
        out += Millis(b.ms);
        out += b.direction == TrafficDirection::ToFrame ? " tx" : " rx";
        for (uint8_t v : b.bytes) {
            out += ' ';
            out += kDigits[v >> 4];
            out += kDigits[v & 0xF];
        }
        out += '\n';
    }
    return out;
}

std::string RecordingParse::Error() const { return "line " + std::to_string(line) + ": " + reason; }

namespace {

// The character is passed to isspace as unsigned char, because a negative char value is undefined
// there.
std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

// Accepts the text only when strtoll consumes all of it and the value lies in [lo, hi]. strtoll
// also skips leading spaces and takes a sign, so " +7" reads as 7. A value too large is clamped by
// strtoll and then fails the range test.
bool WholeNumber(const std::string& text, long long lo, long long hi, long long* out) {
    if (text.empty()) return false;
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (*end != '\0' || v < lo || v > hi) return false;
    *out = v;
    return true;
}

// Requires exactly four hex digits of either case, so the result is always 0 to 0xFFFF.
bool HexId(const std::string& text, int* out) {
    if (text.size() != 4 || !std::all_of(text.begin(), text.end(), [](char c) {
            return std::isxdigit(static_cast<unsigned char>(c)) != 0;
        })) {
        return false;
    }
    *out = static_cast<int>(std::strtol(text.c_str(), nullptr, 16));
    return true;
}

// Milliseconds: digits, optionally a point and more digits.
bool Millis(const std::string& text, double* out) {
    // No sign or exponent is allowed, so strtod below reads the whole text. "5." and ".5" pass;
    // "." fails for lack of a digit.
    size_t digits = 0, points = 0;
    for (char c : text) {
        if (std::isdigit(static_cast<unsigned char>(c))) {
            ++digits;
        } else if (c == '.' && points == 0) {
            ++points;
        } else {
            return false;
        }
    }
    if (digits == 0) return false;
    *out = std::strtod(text.c_str(), nullptr);
    return true;
}

// Holds the state of one parse: the result being filled and whether the format line, the link line
// and any traffic have been seen so far.
class Parser {
public:
    // Splits the text at each '\n' and drops one trailing '\r', so CRLF files read the same. Line
    // numbers start at 1 and count blank lines. Every line must end in '\n', and a last line
    // without one counts as cut off. At the end the format and link lines must both have appeared,
    // whether or not there was traffic.
    RecordingParse Run(const std::string& text) {
        if (text.empty()) return Fail(1, "empty file, not a frame recording");
        size_t at = 0;
        int number = 0;
        while (at < text.size()) {
            size_t end = text.find('\n', at);
            ++number;
            if (end == std::string::npos) {
                return Fail(number, "cut off: the last line has no end");
            }
            std::string line = text.substr(at, end - at);
            at = end + 1;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (!Line(number, line)) return result_;
        }
        if (!formatSeen_) return Fail(number, "no format line");
        if (!linkSeen_) return Fail(number, "cut off: the header names no link");
        result_.ok = true;
        return result_;
    }

private:
    // Stores the fault in result_ and returns it. The first fault ends the parse, so only one is
    // ever kept.
    RecordingParse Fail(int line, const std::string& reason) {
        result_.ok = false;
        result_.line = line;
        result_.reason = reason;
        return result_;
    }

    bool Line(int number, const std::string& line) {
        if (number == 1 && (line.rfind("# ", 0) != 0 || Key(line) != kFormatKey)) {
            Fail(1, "not a frame recording (it begins with no format line)");
            return false;
        }
        if (Trim(line).empty()) return true;
        if (line[0] == '#') return HeaderLine(number, line);
        dataSeen_ = true;
        return DataLine(number, line);
    }

    // The key runs from after the '#' up to the first colon, trimmed: "# bridge vendor: 10C4"
    // gives "bridge vendor". A line without a colon gives an empty key.
    static std::string Key(const std::string& line) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos) return {};
        return Trim(line.substr(1, colon - 1));
    }

    // A repeated key overwrites the earlier value. The link kind is not checked against the keys
    // that follow, so serial and USB fields are read whichever link is named.
    bool HeaderLine(int number, const std::string& line) {
        if (dataSeen_) {
            Fail(number, "a '#' line after the traffic");
            return false;
        }
        const size_t colon = line.find(':');
        if (colon == std::string::npos) return true;  // a remark
        const std::string key = Key(line);
        const std::string value = Trim(line.substr(colon + 1));
        RecordingHeader& h = result_.recording.header;
        long long n = 0;
        // The value must be the format name, one space and a version from 1 up to
        // kRecordingFormatVersion; a newer version is refused with its own message.
        if (key == kFormatKey) {
            const std::string name = kFormatName;
            if (value.rfind(name + " ", 0) != 0 ||
                !WholeNumber(value.substr(name.size() + 1), 1, 1000000, &n)) {
                Fail(number, "bad format line '" + value + "'");
                return false;
            }
            if (n > kRecordingFormatVersion) {
                Fail(number, "format version " + std::to_string(n) + " is newer than this program reads (" +
                                 std::to_string(kRecordingFormatVersion) + ")");
                return false;
            }
            h.formatVersion = static_cast<int>(n);
            formatSeen_ = true;
        } else if (key == "program") {
            h.program = value;
        } else if (key == "link") {
            if (value == "serial") {
                h.link = LinkKind::Serial;
            } else if (value == "usb") {
                h.link = LinkKind::Usb;
            } else if (value == "none") {
                h.link = LinkKind::None;
            } else {
                Fail(number, "unknown link '" + value + "'");
                return false;
            }
            linkSeen_ = true;
        } else if (key == "port") {
            // "COM7" gives 7; the number must lie in 1..255, so "COM0" fails.
            if (value.rfind("COM", 0) != 0 || !WholeNumber(value.substr(3), 1, 255, &n)) {
                return Bad(number, "port", value);
            }
            h.comPort = static_cast<int>(n);
        } else if (key == "bridge vendor" || key == "bridge product" || key == "vendor" ||
                   key == "product") {
            // Picks the header field HexId writes into; a failed HexId leaves that field
            // unchanged.
            int* field = key == "bridge vendor"    ? &h.bridgeVendor
                         : key == "bridge product" ? &h.bridgeProduct
                         : key == "vendor"         ? &h.usbVendor
                                                   : &h.usbProduct;
            if (!HexId(value, field)) return Bad(number, key, value);
        } else if (key == "serial number") {
            if (!WholeNumber(value, INT32_MIN, INT32_MAX, &n)) return Bad(number, key, value);
            h.serialNumber = static_cast<int32_t>(n);
        } else if (key == "device path") {
            h.devicePath = value;
        } else if (key == "frame size") {
            // Expects exactly " x " between the two numbers, as FormatRecording writes it, so
            // "640x480" fails.
            const size_t x = value.find(" x ");
            long long w = 0;
            if (x == std::string::npos || !WholeNumber(value.substr(0, x), 0, 65535, &w) ||
                !WholeNumber(value.substr(x + 3), 0, 65535, &n)) {
                return Bad(number, key, value);
            }
            h.width = static_cast<int>(w);
            h.height = static_cast<int>(n);
        } else if (key == "shortcut mode") {
            if (!WholeNumber(value, 0, 1, &n)) return Bad(number, key, value);
            h.shortcutMode = static_cast<int>(n);
        } else if (key == "start") {
            h.start = value;
        }
        // Other keys: notes of a later writer of this version, passed over.
        return true;
    }

    bool Bad(int number, const std::string& key, const std::string& value) {
        Fail(number, "bad " + key + " '" + value + "'");
        return false;
    }

    // Times may repeat, since the ring stamps every record of one split block alike, but they may
    // not decrease. Lines are refused until both the format and the link line have been read.
    bool DataLine(int number, const std::string& line) {
        if (!formatSeen_ || !linkSeen_) {
            Fail(number, !formatSeen_ ? "traffic before the format line" : "traffic before the link line");
            return false;
        }
        // Without a space or tab the whole line is reported as a bad time.
        const size_t first = line.find_first_of(" \t");
        RecordedBlock b;
        if (first == std::string::npos || !Millis(line.substr(0, first), &b.ms)) {
            Fail(number, "bad time '" + line.substr(0, first) + "' (milliseconds expected)");
            return false;
        }
        if (b.ms > kRecordingMaxMs) {
            Fail(number, "time " + line.substr(0, first) + " is beyond a day");
            return false;
        }
        if (b.ms < lastMs_) {
            Fail(number, "time goes back");
            return false;
        }
        lastMs_ = b.ms;
        const std::string rest = Trim(line.substr(first));
        const size_t second = rest.find_first_of(" \t");
        const std::string dir = rest.substr(0, second);
        if (dir == kDirFromFrame) {
            b.direction = TrafficDirection::FromFrame;
        } else if (dir == kDirToFrame) {
            b.direction = TrafficDirection::ToFrame;
        } else {
            Fail(number, "'" + dir + "' is neither rx nor tx");
            return false;
        }
        std::string digits;
        // Spaces and tabs between digits are ignored, and pairs are taken from the joined digits.
        // So "0 aff" gives 0x0A, 0xFF, just as "0a ff" does.
        for (char c : second == std::string::npos ? std::string() : rest.substr(second)) {
            if (c == ' ' || c == '\t') continue;
            if (!std::isxdigit(static_cast<unsigned char>(c))) {
                Fail(number, std::string("'") + c + "' is not a hex digit");
                return false;
            }
            digits += c;
        }
        if (digits.empty()) {
            Fail(number, "no bytes");
            return false;
        }
        if (digits.size() % 2 != 0) {
            Fail(number, "an odd number of hex digits (cut off?)");
            return false;
        }
        for (size_t i = 0; i < digits.size(); i += 2) {
            b.bytes.push_back(static_cast<uint8_t>(std::strtol(digits.substr(i, 2).c_str(), nullptr, 16)));
        }
        result_.recording.blocks.push_back(std::move(b));
        return true;
    }

    // Filled in place as lines are read; Fail marks it failed, and Run marks it ok only at the
    // end.
    RecordingParse result_;
    bool formatSeen_ = false, linkSeen_ = false, dataSeen_ = false;
    // Time of the previous block, for the rule that times never go back; it is 0 before the first
    // block.
    double lastMs_ = 0;
};

}  // namespace

// A new Parser is made for each call, so no seen-flags or times carry over from one text to the
// next.
RecordingParse ParseRecording(const std::string& text) { return Parser().Run(text); }

}  // namespace velmora
