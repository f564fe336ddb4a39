#include "client/ceremonies/enrollmentInfo.h"

#include <qmt/TIRKClient.h>

#include "base/json.h"
#include "client/foundation/jsonValues.h"
#include "client/foundation/texts.h"

namespace qmt {
namespace tirk {
namespace {

void setAll(Json& info, std::initializer_list<const char*> names, const Json& value) {
  for (const char* name : names) info[name] = value;
}

Json textOrNull(const std::optional<std::string>& text) { return text ? Json(*text) : Json(); }

void setState(Json& info, EnrollmentState state) {
  info["state"] = TIRKClient::stateToString(state);
  setAll(info, {"has_mpc", "mpcEnrollment", "qmtEnrollment", "enrollmentActive", "hasQMTCred"},
         hasMpc(state));
  setAll(info, {"has_passkey", "passkeyEnrollment", "hasLocalPasskey", "hasRemotePasskey"},
         hasPasskey(state));
  info["is_enrolled"] = state != EnrollmentState::kNone;
  info["passkeyEligible"] = flagIn(info, "passkeySupported") && hasPasskey(state);
}

}  // namespace

Json enrollmentInfo(const UserEnrollmentInfo& record, bool passkeySupported) {
  Json info;
  setAll(info, {"user_id", "userIdentifier"}, record.userId);
  if (record.identityId) info["identity_id"] = *record.identityId;
  if (record.mpcCredentialId) info["mpc_credential_id"] = *record.mpcCredentialId;
  setAll(info, {"qmtCredentialID", "qmtCredID"}, textOrNull(record.mpcCredentialId));
  if (record.passkeyCredentialId) info["passkey_credential_id"] = *record.passkeyCredentialId;
  setAll(info, {"vntCredentialID", "vntCredID"}, textOrNull(record.passkeyCredentialId));
  info["passkeySupported"] = passkeySupported;
  setState(info, record.state);
  setAll(info, {"qmtCredential", "vntCredential"}, nullptr);
  return info;
}

bool flagIn(const Json& object, std::string_view name) {
  return boolValue(json::member(object, name)).value_or(false);
}

}  // namespace tirk

Json TIRKClient::normalizedEnrollmentInfoForUserId(const std::string& userId,
                                                   const Text& identityId,
                                                   const Text& mpcCredentialId,
                                                   const Text& passkeyCredentialId,
                                                   EnrollmentState state) const {
  return tirk::enrollmentInfo({userId, identityId, mpcCredentialId, passkeyCredentialId, state},
                              isPasskeySupported());
}

bool TIRKClient::shouldCheckServerForEnrollmentInfo(const Json& info, bool forceRemoteCheck) {
  using tirk::flagIn;
  if (forceRemoteCheck || !flagIn(info, "enrollmentActive")) return true;
  const bool remotePasskey =
      !json::member(info, "hasRemotePasskey").is_string() && flagIn(info, "hasRemotePasskey");
  return flagIn(info, "passkeySupported") && !flagIn(info, "hasLocalPasskey") && !remotePasskey;
}

Json TIRKClient::mergeEnrollmentInfo(const Json& info, const Json& serverState) {
  using tirk::flagIn;
  Json merged = objectOrEmpty(info);
  const bool localPasskey = flagIn(info, "hasLocalPasskey");
  if (const Text identityId = json::text_member(serverState, "identityId"); hasText(identityId)) {
    merged["identity_id"] = *identityId;
  }
  if (const Json* const rcr = json::object_member(serverState, "rcr")) {
    if (const Text id = extractRemotePasskeyCredentialIdFromRcr(*rcr); id && !localPasskey) {
      tirk::setAll(merged, {"vntCredentialID", "vntCredID"}, *id);
    }
    merged["vntCredential"] = *rcr;
  }
  const bool mpc = flagIn(info, "hasQMTCred") || flagIn(serverState, "hasMpcCredential");
  const bool passkey = localPasskey || flagIn(serverState, "hasPasskeyCredential");
  tirk::setState(merged, enrollmentState(mpc, passkey));
  return merged;
}

TIRKClient::Text TIRKClient::extractRemotePasskeyCredentialIdFromRcr(const Json& rcr) {
  const Json* const allowed =
      json::array_member(json::member(rcr, "publicKey"), "allowCredentials");
  if (!allowed || allowed->empty()) return std::nullopt;
  const Text id = json::text_member(allowed->front(), "id");
  return hasText(id) ? id : std::nullopt;
}

std::string TIRKClient::stateToString(EnrollmentState state) {
  const std::string_view name = enrollmentStateName(state);
  return std::string(name.empty() ? "UNKNOWN" : name);
}

}  // namespace qmt
