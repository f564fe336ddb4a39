#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <qmt/RelyingParty.h>
#include <qmt/export.h>

namespace qmt {

using ConsumerIdProvider = std::function<std::vector<std::string>()>;

// Turns the consumer ids of a device into the host's user ids. Any thread may use it.
class QMT_API TIRKUserRegistry {
 public:
  TIRKUserRegistry(ConsumerIdProvider consumerIdProvider,
                   std::shared_ptr<RelyingParty> relyingParty);

  // One user id for each consumer id that has one, in the provider's order. Never fails: what
  // cannot be looked up is logged and left out.
  std::vector<std::string> listRegisteredUsers() const;

  ConsumerIdProvider consumerIdProvider() const;
  void setConsumerIdProvider(ConsumerIdProvider consumerIdProvider);
  std::shared_ptr<RelyingParty> relyingParty() const;
  void setRelyingParty(std::shared_ptr<RelyingParty> relyingParty);

 private:
  mutable std::mutex mutex_;
  ConsumerIdProvider consumerIdProvider_;
  std::shared_ptr<RelyingParty> relyingParty_;
};

}  // namespace qmt
