#include "client/foundation/awaitReply.h"

#include "client/foundation/awaitCompletion.h"

namespace qmt {

Task<Result<Json>> awaitReply(std::function<void(JSONCompletion)> start) {
  const auto noReply = [] {
    return std::unexpected(
        QMTError::errorWithCode(QMTErrorCode::kServerUnreachable, "Empty response"));
  };
  auto outcome = co_await awaitCompletion<Result<Json>>([&](auto resolve) {
    start([resolve, noReply](std::optional<Json> reply, std::optional<QMTError> error) {
      if (error) return void(resolve(std::unexpected(std::move(*error))));
      resolve(reply ? Result<Json>(std::move(*reply)) : noReply());
    });
  });
  if (!outcome) co_return noReply();
  co_return std::move(*outcome);
}

}  // namespace qmt
