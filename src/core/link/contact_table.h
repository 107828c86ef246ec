// The table of up to ten touch contacts, sent whole to the board application (a wire format).
#pragma once

#include <cstddef>
#include <cstdint>

namespace velmora {

enum class ContactState : uint8_t { Down = 0, Move = 1, Up = 2 };

#pragma pack(push, 1)
struct ContactRecord {
    uint8_t reserved0;
    uint8_t state;  // ContactState
    uint8_t reserved1[2];
    int32_t x;      // frame x * 2, little-endian
    int32_t y;      // frame y * 2, little-endian
};
#pragma pack(pop)

constexpr int kMaxContacts = 10;

struct ContactTable {
    ContactRecord records[kMaxContacts];
};

static_assert(sizeof(ContactRecord) == 12, "ContactRecord is 12 bytes on the wire");
static_assert(offsetof(ContactRecord, state) == 1, "state at byte 1");
static_assert(offsetof(ContactRecord, x) == 4, "x at byte 4");
static_assert(offsetof(ContactRecord, y) == 8, "y at byte 8");
static_assert(sizeof(ContactTable) == 120, "ContactTable is 120 bytes on the wire");
#if defined(__BYTE_ORDER__)
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the table is sent as it lies in memory");
#endif

// The table at program start: every contact lifted, so that the first touch of a contact starts
// as a new press. (A zeroed table would read as ten contacts already down, and the first tap
// after start would give a button-up without a button-down.)
inline ContactTable LiftedContactTable() {
    ContactTable table{};
    for (ContactRecord& r : table.records) r.state = static_cast<uint8_t>(ContactState::Up);
    return table;
}

}  // namespace velmora
