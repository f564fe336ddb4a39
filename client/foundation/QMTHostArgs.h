#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <qmt/QMTSettings.h>
#include <qmt/core.h>
#include <qmt/json.h>

#include "client/foundation/marshalDictionary.h"

namespace qmt {

// Owns the memory behind the GenHostArgs of one core call. A URL or origin that is missing or empty
// travels as NULL. A copy is valid by itself.
class QMTHostArgs {
 public:
  // `headers` and `metadata` are laid over the configured ones; null adds nothing. Without a trace
  // id the call gets a new one.
  QMTHostArgs(const QMTSettings& settings, const Json& headers, std::optional<std::string> traceId,
              const Json& metadata);

  // Points into this object.
  GenHostArgs data() const&;
  GenHostArgs data() const&& = delete;

  // For the log, so without headers and metadata.
  Json json() const;
  std::string description() const;

 private:
  std::string hostUrl_;
  std::string authenticationHost_;
  std::string origin_;
  std::string traceId_;
  std::shared_ptr<const MarshalledDictionary> headers_;
  std::shared_ptr<const MarshalledDictionary> metadata_;
  std::uint64_t requestTimeoutMS_;
  std::uint64_t retryCount_;
  std::int32_t logLevel_;
};

// Makes the object itself an argument for a log line.
inline std::string shown(const QMTHostArgs& args) { return args.description(); }

}  // namespace qmt
