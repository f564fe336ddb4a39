// Every argument of verify_message.
#include <cstring>

#include "fuzz/harness.h"
#include "tests/support/core/two_parties.h"
#include "tests/support/ffi/core_fixture.h"

namespace qmt::fuzz {
namespace {

using namespace qmt::ffi;

// The bytes are the hash, the padding scheme and the salt's length, as far as they reach.
GenSignType read_sign_type(std::string bytes) {
  GenSignType type{};
  bytes.resize(2 + sizeof type.salt_len);
  type.hashing_alg = bytes[0];
  type.padding_scheme = bytes[1];
  std::memcpy(&type.salt_len, &bytes[2], sizeof type.salt_len);
  return type;
}

bool verifies(Parts parts) {
  GenSignType type = read_sign_type(parts["sign_type"]);
  type.known_salt = lend(parts["known_salt"]);
  const GenBoolResult result =
      verify_message(lend(parts["signature"]), lend(parts["message"]), lend(parts["keyset"]),
                     lend(parts["public_key"]), 0, type);
  const std::string error = take(result.error.message);
  EXPECT_EQ(result.value, error.empty() ? 1 : 0) << error;
  return result.value == 1;
}

}  // namespace

std::vector<Input> seeds() {
  const TwoParties parties = TwoParties::of();
  const Bytes der = must(parties.device_keys().get_public_key_object()).to_pkcs1_der();
  const std::pair<SignType, std::string> types[] = {
      {kPkcsSha256, {GEN_HASH_SHA2_256, GEN_PADDING_PKCS1_V15}},
      {{SignHashingAlgorithm::SHA2_512, RsaEncoding::RsaSsaPss, 4, to_bytes(bytes_of("salt"))},
       {GEN_HASH_SHA2_512, GEN_PADDING_PSS, 4}},
  };

  std::vector<Input> inputs;
  for (const auto& [type, type_bytes] : types) {
    for (Parts parts :
         {Parts{{"keyset", part(parties.device)}}, Parts{{"public_key", part(der)}}}) {
      parts.insert({{"signature", part(parties.sign(type))},
                    {"message", part(kMessage)},
                    {"sign_type", type_bytes},
                    {"known_salt", part(type.known_salt.value_or(Bytes()))}});
      inputs.push_back({.varied = std::move(parts), .fixed = {{"signed", part(kMessage)}}});
    }
  }
  return inputs;
}

bool run(Parts parts) {
  if (!verifies(parts)) return false;
  EXPECT_EQ(parts["message"], parts["signed"]) << "a forgery";

  // A share and the public key in it give one verdict.
  if (parts["public_key"].empty()) {
    const RsaKeyShare keys = must(read_rsa_key_share(bytes_of(parts["keyset"])));
    parts["public_key"] = part(must(keys.get_public_key_object()).to_pkcs1_der());
    EXPECT_TRUE(verifies(parts));
  }
  return true;
}

}  // namespace qmt::fuzz
