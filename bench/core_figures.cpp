// The core is driven by the tests' C host, whose callbacks stop the clock: what lies between them
// is the core's own time.
#include <stdexcept>

#include <fmt/format.h>
#include <openssl/rsa.h>

#include "base/bytes.h"
#include "base/openssl.h"
#include "bench/figures.h"
#include "tarnix-crypto/verify.h"
#include "tests/platforms/ffi/c_host.h"
#include "tests/support/core/TestSigner.h"
#include "tests/support/core/two_parties.h"
#include "tests/support/services/TwoPartyService.h"
#include "tests/support/services/must.h"

namespace qmt::bench {
namespace {

// Finding a prime takes a random time, so key generation needs many samples too.
constexpr int kKeys = 100;
constexpr int kAuthenticationsPerKey = 3;
constexpr int kAssertionChecks = 300;

// One registration and its authentications.
class TimedHost {
 public:
  TimedHost() {
    Bytes public_key = test::enclave_key().public_key().x963();
    const CHostWorld world{this, {public_key.data(), public_key.size()}, post, deliver};
    resumed_ = cpu_clock();
    const GenBuffer error = c_host_run(&world, kAuthenticationsPerKey).message;
    if (error.len > 0) throw std::runtime_error(std::string(text_of({error.data, error.len})));
  }

  Samples halves;  // start and end of each ceremony, in turn
  Samples arithmetic;

 private:
  static GenBuffer post(void* context, GenBuffer request) {
    auto& self = *static_cast<TimedHost*>(context);
    self.off_the_clock([&] {
      self.reply_ = concat(test::must(self.service_.round(text_of({request.data, request.len}))));
    });
    return {self.reply_.data(), self.reply_.size()};
  }

  static void deliver(void* context, GenBuffer /*credential*/) {
    auto& self = *static_cast<TimedHost*>(context);
    self.off_the_clock([&] { self.arithmetic.push_back(sign_in_arithmetic_time()); });
  }

  void off_the_clock(const auto& work) {
    halves.push_back(cpu_clock() - resumed_);
    work();
    resumed_ = cpu_clock();
  }

  test::TwoPartyService service_;
  Bytes reply_;
  double resumed_ = 0;
};

// What webauthn_get_end does to check its assertion before it returns it: one verification under
// the public key of the refreshed share, of an assertion's message.
Figure assertion_check() {
  using namespace tarnix_crypto;
  const TwoParties parties = TwoParties::of();
  const Bytes message(69, 7);  // authenticator data and the hash of the client data
  const Bytes signature = parties.sign(kPkcsSha256, message);
  const VerificationKey key{VerificationKey::Kind::RsaKeysetBlob, parties.device};
  Samples checks;
  Samples arithmetic;
  for (int i = 0; i < kAssertionChecks; ++i) {
    checks.push_back(cpu_time([&] { test::must(verify(signature, message, key, kPkcsSha256)); }));
    arithmetic.push_back(sign_in_arithmetic_time());
  }
  return {"webauthn_get_end's check of its assertion / a sign-in's arithmetic", median(checks),
          median(arithmetic), "ms", 0.05};
}

}  // namespace

void core_figures(const Report& report) {
  Samples create_start;
  Samples openssl_generation;
  Samples get;
  Samples arithmetic;
  Progress progress(fmt::format("{} enrolments with {} sign-ins each in the core, and as many of "
                                "OpenSSL's key generations",
                                kKeys, kAuthenticationsPerKey),
                    kKeys);
  for (int key = 0; key < kKeys; ++key) {
    const TimedHost host;
    create_start.push_back(host.halves.front());
    for (std::size_t i = 2; i < host.halves.size(); i += 2) {
      get.push_back(host.halves[i] + host.halves[i + 1]);
    }
    arithmetic.insert(arithmetic.end(), host.arithmetic.begin(), host.arithmetic.end());
    openssl_generation.push_back(
        cpu_time([] { openssl::require(openssl::Key(EVP_RSA_gen(2048)) != nullptr); }));
    progress.step();
  }
  report({"webauthn_get_start + webauthn_get_end / a sign-in's arithmetic", median(get),
          median(arithmetic), "ms", 1.15});
  report({"webauthn_create_start / OpenSSL's RSA-2048 generation", median(create_start),
          median(openssl_generation), "ms", 0.5});
  report(assertion_check());
}

}  // namespace qmt::bench
