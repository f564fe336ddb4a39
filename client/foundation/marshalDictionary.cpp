/*
 * Flattens a JSON object into a C array of separately allocated strings, and frees it again. The
 * texts are first gathered in a vector, so the array's size is known before anything is allocated
 * by hand. Failure leaves nothing allocated and gives the same empty result as an empty
 * dictionary.
 */
#include "client/foundation/marshalDictionary.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/text.h"
#include "client/foundation/Logger.h"
#include "client/foundation/jsonValues.h"

namespace qmt {
namespace {

std::string utf8OrEmpty(const std::string& text) { return check_utf8(text) ? text : ""; }

// Key and value are added together or not at all, which keeps the alternation intact:
// {"a":1,"b":null} gives "a", "1", "b", "<null>".
std::vector<std::string> keysAndValues(const Json& dictionary) {
  std::vector<std::string> texts;
  if (!dictionary.is_object()) return texts;
  for (const auto& [key, value] : dictionary.items()) {
    if (const auto text = value.is_null() ? "<null>" : stringValue(value)) {
      texts.insert(texts.end(), {utf8OrEmpty(key), utf8OrEmpty(*text)});
    } else {
      logger.warn("Warning: Ignoring dictionary entry (key type: {}, value type: {})", "string",
                  value.type_name());
    }
  }
  return texts;
}

}  // namespace

GenDictionaryElements marshalDictionary(const Json& dictionary) {
  const auto texts = keysAndValues(dictionary);
  if (texts.empty()) return {};

  auto* elements = static_cast<const char**>(std::calloc(texts.size(), sizeof(char*)));
  if (!elements) {
    logger.error("Error: malloc failed in marshalDictionary");
    return {};
  }
  for (std::size_t i = 0; i < texts.size(); ++i) {
    elements[i] = strdup(texts[i].c_str());
    if (!elements[i]) {
      // Just the i copies made so far are released, along with the array.
      freeMarshalledElements(elements, i);
      logger.error("Error: strdup failed for dictionary entry at index {}", i);
      return {};
    }
  }
  // The count is of strings, not pairs, so two entries give 4.
  return {elements, texts.size()};
}

// The count must be the one that came with the array. The memory is from calloc and strdup, hence
// free rather than delete.
void freeMarshalledElements(const char* const* elements, std::uint64_t count) {
  if (!elements) return;
  for (const char* text : std::span(elements, count)) std::free(const_cast<char*>(text));
  std::free(static_cast<void*>(const_cast<const char**>(elements)));
}

}  // namespace qmt
