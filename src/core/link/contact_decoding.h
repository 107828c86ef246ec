// Contact reports into the contact table: the state of each contact id through a touch.
#pragma once

#include <cstdint>

#include "core/link/contact_table.h"
#include "core/link/frame_protocol.h"

namespace velmora {

// A contact down that no contact report has named for this long is lifted: its lift report was
// lost on the wire, or the frame went silent. The frame names every touching contact in every
// report, about every 10 ms while touched (its strip keys repeat that fast), and a report cut on
// the wire costs at most the 150 ms the reader waits for its rest. 300 ms keeps a held finger, a
// long press included, clear of a lift by mistake (it would come back as a second press), and
// stays well below the 800 ms of a long press, so a tap whose lift is lost is let go before other
// contacts' reports could make it a right click.
constexpr uint32_t kContactExpiryMs = 300;

// Result of applying one contact report to the table.
struct ContactReportResult {
    bool valid = false;  // false: an id above 9 abandoned the report (earlier entries stay applied)
    int reportCount = 0;
    int upCount = 0;
    uint16_t named = 0;  // bit per contact id that an applied entry named
};
ContactReportResult ApplyContactReport(ContactTable& table, const uint8_t* report);

// Every contact lifted, positions kept: how a new reader starts.
void LiftAllContacts(ContactTable& table);

// When a report last named each contact, on the reader's clock.
struct ContactSightings {
    uint32_t lastNamed[kMaxContacts] = {};
    void Note(uint16_t named, uint32_t now);
};

// Lifts the contacts down that no report has named for kContactExpiryMs; their bits.
uint16_t LiftUnreportedContacts(ContactTable& table, const ContactSightings& sightings,
                                uint32_t now);
// Time until the first contact down is due for that; kWaitForever when none is down.
uint32_t UntilContactExpiry(const ContactTable& table, const ContactSightings& sightings,
                            uint32_t now);

int ContactsDown(const ContactTable& table);
int ContactCount(uint16_t bits);

}  // namespace velmora
