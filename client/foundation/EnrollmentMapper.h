// The store of enrolment records.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <qmt/platform/UserDefaults.h>

#include "client/foundation/Result.h"
#include "client/foundation/UserEnrollmentInfo.h"

namespace qmt {

// Each record is a JSON text in a defaults suite, with a copy in the keychain from which a lost or
// unreadable one is restored. Nothing here prompts, and only a removal reports a failure. An empty
// user id has no record.
class EnrollmentMapper {
 public:
  using Update = std::function<void(UserEnrollmentInfo&)>;

  static platform::UserDefaults enrollmentDefaults();
  static std::string defaultsKey(std::string_view userId);
  // The record that a stored value holds; none for a value that is no record.
  static std::optional<UserEnrollmentInfo> recordIn(const platform::DefaultsValue& value);

  static void storeEnrollment(const UserEnrollmentInfo& record);
  static std::optional<UserEnrollmentInfo> getEnrollment(const std::string& userId);
  // Lets `update` change the user's record, or a new one, and stores it. A record that the device
  // fails to read is left as it is.
  static void updateEnrollment(const std::string& userId, const Update& update);
  // Fails with 104 when the record or its copy may still be there.
  static Result<> removeEnrollment(const std::string& userId);

  static std::optional<std::string> getIdentityId(const std::string& userId);
  // The identity id must match exactly, letter case included.
  static std::optional<std::string> getUserIdForIdentityId(const std::string& identityId);
  static std::vector<std::string> listEnrolledUsers();

  // Gives a record to every user who has an identity mapping but no record yet, and who has not
  // been un-enrolled since.
  static void migrateFromLegacyStorage();

  // The keychain's copy of a record's text. A failed store is only logged; reading tells a missing
  // copy, kItemNotFound, from a failed read.
  static void keychainStore(std::string_view data, const std::string& userId);
  static std::expected<std::string, platform::Status> keychainRetrieve(const std::string& userId);
  static platform::Status keychainDelete(const std::string& userId);
};

}  // namespace qmt
