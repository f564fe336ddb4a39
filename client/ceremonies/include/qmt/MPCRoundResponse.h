// What the start step of a ceremony hands to its end step. Keep it in memory, pass it on unchanged,
// and let nothing but `mpcRequest` leave the device. Absent bytes are empty.
#pragma once

#include <optional>
#include <string>

#include <qmt/bytes.h>
#include <qmt/export.h>
#include <qmt/json.h>

namespace qmt {

struct QMT_API MPCRoundResponse {
  virtual ~MPCRoundResponse() = default;

  Bytes mpcRequest;                 // the sealed JSON body to post to the two-party service
  SecretBytes doubleEncryptionKey;  // opens the request and the service's reply
  SecretBytes clientState;          // holds the device's key share
  std::optional<Json> metadata;

  // Whose ceremony this is. The end step writes to that consumer's store, whichever consumer id is
  // configured by then; only when this is empty does it go by the configuration.
  std::string consumerId;
};

struct QMT_API WebAuthnCreateStartResult : MPCRoundResponse {
  Bytes creationOptions;
};

struct QMT_API WebAuthnGetStartResult : MPCRoundResponse {
  Bytes sessionId;
  Bytes publicKey;
  SecretBytes webauthnState;
  Bytes requestOptions;
};

}  // namespace qmt
