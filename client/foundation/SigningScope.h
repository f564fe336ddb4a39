#pragma once

#include "client/foundation/ClientIdentity.h"

namespace qmt {

// Stands around a start call of the core, and makes `signer` sign that call's request when the
// request names the installation id that `signer` read. Without it the client that was registered
// last would, whose key may be another user's, and only while a client is registered under that
// id. Belongs to its thread: never hold one across a co_await.
//
//   const SigningScope scope(identity);
//   const CoreResult result(webauthn_get_start(...));
class SigningScope {
 public:
  explicit SigningScope(const ClientIdentity& signer);
  explicit SigningScope(ClientIdentity&&) = delete;
  ~SigningScope();

  SigningScope(const SigningScope&) = delete;
  SigningScope& operator=(const SigningScope&) = delete;

 private:
  const ClientIdentity* outer_;
};

}  // namespace qmt
