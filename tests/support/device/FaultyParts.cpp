/*
 * Puts a layer over seven parts of a platform so that a test can make single calls fail. Each
 * wrapper asks the shared Faults about a call, naming the kind of call and a subject such as an
 * account, key tag or URL. A fault that comes back becomes the answer and the real part is not
 * called; otherwise the arguments go through unchanged. Objects that a part hands out, such as
 * keys and presence contexts, are wrapped in turn with the same Faults, so one script governs them
 * all. addFaults puts the layer in place.
 */
#include "tests/support/device/Faults.h"
#include "tests/support/device/ForwardingContext.h"

namespace qmt::test {
namespace {

using namespace platform;

template <class Part>
class Faulty : public Part {
 public:
  // Only the key wrappers are given a tag; for the parts themselves it stays empty and is not
  // consulted.
  Faulty(std::shared_ptr<Part> real, std::shared_ptr<Faults> faults, std::string tag = {})
      : real_(std::move(real)), faults_(std::move(faults)), tag_(std::move(tag)) {}

 protected:
  // For the operations of a key, which are told apart by its tag.
  std::optional<Error> keyFault(Call call) const {
    // Key operations report an Error where the parts report a Status, so an injected status is
    // converted here before it is returned.
    const auto status = faults_->intercept(call, tag_);
    return status ? std::optional(Error::fromStatus(*status)) : std::nullopt;
  }

  std::shared_ptr<Part> real_;
  std::shared_ptr<Faults> faults_;
  std::string tag_;
};

// For the calls that answer through a Reply. The numeric value of the status becomes the error's
// code, within the domain that the real part's callers look at.
Error injectedError(std::string_view domain, Status status) {
  return {std::string(domain), static_cast<int>(status), "An injected failure."};
}

struct FaultyKeychain final : Faulty<Keychain> {
  using Faulty::Faulty;

  Status add(const ItemName& name, ByteView data, Protection protection) override {
    // Only the account is the subject, so a fault set for it applies whatever the rest of the
    // item's name says. The same holds for update, read and remove.
    if (auto fault = faults_->intercept(Call::kKeychainAdd, name.account)) return *fault;
    return real_->add(name, data, protection);
  }
  Status update(const ItemName& name, ByteView data, Protection protection) override {
    if (auto fault = faults_->intercept(Call::kKeychainUpdate, name.account)) return *fault;
    return real_->update(name, data, protection);
  }
  Result<SecretBytes, Status> read(const ItemName& name, const PresenceContext* context) override {
    if (auto fault = faults_->intercept(Call::kKeychainRead, name.account)) return *fault;
    return real_->read(name, context);
  }
  Status remove(const ItemName& name) override {
    if (auto fault = faults_->intercept(Call::kKeychainRemove, name.account)) return *fault;
    return real_->remove(name);
  }
  Result<std::vector<std::string>, Status> accounts(const std::string& group) override {
    if (auto fault = faults_->intercept(Call::kKeychainAccounts, group)) return *fault;
    return real_->accounts(group);
  }
  Result<std::uint64_t, Status> changeStamp() override {
    // The call has no name to go by, so the subject is empty.
    if (auto fault = faults_->intercept(Call::kKeychainChangeStamp, {})) return *fault;
    return real_->changeStamp();
  }
  // A kill inside leaves the transaction out whole, as the port does when its body ends early.
  Status together(const std::function<void()>& writes) override {
    struct Killed {};
    try {
      return real_->together([&] {
        writes();
        // Checked after all the writes have run, still inside the real transaction: the exception
        // has to pass through the port's own together to make it roll back. Returning normally
        // here would commit the writes that came before the kill.
        if (faults_->killed()) throw Killed();
      });
    } catch (const Killed&) {
      // The caller sees an ordinary failed status; Killed is local to this method and does not get
      // out.
      return Status::kStorageFailure;
    }
  }
  // Has no fault of its own. Reads made through this wrapper inside the function are still
  // intercepted one at a time.
  void reading(const std::function<void()>& reads) override { real_->reading(reads); }
};

struct FaultyDefaults final : Faulty<DefaultsStore> {
  using Faulty::Faulty;

