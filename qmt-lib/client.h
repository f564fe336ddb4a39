#pragma once

#include <optional>
#include <string>

#include <qmt/bytes.h>

#include "base/record.h"
#include "base/uuid.h"
#include "qmt-lib/prelude.h"

namespace qmt_lib {

// Who the device is, as every round request tells the service.
struct Credentials {
  Uuid installation_id;
  std::string description;
  std::string consumer_id;
  Uuid application_id;
  std::optional<std::string> environment;
  std::optional<Bytes> public_key;  // of the enclave's signing key, X9.63

  // For error messages; leaves out the key.
  std::string pretty() const;
};

}  // namespace qmt_lib

template <>
inline constexpr auto qmt::fields<qmt_lib::Credentials> = [] {
  using T = qmt_lib::Credentials;
  return record("Credentials", field("installation_id", &T::installation_id),
                field("description", &T::description), field("consumer_id", &T::consumer_id),
                field("application_id", &T::application_id), field("environment", &T::environment),
                field("public_key", &T::public_key).omitted_when_absent());
}();
