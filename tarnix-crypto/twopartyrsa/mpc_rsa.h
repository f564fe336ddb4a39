// The rounds of two-party RSA. Party 1 is the device and party 2 the service. Nothing is kept
// between calls: what a party needs later travels in its state, and any thread may run any round.
#pragma once

#include <cstdint>
#include <optional>

#include "qmt-lib/crypto_types.h"
#include "qmt-lib/sign_hashing.h"
#include "tarnix-crypto/prelude.h"

namespace tarnix_crypto {

// clang-format off
enum class RsaRound : std::uint8_t {
  //                           in1             in2       in3        the state it returns
  KeyGenParty1,             // modulus size    -         -          key share
  KeyGenParty2,             // broadcast       -         -          key share
  RefreshParty1Phase1,      // -               -         key share  for RefreshParty1Phase2
  RefreshParty2Phase1,      // broadcast       -         key share  new key share
  RefreshParty1Phase2,      // broadcast       state     -          new key share
  SignParty1Phase0,         // sign type       -         key share  for either round with a message
  SignParty1Phase1,         // message         state     -          for SignParty1Phase2
  SignParty2Phase1,         // broadcast       -         key share  key share
  SignParty1Phase2,         // broadcast       state     -          key share
  SignRefreshParty1Phase1,  // message         state     -          for the finish in sign_refresh.h
};
// clang-format on

struct RsaRoundOutput {
  // For the other party, and empty when there is nothing to send. After SignParty1Phase2 it is the
  // bare signature.
  SecretBytes broadcast;
  // Holds this party's private share.
  SecretBytes state;
  // Of the share that the round used or made; absent after SignParty1Phase0 alone.
  std::optional<KeyShareUuid> key_share_id;
};

// Runs one round. The modulus size and the sign type are plain MessagePack; key shares, states and
// broadcasts end in a key version. An input that the round does not take is ignored.
Result<RsaRoundOutput> rsa_receive(RsaRound round, ByteView in1, ByteView in2, ByteView in3);

// Checks a signature against the public key within a key share's blob.
Result<> rsa_verify_sig_key_share(ByteView key_share, ByteView message, const SignType& sign_type,
                                  ByteView signature);

}  // namespace tarnix_crypto
