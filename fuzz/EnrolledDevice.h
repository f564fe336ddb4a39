// A device with users, which every input finds in the same state.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <qmt/TIRKClient.h>

#include "tests/support/device/TestDevice.h"
#include "tests/support/services/AccountDirectory.h"
#include "tests/support/services/TwoPartyService.h"
#include "tests/support/stack/Pending.h"

namespace qmt::fuzz {

inline const std::string kTwoPartyUser = "two-party";
inline const std::string kPasskeyUser = "passkey";
inline const std::string kDualUser = "dual";
// Had both credentials and was un-enrolled, which the relying party does not know.
inline const std::string kFormerUser = "former";
inline const std::string kStranger = "stranger";

// The real platform but for HTTP, which leads to the stand-in services without a socket, and for
// the global queue, whose work runs on the main one so that an input always takes the same path.
class EnrolledDevice {
 public:
  using Reply = platform::Result<platform::HttpResponse>;
  // Answers a request to `path`; `honest` gives the answer of the services.
  using Network =
      std::function<Reply(const std::string& path, const std::function<Reply()>& honest)>;
  using Call = std::function<void(TIRKClient&, ResultCompletion)>;

  static EnrolledDevice& shared();

  // Puts the device and the relying party back to the moment after the enrolments, and makes a new
  // client. Without a network the services answer.
  void reset(Network network = {});

  // Makes the call and lets all work end. Expects exactly one completion, and never a result
  // beside an error.
  test::Answer complete(const Call& call);

  test::TestDevice& device() { return device_; }
  TIRKClient& client() { return *client_; }
  // What the relying party knew after the enrolments; an empty account for a stranger.
  test::Account account(const std::string& user);

 private:
  class Http;

  EnrolledDevice();
  void makeClient();
  void enrollUsers();
  Reply serve(const std::string& path, const std::string& body);

  test::TwoPartyService twoParty_;
  test::AccountDirectory accounts_;
  test::AccountDirectory savedAccounts_;
  test::TemporaryFolder savedFiles_;
  Network network_;
  test::TestDevice device_;
  std::shared_ptr<TIRKClient> client_;
};

}  // namespace qmt::fuzz
