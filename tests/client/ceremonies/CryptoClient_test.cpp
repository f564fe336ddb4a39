/*
 * Tests the key operations of CryptoClient against the shares that an enrolment through the FIDO2
 * client leaves on the device. Both clients are created from one config, so the user enrolled last
 * decides whose shares an operation finds. The commit functions are called directly on a CoreStep
 * with made-up buffers, and the stored share is read back through a newly loaded step. The last
 * test follows a block of trace text into the log and checks which id its lines get.
 */
#include <qmt/CryptoClient.h>

#include "base/digest.h"
#include "client/ceremonies/keyResults.h"
#include "client/foundation/coreBuffers.h"
#include "tests/client/ceremonies/CeremonyTest.h"

namespace qmt::test {
namespace {

using testing::ElementsAre;

struct SignatureAnswer {
  std::optional<Bytes> signature;
  std::optional<Bytes> extraData;
  std::optional<Json> metadata;
  std::optional<QMTError> error;
  bool atOnce = false;
};

GenBuffer buffer(std::string_view text) { return bufferOf(bytes_of(text)); }

// The DER between the first and the last line.
Bytes derOf(ByteView pem) {
  // The lines between the markers are joined first and decoded once, so the result does not depend
  // on where the text is wrapped.
  std::string body;
  for (const std::string_view line : splitLines(text_of(pem))) {
    if (!line.starts_with("-----")) body += line;
  }
  return must(base64::decode(body));
}

class KeyOperations : public CeremonyTest {
 protected:
  // An empty key stands for none given and leaves the client to use the stored shares. The message
  // is optional so that a missing one can be told from a wrong one.
  StatusAnswer verify(const Bytes& signature, const std::optional<Bytes>& message,
                      const Bytes& key = {}) {
    return statusOf([&](auto done) { crypto->verifySignature(signature, message, key, done); });
  }

