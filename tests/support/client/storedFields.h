// Damage to one field of a stored entry, past every check that the storage itself makes.
#pragma once

#include <string_view>

#include <qmt/bytes.h>

#include "base/uuid.h"

namespace qmt::test {

// Flips one bit in the middle of the ciphertext of the entry's field (its name without the
// identifier, "keyset" say) and writes the entry back, unprotected, with a checksum that matches:
// only opening the field can tell. Throws when the entry or the field is not there.
void damageField(const Uuid& identifier, std::string_view field);

// The same, with the bit flipped in the last character of the field's name: the entry then holds
// the field under a name that the device never reads.
void renameField(const Uuid& identifier, std::string_view field);

// Writes the entry back without the field, as damageField does: a store that lacks it, which no
// load can tell from one that never held it.
void removeField(const Uuid& identifier, std::string_view field);

// Seals `plaintext` as the field's content, under the entry's own key, and writes the entry back
// as damageField does: a field that opens to something other than what its name says.
void replaceField(const Uuid& identifier, std::string_view field, ByteView plaintext);

}  // namespace qmt::test
