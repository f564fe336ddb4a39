/* A host written in C99 that knows the library through <qmt/core.h> alone. */
#pragma once

#include <qmt/core.h>

#ifdef __cplusplus
extern "C" {
#endif

/* What the host needs of the world. Each function gets `context` first. */
typedef struct CHostWorld {
  void* context;
  GenBuffer enclave_public_key;
  /* Posts a round request. The reply stays valid until the next one. */
  GenBuffer (*post)(void* context, GenBuffer request);
  /* Hands a PublicKeyCredential to the relying party. */
  void (*deliver)(void* context, GenBuffer credential);
} CHostWorld;

/* Registers with "rp.example" and then authenticates that many times, each time with the share
 * and the state that the ceremony before returned. Stops at the first error and returns it. */
GenError c_host_run(const CHostWorld* world, int authentications);

#ifdef __cplusplus
}
#endif
