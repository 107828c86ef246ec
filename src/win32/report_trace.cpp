/*
 * Records report stage times into a named shared block. Open creates or opens the mapping, maps
 * the whole section, checks with ViewHolds that a full StageRingBlock is writable, and only then
 * builds a StageRing over it. Publish forwards to that ring when Open succeeded.
 */
#include "win32/report_trace.h"

#include "core/link/report_stages.h"

namespace velmora {

// False until RequestRecording is called.
bool Win32ReportTrace::requested_ = false;

bool ViewHolds(const void* view, size_t bytes) {
    constexpr DWORD kWritable = PAGE_READWRITE | PAGE_EXECUTE_READWRITE;
    const auto* at = static_cast<const unsigned char*>(view);
    const auto* end = at + bytes;
    // One region per run of pages alike; a view may span several.
    while (at < end) {
        MEMORY_BASIC_INFORMATION info{};
        // An address that VirtualQuery cannot describe counts as not holding.
        if (VirtualQuery(at, &info, sizeof info) != sizeof info) return false;
        if (info.State != MEM_COMMIT || !(info.Protect & kWritable) || (info.Protect & PAGE_GUARD))
            return false;
        // Pages of another allocation that happen to follow are not the view's.
        if (info.AllocationBase != view) return false;
        // Moves to the start of the next region; the loop ends once a region reaches past end.
        at = static_cast<const unsigned char*>(info.BaseAddress) + info.RegionSize;
    }
    return true;
}

Win32ReportTrace::Win32ReportTrace() = default;
Win32ReportTrace::~Win32ReportTrace() = default;

bool Win32ReportTrace::Open(const std::wstring& blockName) {
    // The ring points into the view, so it is dropped before the view is unmapped.
    ring_.reset();
    view_.reset();
    const DWORD bytes = static_cast<DWORD>(sizeof(StageRingBlock));
    mapping_.reset(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, bytes,
                                      blockName.c_str()));
    if (!mapping_) return false;
    view_.reset(MapViewOfFile(mapping_.get(), FILE_MAP_ALL_ACCESS, 0, 0, 0));
    if (!view_ || !ViewHolds(view_.get(), sizeof(StageRingBlock))) {
        // After a failed check nothing stays mapped, and Publish does nothing.
        view_.reset();
        mapping_.reset();
        return false;
    }
    ring_ = std::make_unique<StageRing>(*static_cast<StageRingBlock*>(view_.get()));
    return true;
}

uint64_t Win32ReportTrace::Ticks() {
    LARGE_INTEGER now;
    // Ticks are in performance-counter units, not milliseconds.
    QueryPerformanceCounter(&now);
    return static_cast<uint64_t>(now.QuadPart);
}

uint32_t Win32ReportTrace::CurrentThreadId() { return GetCurrentThreadId(); }

void Win32ReportTrace::Publish(const ReportStages& stages) {
    if (ring_) ring_->Publish(stages);
}

}  // namespace velmora
