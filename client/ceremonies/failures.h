// Ways for an enrolment or an authentication to fail that its steps have in common.
#pragma once

#include <string>
#include <string_view>

#include <qmt/QMTConfig.h>

#include "client/ceremonies/Outcome.h"
#include "client/foundation/Trace.h"

namespace qmt {

// Logs "<what>: <the error's message>" as an error, and passes the failure on with its metadata.
Outcome logged(const Trace& trace, std::string_view what, Outcome failure);

// Logs "<operation> failed - User ID is missing", and gives error 1051.
QMTError missingUserId(const Trace& trace, std::string_view operation);

// Makes an id that came from outside the consumer id. One that is no UUID fails with code 0 and
// changes nothing.
Result<> trySetConsumerId(QMTConfig& config, const std::string& identityId, const Trace& trace);

// Fails with 104 when a registration start named an identity that is not the consumer id by now. It
// never reached storage then, and the share would go to a store that no later ceremony opens.
Result<> checkIdentityInUse(const QMTConfig& config, const Json& startReply, const Trace& trace);

// Whether the relying party refuses a request that names the device's credentials, of which it then
// does not know one, as after a crash or a failure before the registration was finished.
bool refusesTheLocalCredential(const QMTError& error);
// The same error, with the way out: only leaving and enrolling again helps such a user. An error
// that names it already stays as it is.
QMTError withWayOutOfAnUnknownCredential(const QMTError& error);
// The error with that way out where it is such a refusal, else as it is.
QMTError withWayOutWhereRefused(const QMTError& error);

// The same error with `sentence` after its detail.
QMTError withSentenceAdded(const QMTError& error, std::string_view sentence);
// The same error with `detail` in place of its own.
QMTError withDetail(const QMTError& error, std::string_view detail);

}  // namespace qmt
