// The errors of the core.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "qmt-lib/prelude.h"

namespace qmt_lib {

enum class MpcAlgorithmId : std::uint8_t;
enum class RsaEncoding : std::uint8_t;

// The failure of a library that the core relies on. Copies share `source`.
struct ExternalError {
  std::string message;
  std::shared_ptr<const std::exception> source;
};

// A failure that has a kind, and so a numeric code at the C boundary:
// `Error(Error::Kind::UnsupportedMPCId, code)`.
class Error {
 public:
  // The C boundary's table of codes follows this order. The comments give each kind's fields.
  enum class Kind : std::uint8_t {
    InvalidAESMode,         // MpcAlgorithmId
    NullValue,              // text
    CannotConvertToVector,  // text
    ParseConsumerIdError,
    UnsupportedRSAModulusAlgorithm,  // MpcAlgorithmId
    InvalidSliceSize,
    InvalidKeyShareUuid,
    InvalidSimpleStringLength,
    InvalidHexSequence,
    UnsupportedAlgorithmId,       // text
    UnsupportedMPCId,             // number
    UnsupportedRSAModulusLength,  // number
    InvalidRsaEncodingType,       // text
    InvalidSsaEncoding,           // text
    InvalidPssEncoding,           // text
    UnsupportedRsaEncodingType,   // text, RsaEncoding
    EnclaveSignatureError,        // text
    InvalidTimeout,               // text
    BadRequest,                   // text
    InvalidHeader,                // text
    InvalidBody,                  // text
    InvalidResponse,              // text
    RequestTimeout,
    NotFound,
    NoWindow,
    SidError,                     // text
    InvalidSignHashingAlgorithm,  // text
    HttpHeaderNameError,          // text
    HttpHeaderValueError,         // text
    CStringConversionError,
    General,                  // text
    EnrollmentStateMismatch,  // text
    Ecdsa,                    // ExternalError
    Spki,                     // ExternalError
    FromHexError,             // ExternalError
    Utf8,                     // ExternalError
    Uuid,                     // ExternalError
    UrlParseError,            // ExternalError
  };
  static constexpr std::size_t kKindCount = static_cast<std::size_t>(Kind::UrlParseError) + 1;

  using Value =
      std::variant<std::string, std::uint32_t, MpcAlgorithmId, RsaEncoding, ExternalError>;

  enum class Layout : std::uint8_t { Compact, MultiLine };

  template <class... Values>
    requires(sizeof...(Values) <= 2)
  explicit Error(Kind kind, Values... values) : kind_(kind), values_{Value(std::move(values))...} {}

  Kind kind() const { return kind_; }

  // The kind's name with its fields: `UnsupportedMPCId { id: 7 }`, `General("why")`.
  std::string debug_text(Layout layout = Layout::Compact) const;

  // The cause of a FromHexError, Utf8, Uuid or UrlParseError, else null. Lives as long as this.
  const std::exception* source() const;

 private:
  Kind kind_;
  std::vector<Value> values_;
};

// Any failure of the core: a plain message, or an Error. Either converts to it, so `fail(...)`,
// `std::unexpected(Error(...))` and QMT_TRY on a Fallible all work in a function with a Result.
class CoreError {
 public:
  CoreError(std::string message) : message_(std::move(message)) {}
  CoreError(const Error& error) : message_(error.debug_text()), kind_(error.kind()) {}

  // What the host is shown; fmt writes the same for "{}".
  const std::string& message() const { return message_; }
  // Nothing for a plain message.
  std::optional<Error::Kind> kind() const { return kind_; }

 private:
  std::string message_;
  std::optional<Error::Kind> kind_;
};

template <class T = void>
using Result = std::expected<T, CoreError>;

}  // namespace qmt_lib

template <>
struct fmt::formatter<qmt_lib::CoreError> : fmt::formatter<fmt::string_view> {
  auto format(const qmt_lib::CoreError& error, format_context& context) const {
    return formatter<string_view>::format(error.message(), context);
  }
};