  std::shared_ptr<CryptoClient> crypto = CryptoClient::create(config);
};

TEST_F(KeyOperations, VerificationUsesTheGivenKeyOrElseTheStoredShares) {
  enrol(kAlice);
  // Taken while Alice is still the configured consumer, since a start after Bob's enrolment would
  // be made for him.
  const Bytes alicesKey = derOf(startGet().result->publicKey);
  const Answer got = get(kAlice);
  const Bytes signature = responseField(got, "signature");
  // WebAuthn signs the authenticator data followed by the SHA-256 of the client data. With 37
  // bytes of authenticator data the message has 37 + 32 = 69 bytes.
  const Bytes message =
      concat(responseField(got, "authenticatorData"), sha256(responseField(got, "clientDataJSON")));
  // Asks for both signs of a refusal, so a failure that comes without an error does not pass.
  const auto refused = [](const StatusAnswer& answer) { return !answer.success && answer.error; };

  EXPECT_TRUE(verify(signature, message).success);
  EXPECT_TRUE(refused(verify(signature, concat(message, "!"))));
  EXPECT_TRUE(refused(verify({}, message)));
  EXPECT_THAT(verify(signature, std::nullopt), FailsWith(1051, "messge is required"));

  // Enrolling Bob moves the config to him. Alice's signature then fails under his shares and
  // passes only with her public key.
  enrol(kBob);
  EXPECT_TRUE(refused(verify(signature, message)));
  EXPECT_TRUE(verify(signature, message, alicesKey).success);
}

// Deletion answers in three ways here: 102 while no share is stored, code 0 with a fixed text once
// there is one, and 104 when the keychain cannot be read.
TEST_F(KeyOperations, TheOtherOperationsGiveTheCoresFixedErrorsAndLeaveTheShare) {
  const auto deleteKey = [&](StatusCompletion done) { crypto->deleteKeyWithCompletion(done); };
  EXPECT_THAT(statusOf(deleteKey), FailsWith(102, "No cryptographic key available to deleteKey."));

  enrol();
  // Read before the calls, as the later comparison has to show that none of them altered the
  // stored share.
  const auto share = shareOf();
  const std::pair<std::function<void(StatusCompletion)>, const char*> cases[] = {
      {[&](auto done) { crypto->generateKeyWithCompletion(done); }, "generate_keys not available"},
      {[&](auto done) { crypto->refreshKeyWithCompletion(done); }, "refresh_keys not available"},
      {[&](auto done) { crypto->importKey(Bytes{1}, done); }, "import_keys not available"},
      {deleteKey, "delete_keys not available"},
  };
  for (const auto& [call, text] : cases) {
    const StatusAnswer answer = statusOf(call);
    EXPECT_THAT(answer, FailsWith(0, text));
    EXPECT_FALSE(answer.success || answer.atOnce);
  }
  const auto sign = [&](SignatureCompletion done) {
    crypto->generateSignatureForMessage({1}, done);
  };
  EXPECT_THAT(answerOf<SignatureAnswer>(sign), FailsWith(0, "needs specific implementation"));
  EXPECT_EQ(shareOf(), share);

  // Set without a count, because both calls below have to meet the failing read.
  device.faults().fail({.call = Call::kKeychainRead, .subject = client->storageIdentifier()});
  EXPECT_THAT(statusOf(deleteKey), FailsWith(104, ""));
  EXPECT_THAT(answerOf<SignatureAnswer>(sign), FailsWith(104, ""));
}

TEST_F(KeyOperations, TheResultsOfACoreThatFillsThemAreStored) {
  CoreStep step = stepOf();
  EXPECT_TRUE(commitKeyset(step, {.keyset = buffer("1")}));
  EXPECT_EQ(shareOf(), SecretBytes{'1'});

  // The buffers are, in order, signature, keyset, extra data and metadata. So "2" becomes the
  // stored share, and the other three come back in the result.
  const auto signing = commitSignature(step, {buffer("s"), buffer("2"), buffer("x"), buffer("{}")});
  ASSERT_TRUE(signing);
  EXPECT_EQ(signing->signature, Bytes{'s'});
  EXPECT_EQ(signing->extraData, Bytes{'x'});
  EXPECT_EQ(signing->metadata, Json::object());
  EXPECT_EQ(shareOf(), SecretBytes{'2'});

  // The metadata is no complete JSON and gives 1050, but the keyset beside it is stored all the
  // same: the next read of the share finds "3".
  EXPECT_EQ(commitSignature(step, {.keyset = buffer("3"), .metadata = buffer("{")}).error().code(),
            1050);
  // An update that fails must leave the former share, so "3" stays and "4" is not seen.
  device.faults().fail({.call = Call::kKeychainUpdate, .times = 1});
  EXPECT_EQ(commitKeyset(step, {.keyset = buffer("4")}).error().code(), 104);
  EXPECT_EQ(shareOf(), SecretBytes{'3'});

  EXPECT_TRUE(commitDeletion(step, {.value = 1}));
  EXPECT_FALSE(crypto->hasCryptographicKey());
}

TEST_F(KeyOperations, TraceLinesGoUnderTheIdThatTheTextNames) {
  // The messages are matched as a complete list, so whatever was logged before has to go.
  log.clear();
  // The text splits into "trace_id:abc", an empty line and "second". The empty line is dropped,
  // which leaves two lines after the two notices.
  crypto->logTraceData(buffer("trace_id:abc\n\nsecond"));
  EXPECT_THAT(log.messages(),
              ElementsAre("[CryptoClient] logTraceData called",
                          "[CryptoClient] Extracted trace ID: abc", "trace_id:abc", "second"));
  EXPECT_EQ(log.entries().back().traceId, "abc");

  // An id counts only on the first line. Here it stands on the second, so the last entry does not
  // go under "abc".
  crypto->logTraceData(buffer("first\ntrace_id:abc"));
  EXPECT_NE(log.entries().back().traceId, "abc");
  // An id passed by the caller wins over the one in the text.
  crypto->logTraceData(buffer("trace_id:abc\nsecond"), "given");
  EXPECT_EQ(log.entries().back().traceId, "given");
}

}  // namespace
}  // namespace qmt::test
