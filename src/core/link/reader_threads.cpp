// Starting, retiring and stopping the reader threads.
#include <algorithm>
#include <functional>
#include <memory>

#include "core/link/readers.h"

namespace velmora {

namespace {

void JoinFinishedRetired(FrameLink& link) {
    auto& retired = link.retiredReaders;
    retired.erase(std::remove_if(retired.begin(), retired.end(),
                                 [](std::shared_ptr<ReaderThread>& t) {
                                     if (!t->Finished()) return false;
                                     t->Join();
                                     return true;
                                 }),
                  retired.end());
}

void Retire(FrameLink& link, ReaderFlag& stop, std::atomic<uint32_t>& generation,
            std::shared_ptr<ReaderThread>& thread, std::shared_ptr<ReaderThread>& lastRetired) {
    stop = true;
    ++generation;
    link.readerWaker.Wake();  // out of any wait at once
    if (thread) {
        lastRetired = thread;
        link.retiredReaders.push_back(std::move(thread));
    }
}

// The new reader's thread first waits for the reader it replaces, which has been woken and ends
// after its current step (at most a report's dispatch): so at most one reader of a link decodes
// at any time, and the UI thread never waits for a reader.
std::function<void()> AfterPredecessor(std::shared_ptr<ReaderThread> predecessor,
                                       std::function<void()> body) {
    return [predecessor = std::move(predecessor), body = std::move(body)] {
        if (predecessor) predecessor->Join();
        body();
    };
}

}  // namespace

void StartComReader(LinkContext& ctx) {
    JoinFinishedRetired(ctx.link);
    if (ctx.link.comReaderThread) RetireComReader(ctx);  // never two serial readers
    const uint32_t generation = ++ctx.link.comReaderGeneration;
    ctx.link.comReaderThread = ctx.ports.threads.StartReader(AfterPredecessor(
        std::move(ctx.link.lastRetiredCom), [&ctx, generation] { ComReaderThread(ctx, generation); }));
}

void StartUsbReader(LinkContext& ctx) {
    JoinFinishedRetired(ctx.link);
    if (ctx.link.usbReaderThread) RetireUsbReader(ctx);
    const uint32_t generation = ++ctx.link.usbReaderGeneration;
    ctx.link.usbReaderThread = ctx.ports.threads.StartReader(AfterPredecessor(
        std::move(ctx.link.lastRetiredUsb), [&ctx, generation] { UsbReaderThread(ctx, generation); }));
}

void RetireComReader(LinkContext& ctx) {
    Retire(ctx.link, ctx.link.comReaderStop, ctx.link.comReaderGeneration, ctx.link.comReaderThread,
           ctx.link.lastRetiredCom);
}

void RetireUsbReader(LinkContext& ctx) {
    Retire(ctx.link, ctx.link.usbReaderStop, ctx.link.usbReaderGeneration, ctx.link.usbReaderThread,
           ctx.link.lastRetiredUsb);
}

namespace {

void SignalAllReadersToStop(FrameLink& link) {
    link.comReaderStop = true;
    link.usbReaderStop = true;
    ++link.comReaderGeneration;
    ++link.usbReaderGeneration;
    link.readerPaused = false;
    link.readerWaker.Wake();
}

bool AllReadersFinished(const FrameLink& link) {
    for (auto* t : {&link.comReaderThread, &link.usbReaderThread}) {
        if (*t && !(*t)->Finished()) return false;
    }
    for (auto& t : link.retiredReaders) {
        if (!t->Finished()) return false;
    }
    return true;
}

constexpr uint32_t kReaderEndPollMs = 10;

}  // namespace

bool StopAllReadersWithin(LinkContext& ctx, uint32_t limitMs) {
    SignalAllReadersToStop(ctx.link);
    Clock& clock = ctx.ports.clock;
    const uint32_t start = clock.NowMs();
    while (!AllReadersFinished(ctx.link)) {
        if (clock.NowMs() - start >= limitMs) return false;
        clock.SleepMs(kReaderEndPollMs);
    }
    StopAllReaders(ctx);  // every one has ended: the joins return at once
    return true;
}

void StopAllReaders(LinkContext& ctx) {
    FrameLink& link = ctx.link;
    SignalAllReadersToStop(link);
    for (auto* t : {&link.comReaderThread, &link.usbReaderThread}) {
        if (*t) (*t)->Join();
        t->reset();
    }
    for (auto& t : link.retiredReaders) t->Join();
    link.retiredReaders.clear();
    link.lastRetiredCom.reset();
    link.lastRetiredUsb.reset();
}

}  // namespace velmora
