#include "base/record.h"

#include <algorithm>

#include "base/text.h"

namespace qmt {

Fallible<std::size_t> find_variant(std::span<const std::string_view> names, std::string_view name) {
  const auto found = std::ranges::find(names, name);
  if (found != names.end()) return found - names.begin();
  return fail("unknown variant `{}`, expected one of `{}`", lossy_utf8(name),
              fmt::join(names, "`, `"));
}

RecordBuilder::RecordBuilder(std::string_view name, std::span<const FieldOutline> outline,
                             ReadField read_field)
    : name_(name), outline_(outline), read_field_(std::move(read_field)) {}

std::size_t RecordBuilder::index_of(std::string_view field_name) const {
  return std::ranges::find(outline_, field_name, &FieldOutline::name) - outline_.begin();
}

Fallible<> RecordBuilder::claim(std::size_t index) {
  const std::uint64_t bit = std::uint64_t{1} << index;
  if (claimed_ & bit) return fail("duplicate field `{}`", outline_[index].name);
  claimed_ |= bit;
  return {};
}

Fallible<> RecordBuilder::check_complete() const {
  for (std::size_t i = 0; i < size(); ++i) {
    const bool claimed = (claimed_ >> i) & 1;
    if (outline_[i].required && !claimed) return fail("missing field `{}`", outline_[i].name);
  }
  return {};
}

std::string RecordBuilder::expecting() const { return fmt::format("struct {}", name_); }

std::string RecordBuilder::too_short(std::size_t present) const {
  return invalid_length(
      present, fmt::format("{} with {} element{}", expecting(), size(), size() == 1 ? "" : "s"));
}

std::string invalid_type(std::string_view found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", found, expected);
}

std::string invalid_value(std::string_view found, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", found, expected);
}

std::string invalid_length(std::size_t found, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", found, expected);
}

std::string array_of_length(std::size_t size) { return fmt::format("an array of length {}", size); }

}  // namespace qmt
