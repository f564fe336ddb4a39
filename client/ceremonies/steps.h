// The start and end steps of the two ceremonies. Each loads the caller's store, makes one call into
// the core off the main queue, and stores what an end call returns.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "client/ceremonies/Caller.h"
#include "client/ceremonies/ceremonies.h"

namespace qmt::ceremonies {

struct StartArguments {
  Json options;
  std::optional<std::string> pairingToken;
  std::optional<std::string> traceId;
};

struct EndArguments {
  std::shared_ptr<const MPCRoundResponse> startResult;  // may be null
  Bytes serverResponse;
  std::optional<std::string> pairingToken;  // that the start step had
  std::optional<std::string> traceId;
  Alongside alongside;  // a create end's; may be empty
};

// Never null; of the subclass that belongs to the ceremony.
using Started = Result<std::shared_ptr<MPCRoundResponse>>;

using StartStep = Task<Started>(Caller, StartArguments);
using EndStep = Task<Result<Json>>(Caller, EndArguments);

Task<Started> createStart(Caller caller, StartArguments arguments);
Task<Result<Json>> createEnd(Caller caller, EndArguments arguments);

Task<Started> getStart(Caller caller, StartArguments arguments);
Task<Result<Json>> getEnd(Caller caller, EndArguments arguments);
// Never passes a pairing token.
Task<Result<Json>> getFinish(Caller caller, EndArguments arguments);

// getStart and getEnd as the get with a pairing token logs them.
Task<Started> pairedGetStart(Caller caller, StartArguments arguments);
Task<Result<Json>> pairedGetEnd(Caller caller, EndArguments arguments);

}  // namespace qmt::ceremonies
