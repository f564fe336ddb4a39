// The form in which records leave the engine: MessagePack, followed by a key version.
// msgpack::read takes such a blob as it is.
#pragma once

#include "base/msgpack_codec.h"
#include "tarnix-crypto/twopartyrsa/key_version.h"

namespace tarnix_crypto {

template <Record T>
SecretBytes to_blob(const T& value, const KeyVersion& version) {
  return concat<SecretBytes>(msgpack::write(value), version.bytes());
}

// A field codec that reads what `Inner` reads, except a binary in place of an array of integers.
template <class Inner>
struct ArrayOnly : Inner {
  static auto read(msgpack::Reader& reader) -> decltype(Inner::read(reader)) {
    const msgpack::Item ahead = QMT_TRY(reader.peek());
    if (ahead.kind == msgpack::Item::Kind::kBinary) return ahead.wrong_type(Inner::expecting());
    return Inner::read(reader);
  }
};

// The codec of the messages and signatures in the rounds' records.
using ByteArray = ArrayOnly<msgpack::Codec<Bytes>>;

}  // namespace tarnix_crypto
