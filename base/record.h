// A record is described once, by a table of its fields. The JSON and MessagePack readers and
// writers take everything from that table: both wire forms, the field order and the error texts.
//
//   template <>
//   inline constexpr auto qmt::fields<Sid> = record("Sid",
//       field("sid", &Sid::sid), field("expires", &Sid::expires));
//
//   template <>
//   inline constexpr auto qmt::variants<Disposition> =
//       enumeration<Disposition>("Disposition", {"Retain", "Save", "Discard"});
//
// A member of type std::optional is an optional field. Records must be default-constructible.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "base/fallible.h"

namespace qmt {

template <class T>
inline constexpr bool is_optional = false;
template <class T>
inline constexpr bool is_optional<std::optional<T>> = true;

template <class Owner, class Member, class Encoding>
struct Field {
  std::string_view name;
  Member Owner::* member;
  bool omit_absent = false;

  // In JSON, leaves the member out instead of writing null.
  constexpr Field omitted_when_absent() const { return {name, member, true}; }
};

// `field<Encoding>(...)` reads and writes this field with that codec instead of its type's own.
template <class Encoding = void, class Owner, class Member>
constexpr Field<Owner, Member, Encoding> field(std::string_view name, Member Owner::* member) {
  return {name, member};
}

// What a reader must know of a field besides how to read its value.
struct FieldOutline {
  std::string_view name;
  bool required;
};

template <class... Fields>
struct RecordTable {
  static_assert(sizeof...(Fields) <= 64, "the readers track fields in one word");

  std::string_view name;
  std::array<FieldOutline, sizeof...(Fields)> outline;
  std::tuple<Fields...> fields;
  bool omit_absent = false;
  bool binary_as_array = false;

  // In JSON, leaves every absent member out.
  constexpr RecordTable omitting_absent() const {
    return {name, outline, fields, true, binary_as_array};
  }
  // In MessagePack, a binary in place of the record counts as an array of its bytes. No field can
  // be read from one, so this changes only the error.
  constexpr RecordTable taking_binary_as_array() const {
    return {name, outline, fields, omit_absent, true};
  }

  constexpr void for_each(auto&& visit) const {
    std::apply([&](const auto&... each) { (visit(each), ...); }, fields);
  }
};

template <class... Owner, class... Member, class... Encoding>
constexpr auto record(std::string_view name, Field<Owner, Member, Encoding>... each) {
  return RecordTable<Field<Owner, Member, Encoding>...>{
      name, {FieldOutline{each.name, !is_optional<Member>}...}, {each...}};
}

template <class Enum, std::size_t Count>
struct EnumTable {
  std::string_view name;
  std::array<std::string_view, Count> names;
  std::array<Enum, Count> values;

  // For an enumeration whose values are not the positions of its names.
  constexpr EnumTable with_values(std::array<Enum, Count> given) const {
    return {name, names, given};
  }
};

template <class Enum, std::size_t Count>
constexpr auto enumeration(std::string_view name, const std::string_view (&names)[Count]) {
  EnumTable<Enum, Count> table{name, std::to_array(names), {}};
  for (std::size_t i = 0; i < Count; ++i) table.values[i] = static_cast<Enum>(i);
  return table;
}

template <class T>
inline constexpr std::nullptr_t fields = nullptr;
template <class T>
inline constexpr std::nullptr_t variants = nullptr;

template <class T>
concept Record = requires { fields<T>.outline; };
template <class T>
concept Enumeration = requires { variants<T>.names; };

// The name of a variant; that of the first one for a value outside the table.
template <Enumeration Enum>
constexpr std::string_view name_of(Enum value) {
  const auto& table = variants<Enum>;
  for (std::size_t i = 0; i < table.values.size(); ++i) {
    if (table.values[i] == value) return table.names[i];
  }
  return table.names.front();
}

// The position of `name` among an enumeration's names.
Fallible<std::size_t> find_variant(std::span<const std::string_view> names, std::string_view name);

// The half of reading a record that does not depend on the format: which fields there are, which
// have been met, and what to say when that goes wrong.
class RecordBuilder {
 public:
  // Reads the value of the field with this index from wherever the format's reader stands.
  using ReadField = std::function<Fallible<>(std::size_t index)>;

  RecordBuilder(std::string_view name, std::span<const FieldOutline> outline, ReadField read_field);

  std::size_t size() const { return outline_.size(); }
  // size() when no field has that name.
  std::size_t index_of(std::string_view field_name) const;

  // Notes that a field has been named; fails the second time.
  Fallible<> claim(std::size_t index);
  Fallible<> read(std::size_t index) const { return read_field_(index); }
  // Fails for the first required field that was never claimed.
  Fallible<> check_complete() const;

  // "struct Sid"
  std::string expecting() const;
  // The error for an array form that ends after `present` elements.
  std::string too_short(std::size_t present) const;

 private:
  std::string_view name_;
  std::span<const FieldOutline> outline_;
  ReadField read_field_;
  std::uint64_t claimed_ = 0;
};

// The codec of a field in the format whose codecs are `Codec`.
template <template <class> class Codec, class Owner, class Member, class Encoding>
auto codec_of(const Field<Owner, Member, Encoding>&)
    -> std::conditional_t<std::is_void_v<Encoding>, Codec<Member>, Encoding>;

// A builder that fills `value` from `reader`; both must outlive it.
template <template <class> class Codec, Record T>
RecordBuilder builder_for(T& value, auto& reader) {
  const auto read_field = [&](std::size_t index) {
    Fallible<> outcome;
    std::size_t position = 0;
    fields<T>.for_each([&](const auto& each) {
      if (position++ != index) return;
      if (auto member = decltype(codec_of<Codec>(each))::read(reader)) {
        value.*each.member = std::move(*member);
      } else {
        outcome = std::unexpected(std::move(member).error());
      }
    });
    return outcome;
  };
  return RecordBuilder(fields<T>.name, fields<T>.outline, read_field);
}

// How error texts name an integer type: "u8", "i32".
template <std::integral T>
std::string integer_name() {
  return fmt::format("{}{}", std::is_signed_v<T> ? 'i' : 'u', 8 * sizeof(T));
}

// The texts that both formats use for a value that is not what its field needs.
std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);
std::string invalid_length(std::size_t found, std::string_view expected);
std::string array_of_length(std::size_t size);

}  // namespace qmt
