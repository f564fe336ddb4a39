/*
 * Takes the creation ceremony through its start, the service's round and its end, and checks what
 * the service receives, what the host gets back and which replies are refused. Most tests first
 * arm the test service to alter its next attestation or response, then run a complete ceremony and
 * compare the outcome with an exact error text. The arming has to come before the post, because it
 * applies to the next answer that the service makes. Errors prefixed with "Attested credential
 * refused" come from the check of the credential, while those about key generation come from the
 * check of the round itself.
 */
#include "base/base64.h"
#include "base/cbor_reader.h"
#include "base/digest.h"
#include "tests/support/core/TestSigner.h"
#include "tests/support/ffi/core_fixture.h"

namespace qmt::ffi {
namespace {

using testing::StartsWith;

using Create = CoreTest;

TEST_F(Create, TheServiceGetsTheOptionsAndTheTokenAsTheHostGaveThem) {
  Buffers in = options();
  // The quotes and the trailing space would reveal a token that was trimmed or put into the JSON
  // without escaping.
  in["pairing_token"] = "\"quoted\" ";
  // Trace events are kept at level 4, and the request carries them only then, so the checks of
  // request["trace"] rely on this.
  host_args_.log_level = 4;
  const Buffers started = post(must(create_start(in)));

  const Json request = service_.last_request();
  // Compared as text, so that a change in the order or the spelling of the options would show,
  // which a comparison of values could hide.
  EXPECT_EQ(request["metadata"].dump(),
            R"({"_webauthn":)" + in["options"] + R"(,"_wpt":"\"quoted\" "})");
  EXPECT_EQ(request["disposition"], "Save");
  EXPECT_EQ(request["trace_id"], kTraceId);
  ASSERT_EQ(request["trace"].size(), 3u);
  EXPECT_EQ(request["trace"][0][1], "client start");
  EXPECT_EQ(request["trace"][1][1], "client crypto keygen start");

