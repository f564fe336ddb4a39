#pragma once

#include <optional>
#include <string>

#include <qmt/bytes.h>
#include <qmt/json.h>

namespace qmt {

// The byte strings of passkey options, which services write in either Base64 alphabet.
class Base64URLHelper {
 public:
  // Takes both alphabets, with or without padding. Nothing for the empty text, for a text that
  // does not decode and for a value that is no text.
  static std::optional<Bytes> decodeBase64URLString(const Json& value);

  // The URL-safe alphabet, without padding.
  static std::string encodeDataToBase64URLString(ByteView data);
};

}  // namespace qmt
