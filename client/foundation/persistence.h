// Writes to the keychain and the user defaults that several stores make alike.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <qmt/platform/Keychain.h>
#include <qmt/platform/UserDefaults.h>

#include "client/foundation/Trace.h"

namespace qmt {

// Prefixes of the standard defaults that hold a user's ids and marks; the user id follows. Every
// other standard default of the library is named after a store.
inline constexpr std::string_view kIdentityMappingPrefix = "qmt_identity_mapping_";
inline constexpr std::string_view kMpcCredentialPrefix = "qmt_mpc_credential_";
inline constexpr std::string_view kPasskeyCredentialPrefix = "qmt_passkey_credential_";
// A credential marker ends in "_mpc" or "_passkey" after the user id.
inline constexpr std::string_view kCredentialMarkerPrefix = "credential_";
inline constexpr std::string_view kRecentlyUnenrolledPrefix = "qmt_recently_unenrolled_";

inline std::string recentlyUnenrolledKey(std::string_view userId) {
  return std::string(kRecentlyUnenrolledPrefix).append(userId);
}

// Adds the item, or updates it in place, so that there is no moment without it.
[[nodiscard]] platform::Status putItem(const platform::ItemName& name, ByteView data,
                                       platform::Protection protection);

// Runs `writes` on this thread as one transaction of the device's storage (Keychain::together), so
// that a crash leaves all of them or none where the port allows. Other processes' writers wait, so
// this thread's log lines are held back till the end, and `writes` must not prompt or block. Gives
// the failure that `writes` returns, and then leaves out all of its writes where the port allows,
// or 104 when the transaction fails; a failed write inside leaves out only itself, and `writes`
// decides whether to go on. Inside another transaction, the outer one is left out only when its
// own `writes` passes the failure on.
Result<> writeTogether(const std::function<Result<>()>& writes, const Trace& trace);

// The user's stored two-party credential id, as RelyingParty::lookupMpcCredentialID gives it, but
// with the status when the defaults cannot be read, which the lookup reads as none.
std::expected<std::optional<std::string>, platform::Status> readMpcCredentialId(
    const std::string& userId);
// The same for an operation that must not go on without knowing it: fails with 104, and for
// kDamaged with the way out.
Result<std::optional<std::string>> requireMpcCredentialId(const std::string& userId,
                                                          const Trace& trace);

// The user's stored identity mapping, as RelyingParty::lookupIdentityMapping gives it, but with the
// status when the defaults cannot be read, and kDamaged when the mapping holds something other than
// a UTF-8 text, or a text that is no UUID while the user's two-party marker is set; the lookup
// reads the first two as none, and passes the others on.
std::expected<std::optional<std::string>, platform::Status> readIdentityMapping(
    const std::string& userId);
// The same for an operation that must not go on without knowing the user's identity: fails as
// below with the status of a mapping that is damaged or cannot be read.
Result<std::optional<std::string>> requireIdentityMapping(const std::string& userId,
                                                          const Trace& trace);
// 104: for kDamaged with the way out, for any other status with that status.
std::unexpected<QMTError> identityMappingFailure(const std::string& userId, platform::Status status,
                                                 const Trace& trace);

// The user's stored passkey id, as RelyingParty::lookupPasskeyCredentialID gives it, but with the
// status when the defaults cannot be read, and kDamaged when it holds anything but a text of Base64
// symbols, which every id that the platform gives is; the lookup reads both as none.
std::expected<std::optional<std::string>, platform::Status> readPasskeyCredentialId(
    const std::string& userId);
// The same for an operation that cannot go on without it: fails with 104, and for kDamaged with
// the way out.
Result<std::optional<std::string>> requirePasskeyCredentialId(const std::string& userId,
                                                              const Trace& trace);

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