  EXPECT_THAT(started.at("creation_options"), StartsWith(R"({"rp":{"id":"rp.example",)"));
  // These are the four bytes that TheReplyMustContinueTheKeyGenerationRound varies in the reply's
  // round_data, so the two tests have to change together.
  EXPECT_THAT(started.at("client_state"), testing::EndsWith("\x02\x02\x06\x20"));
}

TEST_F(Create, TheEndKeepsTheShareAndReturnsTheCredentialInTheCoresForm) {
  Json attested;
  service_.tamper_with_next_response([&](Json& response) {
    Json& credential = response["metadata"]["_webauthn"]["credential"];
    // Copied before the unknown member is added. The returned credential must equal this copy,
    // which shows that the member is dropped on the way.
    attested = credential;
    credential["unknown"] = 1;
  });
  const Buffers ended = enrolled();

  // The share that the host stores is the state from the start, unchanged by the end.
  EXPECT_EQ(ended.at("client_keys"), ended.at("client_state"));
  EXPECT_EQ(ended.at("webauthn_credential"), attested.dump());
  const Json state = Json::parse(ended.at("webauthn_state"));
  std::string id = state["credential_id"];
  // The state writes the id in groups with hyphens and the credential writes it in base64url, so
  // both are brought to plain hex to be compared.
  std::erase(id, '-');
  EXPECT_EQ(id, to_hex(must(base64::decode_url(attested["rawId"].get<std::string>()))));
  EXPECT_EQ(state["origin"], "https://rp.example");
}

// Each case is the service attesting something other than the key that the device made, for this
// ceremony, so that the relying party would register a credential that someone else controls or
// that no assertion of the device fits.
TEST_F(Create, TheCredentialMustAttestTheDevicesKeyForThisCeremony) {
  using Attestation = TwoPartyService::Attestation;
  // Returns a function instead of arming the service at once. The table is built before any case
  // runs, so arming here would pile up every change before the first ceremony. The change is
  // captured by value because the parameter is gone by the time the case runs.
  const auto attesting = [&](std::function<void(Attestation&)> change) {
    return [this, change] { service_.tamper_with_next_attestation(change); };
  };
  // Alters the JSON around the attestation after the service has made it, for faults that the
  // fields of Attestation cannot express.
  const auto crediting = [&](std::function<void(Json&)> change) {
    return [this, change] {
      service_.tamper_with_next_response(
          [change](Json& response) { change(response["metadata"]["_webauthn"]["credential"]); });
    };
  };
  // Extensions announced by the flags, as the given bytes after the key.
  const auto extending = [&](Bytes after_key) {
    return attesting([after_key](Attestation& a) {
      // Bit 0x80 of the flags in authenticator data announces extensions. Without it the same
      // bytes would be refused as bytes after the public key.
      a.flags |= 0x80;
      a.after_key = after_key;
    });
  };
  // The attestation object's pairs before "authData", and the key's after its own four.
  const auto stating = [&](std::function<void(std::vector<Bytes>&)> change) {
    // The first pair is fmt and the last is attStmt, which is why the cases below use front() and
    // back() to change one or the other.
    return attesting([change](Attestation& a) { change(a.members_before_auth_data); });
  };
  // Each entry is one encoded pair, key first. The bytes 0x0A and 0x18 0x0A both encode the key
  // 10, so a parameter given in both widths is still a duplicate: keys are compared by value, not
  // by their bytes.
  const auto keyed = [&](std::vector<Bytes> parameters) {
    return attesting([parameters](Attestation& a) { a.more_key_parameters = parameters; });
  };
  // Replaces the whole attestation object, for the cases where authData itself is absent or of
  // another type.
  const auto objecting = [&](Bytes object) {
    return crediting([object](Json& credential) {
      credential["response"]["attestationObject"] = base64::encode_url(object);
    });
  };
  // A short text in CBOR.
  const auto text = [](std::string_view value) {
    // Type and length share one byte, so "fmt" begins with 0x63 and "authData" with 0x68. This
    // form holds for texts of up to 23 bytes; longer ones need a separate length.
    return concat(Bytes{static_cast<std::uint8_t>(0x60 | value.size())}, value);
  };
  const Bytes format = concat(text("fmt"), text("none"));
  // The byte 0xA0 is an empty map, the statement that goes with the format "none".
  const Bytes statement = concat(text("attStmt"), "\xA0");
  // A map with one key whose value is 0 inside that many arrays of one item. The map counts as a
  // level too, so kMaxDepth - 1 arrays reach the limit of 128 exactly and kMaxDepth arrays go one
  // beyond it.
  const auto deep = [](std::size_t levels) {
    Bytes map = {0xA1, 0x61, 'x'};
    map.insert(map.end(), levels, 0x81);
    map.push_back(0x00);
    return map;
  };
  const std::string other_key = "a public key other than the device's";
  const std::string bad_extensions = "unreadable extensions: ";
  const std::string bad_object = "an unreadable attestation object: ";
  const std::string bad_key = "an unreadable public key: ";
  const std::string cross_origin = "client data of a cross-origin request";
  // An empty error means that the ceremony must succeed. Next to many of the refusals stands a
  // similar case that has to pass, so that a check made too strict fails here as well.
  const struct {
    const char* name;
    std::function<void()> arrange;
    std::string error;
  } cases[] = {
      {"honest", [] {}, ""},
      {"zeros before the modulus",
       attesting([](Attestation& a) { a.modulus.insert(a.modulus.begin(), 0); }), ""},
      {"the service's own key", [&] { service_.answer_next_with(TwoPartyService::Fault::kOwnKey); },
       other_key},
      {"another exponent", attesting([](Attestation& a) { a.exponent = {3}; }), other_key},
      {"no RSA key", attesting([](Attestation& a) { a.key_type = 2; }),
       "a public key that is not an RSA key"},
      {"ES256", attesting([](Attestation& a) { a.algorithm = -7; }),
       "a public key that is not for RS256"},
      {"another relying party",
       attesting([](Attestation& a) { a.rp_id_hash = to_bytes(sha256(bytes_of("rp.example."))); }),
       "authenticator data for another relying party"},
      {"no attested data", attesting([](Attestation& a) { a.flags = 0x01; }),
       "authenticator data without an attested credential"},
      {"a second key", attesting([](Attestation& a) { a.after_key = {0xA1, 0x01, 0x03}; }),
       "bytes after the public key"},
      {"extensions", attesting([](Attestation& a) {
         a.flags |= 0x80;
         // One pair: a text of 11 bytes and the number 2. The literal is split after \x6B because
         // the c of credProtect is a hex digit and would otherwise be read as part of the escape.
         a.after_key = concat(
             "\xA1\x6B"
             "credProtect\x02");
       }),
       ""},
      {"several extensions, one nested",
       extending(concat("\xA3\x6B"
                        "credProtect\x02\x6B"
                        "hmac-secret\xF5\x63"
                        "uvm\x81\x83\x02\x04\x19\x01\x01")),
       ""},
      {"extensions nested as deep as may be", extending(deep(cbor::Reader::kMaxDepth - 1)), ""},
      {"extensions nested deeper", extending(deep(cbor::Reader::kMaxDepth)),
       bad_extensions + "items nested more than 128 deep"},
      {"an extension given twice",
       extending(concat("\xA2\x6B"
                        "credProtect\x02\x6B"
                        "credProtect\x03")),
       bad_extensions + "a map key given twice"},
      {"a simple value below 32 in two bytes", extending({0xA1, 0x61, 'x', 0xF8, 0x00}),
       bad_extensions + "simple value 0 in two bytes"},
      {"an extension's name that is no UTF-8", extending({0xA1, 0x62, 0xC3, 0x28, 0xF5}),
       bad_extensions + "text that is not UTF-8: invalid utf-8 sequence of 1 bytes from index 0"},
      {"reserved additional information", extending({0xA1, 0x61, 'x', 0x1C}),
       bad_extensions + "reserved additional information 28"},
      {"an indefinite length", extending({0xBF, 0x61, 'x', 0xF5, 0xFF}),
       bad_extensions + "indefinite lengths are not read"},
      {"a break", extending({0xA1, 0x61, 'x', 0xFF}),
       bad_extensions + "a break outside an indefinite length"},
      {"a length beyond the data", extending({0xA1, 0x61, 'x', 0x5A, 0xFF, 0xFF, 0xFF, 0xFF}),
       bad_extensions + "unexpected end of input"},
      {"no extensions where announced", attesting([](Attestation& a) { a.flags |= 0x80; }),
       "unreadable extensions: unexpected end of input"},
      {"extensions that are no map", attesting([](Attestation& a) {
         a.flags |= 0x80;
         // A byte string of one byte. It is well-formed CBOR, so the refusal concerns its type and
         // not its encoding.
         a.after_key = {0x41, 0x00};
       }),
       "extensions that are not a map"},
      {"a key after the extensions", attesting([](Attestation& a) {
         a.flags |= 0x80;
         // The first byte is a complete, empty map of extensions. The three bytes after it are
         // then left over, and the error names the extensions instead of the key.
         a.after_key = {0xA0, 0xA1, 0x01, 0x03};
       }),
       "bytes after the extensions"},
      {"an assertion", attesting([](Attestation& a) { a.client_data["type"] = "webauthn.get"; }),
       "client data of another type"},
      {"another challenge",
       attesting([](Attestation& a) { a.client_data["challenge"] = "AAECAwQFBgcICQoLDA0OEA"; }),
       "client data with another challenge"},
      {"another origin",
       attesting([](Attestation& a) { a.client_data["origin"] = "https://rp.example.evil"; }),
       "client data with another origin"},
      {"a cross-origin request",
       attesting([](Attestation& a) { a.client_data["crossOrigin"] = true; }), cross_origin},
      {"a request framed by another origin",
       attesting([](Attestation& a) { a.client_data["topOrigin"] = "https://rp.example"; }),
       cross_origin},
      {"no cross-origin request",
       attesting([](Attestation& a) { a.client_data["crossOrigin"] = false; }), ""},
      {"no client data",
       attesting([](Attestation& a) { a.client_data = Json{{"type", "webauthn.create"}}; }),
       "unreadable client data: missing field `challenge` at line 1 column 26"},
      {"another id", crediting([](Json& credential) { credential["rawId"] = kChallenge; }),
       "an attested credential id other than its rawId"},
      {"an id of another credential",
       crediting([](Json& credential) { credential["id"] = kChallenge; }),
       "an id other than its rawId"},
      {"a padded id", crediting([](Json& credential) {
         // An id of 16 bytes takes 22 characters in base64url, and "==" is its regular padding. It
         // is refused even so, because the id has to be written without padding.
         credential["id"] = credential["id"].get<std::string>() + "==";
       }),
       "an id other than its rawId"},
      {"no attestation", crediting([](Json& credential) {
         Json& response = credential["response"];
         response.erase("attestationObject");
         // With these two members the response has the shape of an assertion. It can still be read
         // as a credential, so the refusal comes from the check of the attestation and not from
         // the parser.
         response["authenticatorData"] = "AA";
         response["signature"] = "AA";
       }),
       "no attestation object"},
      {"a broken attestation",
       crediting([](Json& credential) { credential["response"]["attestationObject"] = "oQ"; }),
       "an unreadable attestation object: unexpected end of input"},
      {"another member",
       stating([&](auto& pairs) { pairs.push_back(concat(text("other"), "\xF5")); }), ""},
      {"a statement with contents", stating([&](auto& pairs) {
         pairs.front() = concat(text("fmt"), text("packed"));
         // A map of three members. The bytes 0x39 0x01 0x00 encode -1 - 256 = -257, the number of
         // RS256. The signature and the certificate are one zero byte each: the statement has to
         // be readable, but its contents do not decide the outcome.
         pairs.back() =
             concat(text("attStmt"), Bytes{0xA3}, text("alg"), Bytes{0x39, 0x01, 0x00}, text("sig"),
                    Bytes{0x41, 0x00}, text("x5c"), Bytes{0x81, 0x41, 0x00});
       }),
       ""},
      {"fmt twice", stating([&](auto& pairs) { pairs.push_back(format); }),
       bad_object + "a map key given twice"},
      {"authData twice",
       stating([&](auto& pairs) { pairs.push_back(concat(text("authData"), "\x40")); }),
       bad_object + "a map key given twice"},
      {"no fmt", stating([](auto& pairs) { pairs.erase(pairs.begin()); }), bad_object + "no fmt"},
      {"no attStmt", stating([](auto& pairs) { pairs.pop_back(); }), bad_object + "no attStmt"},
      {"no authData", objecting(concat("\xA2", format, statement)), bad_object + "no authData"},
      {"fmt that is no text",
       stating([&](auto& pairs) { pairs.front() = concat(text("fmt"), "\x01"); }),
       bad_object + "fmt that is not a text"},
      {"attStmt that is no map",
       stating([&](auto& pairs) { pairs.back() = concat(text("attStmt"), "\x80"); }),
       bad_object + "attStmt that is not a map"},
      {"authData that is no byte string",
       objecting(concat("\xA3", format, statement, text("authData"), "\x60")),
       bad_object + "authData that is not a byte string"},
      {"a statement that gives a key twice", stating([&](auto& pairs) {
         // A map of two pairs that both have the key "x". Duplicates are looked for inside the
         // statement too, although its values are not used.
         pairs.back() = concat(text("attStmt"), "\xA2\x61x\x01\x61x\x02");
       }),
       bad_object + "a map key given twice"},
      {"another key parameter", keyed({{0x0A, 0x01}}), ""},
      {"a key parameter given twice", keyed({{0x0A, 0x01}, {0x0A, 0x02}}),
       bad_key + "a map key given twice"},
      {"a parameter written twice in two widths", keyed({{0x0A, 0x01}, {0x18, 0x0A, 0x01}}),
       bad_key + "a map key given twice"},
      {"the key type given twice", keyed({{0x01, 0x03}}), bad_key + "a map key given twice"},
      {"a parameter that gives a key twice", keyed({{0x0A, 0xA2, 0x01, 0x01, 0x01, 0x02}}),
       bad_key + "a map key given twice"},
  };
  for (const auto& [name, arrange, error] : cases) {
    SCOPED_TRACE(name);
    // Arms the service for the one ceremony below. The honest case does nothing here and so also
    // shows that no change is left over from the test's set-up.
    arrange();
    const auto ended = create_end(post(must(create_start(options()))));
    EXPECT_EQ(outcome(ended),
              error.empty() ? "ok" : "webauthn_create: Attested credential refused: " + error);
  }
}

// The reader's error quotes the value that it could not take, which the service chose.
TEST_F(Create, TheRefusalQuotesTheServicesClientDataInBrief) {
  service_.tamper_with_next_attestation([](TwoPartyService::Attestation& attestation) {
    // A text where a boolean belongs, so the parser's error quotes it. Of its 1,000,000 characters
    // 178 may appear; at least 999,822 bytes are cut, which is why the count in the pattern has
    // six digits.
    attestation.client_data["crossOrigin"] = std::string(1'000'000, 'x');
  });
  EXPECT_THAT(outcome(create_end(post(must(create_start(options()))))),
              testing::MatchesRegex("webauthn_create: Attested credential refused: unreadable "
                                    "client data: invalid type: string \"x{178}\\.\\.\\. "
                                    "\\([0-9]{6} more bytes\\)"));
}

TEST_F(Create, OptionsWithoutARelyingPartyLeaveItToTheOrigin) {
  // With an empty id the relying party has to come from the host of the origin. The service's
  // usual attestation does not fit that, so the first ceremony is refused.
  Buffers in = {{"options", patched(options()["options"], {{"rp", {{"id", ""}, {"name", "RP"}}}})}};
  const Buffers started = post(must(create_start(in)));
  EXPECT_EQ(outcome(create_end(started)),
            "webauthn_create: Attested credential refused: "
            "authenticator data for another relying party");

  service_.tamper_with_next_attestation([](TwoPartyService::Attestation& attestation) {
    attestation.rp_id_hash = to_bytes(sha256(bytes_of("rp.example")));
  });
  const Buffers ended = must(create_end(post(must(create_start(in)))));
  EXPECT_EQ(Json::parse(ended.at("webauthn_state"))["rp_id_hash"],
            Json(to_bytes(sha256(bytes_of("rp.example")))));

  // Without an origin there is no host to fall back on. The start still succeeds, and the error
  // comes when the end generates the state.
  host_args_.origin = "";
  EXPECT_EQ(outcome(create_end(post(must(create_start(in))))),
            "webauthn_create: Generating WebAuthn State: the options name no relying party and "
            "the origin has no host");
}

// A reply that opens under the round's key but answers another round, or none. An empty error
// is a reply that an honest service may give: no round data.
TEST_F(Create, TheReplyMustContinueTheKeyGenerationRound) {
  const std::string failed = "webauthn_create: key generation failed with error: Received ";
  const std::string sid_invalid = "SID from server is invalid";
  // Each change is merged into the message of an otherwise good reply. Members that it does not
  // name keep their values, a null removes the member, and an array is replaced as a whole. The
  // numbers 0 and 2 are both refused for message_num, so a reply may neither lag behind the
  // expected number nor run ahead of it.
  const std::pair<Json, std::string> changes[] = {
      {{{"sid", {{"sid", kTraceId}}}}, sid_invalid},
      {{{"sid", {{"created", "2020-01-01T00:00:00Z"}}}}, sid_invalid},
      {{{"sid", {{"expires", nullptr}}}}, sid_invalid},
      {{{"sid", {{"message_num", 0}}}}, sid_invalid},
      {{{"sid", {{"message_num", 2}}}}, sid_invalid},
      {{{"sid", {{"round_id", kTraceId}}}}, sid_invalid},
      {{{"round_data", Bytes{2, 2, 6, 0x20, 0}}}, "round data from server is invalid"},
      {{{"round_data", Bytes{2, 2, 6, 0x21}}}, "round data from server is invalid"},
      {{{"round_data", Bytes{2, 2, 6}}}, "round data from server is invalid"},
      {{{"round_data", Bytes{}}}, ""},
  };
  for (const auto& [change, error] : changes) {
    SCOPED_TRACE(change.dump());
    // A reference to the change is enough, because the response is made within this pass of the
    // loop.
    service_.tamper_with_next_response(
        [&](Json& response) { response["message"].merge_patch(change); });
    EXPECT_EQ(outcome(create_end(post(must(create_start(options()))))),
              error.empty() ? "ok" : failed + error);
  }
}

// Both directions of a round share one key, so only the nonce tells the request from a reply.
TEST_F(Create, AReplyUnderTheRequestsNonceIsRefusedUnopened) {
  for (const auto fault :
       {TwoPartyService::Fault::kReflection, TwoPartyService::Fault::kRequestNonce}) {
    service_.answer_next_with(fault);
    EXPECT_EQ(outcome(create_end(post(must(create_start(options()))))),
              "webauthn_create: key generation failed with error: Received reply from server "
              "reuses the request's nonce");
  }
  // An ordinary ceremony goes through afterwards, so the refusals above came from the faults and
  // left nothing behind.
  EXPECT_EQ(outcome(create_end(post(must(create_start(options()))))), "ok");
}

TEST_F(Create, UnsuitableOptionsAreRefused) {
  const std::string no_rs256 =
      "Creation Options did not allow RSA2048 PKCS#1 v1.5 signatures with SHA2-256";
  // A null in the patch removes the member. In the third case the challenge is empty as well, yet
  // the error is about the algorithm, so that is checked first. The last challenge has 20
  // characters, which decode to 15 bytes, one short of the least length.
  const std::pair<std::string_view, std::string> cases[] = {
      {R"({"user":null})", "Parsing Creation options: missing field `user`"},
      {R"({"pubKeyCredParams":[]})", no_rs256},
      {R"({"pubKeyCredParams":[["public-key",-7]],"challenge":""})", no_rs256},
      {R"({"challenge":"AAECAwQFBgcICQoLDA0O"})",
       "Creation Options had a challenge with a length less than 16 bytes"},
  };
  for (const auto& [changes, error] : cases) {
    EXPECT_EQ(
        outcome(create_start({{"options", patched(options()["options"], Json::parse(changes))}})),
        "webauthn_create: " + error);
  }
}

TEST_F(Create, AnEnclaveThatRefusesEndsTheStart) {
  // The device signs during the start, so its refusal shows up there, before there is a request to
  // post.
  const EnclaveRefusal refusal("locked");
  EXPECT_THAT(outcome(create_start(options())),
              StartsWith("webauthn_create: key generation failed with error: "
                         "EnclaveSignatureError { message: \"C result error on enclave signing: "));
}

TEST_F(Create, AReplyWithoutAUsableCredentialIsRefused) {
  const std::string no_attestation = "no '_webauthn' attestation object was returned by server";
  // The cases go one step further each: no metadata, no credential in it, a credential that cannot
  // be read, and one that can. The last is written as an array whose values are taken in order, so
  // "AQID" is its rawId and decodes to the bytes 1, 2 and 3. Its error lacks the prefix of the
  // attestation check, so the id's length is tested before the attestation.
  const std::pair<std::string_view, std::string> cases[] = {
      {"null", "no metadata was returned by server"},
      {R"({"_webauthn":5})", no_attestation},
      {R"({"_webauthn":{}})", no_attestation},
      {R"({"_webauthn":{"credential":{"id":"a"}}})",
       R"(Unable to deserialize PublicKeyCredential: "missing field `rawId`" )"
       R"(with webauthn_metadata: {"id":"a"})"},
      {R"({"_webauthn":{"credential":["","AQID",["",""],"",null]}})",
       "Generating WebAuthn State: Getting Credential ID: "
       "invalid length: expected 16 bytes, found 3 (raw_id: [1, 2, 3])"},
  };
  for (const auto& [metadata, error] : cases) {
    // Replaces the metadata as a whole, while the message of the round stays good, so key
    // generation succeeds and the error is about the credential.
    service_.tamper_with_next_response(
        [&](Json& response) { response["metadata"] = Json::parse(metadata); });
    EXPECT_EQ(outcome(create_end(post(must(create_start(options()))))),
              "webauthn_create: " + error);
  }
  // The credential is the service's text: the refusal shows only the start of it.
  service_.tamper_with_next_response([](Json& response) {
    // The id has 1,048,576 characters and there is no rawId, so the error would quote more than a
    // megabyte if it were not cut. The bound of 600 covers the fixed wording together with the
    // part that is shown.
    response["metadata"] = {{"_webauthn", {{"credential", {{"id", std::string(1 << 20, 'x')}}}}}};
  });
  const auto refusal = outcome(create_end(post(must(create_start(options())))));
  EXPECT_LT(refusal.size(), 600U);
  EXPECT_THAT(refusal, testing::EndsWith("more bytes)"));
}

TEST_F(Create, TheReplyToAnotherRoundDoesNotOpen) {
  Buffers started = must(create_start(options()));
  // Takes the reply of a second, complete ceremony and keeps everything else from the first. That
  // reply is genuine, but it was encrypted for the other round's key, so opening it fails before
  // anything in it can be compared.
  started["server_response"] = enrolled()["server_response"];
  EXPECT_THAT(
      outcome(create_end(started)),
      StartsWith("webauthn_create: key generation failed with error: Failed to double decrypt: "));
}

}  // namespace
}  // namespace qmt::ffi
