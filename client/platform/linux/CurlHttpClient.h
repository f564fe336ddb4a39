#pragma once

#include <memory>
#include <mutex>
#include <string>

#include <qmt/platform/Http.h>
#include <qmt/platform/Queue.h>

#include "client/platform/linux/Threads.h"

namespace qmt::platform {

// Runs all requests on one thread, over connections that it keeps open. Replies run on the queue.
class CurlHttpClient final : public HttpClient {
 public:
  // `authorities` names a PEM file to trust in place of the system's, or is empty.
  CurlHttpClient(std::shared_ptr<Queue> replies, std::string authorities)
      : replies_(std::move(replies)), authorities_(std::move(authorities)) {}

  void send(HttpRequest request, Reply reply) override;
  void shutDown();

 private:
  class Loop;

  // Started on first use; null after shutDown.
  std::shared_ptr<Loop> runningLoop();

  const std::shared_ptr<Queue> replies_;
  const std::string authorities_;
  std::mutex mutex_;
  std::shared_ptr<Loop> loop_;
  Threads thread_;
};

}  // namespace qmt::platform
