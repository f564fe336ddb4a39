// The MessagePack forms of records (see "base/record.h") and of the types their fields have.
//
// A record is written as an array of its fields. It is read from that, or from a map keyed by
// field name or index, whose unknown entries are skipped. A type with a form of its own
// specialises Codec.
#pragma once

#include <array>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "base/msgpack_reader.h"
#include "base/msgpack_writer.h"
#include "base/record.h"

namespace qmt::msgpack {

// static Fallible<T> read(Reader&);  static void write(Writer&, const T&);
// static std::string expecting();  which is what error texts call the type
template <class T>
struct Codec;

// Reads one value from the first byte and ignores whatever follows it.
template <class T>
Fallible<T> read(ByteView input) {
  Reader reader(input);
  return Codec<T>::read(reader);
}

template <class T>
SecretBytes write(const T& value) {
  Writer writer;
  Codec<T>::write(writer, value);
  return std::move(writer).finish();
}

template <std::unsigned_integral T>
struct Codec<T> {
  static std::string expecting() { return integer_name<T>(); }
  static Fallible<T> read(Reader& reader) {
    constexpr T kMax = std::numeric_limits<T>::max();
    return static_cast<T>(QMT_TRY(reader.unsigned_integer(kMax, expecting())));
  }
  static void write(Writer& writer, T value) { writer.unsigned_integer(value); }
};

template <class T>
struct Codec<std::optional<T>> {
  static std::string expecting() { return "option"; }
  static Fallible<std::optional<T>> read(Reader& reader) {
    if (reader.take_nil()) return std::optional<T>();
    return std::optional<T>(QMT_TRY(Codec<T>::read(reader)));
  }
  static void write(Writer& writer, const std::optional<T>& value) {
    value ? Codec<T>::write(writer, *value) : writer.nil();
  }
};

// Byte strings are written as an array with an integer for each byte, never as a binary.
template <class Allocator>
struct Codec<std::vector<std::uint8_t, Allocator>> {
  static std::string expecting() { return "a sequence"; }
  static Fallible<std::vector<std::uint8_t, Allocator>> read(Reader& reader) {
    const SecretBytes bytes = QMT_TRY(reader.bytes());
    return std::vector<std::uint8_t, Allocator>(bytes.begin(), bytes.end());
  }
  static void write(Writer& writer, ByteView bytes) {
    writer.array(bytes.size());
    for (const std::uint8_t byte : bytes) writer.unsigned_integer(byte);
  }
};

// Exactly `Size` bytes. `Target` is a std::array, or SecretBytes for a secret.
template <std::size_t Size, class Target>
struct FixedBytes : Codec<Bytes> {
  static std::string expecting() { return array_of_length(Size); }
  static Fallible<Target> read(Reader& reader) {
    Target bytes{};
    if constexpr (requires { bytes.resize(Size); }) bytes.resize(Size);
    QMT_TRY(reader.fixed_bytes(bytes));
    return bytes;
  }
};

template <std::size_t Size>
struct Codec<std::array<std::uint8_t, Size>> : FixedBytes<Size, std::array<std::uint8_t, Size>> {};

template <Enumeration T>
struct Codec<T> {
  static std::string expecting() { return fmt::format("enum {}", variants<T>.name); }
  static Fallible<T> read(Reader& reader) {
    return variants<T>.values[QMT_TRY(reader.variant(variants<T>.names))];
  }
  static void write(Writer& writer, T value) { writer.text(name_of(value)); }
};

template <Record T>
struct Codec<T> {
  static std::string expecting() { return fmt::format("struct {}", fields<T>.name); }
  static Fallible<T> read(Reader& reader) {
    using FirstField = decltype(codec_of<msgpack::Codec>(std::get<0>(fields<T>.fields)));
    T value{};
    RecordBuilder builder = builder_for<msgpack::Codec>(value, reader);
    if (const Item item = QMT_TRY(reader.peek());
        fields<T>.binary_as_array && item.kind == Item::Kind::kBinary) {
      if (item.bytes.empty()) return std::unexpected(builder.too_short(0));
      return Item{Item::Kind::kUnsigned, item.bytes.front()}.wrong_type(FirstField::expecting());
    }
    QMT_TRY(reader.record(std::move(builder)));
    return value;
  }
  static void write(Writer& writer, const T& value) {
    writer.array(fields<T>.outline.size());
    fields<T>.for_each([&](const auto& each) {
      decltype(codec_of<msgpack::Codec>(each))::write(writer, value.*each.member);
    });
  }
};

}  // namespace qmt::msgpack
