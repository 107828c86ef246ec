// The report readers: the serial byte-stream framer with contact decoding, and the USB reader.
#pragma once

#include <cstdint>

#include "core/context.h"
#include "core/link/frame_protocol.h"

namespace velmora {

// Result of applying one contact report to the table.
struct ContactReportResult {
    bool valid = false;  // false: an id above 9 abandoned the report (earlier entries stay applied)
    int reportCount = 0;
    int upCount = 0;
};
ContactReportResult ApplyContactReport(ContactTable& table, const uint8_t* report);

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

}  // namespace velmora
