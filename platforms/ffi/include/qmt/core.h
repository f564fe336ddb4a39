/* The C interface of the QMT core: WebAuthn ceremonies over an RSA key that is split between this
 * device and the two-party service. The header is C99 and needs no other header of the library.
 *
 * Ceremonies
 *   A ceremony is a start call, one round with the service, and an end call. The core does no
 *   input or output and remembers nothing between calls: post `mpc_request` to the service, then
 *   hand its reply to the end call together with the other outputs of the start call, unchanged.
 *
 * Encodings
 *   A `const char*` is NUL-terminated UTF-8. Text in a GenBuffer is UTF-8 without a terminator.
 *   UUIDs are accepted in either case as 32 digits, hyphenated, in braces or after "urn:uuid:".
 *
 * Ownership
 *   Arguments stay the caller's and are only read, and only during the call. Every non-empty
 *   buffer of a result, the error message included, is a block from malloc() that the caller
 *   releases with free(). Wipe the buffers marked "secret" first; the core wipes its own copies.
 *
 * Failure
 *   A call failed exactly when `error.message` is not empty. All other buffers are then empty.
 *   Running out of memory may stop the process instead.
 *
 * Threads
 *   Every function runs on the calling thread alone and may be called on many threads at once.
 */
#ifndef QMT_CORE_H
#define QMT_CORE_H

#include <stdbool.h>
#include <stdint.h>

#define QMT_CORE_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Arguments ------------------------------------------------------------------------------ */

/* `len` bytes at `data`. A length of 0 means empty or absent, and `data` is then not read; empty
 * results are (NULL, 0). NULL with another length is refused unless stated otherwise. */
typedef struct GenBuffer {
  uint8_t* data;
  uint64_t len;
} GenBuffer;

/* A dictionary laid out as key, value, key, value... A NULL array is an empty dictionary; a NULL
 * string in the array is refused. */
typedef struct GenDictionaryElements {
  const char* const* elements;
  uint64_t num_elements; /* Keys and values both count. */
} GenDictionaryElements;

/* The settings of one call. */
typedef struct GenHostArgs {
  const char* host_url;            /* Absolute URL of the two-party service. Required. */
  const char* authentication_host; /* Absolute URL of the relying-party service, or NULL. */
  const char* origin;              /* Origin of a new credential; NULL for the built-in one. */
  GenDictionaryElements headers;   /* Checked, otherwise unused. */
  GenDictionaryElements metadata;  /* Checked, otherwise unused. */
  uint64_t request_timeout_ms;     /* 0 for none. */
  uint64_t retry_count;            /* 0 for none; only the low eight bits are kept. */
  const char* trace_id;            /* A UUID. Required. */
  int32_t log_level; /* As for init_logger_with_level(). Above 3, requests carry timed events. */
} GenHostArgs;

/* The identity of the device. An id that is no UUID is silently replaced by a random one. */
typedef struct GenCredentialsInfo {
  const char* installation_id; /* Required. */
  const char* description;     /* The device's name, or NULL. */
  const char* consumer_id;     /* Required. */
  const char* application_id;  /* Required. */
  const char* environment;     /* May be NULL. */
  GenBuffer public_key;        /* P-256 key behind sign_message_enclave(), X9.63; may be empty. */
  const char* reserved;        /* Pass NULL. */
} GenCredentialsInfo;

/* Values of GenSignType.hashing_alg. */
enum { GEN_HASH_SHA2_256 = 0x21, GEN_HASH_SHA2_384 = 0x22, GEN_HASH_SHA2_512 = 0x23 };

/* Values of GenSignType.padding_scheme. Any other value names no scheme. */
enum { GEN_PADDING_PKCS1_V15 = 0x10, GEN_PADDING_PSS = 0x11 };

/* The parameters of an RSA signature. */
typedef struct GenSignType {
  uint8_t hashing_alg;
  uint8_t padding_scheme;
  uint64_t salt_len;    /* Length of the PSS salt; 0 for none. */
  GenBuffer known_salt; /* A fixed PSS salt; NULL or empty for none. */
} GenSignType;

/* ---- Results -------------------------------------------------------------------------------- */

typedef struct GenError {
  GenBuffer message; /* Text; empty on success. */
  int32_t code;      /* Classifies some failures. Most have 0, so 0 does not mean success. */
} GenError;

