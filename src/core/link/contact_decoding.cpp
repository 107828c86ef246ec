/*
 * Decodes contact reports into the contact table and lifts contacts whose reports have stopped.
 * ApplyContactReport walks a report's entries in order, moves each named record through Down, Move
 * and Up, stores its position, and returns a bit set of the ids it named. ContactSightings::Note
 * stamps those ids with the current time. LiftUnreportedContacts uses those stamps to lift
 * contacts left down too long, and UntilContactExpiry says how long until the next one falls due.
 */
#include "core/link/contact_decoding.h"

#include "core/ports.h"

namespace velmora {

namespace {
uint8_t StateOf(ContactState s) { return static_cast<uint8_t>(s); }

bool IsDown(const ContactRecord& r) { return r.state != StateOf(ContactState::Up); }
}  // namespace

ContactReportResult ApplyContactReport(ContactTable& table, const uint8_t* report) {
    ContactReportResult result;
    result.reportCount = report[kContactCountOffset];
    for (int k = 0; k < kContactEntries; ++k) {
        const ContactEntry e = ContactEntryAt(report, k);
        // An id of 10 or more returns with valid still false. The records already written by
        // earlier entries are kept.
        if (e.id >= kMaxContacts) return result;  // entries before this one stay applied
        ContactRecord& rec = table.records[e.id];
        // The id is named before its status is read, so an end-of-list entry also refreshes its
        // id's sighting.
        result.named = static_cast<uint16_t>(result.named | 1u << e.id);
        const uint8_t status = e.status;
        // Status 0 or 1 ends the list and lifts that id without touching its position; the report
        // still counts as valid.
        if (status < kStatusEndBelow) {
            rec.state = StateOf(ContactState::Up);
            break;
        }
        // This check comes first. A contact that was Up becomes Down even with a lift status such
        // as 2, and upCount is not raised.
        if (rec.state == StateOf(ContactState::Up)) {
            rec.state = StateOf(ContactState::Down);  // a new touch, whatever the status
        } else if (status == kStatusTouching || status == kStatusTouchingToo) {
            rec.state = StateOf(ContactState::Move);
        } else if (status == kStatusLifted || status == kStatusLiftedToo) {
            rec.state = StateOf(ContactState::Up);
            ++result.upCount;
        }
        // Table units are frame units doubled: a frame x of 1000 is stored as 2000. A lifting
        // entry updates the position too.
        rec.x = 2 * e.x;
        rec.y = 2 * e.y;
    }
    result.valid = true;
    return result;
}

void LiftAllContacts(ContactTable& table) {
    for (ContactRecord& r : table.records) r.state = StateOf(ContactState::Up);
}

void ContactSightings::Note(uint16_t named, uint32_t now) {
    for (int id = 0; id < kMaxContacts; ++id) {
        if (named & 1u << id) lastNamed[id] = now;
    }
}

uint16_t LiftUnreportedContacts(ContactTable& table, const ContactSightings& sightings,
                                uint32_t now) {
    uint16_t lifted = 0;
    for (int id = 0; id < kMaxContacts; ++id) {
        ContactRecord& r = table.records[id];
        // The unsigned difference stays right across clock wrap: lastNamed 0xFFFFFFF0 and now 5
        // give 21 ms.
        if (!IsDown(r) || now - sightings.lastNamed[id] < kContactExpiryMs) continue;
        r.state = StateOf(ContactState::Up);
        lifted = static_cast<uint16_t>(lifted | 1u << id);
    }
    return lifted;
}

uint32_t UntilContactExpiry(const ContactTable& table, const ContactSightings& sightings,
                            uint32_t now) {
    uint32_t until = kWaitForever;
    for (int id = 0; id < kMaxContacts; ++id) {
        if (!IsDown(table.records[id])) continue;
        const uint32_t since = now - sightings.lastNamed[id];
        // For example, a contact named at 1000 gives 100 at now 1200 and 0 at now 1350. A result
        // of 0 means LiftUnreportedContacts would lift it now.
        const uint32_t left = since >= kContactExpiryMs ? 0 : kContactExpiryMs - since;
        if (left < until) until = left;
    }
    return until;
}

int ContactsDown(const ContactTable& table) {
    int n = 0;
    for (const ContactRecord& r : table.records) n += IsDown(r) ? 1 : 0;
    return n;
}

int ContactCount(uint16_t bits) {
    int n = 0;
    // Each step clears the lowest set bit, so the loop runs once per set bit: 0b1011 takes three
    // steps.
    for (; bits != 0; bits = static_cast<uint16_t>(bits & (bits - 1))) ++n;
    return n;
}

}  // namespace velmora
