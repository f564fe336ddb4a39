// The enrolment info object, which says each fact under every name that hosts read it by.
#pragma once

#include <qmt/json.h>

#include "client/foundation/UserEnrollmentInfo.h"

namespace qmt::tirk {

Json enrollmentInfo(const UserEnrollmentInfo& record, bool passkeySupported);

// The member read leniently as a flag; false when it is absent.
bool flagIn(const Json& object, std::string_view name);

}  // namespace qmt::tirk
