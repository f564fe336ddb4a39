/*
 * Writes an input as one string and reads it back; the size ahead of each part's bytes lets them
 * hold line feeds and zeros.
 */
#include "fuzz/input.h"

#include <sstream>

#include <fmt/format.h>

namespace qmt::fuzz {
namespace {

std::string encode_parts(std::string_view kind, const Parts& parts) {
  std::string file;
  for (const auto& [name, bytes] : parts) {
    file += fmt::format("{} {} {}\n{}\n", kind, name, bytes.size(), bytes);
  }
  return file;
}

}  // namespace

std::string Input::encode() const {
  return encode_parts("varied", varied) + encode_parts("fixed", fixed);
}

Input Input::decode(std::string_view file) {
  Input input;
  std::istringstream stream{std::string(file)};
  std::string kind;
  std::string name;
  std::size_t size = 0;
  while (stream >> kind >> name >> size) {
    if (size > file.size()) return {};
    std::string bytes(size, '\0');
    // ignore() drops just the line feed after the size, so bytes that begin with white space
    // survive.
    if (!stream.ignore().read(bytes.data(), static_cast<std::streamsize>(size))) return {};
    (kind == "varied" ? input.varied : input.fixed)[name] = std::move(bytes);
  }
  return input;
}

Parts Input::all() const {
  Parts parts = varied;
  // insert keeps what is there: a varied part wins over a fixed one of its name.
  parts.insert(fixed.begin(), fixed.end());
  return parts;
}

}  // namespace qmt::fuzz
