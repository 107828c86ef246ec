// The report readers: the serial byte-stream framer with contact decoding, and the USB reader
// (reader_loops.cpp), and their threads' lifecycle (reader_threads.cpp).
#pragma once

#include <cstdint>

#include "core/context.h"
#include "core/link/contact_decoding.h"
#include "core/link/frame_protocol.h"

namespace velmora {

// Thread bodies. A reader ends when its stop flag is set or a newer reader of its kind started.
void ComReaderThread(Context& ctx, uint32_t generation);
void UsbReaderThread(Context& ctx, uint32_t generation);
int ReadUsbReport(Context& ctx);

// Start a reader of that kind (UI thread); the thread field holds it.
void StartComReader(Context& ctx);
void StartUsbReader(Context& ctx);
// Set the stop flag and forget the thread; it ends by itself and is joined later.
void RetireComReader(Context& ctx);
void RetireUsbReader(Context& ctx);
// Exit: stop every reader and wait for it.
void StopAllReaders(Context& ctx);
// The same, waiting at most limitMs (a reader may be inside a long exchange). True when every
// reader has ended and been joined; otherwise the readers are left to end on their own.
bool StopAllReadersWithin(Context& ctx, uint32_t limitMs);

}  // namespace velmora
