#pragma once

#include <optional>
#include <string>

#include <qmt/QMTSettings.h>
#include <qmt/bytes.h>
#include <qmt/core.h>
#include <qmt/json.h>

#include "base/uuid.h"

namespace qmt {

// Owns the memory behind the GenCredentialsInfo of one core call. What is missing travels as NULL,
// for the core to refuse.
class QMTCredentialsArgs {
 public:
  QMTCredentialsArgs(const QMTSettings& settings, const std::optional<Uuid>& installationId,
                     std::optional<Bytes> publicKeyBytes);

  // Points into this object.
  GenCredentialsInfo data() const&;
  GenCredentialsInfo data() const&& = delete;

  // How the device describes itself to the service.
  static std::string deviceName();

  // For the log.
  Json json() const;
  std::string description() const;

 private:
  std::string installationId_;
  std::string description_;
  std::string consumerId_;
  std::string applicationId_;
  std::string environment_;
  Bytes publicKey_;
};

// Makes the object itself an argument for a log line.
inline std::string shown(const QMTCredentialsArgs& args) { return args.description(); }

}  // namespace qmt