  Result<DefaultsValue, Status> read(std::string_view suite, std::string_view key) override {
    if (auto fault = faults_->intercept(Call::kDefaultsRead, key)) return *fault;
    return real_->read(suite, key);
  }
  Status write(std::string_view suite, std::string_view key, const DefaultsValue& value) override {
    if (auto fault = faults_->intercept(Call::kDefaultsWrite, key)) return *fault;
    return real_->write(suite, key, value);
  }
  Status remove(std::string_view suite, std::string_view key) override {
    if (auto fault = faults_->intercept(Call::kDefaultsRemove, key)) return *fault;
    return real_->remove(suite, key);
  }
  Result<DefaultsEntries, Status> list(std::string_view suite, std::string_view prefix) override {
    if (auto fault = faults_->intercept(Call::kDefaultsList, prefix)) return *fault;
    return real_->list(suite, prefix);
  }
};

struct FaultyPublicKey final : Faulty<PublicKey> {
  using Faulty::Faulty;

  Result<Bytes> x963() const override {
    if (auto fault = keyFault(Call::kExportPublicKey)) return *fault;
    return real_->x963();
  }
  Result<Bytes> encrypt(ByteView plaintext) const override {
    if (auto fault = keyFault(Call::kEncrypt)) return *fault;
    return real_->encrypt(plaintext);
  }
};

struct FaultyPrivateKey final : Faulty<PrivateKey> {
  using Faulty::Faulty;

  std::shared_ptr<PublicKey> publicKey() const override {
    // Makes a new wrapper on each call and hands on the private key's tag, so a fault set for one
    // tag reaches both halves of the pair.
    return std::make_shared<FaultyPublicKey>(real_->publicKey(), faults_, tag_);
  }
  Result<SecretBytes> decrypt(ByteView ciphertext) const override {
    if (auto fault = keyFault(Call::kDecrypt)) return *fault;
    return real_->decrypt(ciphertext);
  }
  Result<Bytes> signDigest(ByteView digest) const override {
    if (auto fault = keyFault(Call::kSign)) return *fault;
    return real_->signDigest(digest);
  }
};

struct FaultyEnclave final : Faulty<Enclave> {
  using Faulty::Faulty;
  using KeyResult = Result<std::shared_ptr<PrivateKey>, Status>;

  KeyResult createKey(const std::string& tag, AccessControl access,
                      std::shared_ptr<PresenceContext> context) override {
    // Asked before the real enclave is, so an injected failure leaves no new key behind.
    if (auto fault = faults_->intercept(Call::kCreateKey, tag)) return *fault;
    return wrap(real_->createKey(tag, access, std::move(context)), tag);
  }
  KeyResult findKey(const std::string& tag, std::shared_ptr<PresenceContext> context) override {
    if (auto fault = faults_->intercept(Call::kFindKey, tag)) return *fault;
    return wrap(real_->findKey(tag, std::move(context)), tag);
  }
  Status removeKey(const std::string& tag) override {
    if (auto fault = faults_->intercept(Call::kRemoveKey, tag)) return *fault;
    return real_->removeKey(tag);
  }
  Result<std::vector<std::string>, Status> tags() override {
    if (auto fault = faults_->intercept(Call::kKeyTags, {})) return *fault;
    return real_->tags();
  }

  // Swaps a key that was found or made for a wrapper that remembers its tag. A failed result has
  // no key to wrap and is returned as it came.
  KeyResult wrap(KeyResult key, const std::string& tag) const {
    if (key) *key = std::make_shared<FaultyPrivateKey>(*key, faults_, tag);
    return key;
  }
};

// Only evaluateAccessControl can be made to fail; policies, holds and authorize go straight
// through the base class. It does not build on Faulty because the base already keeps the real
// context.
struct FaultyContext final : ForwardingContext {
  FaultyContext(std::shared_ptr<PresenceContext> real, std::shared_ptr<Faults> faults)
      : ForwardingContext(std::move(real)), faults_(std::move(faults)) {}