typedef struct GenWebAuthnCreateStartResult {
  GenBuffer mpc_request;           /* JSON body to post to the service. */
  GenBuffer double_encryption_key; /* Secret: opens the service's reply. */
  GenBuffer client_state;          /* Secret: the only copy of the device's share of the key. */
  GenBuffer creation_options;      /* The options as understood, JSON. */
  GenBuffer metadata;              /* Always empty. */
  GenBuffer trace;                 /* Always empty. */
  GenError error;
} GenWebAuthnCreateStartResult;

typedef struct GenWebAuthnGetStartResult {
  GenBuffer mpc_request;           /* JSON body to post to the service. */
  GenBuffer double_encryption_key; /* Secret: opens the service's reply. */
  GenBuffer session_id;            /* JSON; the reply must continue this session. */
  GenBuffer client_state;          /* Secret: the signature in progress, with the key share. */
  GenBuffer public_key;            /* The credential's key as PEM, "RSA PUBLIC KEY". */
  GenBuffer webauthn_state;        /* The stored state as understood, JSON. */
  GenBuffer request_options;       /* The options as understood, JSON. */
  GenBuffer metadata;              /* Always empty. */
  GenBuffer trace;                 /* Always empty. */
  GenError error;
} GenWebAuthnGetStartResult;

/* Store `client_keys` and `webauthn_state` together, in place of the previous pair. */
typedef struct GenWebAuthnEndResult {
  GenBuffer client_keys;         /* Secret: the device's key share. */
  GenBuffer webauthn_state;      /* JSON: relying party, credential id and signature counter. */
  GenBuffer webauthn_credential; /* PublicKeyCredential JSON for the relying party. */
  GenBuffer metadata;            /* Always empty. */
  GenBuffer trace;               /* Always empty. */
  GenError error;
} GenWebAuthnEndResult;

typedef struct GenBoolResult {
  uint8_t value; /* 1 or 0. */
  GenError error;
} GenBoolResult;

typedef struct GenKeysetResult {
  GenBuffer keyset;
  GenBuffer extra_data;
  GenError error;
  GenBuffer trace;
} GenKeysetResult;

typedef struct GenSignResult {
  GenBuffer signature;
  GenBuffer keyset;
  GenBuffer extra_data;
  GenBuffer metadata;
  GenError error;
  GenBuffer trace;
} GenSignResult;

/* ---- Registration --------------------------------------------------------------------------- */

/* Generates a 2048-bit RSA key, splits it, and seals the service's share into a round request.
 *
 * `options` is PublicKeyCredentialCreationOptions JSON that allows algorithm -257 (RS256) and has
 * a challenge of at least 16 bytes. `pairing_token` is text that reaches the service verbatim;
 * NULL or empty means none. Calls sign_message_enclave(). */
QMT_CORE_API GenWebAuthnCreateStartResult webauthn_create_start(GenHostArgs host_args,
                                                                GenCredentialsInfo credentials,
                                                                GenBuffer options,
                                                                GenBuffer pairing_token);

/* Opens the service's reply, `server_response`, and returns the key share, the first state and
 * the attested credential. `host_args.origin` becomes the origin of all later assertions. */
QMT_CORE_API GenWebAuthnEndResult webauthn_create_end(GenHostArgs host_args, GenBuffer client_state,
                                                      GenBuffer double_encryption_key,
                                                      GenBuffer server_response,
                                                      GenBuffer creation_options);

/* ---- Authentication ------------------------------------------------------------------------- */

/* Starts the joint signature of an assertion.
 *
 * `keyset` and `webauthn_state` are what the last end call returned. `request_options` is
 * PublicKeyCredentialRequestOptions JSON with a challenge of at least 16 bytes; if it has
 * "allowCredentials", the stored credential must be among them. With a `pairing_token` (NULL or
 * empty means none) the assertion claims user verification. Calls sign_message_enclave(). */
QMT_CORE_API GenWebAuthnGetStartResult
webauthn_get_start(GenHostArgs host_args, GenCredentialsInfo credentials, GenBuffer keyset,
                   GenBuffer webauthn_state, GenBuffer request_options, GenBuffer pairing_token);

