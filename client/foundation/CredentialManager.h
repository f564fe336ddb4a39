// Which credentials each user holds on this device, readable without a prompt.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <qmt/EnrollmentState.h>
#include <qmt/QMTSettings.h>
#include <qmt/platform/UserDefaults.h>

#include "client/foundation/Trace.h"

namespace qmt {

// One marker for each user and type, in the user defaults; every change of a marker also updates
// the user's enrolment record. There is no state in memory. An empty user id has no markers.
class CredentialManager {
 public:
  static std::string credentialKeyForUser(std::string_view userId, CredentialType type);
  static std::string_view getStateDescription(EnrollmentState state);

  // A marker that cannot be read counts as absent in these two.
  static bool hasCredential(const std::string& userId, CredentialType type);
  static EnrollmentState getCredentialState(const std::string& userId);
  // Tells an absent marker from one that the device fails to read (104), for those who would act
  // on the answer: a user whose markers are unreadable for now is still enrolled.
  static Result<EnrollmentState> readCredentialState(const std::string& userId, const Trace& trace);
  // The same for the one marker of that type.
  static Result<bool> readCredential(const std::string& userId, CredentialType type,
                                     const Trace& trace);
  // The same with the status of a failed read, for readers that report it in their own words.
  static std::expected<bool, platform::Status> readMarker(const std::string& userId,
                                                          CredentialType type);
  // Whether a stored marker says that the user holds the credential: a text of its id, or a flag.
  static bool markerIn(const platform::DefaultsValue& marker);
  // What a sign-in needs of the user's two-party credential: its id, or nothing for a user who has
  // none on this device. The marker, the stored id and the store of the identity that the user's
  // mapping names (under the settings' application and host) are read at one moment; when some of
  // them are there without the others, as after a crash between two writes or with records of an
  // earlier version, it fails with 104 and the way out. Also 104 when they cannot be read.
  static Result<std::optional<std::string>> readMpcEnrolment(const std::string& userId,
                                                             const QMTSettings& settings,
                                                             const Trace& trace);
  // Nothing also for a credential that was recorded without an id.
  static std::optional<std::string> getCredentialId(const std::string& userId, CredentialType type);

  static void storeCredential(const std::string& userId, CredentialType type);
  // The id is kept in its normalised form.
  static void storeCredential(const std::string& userId,
                              const std::optional<std::string>& credentialId, CredentialType type);
  static void removeCredential(const std::string& userId, CredentialType type);
  static void removeAllCredentials(const std::string& userId);
};

}  // namespace qmt
