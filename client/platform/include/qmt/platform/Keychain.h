// Small secrets that stay on this device.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <qmt/bytes.h>
#include <qmt/platform/Presence.h>
#include <qmt/platform/Result.h>

namespace qmt::platform {

// The three texts together name one item; an empty one stands for "none". An empty group stands
// for any group: the other calls take the oldest item of that service and account in any group,
// and an add finds it a duplicate, or else stores the item without a group.
struct ItemName {
  std::string service;
  std::string account;
  std::string group;  // the access group
};

// When an item can be read, on a device that locks.
enum class Accessibility { kDefault, kWhenUnlocked, kAfterFirstUnlock };

struct Protection {
  Accessibility accessibility = Accessibility::kDefault;
  AccessControl access = AccessControl::kNone;
};

// Every write is atomic, also against other processes, and durable once it returns kSuccess, or
// inside `together` once that does; one that fails changes nothing. No call prompts.
class QMT_API Keychain {
 public:
  virtual ~Keychain() = default;

  // kDuplicateItem when the item exists: of two adds at once, exactly one succeeds.
  [[nodiscard]] virtual Status add(const ItemName& name, ByteView data, Protection protection) = 0;

  // Replaces data and protection in one step; kItemNotFound when there is no such item.
  [[nodiscard]] virtual Status update(const ItemName& name, ByteView data,
                                      Protection protection) = 0;

  // A protected item gives kInteractionNotAllowed unless the context, which may be null, holds
  // the proof that it demands. Only kItemNotFound means that the item is absent.
  virtual Result<SecretBytes, Status> read(const ItemName& name,
                                           const PresenceContext* context) = 0;

  // kItemNotFound when there is no such item.
  [[nodiscard]] virtual Status remove(const ItemName& name) = 0;

  // The accounts of the group's items and of the items without a group, protected ones included,
  // oldest first.
  virtual Result<std::vector<std::string>, Status> accounts(const std::string& group) = 0;

  // Runs `writes` on the calling thread, and may make what it writes through this keychain, and
  // through the platform's other stores where they share its storage, one step that is durable once
  // this returns kSuccess and that a failure leaves out whole. Each write inside still reports its
  // own outcome. Saves the cost of making each write durable alone; a port without that may run
  // `writes` as it is. Where it is one step, other writers, other processes' too, wait for the end,
  // so that what `writes` reads stays current until then: adopting an identity id relies on that.
  // `writes` may throw, which is how a caller undoes the writes before a failure: a port that makes
  // them one step then leaves them all out, and every port lets the exception pass on unchanged.
  virtual Status together(const std::function<void()>& writes) {
    writes();
    return Status::kSuccess;
  }

  // Runs `reads` on the calling thread, and may let what it reads through this keychain, and
  // through the platform's other stores where they share its storage, see one state of it at the
  // cost of one look. Other writers, other processes' too, may wait for the end, so `reads` must
  // not prompt, wait for the network or block. A write inside is still durable once it returns. A
  // port without that may run `reads` as it is.
  virtual void reading(const std::function<void()>& reads) { reads(); }

  // Tells, without reading a secret, whether items may have changed: the number differs from any
  // earlier one once another process, or another object on the same storage, has committed a
  // change. Changes made through this object need not change it.
  virtual Result<std::uint64_t, Status> changeStamp() = 0;
};

}  // namespace qmt::platform
