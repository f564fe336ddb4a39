// Buffers on their way into and out of the core.
#pragma once

#include <optional>
#include <string>

#include <qmt/bytes.h>
#include <qmt/core.h>

namespace qmt {

// Lends bytes to a call of the core, which only reads them. Empty or absent bytes are (NULL, 0).
GenBuffer bufferOf(ByteView bytes);
template <class Container>
GenBuffer bufferOf(const std::optional<Container>& bytes) {
  return bytes ? bufferOf(*bytes) : GenBuffer{};
}

// The buffer's bytes, for as long as it lives; none if it has no pointer.
ByteView viewOf(const GenBuffer& buffer);

// A copy of the bytes, as `Bytes` or `SecretBytes`; nothing for an empty buffer.
template <class Container = Bytes>
std::optional<Container> digestData(const GenBuffer& buffer) {
  const ByteView bytes = viewOf(buffer);
  if (bytes.empty()) return std::nullopt;
  return Container(bytes.begin(), bytes.end());
}

// A copy of the text; nothing for an empty buffer or one that is not UTF-8.
std::optional<std::string> digestString(const GenBuffer& buffer);

// Wipes and releases every buffer of a result record, and leaves them empty.
void releaseBuffers(GenWebAuthnCreateStartResult& record);
void releaseBuffers(GenWebAuthnGetStartResult& record);
void releaseBuffers(GenWebAuthnEndResult& record);
void releaseBuffers(GenKeysetResult& record);
void releaseBuffers(GenSignResult& record);
void releaseBuffers(GenBoolResult& record);

// Owns a result record of the core, so that its buffers are released once, on every path. The
// digest functions only copy.
//
//   const CoreResult result(webauthn_get_end(...));
//   if (auto error = digestError(result->error, trace.id())) return std::unexpected(*error);
template <class Record>
class CoreResult {
 public:
  explicit CoreResult(Record record) : record_(record) {}
  ~CoreResult() { releaseBuffers(record_); }

  CoreResult(const CoreResult&) = delete;
  CoreResult& operator=(const CoreResult&) = delete;

  const Record& operator*() const { return record_; }
  const Record* operator->() const { return &record_; }

 private:
  Record record_;
};

}  // namespace qmt
