/* Uses the core alone, with a signing callback of its own in place of the client layer's. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <qmt/core.h>

/* Rises only for digests of 32 bytes, so a callback reached with any other length leaves it at 0
   and main reports failure. */
static int signatures_asked = 0;
/* Static because the callback returns a pointer to these bytes, which must outlive its return. */
static uint8_t signature[] = {0x30, 0x00};

CBasicDataResult sign_message_enclave(const GenCredentialsInfo* credentials,
                                      const GenBuffer* host_url, const GenBuffer* digest) {
  const CBasicDataResult result = {{signature, sizeof signature}, {NULL, 0}};
  (void)credentials;
  (void)host_url;
  if (digest->len == 32) ++signatures_asked;
  return result;
}

/* Releases no memory: the signature that this host hands out is static, so passing it to free()
   would be undefined behaviour. */
void buffer_free(GenBuffer* buffer) {
  buffer->data = NULL;
  buffer->len = 0;
}

int main(void) {
  char options[] =
      "{\"rp\":{\"id\":\"rp.example\",\"name\":\"RP\"},"
      "\"user\":{\"id\":\"AQ\",\"name\":\"alice\",\"displayName\":\"Alice\"},"
      "\"challenge\":\"AAAAAAAAAAAAAAAAAAAAAA\","
      "\"pubKeyCredParams\":[{\"type\":\"public-key\",\"alg\":-257}]}";
  const char* id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  const GenHostArgs host = {.host_url = "https://mpc.example", .trace_id = id};
  const GenCredentialsInfo device = {
      .installation_id = id, .consumer_id = id, .application_id = id};
  /* strlen leaves out the terminating null, so the length covers the JSON alone. */
  const GenBuffer options_buffer = {(uint8_t*)options, strlen(options)};
  const GenBuffer no_token = {NULL, 0};

  const GenWebAuthnCreateStartResult start =
      webauthn_create_start(host, device, options_buffer, no_token);
  /* Exactly one signature is expected. A second call, or none, fails the run even when a request
     was produced. */
  if (start.mpc_request.len == 0 || signatures_asked != 1) {
    /* The message is a pointer with a length, so the precision bounds the print instead of a
       terminator. */
    fprintf(stderr, "no request: %.*s\n", (int)start.error.message.len,
            (const char*)start.error.message.data);
    return 1;
  }
  free(start.mpc_request.data);
  free(start.double_encryption_key.data);
  free(start.client_state.data);
  free(start.creation_options.data);
  return 0;
}
