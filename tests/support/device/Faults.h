// Counts the calls into a platform and makes chosen ones fail:
//
//   faults.fail(Call::kEncrypt);
//   faults.fail({.call = Call::kKeychainRead, .subject = "installationID", .times = 1});
//   faults.failNth(n);
//   faults.killAtWrite(n);
#pragma once

#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <qmt/platform/Platform.h>

namespace qmt::test {

// A call that fails never reaches the platform, and so changes nothing.
enum class Call {
  kKeychainAdd,
  kKeychainUpdate,
  kKeychainRead,
  kKeychainRemove,
  kKeychainAccounts,
  kKeychainChangeStamp,
  kDefaultsRead,
  kDefaultsWrite,
  kDefaultsRemove,
  kDefaultsList,
  kCreateKey,
  kFindKey,
  kRemoveKey,
  kKeyTags,
  kExportPublicKey,
  kEncrypt,
  kDecrypt,
  kSign,
  kEvaluateAccessControl,
  kPasskey,  // its error has the passkey domain
  kHttpSend,
  kHttpReply,  // the server has done its work, and the reply is lost
  kLock,       // its subject is the lock's name
};

struct Fault {
  std::optional<Call> call;  // any, when absent
  // Only calls whose account, defaults key, key tag, relying-party id or URL holds this text.
  std::string subject;
  int skip = 0;  // so many matching calls succeed first
  int times = std::numeric_limits<int>::max();
  // For a call that fails with an Error, this is its code.
  platform::Status status = platform::Status::kStorageFailure;
};

class Faults {
 public:
  void fail(Fault fault);
  void fail(Call call, platform::Status status = platform::Status::kStorageFailure) {
    fail({.call = call, .status = status});
  }
  // Fails the nth call of any kind from now on, counted from 1, and no other.
  void failNth(int n) { fail({.skip = n - 1, .times = 1}); }
  // Kills the device at the nth write to its storage from now on, counted from 1: an add, update
  // or removal of an item, a write or removal of a default, a key made or removed. That call and
  // every later one of any kind fail with kStorageFailure, and the keychain leaves out whole the
  // transaction that is open then or later begun, as a kill of the process would leave it.
  void killAtWrite(int n);
  bool killed() const;

  // Ends all faults and sets the counts back.
  void clear();

  // The calls that were made, failed ones included, and the calls that were made to fail.
  int count(std::optional<Call> call = {}, std::string_view subject = {}) const;
  // The calls of that kind that were made on the given thread.
  int countOn(std::thread::id thread, Call call) const;
  int injected() const;

  // Counts a call, and gives the status that it is to fail with.
  std::optional<platform::Status> intercept(Call call, std::string_view subject);

 private:
  mutable std::mutex mutex_;
  std::vector<Fault> faults_;
  struct Made {
    Call call;
    std::string subject;
    std::thread::id thread;
  };
  std::vector<Made> calls_;
  int injected_ = 0;
  std::optional<int> writesToKill_;
  bool killed_ = false;
};

// Wraps the platform's parts so that their calls pass through `faults`.
void addFaults(platform::Platform& platform, const std::shared_ptr<Faults>& faults);

}  // namespace qmt::test
