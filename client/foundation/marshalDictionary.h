// Dictionaries in the form that the core reads.
#pragma once

#include <cstdint>

#include <qmt/core.h>
#include <qmt/json.h>

namespace qmt {

// Copies of the keys and values, alternating. A number or boolean becomes its decimal text, null
// "<null>", and a text that is not UTF-8 the empty one; an array or object is skipped with a
// warning. (NULL, 0) if nothing is left or the value is no object.
GenDictionaryElements marshalDictionary(const Json& dictionary);

// Releases what marshalDictionary made. NULL is fine.
void freeMarshalledElements(const char* const* elements, std::uint64_t count);

// Owns a result of marshalDictionary.
class MarshalledDictionary {
 public:
  explicit MarshalledDictionary(const Json& dictionary) : data_(marshalDictionary(dictionary)) {}
  ~MarshalledDictionary() { freeMarshalledElements(data_.elements, data_.num_elements); }

  MarshalledDictionary(const MarshalledDictionary&) = delete;
  MarshalledDictionary& operator=(const MarshalledDictionary&) = delete;

  GenDictionaryElements data() const { return data_; }

 private:
  GenDictionaryElements data_;
};

}  // namespace qmt
