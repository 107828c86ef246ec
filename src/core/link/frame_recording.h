// The frame's recent traffic: every block read from the frame and every command written to it,
// kept in a preallocated ring (the readers append without allocating), and the text format that
// a saved recording has, written and read back here for the server, the viewer and framesim.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/link/device_link_state.h"
#include "core/ports.h"
#include "core/spin_lock.h"

namespace velmora {

// What the ring keeps at most: the last two minutes, and no more than 8 MiB of it.
constexpr uint32_t kRecordingSpanMs = 120000;
constexpr size_t kRecordingCapacityBytes = 8u << 20;
constexpr int kRecordingFormatVersion = 1;
// A recording's times stay below a day: what plays them counts in whole ticks and microseconds.
constexpr double kRecordingMaxMs = 86400000.0;

enum class TrafficDirection : uint8_t { FromFrame, ToFrame };

struct TrafficBlock {
    uint32_t ms = 0;  // clock port ticks
    TrafficDirection direction = TrafficDirection::FromFrame;
    std::vector<uint8_t> bytes;
};

// Oldest blocks go first when the time span or the byte capacity would be passed. Append is for
// any thread and neither allocates nor waits on anything but a short copy.
class TrafficRing {
public:
    explicit TrafficRing(size_t capacityBytes = kRecordingCapacityBytes,
                         uint32_t spanMs = kRecordingSpanMs);
    TrafficRing(const TrafficRing&) = delete;
    TrafficRing& operator=(const TrafficRing&) = delete;

    void Append(uint32_t nowMs, TrafficDirection direction, const uint8_t* bytes, size_t count);
    // The blocks of the span before nowMs, oldest first (UI thread; allocates).
    std::vector<TrafficBlock> Snapshot(uint32_t nowMs) const;
    // Bytes the ring holds now, record headers included.
    size_t BytesHeld() const;

    static constexpr size_t kRecordHeader = 8;  // ms, length, direction

private:
    void DropOldest();
    void Put(size_t at, const uint8_t* bytes, size_t count);
    void Get(size_t at, uint8_t* bytes, size_t count) const;

    const size_t capacity_;
    const uint32_t spanMs_;
    std::unique_ptr<uint8_t[]> buffer_;
    mutable SpinLock lock_;
    size_t head_ = 0;  // where the oldest record starts
    size_t used_ = 0;
    uint32_t oldestMs_ = 0;
};

// The transports as the server uses them, each read and write noted in the ring.
class RecordingComLink final : public ComLink {
public:
    RecordingComLink(ComLink& inner, TrafficRing& ring, Clock& clock)
        : inner_(inner), ring_(ring), clock_(clock) {}
    int Open() override;
    int IsOpen() override { return inner_.IsOpen(); }
    int Close() override { return inner_.Close(); }
    int Write(const uint8_t* data, unsigned long count) override;
    int Read(uint8_t* buffer, unsigned long count) override;
    void PurgeInput() override { inner_.PurgeInput(); }
    LinkWait Wait(uint32_t timeoutMs, bool forInput) override {
        return inner_.Wait(timeoutMs, forInput);
    }
    void Wake() override { inner_.Wake(); }

private:
    ComLink& inner_;
    TrafficRing& ring_;
    Clock& clock_;
};

class RecordingUsbLink final : public UsbLink {
public:
    RecordingUsbLink(UsbLink& inner, TrafficRing& ring, Clock& clock)
        : inner_(inner), ring_(ring), clock_(clock) {}
    int Open() override { return inner_.Open(); }
    int IsOpen() override { return inner_.IsOpen(); }
    int Close() override { return inner_.Close(); }
    int Write(const uint8_t* data, int count) override;
    int Read(uint8_t* buffer, int count) override;
    LinkWait Wait(uint32_t timeoutMs, bool forInput) override {
        return inner_.Wait(timeoutMs, forInput);
    }
    void Wake() override { inner_.Wake(); }
    std::string DevicePath() override { return inner_.DevicePath(); }

private:
    UsbLink& inner_;
    TrafficRing& ring_;
    Clock& clock_;
};

// A saved recording: what the '#' lines say, then the blocks.
struct RecordingHeader {
    int formatVersion = kRecordingFormatVersion;
    std::string program;  // name and version
    LinkKind link = LinkKind::None;
    // Serial: the port and the USB-to-serial bridge's ids (-1: unknown).
    int comPort = 0;
    int bridgeVendor = -1, bridgeProduct = -1;
    // USB: the frame's ids, serial number and device path (-1: unknown).
    int usbVendor = -1, usbProduct = -1;
    int32_t serialNumber = 0;
    std::string devicePath;
    int width = 0, height = 0;
    int shortcutMode = 0;
    std::string start;  // local time of the first block, "YYYY-MM-DD HH:MM:SS.mmm"
};

struct RecordedBlock {
    double ms = 0;  // since the recording's start
    TrafficDirection direction = TrafficDirection::FromFrame;
    std::vector<uint8_t> bytes;
};

struct FrameRecording {
    RecordingHeader header;
    std::vector<RecordedBlock> blocks;
};

// Blocks from the ring, their times made relative to the first one.
std::vector<RecordedBlock> RelativeBlocks(const std::vector<TrafficBlock>& blocks);
std::string FormatRecording(const FrameRecording& recording);

struct RecordingParse {
    bool ok = false;
    FrameRecording recording;
    int line = 0;        // of the fault
    std::string reason;  // of the fault
    // "line N: reason"
    std::string Error() const;
};
RecordingParse ParseRecording(const std::string& text);

}  // namespace velmora
