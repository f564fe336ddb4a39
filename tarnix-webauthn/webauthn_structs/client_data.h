#pragma once

#include <optional>
#include <string>

#include "tarnix-webauthn/prelude.h"

namespace tarnix_webauthn {

struct TokenBinding {
  std::string status;
  std::optional<std::string> id;
};

// What the client vouches for in a ceremony; the signature covers the hash of its JSON.
struct CollectedClientData {
  std::string op_type;
  Bytes challenge;
  std::string origin;
  std::optional<bool> cross_origin;
  std::optional<TokenBinding> token_binding;

  // The clientDataJSON: compact, in field order, without the absent members.
  Fallible<Bytes> to_json() const;

  // Every field on one line, for error messages.
  std::string debug_text() const;
};

// Reads a clientDataJSON. Members that the record lacks are dropped; one named twice is refused.
Fallible<CollectedClientData> read_collected_client_data(ByteView json);

}  // namespace tarnix_webauthn
