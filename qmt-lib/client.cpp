#include "qmt-lib/client.h"

namespace qmt_lib {

std::string Credentials::pretty() const {
  return fmt::format(
      "Credentials {{ installation_id: {}, description: {}, consumer_id: {}, application_id: "
      "{}{}}}",
      installation_id.text(), description, consumer_id, application_id.text(),
      environment ? fmt::format(", environment: {} ", *environment) : "");
}

}  // namespace qmt_lib
