// Contact reports into the contact table: the state of each contact id through a touch.
#pragma once

#include <cstdint>

#include "core/link/contact_table.h"
#include "core/link/frame_protocol.h"

namespace velmora {

// Result of applying one contact report to the table.
struct ContactReportResult {
    bool valid = false;  // false: an id above 9 abandoned the report (earlier entries stay applied)
    int reportCount = 0;
    int upCount = 0;
};
ContactReportResult ApplyContactReport(ContactTable& table, const uint8_t* report);

// Every contact lifted, positions kept: how a new reader starts.
void LiftAllContacts(ContactTable& table);

}  // namespace velmora
