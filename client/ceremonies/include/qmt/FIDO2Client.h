#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <qmt/MPCNetworkClient.h>
#include <qmt/MPCRoundResponse.h>
#include <qmt/NetworkClient.h>
#include <qmt/QMTClient.h>
#include <qmt/RelyingParty.h>

namespace qmt {

// Either a start result or an error.
using CreateStartCompletion = std::function<void(std::shared_ptr<WebAuthnCreateStartResult> result,
                                                 std::optional<QMTError> error)>;
using GetStartCompletion = std::function<void(std::shared_ptr<WebAuthnGetStartResult> result,
                                              std::optional<QMTError> error)>;

// The host's answer: the two-party service's reply as it came, or an error.
using NetworkingReply =
    std::function<void(std::optional<Bytes> response, std::optional<QMTError> error)>;
// Called on the main queue with the body to post to the two-party service's "api/mpc_round".
// `reply` may be called on any thread. Only its first call counts, and dropping it uncalled is
// an answer without a response.
using NetworkingBlock = std::function<void(Bytes request, NetworkingReply reply)>;

// The two WebAuthn ceremonies of the two-party credential. A create makes the split key and gives
// the new credential; a get gives an assertion and replaces the stored share with a refreshed one.
// A ceremony that fails leaves the store as it was.
//
// Options are WebAuthn's JSON objects; their "userVerification" is replaced by "discouraged".
//
// A call works on the store of the consumer id that is configured when it is made. A call with a
// `userId` first makes that the consumer id; for a text that is no UUID it fails at once and
// changes nothing. A trace id is a UUID text, and without one the call gets a new one.
//
// Any thread may call. Completions run as <qmt/completions.h> says, and never carry metadata. An
// operation keeps its client alive.
class QMT_API FIDO2Client : public QMTClient {
 public:
  using TraceId = std::optional<std::string>;
  using StartResult = std::shared_ptr<const MPCRoundResponse>;

  // Without a transport, the client makes one from the configuration.
  static std::shared_ptr<FIDO2Client> create(
      std::shared_ptr<QMTConfig> config, std::shared_ptr<MPCNetworkClient> mpcNetworkClient = {});

  // Carries the rounds of the one-shot ceremonies. Setting null makes a new one.
  std::shared_ptr<MPCNetworkClient> mpcNetworkClient() const;
  void setMpcNetworkClient(std::shared_ptr<MPCNetworkClient> mpcNetworkClient);

  // A ceremony in one call. Within a process, these and the host-carried ceremonies of one store
  // run one after the other, in the order of their calls.

  void webauthnCreate(Json options, ResultCompletion completion);
  void webauthnCreate(std::string userId, Json options, ResultCompletion completion);
  void webauthnGet(Json options, ResultCompletion completion);
  void webauthnGet(std::string userId, Json options, ResultCompletion completion);

  // A ceremony whose round the host carries, through a callback that sees the sealed request alone.
  // A failure that the callback reports completes on the thread that reports it. Until it answers,
  // the store's next ceremony waits.

  void webauthnCreateWithCustomNetworking(Json options, NetworkingBlock networkingBlock,
                                          ResultCompletion completion);
  void webauthnGetWithCustomNetworking(Json options, NetworkingBlock networkingBlock,
                                       ResultCompletion completion);

  // A ceremony whose round goes to "api/mpc_round" of the host's backend, which answers with the
  // service's reply in Base64 under "round_response".
  //
  // These six post the whole start result. Its "client_state" and "double_encryption_key" give the
  // backend the device's key share, and in a create the service's share too, that is, the whole
  // key. Unless the backend is trusted that far, use the networking callback above.

  void webauthnCreateWithNetworkSeparation(Json options, std::shared_ptr<RelyingParty> relyingParty,
                                           ResultCompletion completion);
  void webauthnCreateWithNetworkSeparation(std::string userId, Json options,
                                           std::shared_ptr<RelyingParty> relyingParty,
                                           ResultCompletion completion);
  void webauthnGetWithNetworkSeparation(Json options, std::shared_ptr<RelyingParty> relyingParty,
                                        ResultCompletion completion);
  void webauthnGetWithNetworkSeparation(std::string userId, Json options,
                                        std::shared_ptr<RelyingParty> relyingParty,
                                        ResultCompletion completion);
  void webauthnCreateWithNetworkClient(Json options, std::shared_ptr<NetworkClient> networkClient,
                                       ResultCompletion completion);
  void webauthnGetWithNetworkClient(Json options, std::shared_ptr<NetworkClient> networkClient,
                                    ResultCompletion completion);

  // A ceremony step by step: start, post the result's `mpcRequest` to the two-party service, and
  // end with its reply.
  //
  // Ordering is the host's duty here: end or give up one ceremony of a user before starting that
  // user's next. Two gets that overlap start from the same share, and can leave the device with a
  // share that the service has dropped.

  void webauthnCreateStart(Json options, CreateStartCompletion completion);
  void webauthnCreateStart(Json options, TraceId traceId, CreateStartCompletion completion);
  void webauthnCreateStart(std::string userId, Json options, CreateStartCompletion completion);
  void webauthnCreateStart(std::string userId, Json options, TraceId traceId,
                           CreateStartCompletion completion);

  // Fails with 1051 when the store holds no WebAuthn state.
  void webauthnGetStart(Json options, GetStartCompletion completion);
  void webauthnGetStart(Json options, TraceId traceId, GetStartCompletion completion);
  void webauthnGetStart(std::string userId, Json options, GetStartCompletion completion);
  void webauthnGetStart(std::string userId, Json options, TraceId traceId,
                        GetStartCompletion completion);

  // The end steps fail with 1031 for a start result without its two secrets, and with 1051 for one
  // that lacks another field or comes from the other ceremony.
  void webauthnCreateEnd(const StartResult& startResult, Bytes serverResponse,
                         ResultCompletion completion);
  void webauthnCreateEnd(const StartResult& startResult, Bytes serverResponse, TraceId traceId,
                         ResultCompletion completion);
  void webauthnGetEnd(const StartResult& startResult, Bytes serverResponse,
                      ResultCompletion completion);
  void webauthnGetEnd(const StartResult& startResult, Bytes serverResponse, TraceId traceId,
                      ResultCompletion completion);
  // As webauthnGetEnd, but it leaves all fields except the request options to the core to check.
  void webauthnGetFinish(const StartResult& startResult, Bytes serverResponse,
                         ResultCompletion completion);

  // What the user's last ceremony gave: the credential after a create, the assertion after a get.
  // When nothing is stored, there is neither a result nor an error; but where the device's records
  // hold a share under the consumer id, a credential that is not there fails with 104, naming
  // un-enrolment and a new enrolment as the way out.
  void webauthnRetrieve(ResultCompletion completion);
  void webauthnRetrieveWithTraceId(TraceId traceId, ResultCompletion completion);
  void webauthnRetrieveForUser(std::string userId, ResultCompletion completion);

  // The consumer ids that have a key share on this device. Never prompts; empty while the keychain
  // fails.
  std::vector<std::string> listRegisteredUsers() const;

  // Both fail at once with 7 for a consumer who is not in that list.
  void unbindWithCompletion(StatusCompletion completion) override;
  void unbindForUser(std::string userId, StatusCompletion completion) override;

 private:
  explicit FIDO2Client(std::shared_ptr<QMTConfig> config) : QMTClient(std::move(config)) {}

  std::shared_ptr<FIDO2Client> self();

  mutable std::mutex transportMutex_;
  std::shared_ptr<MPCNetworkClient> mpcNetworkClient_;
};

}  // namespace qmt