/* Completes the signature from the service's reply, `server_response`, and returns the assertion,
 * the refreshed key share and the state with its counter advanced. After a failure, keep the
 * stored share and state.
 *
 * Pass a `pairing_token` exactly when the start call had one, or the assertion will not verify.
 * Of `host_args` only the trace id and the log level are read. */
QMT_CORE_API GenWebAuthnEndResult webauthn_get_end(GenHostArgs host_args, GenBuffer client_state,
                                                   GenBuffer double_encryption_key,
                                                   GenBuffer session_id, GenBuffer server_response,
                                                   GenBuffer public_key, GenBuffer webauthn_state,
                                                   GenBuffer request_options,
                                                   GenBuffer pairing_token);

/* ---- Key operations ------------------------------------------------------------------------- */

/* Checks the big-endian RSA `signature` of `message` against `public_key` (PKCS#1 DER) or, when
 * that is empty, against the key of the share `keyset`. A signature that does not verify is an
 * error, so `value` 0 always comes with a message. `algorithm` is not read. */
QMT_CORE_API GenBoolResult verify_message(GenBuffer signature, GenBuffer message, GenBuffer keyset,
                                          GenBuffer public_key, uint8_t algorithm,
                                          GenSignType sign_type);

/* A device makes and uses keys only within the ceremonies. These five read none of their
 * arguments and always fail, each with a fixed message and code 0. */
QMT_CORE_API GenSignResult sign_message(GenHostArgs host_args, GenCredentialsInfo credentials,
                                        GenBuffer message, GenBuffer keyset, bool refresh,
                                        uint8_t algorithm, GenSignType sign_type);
QMT_CORE_API GenKeysetResult generate_keys(GenHostArgs host_args, GenCredentialsInfo credentials,
                                           uint8_t algorithm);
QMT_CORE_API GenKeysetResult import_keys(GenHostArgs host_args, GenCredentialsInfo credentials,
                                         GenBuffer key, uint8_t algorithm);
QMT_CORE_API GenKeysetResult refresh_keys(GenHostArgs host_args, GenCredentialsInfo credentials,
                                          GenBuffer keyset, uint8_t algorithm);
QMT_CORE_API GenBoolResult delete_keys(GenHostArgs host_args, GenCredentialsInfo credentials);

/* ---- Logging -------------------------------------------------------------------------------- */

/* Sets the core's log level: 0 error, 1 warning, 2 info, 3 debug, 4 trace, anything else info.
 * The first call in the process decides, and every ceremony function makes this call with its
 * `log_level`. On this platform the lines go nowhere; diagnostics are in the results. */
QMT_CORE_API void init_logger_with_level(uint32_t level);

/* The same as init_logger_with_level(3). */
QMT_CORE_API void init_logger(void);

/* ---- What the core calls --------------------------------------------------------------------
 *
 * The library's client layer defines the next two functions. A program that uses the core alone
 * defines both itself, with default visibility, and its definitions take the place of those. */

/* The core releases both buffers with buffer_free(). */
typedef struct CBasicDataResult {
  GenBuffer data;  /* The signature; empty on failure. */
  GenBuffer error; /* Text; empty on success. */
} CBasicDataResult;

/* Signs the 32 bytes of `digest`, as a SHA-256 digest, with the P-256 key of the device that
 * `credentials->installation_id` names (in lower case), and returns the DER-encoded ECDSA
 * signature. The arguments are valid until it returns. It runs inside a start function, on the
 * same thread, and must not call one itself. */
QMT_CORE_API CBasicDataResult sign_message_enclave(const GenCredentialsInfo* credentials,
                                                   const GenBuffer* host_url,
                                                   const GenBuffer* digest);

/* Releases a buffer of a CBasicDataResult, which may be empty, and sets it to (NULL, 0). It is
 * not for the results of the core, which take free(). */
QMT_CORE_API void buffer_free(GenBuffer* buffer);

/* ---- Anchors -------------------------------------------------------------------------------- */

/* These do nothing. They keep their records visible to tools that generate bindings. */
QMT_CORE_API void __gen_bool_result(GenBoolResult record);
QMT_CORE_API void __gen_buffer(GenBuffer record);
QMT_CORE_API void __gen_credentials(GenCredentialsInfo record);
QMT_CORE_API void __gen_data_result(CBasicDataResult record);
QMT_CORE_API void __gen_host_args(GenHostArgs record);

#ifdef __cplusplus
}
#endif

#endif /* QMT_CORE_H */
