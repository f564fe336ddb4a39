#include <qmt/FIDO2Client.h>

namespace qmt {

std::shared_ptr<FIDO2Client> FIDO2Client::create(
    std::shared_ptr<QMTConfig> config, std::shared_ptr<MPCNetworkClient> mpcNetworkClient) {
  std::shared_ptr<FIDO2Client> client(new FIDO2Client(std::move(config)));
  client->setMpcNetworkClient(std::move(mpcNetworkClient));
  client->initialize("FIDO2Client");
  return client;
}

std::shared_ptr<MPCNetworkClient> FIDO2Client::mpcNetworkClient() const {
  const std::lock_guard lock(transportMutex_);
  return mpcNetworkClient_;
}

void FIDO2Client::setMpcNetworkClient(std::shared_ptr<MPCNetworkClient> mpcNetworkClient) {
  if (!mpcNetworkClient) mpcNetworkClient = MPCNetworkClient::create(config());
  const std::lock_guard lock(transportMutex_);
  mpcNetworkClient_.swap(mpcNetworkClient);
}

std::shared_ptr<FIDO2Client> FIDO2Client::self() {
  return std::static_pointer_cast<FIDO2Client>(shared_from_this());
}

}  // namespace qmt
