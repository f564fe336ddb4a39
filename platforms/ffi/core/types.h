// From the caller's C records to the core's own types. Only view_of keeps a pointer into them.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "platforms/ffi/prelude.h"
#include "qmt-lib/client.h"
#include "qmt-lib/net.h"
#include "qmt-lib/sign_hashing.h"

namespace qmt::ffi {

inline constexpr std::string_view kInvalidBuffer =
    "Invalid buffer: null pointer with non-zero length";

// Fails with `complaint` if a buffer has a length but no data.
Fallible<> check_buffers(std::initializer_list<GenBuffer> buffers,
                         std::string_view complaint = kInvalidBuffer);

// Empty for a buffer without data, whatever length it claims.
inline ByteView view_of(GenBuffer buffer) {
  return buffer.data ? ByteView(buffer.data, buffer.len) : ByteView();
}

// A C string that must be there and be UTF-8; `name` is what the error calls it.
Fallible<std::string> required_text(const char* text, std::string_view name);

// Keys and values alike, in order and not checked for UTF-8.
Fallible<std::vector<std::string>> convert_dictionary_elements(const GenDictionaryElements& given);

// In both, an id that is no UUID becomes a random one. Headers and metadata are checked and then
// left out.
Fallible<HostArgs> to_host_args(const GenHostArgs& given);
Fallible<Credentials> to_credentials(const GenCredentialsInfo& given);

Fallible<SignType> to_sign_type(const GenSignType& given);

}  // namespace qmt::ffi
