#include "tarnix-webauthn/ceremony.h"

namespace tarnix_webauthn {

HostArgs with_request_metadata(HostArgs host_args, const Json& options,
                               const std::optional<Json>& pairing_token) {
  if (!host_args.metadata) host_args.metadata = Metadata{};
  host_args.metadata->set(std::nullopt, "_webauthn", options);
  if (pairing_token) host_args.metadata->set(std::nullopt, "_wpt", *pairing_token);
  return host_args;
}

}  // namespace tarnix_webauthn
