/*
 * Plays the service in a two-party RSA protocol. serve hands the body to round, which opens the
 * envelope, lets respond check the signature and the operation, and seals the answer under the
 * request's key. generate creates a key share and a credential that attests its public key, while
 * sign_and_refresh signs with a stored share and adds its successor. The shares are kept by id,
 * and mutex_ is held while a request works on them. Tests plant faults and edits that serve once,
 * except the operation, which stays.
 */
#include "tests/support/services/TwoPartyService.h"

#include <chrono>
#include <utility>

#include "base/base64.h"
#include "base/bytes.h"
#include "base/deployment.h"
#include "base/digest.h"
#include "base/json.h"
#include "base/random.h"
#include "base/utc_time.h"
#include "tarnix-crypto/twopartyrsa/sign_refresh.h"
#include "tests/support/services/RoundEnvelope.h"
#include "tests/support/services/must.h"

namespace qmt::test {
namespace {

using namespace tarnix_crypto;

// The round data of a signing request and the broadcasts of its two halves end in this many bytes
// of key version.
constexpr std::size_t kKeyVersionSize = 4;

void require(bool condition, const char* refusal) {
  if (!condition) throw std::runtime_error(refusal);
}

bool asks_for(const Json& request, std::string_view operation, std::string_view round) {
  // The operation is a MessagePack map of one entry, and this byte is the head of its value, a
  // short string with the length in the low five bits. "KeyGenParty2" has 12 characters and gives
  // 0xAC. A name of 32 or more would need another head.
  const Bytes header{static_cast<std::uint8_t>(0xA0 | round.size())};
  return request.at("operation").get<std::string>() == operation &&
         request.at("message").at("operation").get<Bytes>() ==
             concat("\x81\xA6MpcRsa", header, round);
}

Bytes round_data_of(const Json& request) {
  return request.at("message").at("round_data").get<Bytes>();
}

Bytes enclave_key_of(const Json& request) {
  return request.at("credentials").at("public_key").get<Bytes>();
}

ByteView without_key_version(ByteView blob) { return blob.first(blob.size() - kKeyVersionSize); }

// The head of a CBOR item, for arguments below 2^32.
Bytes cbor_head(std::uint8_t major, std::uint64_t argument) {
  // The major type fills the top three bits, and the argument follows in the shortest big-endian
  // form. For example, cbor_head(2, 300) is 0x59 0x01 0x2C: 0x40 for byte strings, 25 for a
  // two-byte argument, then 300.
  const auto type = static_cast<std::uint8_t>(major << 5);
  const auto byte = [&](int shift) { return static_cast<std::uint8_t>(argument >> shift); };
  if (argument < 24) return {static_cast<std::uint8_t>(type | argument)};
  if (argument <= 0xFF) return {static_cast<std::uint8_t>(type | 24), byte(0)};
  if (argument <= 0xFFFF) return {static_cast<std::uint8_t>(type | 25), byte(8), byte(0)};
  return {static_cast<std::uint8_t>(type | 26), byte(24), byte(16), byte(8), byte(0)};
}

// CBOR stores a negative number n as -1 - n, so -257 becomes 256 and is written 0x39 0x01 0x00.
Bytes cbor_integer(std::int64_t value) {
  return value >= 0 ? cbor_head(0, value) : cbor_head(1, -1 - value);
}

Bytes cbor_bytes(ByteView bytes) { return concat(cbor_head(2, bytes.size()), bytes); }

// Each element must be one key already joined to its value, since the number of elements becomes
// the map's length. The order is kept as given.
Bytes cbor_map(const std::vector<Bytes>& pairs) {
  Bytes map = cbor_head(5, pairs.size());
  for (const Bytes& pair : pairs) append(map, pair);
  return map;
}

// {1: kty, 3: alg, -1: n, -2: e}
Bytes cose_key(const TwoPartyService::Attestation& attestation) {
  std::vector<Bytes> pairs = {
      concat(cbor_integer(1), cbor_integer(attestation.key_type)),
      concat(cbor_integer(3), cbor_integer(attestation.algorithm)),
      concat(cbor_integer(-1), cbor_bytes(attestation.modulus)),
      concat(cbor_integer(-2), cbor_bytes(attestation.exponent)),
  };
  // Added before the map is written, so that its head counts them too.
  pairs.insert(pairs.end(), attestation.more_key_parameters.begin(),
               attestation.more_key_parameters.end());
  return cbor_map(pairs);
}

// What an honest service attests for the request.
TwoPartyService::Attestation attestation_for(const Json& request, const RsaKeyShare& keys) {
  const Json& metadata = request.at("metadata");
  const Json& options = metadata.at("_webauthn");
  // Decoding and encoding again gives the client data the service's own spelling of the challenge,
  // and a challenge that is not base64url fails here.
  const Bytes challenge = must(base64::decode_url(options.at("challenge").get<std::string>()));
  // Only the last three bytes go into the attested key, which is just enough for 65537, or 01 00
  // 01.
  const auto exponent = keys.public_exponent.to_vec();
  return {
      .client_data = {{"type", "webauthn.create"},
                      {"challenge", base64::encode_url(challenge)},
                      {"origin", json::text_member(request, "origin")
                                     .value_or(std::string(deployment::kDefaultOrigin))}},
      .rp_id_hash = to_bytes(sha256(bytes_of(options.at("rp").at("id").get<std::string>()))),
      // Present, with attested data; verified only when a passkey vouched with its pairing token.
      .flags = static_cast<std::uint8_t>(metadata.contains("_wpt") ? 0x45 : 0x41),
      .credential_id = random_bytes(16),
      .key_type = 3,
      .algorithm = -257,
      .modulus = to_bytes(keys.modulus.to_vec()),
      .exponent = to_bytes(ByteView(exponent).last(3)),
      .members_before_auth_data = {concat("\x63"
                                          "fmt\x64none"),
                                   concat("\x67"
                                          "attStmt\xA0")},
  };
}

Json credential_of(const TwoPartyService::Attestation& attestation) {
  const Bytes counter(4);
  const Bytes aaguid(16);
  const ByteView id = attestation.credential_id;
  // The layout is WebAuthn's: 32 bytes of hash, 1 of flags, 4 of counter, 16 of AAGUID, a two-byte
  // big-endian id length, the id and the key. With a 16-byte id the key starts at 32 + 1 + 4 + 16
  // + 2 + 16 = 71. after_key lies outside the key's map, so bytes put there trail it.
  const Bytes authenticator_data =
      concat(attestation.rp_id_hash, Bytes{attestation.flags}, counter, aaguid,
             Bytes{static_cast<std::uint8_t>(id.size() >> 8), static_cast<std::uint8_t>(id.size())},
             id, cose_key(attestation), attestation.after_key);
  std::vector<Bytes> members = attestation.members_before_auth_data;
  // The head stands in a literal of its own because "\x68a" would be read as one longer hex
  // escape. 0x68 announces a text of eight bytes. This longest key goes last, after "fmt" and
  // "attStmt", as canonical CBOR orders them.
  members.push_back(
      concat("\x68"
             "authData",
             cbor_bytes(authenticator_data)));
  const Bytes attestation_object = cbor_map(members);
  return {{"id", base64::encode_url(id)},
          {"rawId", base64::encode_url(id)},
          {"response",
           {{"clientDataJSON", base64::encode_url(bytes_of(attestation.client_data.dump()))},
            {"attestationObject", base64::encode_url(attestation_object)}}},
          {"type", "public-key"}};
}

// The modulus of a key that the service makes for itself, to sign with alone.
Bytes modulus_of_own_key() {
  const auto own =
      must(rsa_receive(RsaRound::KeyGenParty1, msgpack::write(RsaModulusSize::RSA2048), {}, {}));
  return to_bytes(must(read_rsa_key_share(own.state)).modulus.to_vec());
}

// The session keeps its other members, while the message number goes up by one and the expiry
// moves to five minutes from now.
Json continued_session(Json sid) {
  sid["expires"] =
      UtcTime::from(std::chrono::system_clock::now() + std::chrono::minutes(5)).rfc3339();
  sid["message_num"] = sid.at("message_num").get<std::uint32_t>() + 1;
  return sid;
}

}  // namespace

TwoPartyService::Answer TwoPartyService::generate(const Json& request) {
  auto output = must(rsa_receive(RsaRound::KeyGenParty2, round_data_of(request), {}, {}));
  const Bytes id = to_bytes(*output.key_share_id);
  // The share's id is computed here from the round data, so the id that the device claims must
  // agree with it.
  require(request.at("key_share_id").get<Bytes>() == id, "the key share has another id");
  Attestation attestation = attestation_for(request, must(read_rsa_key_share(output.state)));
  // Cleared before it runs, so it serves once even if it throws. Signing rounds do not come this
  // way, so it waits for the next generation.
  if (const auto tamper = std::exchange(tamper_attestation_, nullptr)) tamper(attestation);
  const Json credential = credential_of(attestation);
  // Stored last, so that a failure while attesting leaves no share behind. emplace does not
  // replace an entry, so a repeated id is refused and the earlier share stays.
  require(shares_.emplace(id, Share{std::move(output.state), enclave_key_of(request)}).second,
          "the key share id is taken");
  return {to_bytes(output.broadcast), {{"_webauthn", {{"credential", credential}}}}};
}

TwoPartyService::Answer TwoPartyService::sign_and_refresh(const Json& request) {
  const Bytes id = request.at("key_share_id").get<Bytes>();
  require(shares_.contains(id), "unknown key share id");
  Share& share = shares_.at(id);
  // The signature was checked against a key that the request itself names. This comparison ties
  // that key to the device that generated the share.
  require(share.enclave_key == enclave_key_of(request), "the key share is another device's");

  const Bytes round_data = round_data_of(request);
  const auto halves = must(msgpack::read<TwoPRsaSignRefreshParty1Phase1Broadcast>(round_data));
  // The device sends both halves in one message with a single version at its end, but each
  // protocol step expects its own. Each half is therefore written out again with the version
  // appended.
  const ByteView version = ByteView(round_data).last(kKeyVersionSize);
  const auto run = [&](RsaRound round, const auto& half) {
    return must(rsa_receive(round, concat(msgpack::write(half), version), {}, share.blob));
  };
  // Both steps run before any share is removed or added, so when one fails the stored shares are
  // as they were.
  const auto sign = run(RsaRound::SignParty2Phase1, halves.sign_broadcast);
  auto refresh = run(RsaRound::RefreshParty2Phase1, halves.refresh_broadcast);

  // The device shows this share, so the share before it and that one's other refreshes are
  // gone from the device for good.
  if (const auto parent_id = std::exchange(share.parent_id, std::nullopt)) {
    // Suppose A was refreshed into B and then, after a lost reply, into C. When the device shows
    // C, B goes first and then A, whose child list this loop is reading. C's parent id is already
    // cleared, so its next use does not look for A again.
    for (const Bytes& sibling_id : shares_.at(*parent_id).child_ids) {
      if (sibling_id != id) shares_.erase(sibling_id);
    }
    shares_.erase(*parent_id);
  }
  const Bytes next_id = to_bytes(*refresh.key_share_id);
  // The present share stays usable beside its successor until the device shows the successor, so a
  // lost reply can be followed by another try.
  share.child_ids.push_back(next_id);
  shares_.emplace(next_id, Share{std::move(refresh.state), share.enclave_key, id, {}});

  const Bytes signature =
      must(msgpack::read<TwoPRsaSignParty2Phase1BroadcastOwned>(sign.broadcast)).rsa_signature;
  // 0x93 opens a MessagePack array of three: the signature, the signing broadcast and the refresh
  // broadcast. The signing broadcast loses its version, so that the version stands once, at the
  // end of the whole.
  return {concat("\x93", msgpack::write(signature), without_key_version(sign.broadcast),
                 refresh.broadcast),
          nullptr};
}

Json TwoPartyService::respond(const Json& request) {
  // Comes before anything else, so a request with a wrong signature changes no share.
  require(has_valid_enclave_signature(request), "the enclave signature is wrong");
  const bool generates = asks_for(request, "Generate", "KeyGenParty2");
  require(generates || asks_for(request, "SignAndRefresh", "SignRefreshParty2Phase1"),
          "unknown operation");
  const Answer answer = generates ? generate(request) : sign_and_refresh(request);
  const Json& message = request.at("message");
  return {{"message",
           {{"operation", operation_ ? Json(*operation_) : message.at("operation")},
            {"round_data", answer.round_data},
            {"sid", continued_session(message.at("sid"))}}},
          {"metadata", answer.metadata},
          {"trace_id", request.at("trace_id")},
          {"trace_map", request.at("trace")}};
}

Fallible<std::string> TwoPartyService::round(std::string_view envelope) try {
  // Opened before the lock is taken, so requests are decrypted side by side. An envelope that does
  // not open uses up no fault.
  const OpenedRound opened = open_round_request(envelope);
  std::unique_lock lock(mutex_);
  const auto fault = std::exchange(fault_, std::nullopt);
  // Sends the device its own envelope back, without recording the request or counting a round.
  if (fault == Fault::kReflection) return std::string(envelope);
  // Kept before the checks, so last_request also shows a request that is then refused, while
  // rounds_ counts only those that respond completed.
  last_request_ = must(json::parse(opened.plaintext));
  Json response = respond(last_request_);
  ++rounds_;
  // Taken only after respond succeeds, so a refused request leaves the edit for the next one. It
  // runs without the lock and may call this service.
  const auto tamper = std::exchange(tamper_, nullptr);
  lock.unlock();
  if (tamper) tamper(response);
  return seal_round_response(opened.key, response.dump(),
                             fault == Fault::kRequestNonce ? ByteView(opened.nonce) : ByteView());
} catch (const std::exception& refusal) {
  // The text is passed as an argument, not as the format, because a message may contain braces.
  return fail("{}", refusal.what());
}

ServedReply TwoPartyService::serve(const ServedRequest& request) {
  if (request.method != "POST" || request.path != "/api/mpc_round") return {404, "{}"};
  const auto response = round(request.body);
  if (!response) return {400, json::dump({{"error", response.error()}})};
  return {200, *response};
}

void TwoPartyService::tamper_with_next_response(std::function<void(Json&)> tamper) {
  const std::lock_guard lock(mutex_);
  tamper_ = std::move(tamper);
}

void TwoPartyService::tamper_with_next_attestation(std::function<void(Attestation&)> tamper) {
  const std::lock_guard lock(mutex_);
  tamper_attestation_ = std::move(tamper);
}

// Replaces the operation in every later reply and is not used up like the other changes.
void TwoPartyService::answer_with_operation(Bytes operation) {
  const std::lock_guard lock(mutex_);
  operation_ = std::move(operation);
}

void TwoPartyService::answer_next_with(Fault fault) {
  if (fault == Fault::kOwnKey) {
    // The key is made now, when the fault is planted, and goes into the next attestation in place
    // of any change planted earlier. tamper_with_next_attestation takes mutex_ itself, so this
    // branch has to return before the lock below.
    tamper_with_next_attestation([modulus = modulus_of_own_key()](Attestation& attestation) {
      attestation.modulus = modulus;
    });
    return;
  }
  const std::lock_guard lock(mutex_);
  fault_ = fault;
}

Json TwoPartyService::last_request() const {
  const std::lock_guard lock(mutex_);
  return last_request_;
}

std::size_t TwoPartyService::rounds() const {
  const std::lock_guard lock(mutex_);
  return rounds_;
}

}  // namespace qmt::test
