#include "core/link/contact_decoding.h"

namespace velmora {

namespace {
uint8_t StateOf(ContactState s) { return static_cast<uint8_t>(s); }
}  // namespace

ContactReportResult ApplyContactReport(ContactTable& table, const uint8_t* report) {
    ContactReportResult result;
    result.reportCount = report[kContactCountOffset];
    for (int k = 0; k < kContactEntries; ++k) {
        const ContactEntry e = ContactEntryAt(report, k);
        if (e.id >= kMaxContacts) return result;  // entries before this one stay applied
        ContactRecord& rec = table.records[e.id];
        const uint8_t status = e.status;
        if (status < kStatusEndBelow) {
            rec.state = StateOf(ContactState::Up);
            break;
        }
        if (rec.state == StateOf(ContactState::Up)) {
            rec.state = StateOf(ContactState::Down);  // a new touch, whatever the status
        } else if (status == kStatusTouching || status == kStatusTouchingToo) {
            rec.state = StateOf(ContactState::Move);
        } else if (status == kStatusLifted || status == kStatusLiftedToo) {
            rec.state = StateOf(ContactState::Up);
            ++result.upCount;
        }
        rec.x = 2 * e.x;
        rec.y = 2 * e.y;
    }
    result.valid = true;
    return result;
}

void LiftAllContacts(ContactTable& table) {
    for (ContactRecord& r : table.records) r.state = StateOf(ContactState::Up);
}

}  // namespace velmora
