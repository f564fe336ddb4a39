// Both parties of one key, with the exchanges between them.
#pragma once

#include <map>

#include "tarnix-crypto/twopartyrsa/sign_refresh.h"
#include "tests/support/results.h"

namespace tarnix_crypto {

using namespace qmt::test;

inline const SignType kPkcsSha256{SignHashingAlgorithm::SHA2_256, RsaEncoding::RsaSsaPkcsV15};
inline const ByteView kMessage = bytes_of("the message to be signed");

inline BigNumber number(const std::string& digits) {
  return must(BigNumber::from_slice(hex(digits)));
}

inline RsaRoundOutput run(RsaRound round, ByteView in1, ByteView in2 = {}, ByteView in3 = {}) {
  return must(rsa_receive(round, in1, in2, in3));
}

// A blob with its record changed.
template <class T>
SecretBytes altered(ByteView blob, const auto& change) {
  T value = must(msgpack::read<T>(blob));
  change(value);
  return to_blob(value, must(KeyVersion::read(blob)));
}

struct TwoParties {
  SecretBytes device;
  SecretBytes service;

  // The one key of that size in this process.
  static TwoParties of(RsaModulusSize size = RsaModulusSize::RSA2048) {
    static std::map<RsaModulusSize, TwoParties> generated;
    if (!generated.contains(size)) {
      const RsaRoundOutput dealt = run(RsaRound::KeyGenParty1, msgpack::write(size));
      generated[size] = {dealt.state, run(RsaRound::KeyGenParty2, dealt.broadcast).state};
    }
    return generated[size];
  }

  RsaKeyShare device_keys() const { return must(read_rsa_key_share(device)); }
  RsaKeyShare service_keys() const { return must(read_rsa_key_share(service)); }

  BigNumber private_exponent() const {
    const RsaKeyShare keys = device_keys();
    return must(keys.private_share.mod_add(service_keys().private_share, keys.refresh_prime));
  }

  // The device's first two rounds, the second being SignParty1Phase1 or SignRefreshParty1Phase1.
  RsaRoundOutput start(RsaRound round, const SignType& sign_type = kPkcsSha256,
                       ByteView message = kMessage) const {
    const Bytes parameters = sign_type_to_msgpack(sign_type);
    return run(round, message, run(RsaRound::SignParty1Phase0, parameters, {}, device).state);
  }

  Bytes sign(const SignType& sign_type = kPkcsSha256, ByteView message = kMessage) const {
    const RsaRoundOutput opened = start(RsaRound::SignParty1Phase1, sign_type, message);
    const RsaRoundOutput reply = run(RsaRound::SignParty2Phase1, opened.broadcast, {}, service);
    return to_bytes(run(RsaRound::SignParty1Phase2, reply.broadcast, opened.state).broadcast);
  }

  // The service's side of a sign-and-refresh, which replaces its share. The reply is put together
  // from bytes, so that it does not depend on the table with which the device reads it.
  SecretBytes answer(ByteView broadcast) {
    const auto request = must(msgpack::read<TwoPRsaSignRefreshParty1Phase1Broadcast>(broadcast));
    const KeyVersion version = must(KeyVersion::read(broadcast));
    const SecretBytes signing =
        run(RsaRound::SignParty2Phase1, to_blob(request.sign_broadcast, version), {}, service)
            .broadcast;
    const RsaRoundOutput refreshing =
        run(RsaRound::RefreshParty2Phase1, msgpack::write(request.refresh_broadcast), {}, service);
    service = refreshing.state;

    const auto signed_part = must(msgpack::read<TwoPRsaSignParty2Phase1BroadcastOwned>(signing));
    return concat<SecretBytes>(hex("93"), msgpack::write(signed_part.rsa_signature),
                               ByteView(signing).first(signing.size() - 4), refreshing.broadcast);
  }

  Bytes sign_and_refresh(const SignType& sign_type = kPkcsSha256) {
    const RsaRoundOutput opened = start(RsaRound::SignRefreshParty1Phase1, sign_type);
    const SignRefreshResult result =
        must(mpc_rsa_sign_refresh_party1_phase2_server(answer(opened.broadcast), opened.state));
    device = result.key_share;
    return result.signature;
  }
};

}  // namespace tarnix_crypto
