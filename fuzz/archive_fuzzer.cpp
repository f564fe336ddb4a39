// A user's keychain entry: its bytes as they are stored, and its fields behind their encryption.
#include <qmt/QMTConfig.h>

#include "client/foundation/EncryptedArchive.h"
#include "client/foundation/EncryptedStorage.h"
#include "client/foundation/identifiers.h"
#include "fuzz/EnrolledDevice.h"
#include "fuzz/harness.h"
#include "tests/support/client/resultOf.h"

namespace qmt::fuzz {
namespace {

// The two-party user's store, on a device that has just been reset.
class Store {
 public:
  Store() {
    rig_.reset();
    settings_ = *rig_.client().getClientForUser(kTwoPartyUser)->config()->snapshot();
    settings_.identityId.reset();
    installation_ = installationId(settings_);
    id_ = storageIdentifier(settings_, installation_);
  }

  const Uuid& id() const { return id_; }

  SecretBytes entry() const { return enclave().loadBioProtectedWithKey(id_).value().value(); }
  void setEntry(ByteView bytes) {
    enclave().createBioProtectedEntryWithKey(id_, bytes, false).value();
  }

  void setFields(const Parts& fields) {
    const auto key = enclave().findPrivateKey(scopedName(id_, "privateKey")).value()->publicKey();
    EncryptedArchive archive(id_);
    for (const auto& [name, bytes] : fields)
      archive.encodeData(name, bytes_of(bytes), *key).value();
    setEntry(archive.serialize());
  }

  // Nothing but the content is wrong with the entry, and that never keeps a store from loading.
  EncryptedStorage load() {
    return resultOf(rig_.device(), EncryptedStorage::retrieve(id_, installation_, settings_))
        .value();
  }

 private:
  static SecureEnclave& enclave() { return *SecureEnclave::sharedInstance(); }

  EnrolledDevice& rig_ = EnrolledDevice::shared();
  QMTSettings settings_;
  std::optional<Uuid> installation_;
  Uuid id_;
};

Parts fieldsOf(const EncryptedStorage& storage) {
  Parts fields;
  if (storage.currentKeyset) fields["keyset"] = part(*storage.currentKeyset);
  if (storage.webauthnState) fields["webauthnState"] = part(*storage.webauthnState);
  if (storage.webauthnCredentials)
    fields["webauthnCredentials"] = storage.webauthnCredentials->dump();
  if (storage.identityId) fields["identityId"] = *storage.identityId;
  return fields;
}

// A store is written back as it was read, or is left alone.
void expectRewritable(Store& store, const EncryptedStorage& loaded) {
  const SecretBytes before = store.entry();
  if (loaded.synchronize()) {
    EXPECT_EQ(fieldsOf(store.load()), fieldsOf(loaded));
  } else {
    EXPECT_EQ(store.entry(), before);
  }
}

bool runEntry(ByteView entry) {
  Store store;
  const auto archive = EncryptedArchive::parse(store.id(), entry);
  if (archive) {
    const SecretBytes written = archive->serialize();
    EXPECT_EQ(EncryptedArchive::parse(store.id(), written).value().serialize(), written);
  }
  store.setEntry(entry);
  const EncryptedStorage loaded = store.load();
  expectRewritable(store, loaded);
  return loaded.currentKeyset.has_value();
}

bool runFields(const Parts& fields) {
  Store store;
  store.setFields(fields);
  const EncryptedStorage loaded = store.load();
  EXPECT_EQ(fieldsOf(loaded)["keyset"], fields.at("keyset"));
  expectRewritable(store, loaded);

  EnrolledDevice& rig = EnrolledDevice::shared();
  rig.complete([](auto& client, auto done) { client.checkEnrollment(kTwoPartyUser, done); });
  const test::Answer answer =
      rig.complete([](auto& client, auto done) { client.authenticate(kTwoPartyUser, done); });
  EXPECT_EQ(store.load().currentKeyset != loaded.currentKeyset, !answer.error)
      << "the share changes exactly when a signature is made";
  return !answer.error;
}

}  // namespace

// The device's key and the service's share are in no input. In another process an entry therefore
// replays as far as the decryption, and fields as far as the round.
std::vector<Input> seeds() {
  Store store;
  Parts fields = fieldsOf(store.load());
  fields.emplace("identityId", EnrolledDevice::shared().account(kTwoPartyUser).identity_id);
  return {{.varied = {{"entry", part(store.entry())}}}, {.varied = std::move(fields)}};
}

bool run(Parts parts) {
  return parts.contains("entry") ? runEntry(bytes_of(parts["entry"])) : runFields(parts);
}

}  // namespace qmt::fuzz
