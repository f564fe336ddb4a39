// Writes to the keychain and the user defaults that several stores make alike.
#pragma once

#include <string_view>

#include <qmt/platform/Keychain.h>
#include <qmt/platform/UserDefaults.h>

namespace qmt {

// Prefixes of the standard defaults that hold a user's ids; the user id follows.
inline constexpr std::string_view kIdentityMappingPrefix = "qmt_identity_mapping_";
inline constexpr std::string_view kMpcCredentialPrefix = "qmt_mpc_credential_";
inline constexpr std::string_view kPasskeyCredentialPrefix = "qmt_passkey_credential_";

// Adds the item, or updates it in place, so that there is no moment without it.
[[nodiscard]] platform::Status putItem(const platform::ItemName& name, ByteView data,
                                       platform::Protection protection);

// For bookkeeping whose failure must not fail the operation: it is only logged.
void writeDefault(std::string_view key, const platform::DefaultsValue& value,
                  const platform::UserDefaults& defaults = platform::UserDefaults());
void removeDefault(std::string_view key,
                   const platform::UserDefaults& defaults = platform::UserDefaults());

// The defaults whose keys begin with the prefix, each under the rest of its key. Empty when they
// cannot be read.
platform::DefaultsEntries defaultsBehind(
    std::string_view prefix, const platform::UserDefaults& defaults = platform::UserDefaults());

}  // namespace qmt
