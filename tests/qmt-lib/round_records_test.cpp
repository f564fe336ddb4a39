#include <gtest/gtest.h>

#include "qmt-lib/mpc.h"

namespace qmt_lib {
namespace {

Uuid uuid_of(char letter) {
  Uuid uuid;
  uuid.bytes.fill(letter);
  return uuid;
}

Metadata metadata_of(std::string_view text) { return {*json::parse(text)}; }

std::string json_of(const MPCRoundRequest& request) {
  const auto text = json::write(request);
  return text ? std::string(text_of(*text)) : text.error();
}

MPCRoundRequest bare_request() {
  return {
      .credentials = {uuid_of('I'), "phone", "consumer", uuid_of('A')},
      .host_url = "https://mpc.example/",
      .message = {concat("op"),
                  concat<SecretBytes>("rd"),
                  {uuid_of('S'), *UtcTime::parse("2024-05-06T07:08:09.25Z")}},
      .disposition = Disposition::Save,
  };
}

MPCRoundRequest full_request() {
  MPCRoundRequest request = bare_request();
  request.credentials.environment = "prod";
  request.credentials.public_key = concat("key");
  request.origin = "https://rp.example";
  request.operation = MPCOperation::SignAndRefresh;
  request.message.sid.expires = *UtcTime::parse("2025-01-01T00:00:00.000000001Z");
  request.message.sid.message_num = 12;
  request.message.sid.round_id = uuid_of('R');
  request.metadata = metadata_of(R"({"z":"é/\n","a":[1.0,1e23]})");
  request.key_share_id.emplace().fill('\t');
  request.enclave_signature = {0x30, 0xFF};
  request.trace_id = uuid_of('T');
  request.trace = {{UtcTime(), "client start"}};
  return request;
}

TEST(RoundRequest, DigestTextHasAStandInForEachAbsentField) {
  EXPECT_EQ(text_of(bare_request().get_bytes_to_digest()),
            "IIIIIIIIIIIIIIIIphoneconsumerAAAAAAAAAAAAAAAANonehttps://mpc.example/Generateoprd"
            "SSSSSSSSSSSSSSSS" +
                std::string(16, '\0') +
                "02024-05-06 07:08:09.250 UTC1970-01-01 00:00:00 UTC{}Save" +
                std::string(48, '\0'));
}

TEST(RoundRequest, DigestTextCoversAllButTheSignatureAndTheTrace) {
  EXPECT_EQ(text_of(full_request().get_bytes_to_digest()),
            "IIIIIIIIIIIIIIIIphoneconsumerAAAAAAAAAAAAAAAAprodkeyhttps://mpc.example/"
            "https://rp.exampleSignAndRefreshoprdSSSSSSSSSSSSSSSSRRRRRRRRRRRRRRRR12"
            "2024-05-06 07:08:09.250 UTC2025-01-01 00:00:00.000000001 UTC"
            R"({"z":"é/\n","a":[1,1e+23]}Save)" +
                std::string(32, '\t') + "TTTTTTTTTTTTTTTT");
}

TEST(RoundRequest, JsonFormWritesNullForAllButThePublicKey) {
  EXPECT_EQ(json_of(bare_request()),
            R"({"credentials":{"installation_id":"49494949-4949-4949-4949-494949494949",)"
            R"("description":"phone","consumer_id":"consumer",)"
            R"("application_id":"41414141-4141-4141-4141-414141414141","environment":null},)"
            R"("host_url":"https://mpc.example/","origin":null,"operation":"Generate",)"
            R"("message":{"operation":[111,112],"round_data":[114,100],)"
            R"("sid":{"sid":"53535353-5353-5353-5353-535353535353",)"
            R"("created":"2024-05-06T07:08:09.250Z","expires":null,"message_num":0,)"
            R"("round_id":null}},"metadata":null,"disposition":"Save","key_share_id":null,)"
            R"("enclave_signature":[],"trace_id":null,"trace":null})");
}

TEST(RoundRequest, JsonFormWithEveryField) {
  EXPECT_EQ(json_of(full_request()),
            R"({"credentials":{"installation_id":"49494949-4949-4949-4949-494949494949",)"
            R"("description":"phone","consumer_id":"consumer",)"
            R"("application_id":"41414141-4141-4141-4141-414141414141","environment":"prod",)"
            R"("public_key":[107,101,121]},"host_url":"https://mpc.example/",)"
            R"("origin":"https://rp.example","operation":"SignAndRefresh",)"
            R"("message":{"operation":[111,112],"round_data":[114,100],)"
            R"("sid":{"sid":"53535353-5353-5353-5353-535353535353",)"
            R"("created":"2024-05-06T07:08:09.250Z","expires":"2025-01-01T00:00:00.000000001Z",)"
            R"("message_num":12,"round_id":"52525252-5252-5252-5252-525252525252"}},)"
            R"("metadata":{"z":"é/\n","a":[1,1e+23]},"disposition":"Save",)"
            R"("key_share_id":[9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9],)"
            R"("enclave_signature":[48,255],"trace_id":"54545454-5454-5454-5454-545454545454",)"
            R"("trace":[["1970-01-01T00:00:00Z","client start"]]})");
}

TEST(RoundRequest, MetadataThatIsNoObjectCannotBeWritten) {
  MPCRoundRequest request = bare_request();
  request.metadata = metadata_of("[1]");
  EXPECT_EQ(json_of(request), "can only flatten structs and maps (got a sequence)");
  request.metadata = metadata_of("null");
  EXPECT_TRUE(json_of(request).contains(R"("metadata":{},)"));
  EXPECT_TRUE(text_of(request.get_bytes_to_digest()).contains("UTCnullSave"));
}

TEST(RoundRequest, OperationNamesTheServicesRound) {
  EXPECT_EQ(text_of(mpc_round_operation_to_msgpack(MpcRoundOperation::KeyGenParty2)),
            "\x81\xA6MpcRsa\xACKeyGenParty2");
  EXPECT_EQ(text_of(mpc_round_operation_to_msgpack(MpcRoundOperation::SignRefreshParty2Phase1)),
            "\x81\xA6MpcRsa\xB7SignRefreshParty2Phase1");
}

TEST(Metadata, SetKeepsPlacesOrStartsAfresh) {
  struct Case {
    std::string_view before;
    std::optional<std::string> name_space;
    std::string_view after;
    std::string_view replaced;
  };
  for (const Case& each : std::initializer_list<Case>{
           {R"("text")", {}, R"({"k":7})", ""},
           {R"({"k":null,"b":2})", {}, R"({"k":7,"b":2})", "null"},
           {R"({"b":2})", {}, R"({"b":2,"k":7})", ""},
           {R"({"n":{"k":1,"x":1},"m":2})", "n", R"({"n":{"k":7,"x":1},"m":2})", "1"},
           {R"({"n":5,"m":2})", "n", R"({"n":{"k":7}})", ""},
       }) {
    Metadata metadata = metadata_of(each.before);
    const auto replaced = metadata.set(each.name_space, "k", 7);
    EXPECT_EQ(metadata.value->dump(), each.after);
    EXPECT_EQ(replaced ? replaced->dump() : "", each.replaced);
  }
}

TEST(Credentials, PrettyShowsTheEnvironmentButNotTheKey) {
  const std::string common =
      "Credentials { installation_id: 49494949-4949-4949-4949-494949494949, description: phone, "
      "consumer_id: consumer, application_id: 41414141-4141-4141-4141-414141414141";
  EXPECT_EQ(bare_request().credentials.pretty(), common + "}");
  EXPECT_EQ(full_request().credentials.pretty(), common + ", environment: prod }");
}

}  // namespace
}  // namespace qmt_lib
