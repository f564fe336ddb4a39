#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "base/url.h"
#include "base/uuid.h"
#include "qmt-lib/metadata.h"

namespace qmt_lib {

// The host's settings for one call. A copy shares nothing with its source.
struct HostArgs {
  Url host_url;  // of the two-party service
  std::optional<Url> authentication_host;
  std::optional<std::string> origin;
  std::optional<Json> headers;
  std::optional<Metadata> metadata;  // travels in the round request
  std::optional<std::chrono::milliseconds> request_timeout;
  std::optional<std::uint8_t> retry_count;
  Uuid trace_id;
};

}  // namespace qmt_lib
