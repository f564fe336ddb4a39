/*
 * Runs the C host against the test service on three threads at once and judges what it delivers.
 * Each thread has its own World, which carries the host's posts to the shared service and collects
 * the credentials.
 */
#include "tests/platforms/ffi/c_host.h"

#include <thread>
#include <vector>

#include "platforms/ffi/core/types.h"
#include "tests/support/ffi/core_fixture.h"

namespace qmt::ffi {
namespace {

struct World {
  TwoPartyService& service;
  std::string reply;
  std::vector<std::string> credentials;

  static GenBuffer post(void* context, GenBuffer request) {
    World& world = *static_cast<World*>(context);
    // Stored in the World so that the lent buffer outlives this call. A round that gives no answer
    // becomes an empty reply.
    world.reply = world.service.round(text_of(view_of(request))).value_or("");
    return lend(world.reply);
  }

  static void deliver(void* context, GenBuffer credential) {
    static_cast<World*>(context)->credentials.emplace_back(text_of(view_of(credential)));
  }
};

using CHost = CoreTest;

TEST_F(CHost, RegistersAndAuthenticatesOnSeveralThreadsAtOnce) {
  const auto run_one_device = [&] {
    World world{service_};
    const CHostWorld c_world{&world, device_.public_key, World::post, World::deliver};
    ASSERT_EQ(take(c_host_run(&c_world, 3).message), "");

    ASSERT_EQ(world.credentials.size(), 4u);
    for (const std::uint32_t counter : {0, 1, 2}) {
      // Index 0 is the registration, so the assertion with counter 2 is credentials[3].
      const auto verdict = judge(world.credentials[0], world.credentials[1 + counter]);
      ASSERT_EQ(outcome(verdict), "ok");
      EXPECT_EQ(verdict->counter, counter);
    }
  };
  // The threads join when destroyed, which happens before the lambda they refer to goes away.
  const std::jthread first(run_one_device), second(run_one_device), third(run_one_device);
}

}  // namespace
}  // namespace qmt::ffi
