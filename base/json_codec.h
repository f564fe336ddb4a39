// The JSON forms of records (see "base/record.h") and of the types their fields have.
//
// A record is written as an object. It is read from an object, whose unknown members are skipped,
// or from an array of all its fields. A type with a form of its own specialises Codec.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "base/base64.h"
#include "base/bytes.h"
#include "base/json.h"
#include "base/json_reader.h"
#include "base/json_writer.h"
#include "base/record.h"
#include "base/utc_time.h"
#include "base/uuid.h"

namespace qmt::json {

// static Fallible<T> read(Reader&);  static void write(Writer&, const T&);
template <class T>
struct Codec;

// Reads a whole document.
template <class T>
Fallible<T> read_document(Reader reader) {
  T value = QMT_TRY(Codec<T>::read(reader));
  QMT_TRY(reader.finish());
  return value;
}

template <class T>
Fallible<T> read(ByteView text) {
  return read_document<T>(Reader::of_text(text_of(text)));
}

// For a text that holds a secret, which a careless sender may have turned into a string.
template <class T>
Fallible<T> read_secret(ByteView text) {
  Reader reader = Reader::of_text(text_of(text));
  reader.conceal_strings();
  return read_document<T>(std::move(reader));
}

template <class T>
Fallible<T> from_value(const Json& value) {
  return read_document<T>(Reader::of_value(value));
}

template <class T>
Fallible<SecretBytes> write(const T& value) {
  Writer writer;
  Codec<T>::write(writer, value);
  return std::move(writer).finish();
}

// A Json is never wiped: not for records that hold secrets.
template <class T>
Fallible<Json> to_value(const T& value) {
  const SecretBytes text = QMT_TRY(write(value));
  return parse(text_of(text));
}

template <>
struct Codec<bool> {
  static Fallible<bool> read(Reader& reader) { return reader.boolean(); }
  static void write(Writer& writer, bool value) { writer.boolean(value); }
};

template <std::integral T>
struct Codec<T> {
  static Fallible<T> read(Reader& reader) { return reader.integer<T>(); }
  static void write(Writer& writer, T value) { writer.integer(value); }
};

template <>
struct Codec<std::string> {
  static Fallible<std::string> read(Reader& reader) {
    return std::string(QMT_TRY(reader.string()));
  }
  static void write(Writer& writer, std::string_view text) { writer.string(text); }
};

template <>
struct Codec<Json> {
  static Fallible<Json> read(Reader& reader) { return reader.value(); }
  static void write(Writer& writer, const Json& value) { writer.value(value); }
};

template <>
struct Codec<Uuid> {
  static Fallible<Uuid> read(Reader& reader) {
    auto uuid = Uuid::parse(QMT_TRY(reader.string("a formatted UUID string")));
    return uuid ? uuid : reader.error("UUID parsing failed: " + uuid.error());
  }
  static void write(Writer& writer, const Uuid& uuid) { writer.string(uuid.text()); }
};

template <>
struct Codec<UtcTime> {
  static Fallible<UtcTime> read(Reader& reader) {
    const auto text = QMT_TRY(reader.string("an RFC 3339 formatted date and time string"));
    return reader.locate(UtcTime::parse(text));
  }
  static void write(Writer& writer, const UtcTime& time) { writer.string(time.rfc3339()); }
};

template <class T>
struct Codec<std::optional<T>> {
  static Fallible<std::optional<T>> read(Reader& reader) {
    if (reader.take_null()) return std::optional<T>();
    return std::optional<T>(std::in_place, QMT_TRY(Codec<T>::read(reader)));
  }
  static void write(Writer& writer, const std::optional<T>& value) {
    value ? Codec<T>::write(writer, *value) : writer.null();
  }
};

// Byte strings too: an array with a number for each byte.
template <class T, class Allocator>
struct Codec<std::vector<T, Allocator>> {
  static Fallible<std::vector<T, Allocator>> read(Reader& reader) {
    QMT_TRY(reader.begin_array());
    std::vector<T, Allocator> list;
    while (!reader.take_close()) list.push_back(QMT_TRY(Codec<T>::read(reader)));
    return list;
  }
  static void write(Writer& writer, std::span<const T> list) {
    writer.begin_array();
    for (const T& element : list) Codec<T>::write(writer, element);
    writer.end_array();
  }
};

// Exactly `Size` bytes as numbers. `Target` is a std::array, or SecretBytes for a key.
template <std::size_t Size, class Target>
struct FixedBytes : Codec<Bytes> {
  static Fallible<Target> read(Reader& reader) {
    QMT_TRY(reader.begin_array(array_of_length(Size)));
    Target bytes{};
    if constexpr (requires { bytes.resize(Size); }) bytes.resize(Size);
    for (std::size_t i = 0; i < Size; ++i) {
      if (reader.take_close()) return reader.error(invalid_length(i, array_of_length(Size)));
      bytes[i] = QMT_TRY(reader.integer<std::uint8_t>());
    }
    QMT_TRY(reader.end_array(Size));
    return bytes;
  }
};

template <std::size_t Size>
struct Codec<std::array<std::uint8_t, Size>> : FixedBytes<Size, std::array<std::uint8_t, Size>> {};

// For `field<json::Base64Url>(...)`: Bytes as URL-safe Base64.
struct Base64Url {
  static Fallible<Bytes> read(Reader& reader) {
    return reader.locate(base64::decode_url(QMT_TRY(reader.string("a base64 encoded string"))));
  }
  static void write(Writer& writer, ByteView bytes) { writer.string(base64::encode_url(bytes)); }
};

template <Enumeration T>
struct Codec<T> {
  static Fallible<T> read(Reader& reader) {
    return variants<T>.values[QMT_TRY(reader.variant(variants<T>.names))];
  }
  static void write(Writer& writer, T value) { writer.string(name_of(value)); }
};

template <Record T>
struct Codec<T> {
  static Fallible<T> read(Reader& reader) {
    T value{};
    QMT_TRY(reader.record(builder_for<json::Codec>(value, reader)));
    return value;
  }
  static void write(Writer& writer, const T& value) {
    writer.begin_object();
    fields<T>.for_each([&](const auto& each) {
      const auto& member = value.*each.member;
      if constexpr (is_optional<std::remove_cvref_t<decltype(member)>>) {
        if (!member && (each.omit_absent || fields<T>.omit_absent)) return;
      }
      writer.key(each.name);
      decltype(codec_of<json::Codec>(each))::write(writer, member);
    });
    writer.end_object();
  }
};

}  // namespace qmt::json