  void evaluateAccessControl(AccessControl access, std::string reason, Reply reply) override {
    if (auto fault = faults_->intercept(Call::kEvaluateAccessControl, reason)) {
      // The reply is queued and not called from within this method. The lambda copies the reply
      // and the fault, so it needs neither this context nor the caller's frame when it runs.
      return globalQueue()->async([=] { reply(injectedError(kPresenceErrorDomain, *fault)); });
    }
    ForwardingContext::evaluateAccessControl(access, std::move(reason), std::move(reply));
  }

  std::shared_ptr<Faults> faults_;
};

struct FaultyPresence final : Faulty<Presence> {
  using Faulty::Faulty;

  std::shared_ptr<PresenceContext> makeContext(std::chrono::seconds reuseDuration) override {
    return std::make_shared<FaultyContext>(real_->makeContext(reuseDuration), faults_);
  }
};

struct FaultyPasskeys final : Faulty<PasskeyAuthenticator> {
  using Faulty::Faulty;

  void perform(PasskeyRequest request, Window anchor, Reply reply) override {
    // The request is a variant whose alternatives each carry an rpId. It is copied out here,
    // before the request is moved on.
    const auto rpId = std::visit([](const auto& kind) { return kind.rpId; }, request);
    if (auto fault = faults_->intercept(Call::kPasskey, rpId)) {
      return mainQueue()->async([=] { reply(injectedError(kPasskeyErrorDomain, *fault)); });
    }
    real_->perform(std::move(request), anchor, std::move(reply));
  }
};

struct FaultyHttp final : Faulty<HttpClient> {
  using Faulty::Faulty;

  void send(HttpRequest request, Reply reply) override {
    if (auto fault = faults_->intercept(Call::kHttpSend, request.url)) {
      return globalQueue()->async([=] { reply(injectedError(kHttpErrorDomain, *fault)); });
    }
    // A second point of failure, after the real client has finished: the server may have acted on
    // the request although the caller is told that it failed. The lambda holds its own copies of
    // the faults and the URL, since the request is moved away below and the reply may come after
    // this wrapper is gone.
    Reply mayLose = [faults = faults_, url = request.url, reply](Result<HttpResponse> outcome) {
      const auto fault = faults->intercept(Call::kHttpReply, url);
      reply(fault ? injectedError(kHttpErrorDomain, *fault) : std::move(outcome));
    };
    real_->send(std::move(request), std::move(mayLose));
  }
};

struct FaultyLocks final : Faulty<Locks> {
  using Faulty::Faulty;

  void lock(std::string name, std::chrono::nanoseconds patience, Taken taken) override {
    // Unlike the replies above, this answer is given at once, on the calling thread, before lock
    // returns.
    if (auto fault = faults_->intercept(Call::kLock, name)) return taken(*fault);
    real_->lock(std::move(name), patience, std::move(taken));
  }
};

}  // namespace

// Each wrapper takes the part now in place as its real one, so replacements must be made before
// this call to be covered. A second call would add another layer, and each operation would then be
// intercepted twice.
void addFaults(Platform& platform, const std::shared_ptr<Faults>& faults) {
  platform.keychain = std::make_shared<FaultyKeychain>(platform.keychain, faults);
  platform.defaults = std::make_shared<FaultyDefaults>(platform.defaults, faults);
  platform.enclave = std::make_shared<FaultyEnclave>(platform.enclave, faults);
  platform.presence = std::make_shared<FaultyPresence>(platform.presence, faults);
  platform.passkeys = std::make_shared<FaultyPasskeys>(platform.passkeys, faults);
  platform.http = std::make_shared<FaultyHttp>(platform.http, faults);
  platform.locks = std::make_shared<FaultyLocks>(platform.locks, faults);
}

}  // namespace qmt::test
