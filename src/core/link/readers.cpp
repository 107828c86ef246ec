// PLACEHOLDER: empty bodies until the owner writes this file.
#include "core/link/readers.h"
namespace velmora {
ContactReportResult ApplyContactReport(ContactTable& table, const uint8_t* report) { return {}; }
void ComReaderThread(Context& ctx, uint32_t generation) {  }
void UsbReaderThread(Context& ctx, uint32_t generation) {  }
int ReadUsbReport(Context& ctx) { return 0; }
void StartComReader(Context& ctx) {  }
void StartUsbReader(Context& ctx) {  }
void RetireComReader(Context& ctx) {  }
void RetireUsbReader(Context& ctx) {  }
void StopAllReaders(Context& ctx) {  }
}  // namespace velmora
