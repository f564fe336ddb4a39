// A whole ceremony: start step, one round, end step.
#pragma once

#include <functional>

#include "client/ceremonies/ceremonies.h"
#include "client/ceremonies/steps.h"
#include "client/foundation/AsyncLock.h"

namespace qmt::ceremonies {

struct Ceremony {
  StartStep* start;
  EndStep* end;
  Json options;
  Text userId;
  Text pairingToken;
  Alongside alongside;
  // May be empty: then no records are known to show the store holding a credential.
  InTurn inTurn;
};

// `carry` takes a start result's request to the two-party service and gives the reply; it is called
// on the main queue. The other two hear how the steps ended, and may be empty.
struct Carrier {
  std::function<Task<Result<Bytes>>(std::shared_ptr<const MPCRoundResponse>)> carry;
  std::function<void(const Started&)> noteStart;
  std::function<void(const Result<Json>&)> noteEnd;
};

// Ceremonies on one store take turns (lockOfStore), whichever clients and processes they come
// from: each get must start from the share that the one before it stored.
Task<Outcome> runCeremony(Client client, Ceremony ceremony, Carrier carrier);

}  // namespace qmt::ceremonies
