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

  // Nothing but the content is wrong with the entry. A store loads, or says that it is damaged
  // and how to get out, and is left as it was.
  std::optional<EncryptedStorage> load() {
    const SecretBytes before = entry();
    auto loaded =
        resultOf(rig_.device(), EncryptedStorage::retrieve(id_, installation_, settings_));
    if (loaded) return *std::move(loaded);
    EXPECT_EQ(loaded.error().code(), 104);
    EXPECT_NE(loaded.error().message().find("un-enroll the user on this device and enroll again"),
              std::string::npos)
        << loaded.error().message();
    EXPECT_EQ(entry(), before);
    return std::nullopt;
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
    const auto again = store.load();
    ASSERT_TRUE(again) << "a store that was written back loads";
    EXPECT_EQ(fieldsOf(*again), fieldsOf(loaded));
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
  const auto loaded = store.load();
  if (!loaded) return false;
  expectRewritable(store, *loaded);
  return loaded->currentKeyset.has_value();
}

bool runFields(const Parts& fields) {
  Store store;
  store.setFields(fields);
  const auto loaded = store.load();
  EnrolledDevice& rig = EnrolledDevice::shared();
  const auto signIn = [&] {
    rig.complete([](auto& client, auto done) { client.checkEnrollment(kTwoPartyUser, done); });
    return rig.complete([](auto& client, auto done) { client.authenticate(kTwoPartyUser, done); });
  };
  if (!loaded) {
    const test::Answer answer = signIn();
    EXPECT_TRUE(answer.error && answer.error->code() == 104) << "a damaged store signs nobody in";
    return false;
  }
  EXPECT_EQ(fieldsOf(*loaded)["keyset"], fields.at("keyset"));
  expectRewritable(store, *loaded);

  const test::Answer answer = signIn();
  const auto after = store.load();
  EXPECT_EQ(!after || after->currentKeyset != loaded->currentKeyset, !answer.error)
      << "the share changes exactly when a signature is made";
  return !answer.error;
}

}  // namespace

// The device's key and the service's share are in no input. In another process an entry therefore
// replays as far as the decryption, and fields as far as the round.
std::vector<Input> seeds() {
  Store store;
  Parts fields = fieldsOf(store.load().value());
  fields.emplace("identityId", EnrolledDevice::shared().account(kTwoPartyUser).identity_id);
  return {{.varied = {{"entry", part(store.entry())}}}, {.varied = std::move(fields)}};
}

bool run(Parts parts) {
  return parts.contains("entry") ? runEntry(bytes_of(parts["entry"])) : runFields(parts);
}

}  // namespace qmt::fuzz
