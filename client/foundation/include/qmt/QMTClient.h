#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <qmt/LogLevel.h>
#include <qmt/QMTConfig.h>
#include <qmt/QMTError.h>
#include <qmt/bytes.h>
#include <qmt/completions.h>
#include <qmt/core.h>
#include <qmt/export.h>
#include <qmt/platform/Enclave.h>
#include <qmt/platform/Http.h>
#include <qmt/platform/Queue.h>

namespace qmt {

class ClientIdentity;

// The configuration that any client was last configured with, for as long as someone holds it.
QMT_API std::shared_ptr<QMTConfig> globalConfig();

// The base of the public clients: configuration, identifiers, the device's signing key, unbinding
// and the process-wide log. Any thread may use a client.
class QMT_API QMTClient : public std::enable_shared_from_this<QMTClient> {
 public:
  // Configures the new client and enters it in QMTInstanceRegistry, which keeps it alive until
  // another client takes its place. The entry follows the installation id: a client that cannot
  // read it now enters once it can, and one that finds it changed enters again under the new one.
  // Throws std::invalid_argument for a null configuration.
  static std::shared_ptr<QMTClient> create(std::shared_ptr<QMTConfig> config);

  QMTClient(const QMTClient&) = delete;
  QMTClient& operator=(const QMTClient&) = delete;
  virtual ~QMTClient();

  std::shared_ptr<QMTConfig> config() const;
  // Adopts the configuration, and makes its log level, and its log callback if it has one, those
  // of the whole process. Throws std::invalid_argument for null.
  virtual void configure(std::shared_ptr<QMTConfig> config);

  // The queue on which unbinding runs. Setting null changes nothing.
  std::shared_ptr<platform::Queue> lowerApiQueue() const;
  void setLowerApiQueue(std::shared_ptr<platform::Queue> queue);

  // Identifiers, as upper-case UUID texts. Each call derives them anew from the device and the
  // configuration.

  // Changes with the device's name, and with a reset. Absent while the keychain fails.
  std::optional<std::string> installationId() const;
  // Names the store and the signing key of the configured consumer id.
  std::string storageIdentifier() const;
  // Names the entry that holds that consumer's credential alone.
  std::string webauthnStorageIdentifierForConsumerId(std::string_view consumerId) const;

  // The enclave key that signs round requests. It is made on first use, but not before there is a
  // consumer id: until then the keys are null and the bytes empty.

  std::string privateKeyId() const;
  std::shared_ptr<platform::PrivateKey> privateKey() const;
  std::shared_ptr<platform::PublicKey> publicKey() const;
  // The X9.63 form; absent on failure.
  std::optional<Bytes> publicKeyBytes() const;

  // Signs a SHA-256 digest as sign_message_enclave does, and may prompt and block. Release both
  // buffers of the result with `bufferFree`.
  CBasicDataResult signMessageEnclave(const GenBuffer& digest) const;
  static void bufferFree(GenBuffer& buffer);

  // Whether the configured consumer's store holds a key share. Never prompts.
  bool hasCryptographicKey() const;

  // Deletes the store of the consumer id that is configured at the time of the call. The
  // installation id and the signing key stay. Fails with 104.
  virtual void unbindWithCompletion(StatusCompletion completion);
  // The same, after making `userId`, a UUID text, the consumer id.
  virtual void unbindForUser(std::string userId, StatusCompletion completion);

  // Deletes what the library keeps on the device for every user: stores, keys, credential
  // markers, records and identity mappings, and then the installation id. Every identifier
  // changes with it, and every client of the folder, in this process or another, follows at its
  // next call: users enrol again through the clients there are. A storage file that cannot be
  // opened at all is not deleted but moved aside, under a name that says so, and the reset goes on
  // in new storage. When anything cannot be deleted, the call fails with 104 and keeps the
  // installation id; it may then be tried again.
  std::optional<QMTError> resetEnclave();

  // The process-wide log; <qmt/LogLevel.h> describes the callback.

  static void logWithLevel(LogLevel level, std::string_view message);
  static LogLevel logLevel();
  static void setLogLevel(LogLevel level);
  static LogFunction logFunction();
  static void setLogFunction(LogFunction function);
  // Fixed numbers for hosts. The first is not that of LogLevel::kError.
  static constexpr int errorLogLevel() { return 0; }
  static constexpr int traceLogLevel() { return -1; }

  // A new random UUID in upper case.
  static std::string generateTraceId();
  // "[TID:<id>] <message>", unless there is no id or the message is marked already.
  static std::string formatTraceMessage(const std::optional<std::string>& traceId,
                                        std::string_view message);

  // Logs the core's trace text at Trace. The buffer stays the caller's.
  virtual void logTraceData(const GenBuffer& data) const;
  virtual void logTraceData(const GenBuffer& data, const std::optional<std::string>& traceId) const;

  // Logs and converts the error part of a core result; nothing if it reports success.
  static std::optional<QMTError> handleQMTError(const GenError& error,
                                                const std::optional<std::string>& traceId);

  // "<class name> <the library's build version>"
  static std::string versionString(std::string_view className = "QMTClient");
  // The value of the "X-SDK-Version" header.
  static std::string sdkVersion();
  // The process's HTTP session, which leaves every authentication challenge to the platform.
  static std::shared_ptr<platform::HttpClient> customSession();

 protected:
  // A subclass's `create` constructs the object into a shared_ptr and then calls `initialize`,
  // which reaches its override of `configure`.
  explicit QMTClient(std::shared_ptr<QMTConfig> config);
  void initialize(std::string_view className);

  // For a subclass with something to undo when its transactional registration is rolled back;
  // returns whether it had.
  virtual bool cleanup() { return false; }

 private:
  friend class QMTInstanceRegistry;
  friend class ClientIdentity;

  // Enters the client in the registry under `installationId`, an upper-case UUID text that it has
  // just read, unless it is entered under that already, and undoes the entry under the one before.
  QMT_HIDDEN void followInstallationId(const std::string& installationId) const;
  QMT_HIDDEN bool isRegistered() const;

  mutable std::mutex mutex_;  // guards the next three
  std::shared_ptr<QMTConfig> config_;
  std::shared_ptr<platform::Queue> lowerApiQueue_;
  mutable std::string registeredId_;  // empty while it is entered under none
};

}  // namespace qmt
