#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <qmt/QMTClient.h>

namespace qmt {

// With an error, all the rest is absent.
using SignatureCompletion =
    std::function<void(std::optional<Bytes> signature, std::optional<Bytes> extraData,
                       std::optional<Json> metadata, std::optional<QMTError> error)>;

// Operations on the configured consumer's key share, outside any ceremony.
//
// On a device only `verifySignature` does work: the core answers the other five operations with a
// fixed error of code 0, and the store stays as it is.
//
// `headers` and `metadata` are objects that are laid over the configured ones for one call, or
// null. Any thread may call, and completions arrive on the main queue. Operations are not ordered
// among themselves.
class QMT_API CryptoClient : public QMTClient {
 public:
  static std::shared_ptr<CryptoClient> create(std::shared_ptr<QMTConfig> config);

  void generateKeyWithCompletion(StatusCompletion completion);
  void generateKeyWithHeaders(Json headers, Json metadata, StatusCompletion completion);

  void refreshKeyWithCompletion(StatusCompletion completion);
  void refreshKeyWithHeaders(Json headers, Json metadata, StatusCompletion completion);

  void importKey(ByteView key, StatusCompletion completion);
  void importKey(ByteView key, Json headers, Json metadata, StatusCompletion completion);

  // Fails with 102 when there is no key.
  void deleteKeyWithCompletion(StatusCompletion completion);
  void deleteKeyWithHeaders(Json headers, Json metadata, StatusCompletion completion);

  // The short form refreshes the shares.
  void generateSignatureForMessage(Bytes message, SignatureCompletion completion);
  void generateSignatureForMessage(Bytes message, Json headers, Json metadata, bool refresh,
                                   SignatureCompletion completion);

  // Checks an RSA signature (PKCS#1 v1.5, SHA-256) against `publicKey` (PKCS#1 DER) or, when that
  // is empty, against the stored share's key. A signature that does not verify is an error, and so
  // is an absent message (1051); an empty one is a message.
  void verifySignature(Bytes signature, std::optional<Bytes> message, Bytes publicKey,
                       StatusCompletion completion);

  void logTraceData(const GenBuffer& data) const override;
  void logTraceData(const GenBuffer& data,
                    const std::optional<std::string>& traceId) const override;

 private:
  explicit CryptoClient(std::shared_ptr<QMTConfig> config) : QMTClient(std::move(config)) {}
};

}  // namespace qmt
