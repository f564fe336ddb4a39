/*
 * Plays a complete host in plain C: it registers once, then authenticates repeatedly, feeding the
 * stored share and state of each ceremony into the next. Each ceremony is a start call, one post
 * through the world's callback and an end call that takes the outputs of the start. The buffers
 * that start and end calls return are released here with free(), while replies stay the world's
 * property. An error is recognised by a message of non-zero length.
 */
#include "tests/platforms/ffi/c_host.h"

#include <stdlib.h>
#include <string.h>

static char creation_options[] =
    "{\"rp\":{\"id\":\"rp.example\",\"name\":\"RP\"},"
    "\"user\":{\"id\":\"AQ\",\"name\":\"ada\",\"displayName\":\"Ada\"},"
    "\"challenge\":\"AAECAwQFBgcICQoLDA0ODw\","
    "\"pubKeyCredParams\":[{\"type\":\"public-key\",\"alg\":-257}]}";
static char request_options[] = "{\"challenge\":\"EBESExQVFhcYGRobHB0eHw\"}";

static const GenHostArgs host_args = {.host_url = "https://mpc.example",
                                      .origin = "https://rp.example",
                                      .trace_id = "0E2F3F0A-6B1C-4D5E-8F70-123456789ABC"};
static const GenBuffer no_token = {NULL, 0};

/* Lends the characters without copying them, so the result is valid only as long as they are. The
   length excludes the terminating null. */
static GenBuffer text(char* characters) {
  return (GenBuffer){(uint8_t*)characters, strlen(characters)};
}

static GenWebAuthnEndResult create(const CHostWorld* world, GenCredentialsInfo device) {
  const GenWebAuthnCreateStartResult start =
      webauthn_create_start(host_args, device, text(creation_options), no_token);
  /* The initializer zeroes the other members, so a failed start yields null buffers and the caller
     has just the error to look at. */
  if (start.error.message.len > 0) return (GenWebAuthnEndResult){.error = start.error};

  const GenBuffer reply = world->post(world->context, start.mpc_request);
  const GenWebAuthnEndResult end = webauthn_create_end(
      host_args, start.client_state, start.double_encryption_key, reply, start.creation_options);
  /* The end call reads these buffers, so they can go only after it. The reply is not freed,
     because it belongs to the world. */
  free(start.mpc_request.data);
  free(start.double_encryption_key.data);
  free(start.client_state.data);
  free(start.creation_options.data);
  return end;
}

static GenWebAuthnEndResult get(const CHostWorld* world, GenCredentialsInfo device,
                                const GenWebAuthnEndResult* stored) {
  /* Only borrows the stored keys and state; c_host_run frees them after this ceremony. */
  const GenWebAuthnGetStartResult start =
      webauthn_get_start(host_args, device, stored->client_keys, stored->webauthn_state,
                         text(request_options), no_token);
  if (start.error.message.len > 0) return (GenWebAuthnEndResult){.error = start.error};

  const GenBuffer reply = world->post(world->context, start.mpc_request);
  const GenWebAuthnEndResult end = webauthn_get_end(
      host_args, start.client_state, start.double_encryption_key, start.session_id, reply,
      start.public_key, start.webauthn_state, start.request_options, no_token);
  free(start.mpc_request.data);
  free(start.double_encryption_key.data);
  free(start.session_id.data);
  free(start.client_state.data);
  free(start.public_key.data);
  free(start.webauthn_state.data);
  free(start.request_options.data);
  return end;
}

GenError c_host_run(const CHostWorld* world, int authentications) {
  const GenCredentialsInfo device = {.installation_id = "11111111-1111-4111-8111-111111111111",
                                     .consumer_id = "22222222-2222-4222-8222-222222222222",
                                     .application_id = "33333333-3333-4333-8333-333333333333",
                                     .public_key = world->enclave_public_key};
  GenWebAuthnEndResult latest = create(world, device);
  /* Runs once more than there are authentications, since each pass delivers the result of the
     ceremony before it. With 3, the passes 0 to 3 deliver four credentials and the first three of
     them authenticate. */
  for (int done = 0; done <= authentications && latest.error.message.len == 0; ++done) {
    /* Copies the pointers, so the old buffers can still be read and freed after latest is
       overwritten. */
    const GenWebAuthnEndResult stored = latest;
    world->deliver(world->context, stored.webauthn_credential);
    if (done < authentications) latest = get(world, device, &stored);
    free(stored.client_keys.data);
    free(stored.webauthn_state.data);
    free(stored.webauthn_credential.data);
  }
  /* After the last pass the buffers in latest are already freed, so nothing but its error may be
     used here. */
  return latest.error;
}
