// The WebAuthn byte strings that the passkey authenticator makes.
#pragma once

#include <cstdint>
#include <string_view>

#include <qmt/bytes.h>

#include "base/p256.h"

namespace qmt::platform::passkey_encoding {

// `type` is "webauthn.create" or "webauthn.get"; the origin is the relying party's own.
Bytes clientDataJson(std::string_view type, ByteView challenge, std::string_view rpId);

// The owner is present in every ceremony, and no key is ever backed up.
Bytes authenticatorData(std::string_view rpId, bool userVerified, std::uint32_t signCount);

// Of the format "none", for a new ES256 credential.
Bytes attestationObject(std::string_view rpId, bool userVerified, ByteView credentialId,
                        const p256::PublicKey& key);

}  // namespace qmt::platform::passkey_encoding
