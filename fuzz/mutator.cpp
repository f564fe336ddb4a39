/*
 * Changes one varied part of an input. Nine times in ten the part is read as JSON or else
 * MessagePack, one value in its tree is changed, and the tree is written back in the format it
 * came in. Otherwise, or when it cannot be read so, its raw bytes go to libFuzzer's mutation. New
 * values come from the donor's parts or from a table of edge values.
 */
#include "fuzz/mutator.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <vector>

#include "base/bytes.h"
#include "base/json.h"

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t room);

namespace qmt::fuzz {
namespace {

// libFuzzer's own mutations, which know the values that the library has compared.
template <class Buffer>
void mutate_bytes(Buffer& bytes) {
  constexpr std::size_t kGrowth = 160;
  const std::size_t size = bytes.size();
  // libFuzzer changes the buffer in place, so it needs room to grow: 40 bytes become 200, and the
  // size it returns then cuts off the unused end.
  bytes.resize(size + kGrowth);
  bytes.resize(LLVMFuzzerMutate(reinterpret_cast<std::uint8_t*>(bytes.data()), size, bytes.size()));
}

// A part read as a tree of values.
struct Document {
  Json root;
  std::optional<std::string> trailer;  // for MessagePack: the key version, or nothing

  static std::optional<Document> read(std::string_view bytes) {
    Json root = Json::parse(bytes, nullptr, /*allow_exceptions=*/false);
    if (root.is_structured()) return Document{std::move(root), std::nullopt};
    // The parser refuses leftover bytes, so a wrong guess at the trailer fails. Of 20 bytes, the
    // first 16 are tried as MessagePack, then all 20.
    for (const std::size_t trailer_size : {4, 0}) {
      if (bytes.size() < trailer_size) continue;
      const std::size_t end = bytes.size() - trailer_size;
      root = from_msgpack(bytes.substr(0, end));
      if (root.is_structured()) return Document{std::move(root), std::string(bytes.substr(end))};
    }
    return std::nullopt;
  }

  std::string write() const {
    // An empty trailer still means MessagePack; only a missing one means JSON.
    return trailer ? concat<std::string>(Json::to_msgpack(root), *trailer) : json::dump(root);
  }

  // Null is not structured, so read takes it for a failure. The harness reports caught exceptions
  // of this type unless an ExceptionsAllowed lives, as one does in write_mutant.
  static Json from_msgpack(std::string_view bytes) try {
    return Json::from_msgpack(bytes);
  } catch (const Json::exception&) {
    return nullptr;
  }
};

struct Node {
  // Points into the tree it was collected from, which must outlive the node and keep its shape.
  Json* value;
  std::string name;  // empty outside an object
};

// An array of numbers is one node, or byte strings would draw nearly every choice.
void collect(Json& value, const std::string& name, std::vector<Node>& nodes) {
  // The value itself comes first, so the list is never empty. {"a":[1,2]} gives two nodes,
  // {"a":["x","y"]} four.
  nodes.push_back({&value, name});
  if (value.is_object()) {
    for (const auto& member : value.items()) collect(member.value(), member.key(), nodes);
  } else if (value.is_array() && !value.empty() && !value.front().is_number()) {
    for (Json& element : value) collect(element, "", nodes);
  }
}

const Json& edge_values() {
  using Signed = std::numeric_limits<std::int64_t>;
  // clang-format off
  static const Json values = Json::array({
      nullptr, true, false, "", " ", "true", std::string("a\0b", 3), "\u00e9\U0001F511", "{}",
      Json::array(), Json::object(), Json::binary({}), Json::binary({1}),
      0, 1, -1, 255, 256, 0x7fffffff, 0xffffffff, 0x100000000, Signed::min(), Signed::max(),
      std::numeric_limits<std::uint64_t>::max(), 0.5, 1e300, -1e300});
  // clang-format on
  return values;
}

class Mutator {
 public:
  Mutator(const Input& donor, unsigned seed) : donor_(donor.all()), random_(seed) {}

  void change(Parts& parts) {
    std::string& bytes = pick(parts).second;
    auto document = below(10) > 0 ? Document::read(bytes) : std::nullopt;
    if (!document) return mutate_bytes(bytes);
    change_value(*pick_node(document->root).value);
    bytes = document->write();
  }

 private:
  // The limit must not be 0, so whoever picks from a range makes sure that it has an element.
  std::size_t below(std::size_t limit) { return random_() % limit; }

  template <class Range>
  auto pick(Range& range) -> decltype(*range.begin()) {
    return *std::next(range.begin(), below(range.size()));
  }

  Node pick_node(Json& root) {
    std::vector<Node> nodes;
    collect(root, "", nodes);
    return pick(nodes);
  }

  // A value of the donor's, with its name.
  std::pair<std::string, Json> borrow() {
    auto document = donor_.empty() ? std::nullopt : Document::read(pick(donor_).second);
    // An empty name also stands for a donor value from outside an object.
    if (!document) return {"", pick(edge_values())};
    const Node node = pick_node(document->root);
    return {node.name, *node.value};
  }

  void change_value(Json& value) {
    // Two choices in eight take an edge value and one a donor's value; the other five depend on
    // the value's type.
    const std::size_t choice = below(8);
    if (choice < 2) {
      value = pick(edge_values());
    } else if (choice == 2) {
      value = borrow().second;
    } else if (value.is_structured()) {
      change_members(value);
    } else if (value.is_string()) {
      mutate_bytes(value.get_ref<std::string&>());
    } else if (value.is_binary()) {
      mutate_bytes(value.get_binary());
    } else if (value.is_number_integer()) {
      // Flips one of the low eight bits: 4 may become 5. The result is unsigned, so -1 with its
      // lowest bit flipped becomes 18446744073709551614.
      value = value.get<std::uint64_t>() ^ (1U << below(8));
    } else {
      // Booleans are inverted; null and fractions become true.
      value = value != true;
    }
  }

  void change_members(Json& container) {
    // An empty container can only gain a value, as there is nothing to erase or pick.
    const std::size_t choice = container.empty() ? 0 : below(4);
    if (choice == 0) {
      auto [name, value] = borrow();
      if (container.is_array()) return container.push_back(std::move(value));
      container[name] = std::move(value);
    } else if (choice == 1) {
      container.erase(std::next(container.begin(), below(container.size())));
    } else if (container.is_object()) {
      auto [name, value] = borrow();
      // The borrowed name may be one the object has, whose value is then replaced, or a new one.
      container[name] = choice == 2 ? std::move(value) : pick(edge_values());
    } else if (choice == 2) {
      change_value(pick(container));
    } else {
      // A length of up to twice the present one, filled with one of its elements.
      const Json filler = pick(container);
      // The filler is a copy because resizing may move the elements. Three elements become
      // anything from none to six.
      container.get_ref<Json::array_t&>().resize(below(2 * container.size() + 1), filler);
    }
  }

  const Parts donor_;
  std::minstd_rand random_;
};

}  // namespace

void mutate(Input& input, const Input& donor, unsigned seed) {
  Mutator(donor, seed).change(input.varied);
}

}  // namespace qmt::fuzz
