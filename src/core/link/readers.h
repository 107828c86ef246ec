// The report readers: the serial byte-stream framer with contact decoding, and the USB reader
// (reader_loops.cpp), and their threads' lifecycle (reader_threads.cpp).
#pragma once

#include <cstdint>

#include "core/link/link_context.h"
#include "core/link/contact_decoding.h"
#include "core/link/frame_protocol.h"

namespace velmora {

// Thread bodies. A reader ends when its stop flag is set or a newer reader of its kind started.
void ComReaderThread(LinkContext& ctx, uint32_t generation);
void UsbReaderThread(LinkContext& ctx, uint32_t generation);
int ReadUsbReport(LinkContext& ctx);

// Start a reader of that kind (UI thread); the thread field holds it.
void StartComReader(LinkContext& ctx);
void StartUsbReader(LinkContext& ctx);
// Set the stop flag and forget the thread; it ends by itself and is joined later.
void RetireComReader(LinkContext& ctx);
void RetireUsbReader(LinkContext& ctx);
// Exit: stop every reader and wait for it.
void StopAllReaders(LinkContext& ctx);
// The same, waiting at most limitMs (a reader may be inside a long exchange). True when every
// reader has ended and been joined; otherwise the readers are left to end on their own.
bool StopAllReadersWithin(LinkContext& ctx, uint32_t limitMs);

}  // namespace velmora
