// The serial reader's stage times (core/link/report_stages.h) for the latency benchmark: a
// shared block that the benchmark reads while the server runs. The server records them only
// when it is started with --report-stages, into the block of its own process id
// (ReportStagesBlockName); otherwise it maps nothing.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstddef>
#include <memory>
#include <string>

#include "core/ports.h"
#include "win32/unique_handle.h"

namespace velmora {

class StageRing;

// Whether `bytes` from the start of a mapped view can be written: committed, writable pages all
// the way (VirtualQuery). A section that another program made first under the name may be
// smaller than asked for, or have its pages reserved only or read-only.
bool ViewHolds(const void* view, size_t bytes);

class Win32ReportTrace final : public ReportTrace {
public:
    // velmora.exe's --report-stages, read before the main window is made.
    static void RequestRecording() { requested_ = true; }
    static bool RecordingRequested() { return requested_; }

    Win32ReportTrace();
    ~Win32ReportTrace() override;
    Win32ReportTrace(const Win32ReportTrace&) = delete;
    Win32ReportTrace& operator=(const Win32ReportTrace&) = delete;

    // Makes (or opens) the block of that name and maps it; false when the view cannot take a
    // whole block (ViewHolds), and then nothing is recorded.
    bool Open(const std::wstring& blockName);

    uint64_t Ticks() override;
    uint32_t CurrentThreadId() override;
    // Nothing unless Open succeeded.
    void Publish(const ReportStages& stages) override;

private:
    static bool requested_;
    vfw::UniqueHandle mapping_;
    vfw::UniqueView view_;
    std::unique_ptr<StageRing> ring_;
};

}  // namespace velmora
