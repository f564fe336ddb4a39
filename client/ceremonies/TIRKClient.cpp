#include "base/deployment.h"
#include "base/url.h"
#include "client/ceremonies/TIRKComponents.h"
#include "client/ceremonies/passkeySupport.h"
#include "client/foundation/EnrollmentMapper.h"
#include "client/foundation/transport.h"

namespace qmt {
namespace tirk {
namespace {

// The set-up reports its steps only for a client that makes its own relying party.
struct SetUpLog {
  bool verbose;

  template <class... Args>
  void step(ShownFormat<Args...> format, const Args&... args) const {
    if (verbose) logger.debug(format, args...);
  }
};

std::string hostOr(const std::string& url, std::string_view fallback) {
  const auto parsed = Url::parse(url);
  return parsed && !parsed->host().empty() ? parsed->host() : std::string(fallback);
}

std::string passkeyRpIdFrom(std::string text, const QMTConfig& config) {
  if (text.starts_with("https://") || text.starts_with("http://")) {
    text = hostOr(text, text);
    logger.debug("🟦 TIRKClient extracted host '{}' from passkeyRpId URL", text);
  }
  return text.empty() ? defaultRpId(config) : text;
}

ClientProvider providerFor(std::weak_ptr<IdentitySwitch> identity) {
  return [identity = std::move(identity)](
             const std::string& userId) -> Result<std::shared_ptr<FIDO2Client>> {
    const auto alive = identity.lock();
    if (!alive) return nullptr;
    return alive->clientForUser(userId);
  };
}

Components makeComponents(const std::shared_ptr<QMTConfig>& config,
                          std::shared_ptr<RelyingParty> relyingParty, SetUpLog log) {
  const auto parts = std::make_shared<TIRKComponents>();
  log.step("🟦 TIRKClient initializing FIDO2Client...");
  parts->fido2Client = FIDO2Client::create(config);
  log.step("🟦 TIRKClient initializing RelyingParty...");
  parts->relyingParty = relyingParty ? std::move(relyingParty) : RelyingParty::create(*config);
  parts->identity = std::make_shared<IdentitySwitch>(parts->fido2Client, parts->relyingParty);
  const ClientProvider provider = providerFor(parts->identity);

  if (const Text configured = config->passkeyRpId()) {
    const std::string rpId = passkeyRpIdFrom(*configured, *config);
    log.step("🟦 TIRKClient initializing PasskeyProvider with rpId: {}", rpId);
    parts->passkeyProvider = std::make_shared<PasskeyProvider>(rpId);
    parts->passkeyService =
        std::make_shared<PasskeyService>(parts->passkeyProvider, parts->relyingParty, provider);
  } else {
    log.step("🟦 TIRKClient passkeys disabled (no passkeyRpId)");
  }
  parts->mpcService = std::make_shared<MpcService>(parts->relyingParty, config, provider);
  parts->enrollmentService = std::make_shared<EnrollmentService>(
      parts->relyingParty, parts->mpcService, parts->passkeyService, config);

  EnrollmentMapper::migrateFromLegacyStorage();
  log.step("🟦 TIRKClient initialization completed successfully");
  return parts;
}

}  // namespace

Text passkeyNotSupportedReason(const TIRKComponents& parts) {
  return whyPasskeysUnsupported(
      parts.passkeyService != nullptr,
      "Passkeys are not configured. Set passkeyRpId in the configuration.");
}

std::optional<QMTError> unusableServiceHost(const TIRKComponents& parts, const Trace& trace) {
  auto host = transport::serviceHost(*parts.fido2Client->config()->snapshot(), trace);
  return host ? std::nullopt : std::optional(std::move(host).error());
}

QMTError passkeysUnsupported(const std::string& reason, const Trace& trace) {
  return trace.makeError(QMTErrorCode::kInvalidSetup, "Passkeys not supported on this device. {}",
                         reason);
}

std::string defaultRpId(const QMTConfig& config) {
  return hostOr(config.authenticationHostUrl().value_or(""), deployment::kRpDomain);
}

}  // namespace tirk

TIRKClient::TIRKClient(std::shared_ptr<QMTConfig> config) : QMTClient(std::move(config)) {}

std::shared_ptr<TIRKClient> TIRKClient::create(std::shared_ptr<QMTConfig> config) {
  logger.debug("🟦 TIRKClient initWithConfig starting...");
  std::shared_ptr<TIRKClient> client(new TIRKClient(std::move(config)));
  client->initialize("TIRKClient");
  logger.debug("🟦 TIRKClient super initWithConfig completed");
  client->components_ = tirk::makeComponents(client->config(), nullptr, {.verbose = true});
  return client;
}

std::shared_ptr<TIRKClient> TIRKClient::create(std::shared_ptr<QMTConfig> config,
                                               std::shared_ptr<RelyingParty> relyingParty) {
  std::shared_ptr<TIRKClient> client(new TIRKClient(std::move(config)));
  client->initialize("TIRKClient");
  client->components_ =
      tirk::makeComponents(client->config(), std::move(relyingParty), {.verbose = false});
  return client;
}

TIRKClient::~TIRKClient() {
  logger.debug("[LIFECYCLE] TIRKClient DEALLOCATED — self={}", fmt::ptr(this));
}

void TIRKClient::configure(std::shared_ptr<QMTConfig> config) {
  QMTClient::configure(config);
  if (components_) components_->fido2Client->configure(std::move(config));
}

bool TIRKClient::isPasskeySupported() const { return !passkeyNotSupportedReason(); }

TIRKClient::Text TIRKClient::passkeyNotSupportedReason() const {
  return tirk::passkeyNotSupportedReason(*components_);
}

std::shared_ptr<RelyingParty> TIRKClient::relyingParty() const { return components_->relyingParty; }

std::shared_ptr<FIDO2Client> TIRKClient::fido2Client() const { return components_->fido2Client; }

// The host gets the client in every case; after a failed switch its consumer id is the empty one.
std::shared_ptr<FIDO2Client> TIRKClient::getClientForUser(const std::string& userId) {
  return components_->identity->clientForUser(userId).value_or(fido2Client());
}

bool TIRKClient::isValidUUID(const Text& text) { return !hasText(text) || isUuidText(*text); }

}  // namespace qmt
