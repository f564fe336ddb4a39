/*
 * Tests what the platform keeps in its folder: secrets, defaults, and the database file with its
 * journal. Data goes in through the keychain or the defaults and is then looked at from another
 * side: after a restart, through a second platform on the same folder, or as raw bytes and file
 * modes. The Storage tests share the fixture's device, whose folder outlasts a restart. The
 * DeviceFolder tests make folders of their own, because they prepare or loosen them by hand.
 */
#include <atomic>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <sys/stat.h>

#include "tests/client/platform/support.h"

namespace qmt::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using enum Status;
using testing::ElementsAre;
using testing::IsEmpty;

// Gives an empty string for a missing file as well as for an empty one, so a comparison with ""
// does not tell them apart.
std::string contentsOf(const fs::path& file) {
  return (std::ostringstream() << std::ifstream(file, std::ios::binary).rdbuf()).str();
}

class Storage : public testing::Test {
 protected:
  test::TestDevice device_;
  // No group is given, which is not the same as an empty group: such a name matches items of any
  // group.
  const ItemName item_{.account = "account"};
};

TEST_F(Storage, AnItemIsAddedOnceReplacedAndRemoved) {
  EXPECT_EQ(statusOf(keychain()->read(item_, nullptr)), kItemNotFound);
  EXPECT_EQ(keychain()->update(item_, bytes_of("early"), {}), kItemNotFound);

  EXPECT_EQ(keychain()->add(item_, bytes_of("first"), {}), kSuccess);
  EXPECT_EQ(keychain()->add(item_, bytes_of("second"), {}), kDuplicateItem);
  device_.restart();
  EXPECT_EQ(readText(*keychain(), item_), "first");

  EXPECT_EQ(keychain()->update(item_, {}, {}), kSuccess);
  EXPECT_EQ(readText(*keychain(), item_), "");

  EXPECT_EQ(keychain()->remove(item_), kSuccess);
  EXPECT_EQ(keychain()->remove(item_), kItemNotFound);
}

TEST_F(Storage, EveryByteOfANameCounts) {
  // Several of these would fall together under some shortcut: fields run together, letter case
  // ignored, text cut at a zero byte, or % read as a pattern. The quote would break a statement
  // built by pasting, and \xff is not valid UTF-8.
  const std::vector<ItemName> names{{"", "a", ""},     {"a", "", ""}, {"a", "a", ""},
                                    {"", "a", "a"},    {"", "A", ""}, {"", "a\0b"s, ""},
                                    {"", "a\0c"s, ""}, {"", "%", ""}, {"", "' OR 1 --", ""},
                                    {"", "\xff", ""}};
  for (std::size_t i = 0; i < names.size(); ++i) {
    // All are stored before the first is read, so two names taken for one show up as a duplicate
    // here or as a wrong number below.
    ASSERT_EQ(keychain()->add(names[i], bytes_of(std::to_string(i)), {}), kSuccess) << i;
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(readText(*keychain(), names[i]), std::to_string(i));
  }
}

TEST_F(Storage, ANameWithoutAGroupMeansTheOldestItemOfAnyGroup) {
  ASSERT_EQ(keychain()->add({"", "a", "first"}, bytes_of("first"), {}), kSuccess);
  ASSERT_EQ(keychain()->add({"", "a", "second"}, bytes_of("second"), {}), kSuccess);
  const ItemName anyGroup{.account = "a"};
  EXPECT_EQ(readText(*keychain(), anyGroup), "first");
  EXPECT_EQ(statusOf(keychain()->read({"", "a", "third"}, nullptr)), kItemNotFound);

  // Changes and removals without a group touch one item, the oldest: here "first" and, once that
  // is removed, "second".
  ASSERT_EQ(keychain()->update(anyGroup, bytes_of("changed"), {}), kSuccess);
  EXPECT_EQ(readText(*keychain(), {"", "a", "first"}), "changed");
  EXPECT_EQ(readText(*keychain(), {"", "a", "second"}), "second");

  ASSERT_EQ(keychain()->remove(anyGroup), kSuccess);
  EXPECT_EQ(readText(*keychain(), anyGroup), "second");

  // An add without a group would store what a read without one never finds.
  EXPECT_EQ(keychain()->add(anyGroup, bytes_of("hidden"), {}), kDuplicateItem);
  EXPECT_EQ(readText(*keychain(), anyGroup), "second");
  ASSERT_EQ(keychain()->remove(anyGroup), kSuccess);
  EXPECT_EQ(keychain()->add(anyGroup, bytes_of("third"), {}), kSuccess);
  EXPECT_EQ(readText(*keychain(), {"", "a", ""}), "third");
}

TEST_F(Storage, ListsTheAccountsOfAGroupAndOfNoGroupOldestFirst) {
  ASSERT_EQ(keychain()->add({"", "z", ""}, {}, {.access = AccessControl::kBiometry}), kSuccess);
  ASSERT_EQ(keychain()->add({"", "ours", "group"}, {}, {}), kSuccess);
  ASSERT_EQ(keychain()->add({"", "theirs", "other"}, {}, {}), kSuccess);
  ASSERT_EQ(keychain()->add({"service", "a", ""}, {}, {}), kSuccess);
  // Updating z must not move it behind the younger items, nor may adding, updating or listing this
  // guarded item prompt the owner.
  ASSERT_EQ(keychain()->update({"", "z", ""}, {}, {.access = AccessControl::kPasscode}), kSuccess);

  // A group's list takes in the items without a group, whatever their service; "theirs" belongs to
  // another group and is left out.
  EXPECT_THAT(*keychain()->accounts("group"), ElementsAre("z", "ours", "a"));
  EXPECT_THAT(*keychain()->accounts(""), ElementsAre("z", "a"));
  EXPECT_EQ(device_.owner().promptCount(), 0);
}

TEST_F(Storage, DefaultsKeepTheirKindAndTheirSuite) {
  const UserDefaults standard;
  const UserDefaults suite("suite");
  // Each value takes the place of one that SQLite might think equal.
  for (const DefaultsValue& value : std::vector<DefaultsValue>{true, "1", true, false, "0", ""}) {
    ASSERT_EQ(standard.write("key", value), kSuccess);
    EXPECT_EQ(*standard.read("key"), value);
  }
  ASSERT_EQ(suite.write("key", true), kSuccess);
  device_.restart();
  // The last value written was an empty text, so it is there as text but is no flag. The suite's
  // value under the same key is a flag and so gives no text.
  EXPECT_EQ(standard.text("key"), "");
  EXPECT_FALSE(standard.flag("key"));
  EXPECT_EQ(suite.text("key"), std::nullopt);

  EXPECT_EQ(standard.remove("key"), kSuccess);
  EXPECT_EQ(standard.remove("key"), kSuccess);
  EXPECT_EQ(statusOf(standard.read("key")), kItemNotFound);
  EXPECT_TRUE(suite.flag("key"));
}

TEST_F(Storage, DefaultsAreListedByALiteralPrefix) {
  const UserDefaults defaults;
  // With SQL's LIKE, _ would stand for any character and let aXb in, and ignored case would let
  // A_b in. ba_ holds the prefix, but not at its start.
  for (const auto* key : {"a", "a_", "a_é", "aXb", "A_b", "ba_"}) {
    ASSERT_EQ(defaults.write(key, key), kSuccess);
  }
  EXPECT_EQ(*defaults.list("a_"), (DefaultsEntries{{"a_", "a_"}, {"a_é", "a_é"}}));
  EXPECT_EQ(defaults.list("")->size(), 6u);
  EXPECT_THAT(*UserDefaults("suite").list(""), IsEmpty());
}

TEST_F(Storage, WritingADefaultAgainLeavesTheDiskAlone) {
  ASSERT_EQ(UserDefaults().write("key", "value"), kSuccess);
  const std::string before = contentsOf(device_.folder() / "device.db");
  EXPECT_EQ(UserDefaults().write("key", "value"), kSuccess);
  EXPECT_TRUE(contentsOf(device_.folder() / "device.db") == before);

  // Nor does it wait for another process that is writing; a new value still does.
  const Platform other = makeLinuxPlatform({.folder = device_.folder()});
  std::atomic<bool> written = false;
  // Declared outside the body because a jthread joins when destroyed: inside it, the body would
  // wait for a write that itself waits for the body to end.
  std::jthread writer;
  ASSERT_EQ(other.keychain->together([&] {
    ASSERT_EQ(other.defaults->write({}, "other", true), kSuccess);
    // The stored value is the same, so this succeeds although the other platform is in the middle
    // of its own writes.
    EXPECT_EQ(UserDefaults().write("key", "value"), kSuccess);
    writer = std::jthread([&] { written = UserDefaults().write("key", "new") == kSuccess; });
  }),
            kSuccess);
  writer.join();
  EXPECT_TRUE(written);
  EXPECT_EQ(UserDefaults().text("key"), "new");
  other.shutDown();
}

// The other platform on the same folder sees what another process would.
TEST_F(Storage, WritesTogetherBecomeDurableTogetherAndLeaveOutWhatFailed) {
  ASSERT_EQ(keychain()->add(item_, bytes_of("old"), {}), kSuccess);
  const Platform other = makeLinuxPlatform({.folder = device_.folder()});
  const ItemName added{.account = "added"};
  const auto seenByOther = [&] {
    const auto value = other.defaults->read({}, "key");
    return std::vector{readText(*other.keychain, item_), readText(*other.keychain, added),
                       value ? std::get<std::string>(*value) : "<none>"};
  };

  const Status together = keychain()->together([&] {
    EXPECT_EQ(keychain()->update(item_, bytes_of("new"), {}), kSuccess);
    // A write that fails within the body neither undoes those before it nor stops the later ones
    // from being kept.
    EXPECT_EQ(keychain()->add(item_, bytes_of("twice"), {}), kDuplicateItem);
    // The inner call joins the outer one: its success does not yet make "inner" visible to the
    // other platform.
    const Status inner = keychain()->together(
        [&] { EXPECT_EQ(keychain()->add(added, bytes_of("inner"), {}), kSuccess); });
    EXPECT_EQ(inner, kSuccess);
    EXPECT_EQ(UserDefaults().write("key", "value"), kSuccess);
    EXPECT_THAT(seenByOther(), ElementsAre("old", "<-25300>", "<none>"));
  });
  EXPECT_EQ(together, kSuccess);
  EXPECT_THAT(seenByOther(), ElementsAre("new", "inner", "value"));

  EXPECT_THROW(keychain()->together([&] {
    ASSERT_EQ(keychain()->remove(added), kSuccess);
    throw std::runtime_error("interrupted");
  }),
               std::runtime_error);
  // The exception must have undone the removal, and the restart shows that this holds on disk too.
  device_.restart();
  EXPECT_EQ(readText(*keychain(), added), "inner");
  EXPECT_EQ(keychain()->remove(added), kSuccess);
  other.shutDown();
}

// A reading holds a lock that other processes' writers wait for: had it stayed open, their writes
// here would fail after the wait.
TEST_F(Storage, ReadingTogetherLetsWritesThroughAndEndsWithItsBody) {
  ASSERT_EQ(keychain()->add(item_, bytes_of("old"), {}), kSuccess);
  const Platform other = makeLinuxPlatform({.folder = device_.folder()});

  keychain()->reading([&] {
    EXPECT_EQ(readText(*keychain(), item_), "old");
    EXPECT_EQ(keychain()->update(item_, bytes_of("new"), {}), kSuccess);
    // Neither side's writes wait for the reading to end, and each side sees the other's at once,
    // so a body must not expect two reads of an item to agree.
    EXPECT_EQ(readText(*other.keychain, item_), "new");
    EXPECT_EQ(other.keychain->update(item_, bytes_of("theirs"), {}), kSuccess);
    EXPECT_EQ(readText(*keychain(), item_), "theirs");
    keychain()->reading([&] { EXPECT_EQ(UserDefaults().write("key", "value"), kSuccess); });
    EXPECT_EQ(keychain()->together([&] {
      keychain()->reading([&] { EXPECT_EQ(keychain()->add(item_, {}, {}), kDuplicateItem); });
      EXPECT_EQ(keychain()->remove(item_), kSuccess);
    }),
              kSuccess);
    EXPECT_EQ(statusOf(other.keychain->read(item_, nullptr)), kItemNotFound);
    EXPECT_EQ(statusOf(enclave()->findKey("tag", nullptr)), kItemNotFound);
  });
  EXPECT_EQ(*other.defaults->read({}, "key"), DefaultsValue("value"));

  // The lock must be released on either way out. The other platform's remove would fail if it were
  // not, and it also clears the item for the add of the next round.
  for (const bool throws : {false, true}) {
    SCOPED_TRACE(throws);
    ASSERT_EQ(other.keychain->add(item_, bytes_of("theirs"), {}), kSuccess);
    const auto body = [&] {
      EXPECT_EQ(readText(*keychain(), item_), "theirs");
      if (throws) throw std::runtime_error("interrupted");
    };
    if (throws) {
      EXPECT_THROW(keychain()->reading(body), std::runtime_error);
    } else {
      keychain()->reading(body);
    }
    EXPECT_EQ(other.keychain->remove(item_), kSuccess);
    EXPECT_EQ(statusOf(keychain()->read(item_, nullptr)), kItemNotFound);
  }
  other.shutDown();
}

// With enough items, of mixed sizes, for the database to move them between its pages.
TEST_F(Storage, ReplacedAndRemovedSecretsLeaveNoTrace) {
  constexpr int kItems = 25;
  // The generator's sequence is fixed by the standard, and the draws use % because the standard
  // distributions may differ between libraries. Adding a draw or changing the order of draws makes
  // a different run.
  std::mt19937 dice(3);  // a run in which secure_delete alone leaves a copy behind
  std::map<int, std::string> live;
  std::vector<std::string> gone;
  for (int step = 0; step < 150; ++step) {
    const int index = static_cast<int>(dice() % kItems);
    const ItemName name{.account = std::to_string(index)};
    // Sixteen bytes that belong to one step, such as [00000000000007] for step 7. A secret repeats
    // its mark 1 to 24 times, 16 to 384 bytes in all, so one whole mark found later betrays a
    // leftover.
    const std::string mark = fmt::format("[{:014}]", step);
    std::string secret;
    for (auto copies = 1 + dice() % 24; copies > 0; --copies) secret += mark;

    if (!live.contains(index)) {
      ASSERT_EQ(keychain()->add(name, bytes_of(secret), {}), kSuccess);
      live[index] = mark;
    } else if (dice() % 3 != 0) {
      ASSERT_EQ(keychain()->update(name, bytes_of(secret), {}), kSuccess);
      gone.push_back(std::exchange(live[index], mark));
    } else {
      ASSERT_EQ(keychain()->remove(name), kSuccess);
      gone.push_back(live.extract(index).mapped());
    }
    if (gone.empty()) continue;
    for (const auto& file : fs::directory_iterator(device_.folder())) {
      ASSERT_FALSE(contentsOf(file).contains(gone.back())) << file << " at step " << step;
    }
  }
  // The control: a live mark can be found in the file as plain bytes, so the absence of the others
  // means something.
  EXPECT_TRUE(contentsOf(device_.folder() / "device.db").contains(live.begin()->second));
}

TEST_F(Storage, DamageGivesErrorsAndIsLeftAsItIs) {
  ASSERT_EQ(keychain()->add(item_, bytes_of("share"), {}), kSuccess);
  const fs::path file = device_.folder() / "device.db";
  const std::string intact = contentsOf(file);
  const std::string header = intact.substr(0, 100);

  // Nothing at all, one byte, zeros, SQLite's 100-byte header alone, and that header with rubbish
  // after it. SQLite itself would take the empty file for a new database; here it must count as a
  // failure.
  for (const std::string& damaged : {""s, "x"s, std::string(intact.size(), '\0'), header,
                                     header + std::string(intact.size() - header.size(), 'x')}) {
    SCOPED_TRACE(damaged.size());
    std::ofstream(file, std::ios::binary) << damaged;
    device_.restart();
    // Never kDamaged, which would let callers replace what they read.
    const auto expectFailures = [&] {
      EXPECT_EQ(statusOf(keychain()->read(item_, nullptr)), kStorageFailure);
      EXPECT_EQ(keychain()->add({.account = "new"}, {}, {}), kStorageFailure);
      EXPECT_EQ(statusOf(enclave()->findKey("tag", nullptr)), kStorageFailure);
      EXPECT_EQ(UserDefaults().write("key", true), kStorageFailure);
      EXPECT_EQ(UserDefaults().remove("key"), kStorageFailure);
      EXPECT_EQ(statusOf(keychain()->changeStamp()), kStorageFailure);
    };
    expectFailures();
    keychain()->reading(expectFailures);
    EXPECT_EQ(statusOf(device()->name()), kStorageFailure);
    EXPECT_TRUE(contentsOf(file) == damaged);
  }

  // No restart here: the platform that met the damage must recover once the file is whole again.
  std::ofstream(file, std::ios::binary) << intact;
  EXPECT_EQ(readText(*keychain(), item_), "share");
}

TEST_F(Storage, DamageInsideAValueIsNoticed) {
  ASSERT_EQ(keychain()->add(item_, bytes_of("a stored share"), {}), kSuccess);
  const fs::path file = device_.folder() / "device.db";
  std::string contents = contentsOf(file);
  // Clears one byte of the stored data and leaves the database around it readable, so the answer
  // is kDamaged, not kStorageFailure. Should the text not be found, at() throws on npos.
  contents.at(contents.find("stored share")) = '\0';
  std::ofstream(file, std::ios::binary) << contents;

  device_.restart();
  EXPECT_EQ(statusOf(keychain()->read(item_, nullptr)), kDamaged);
}

TEST(DeviceFolder, IsMadeAndKeptPrivate) {
  const test::TemporaryFolder parent;
  const fs::path folder = parent.path() / "made" / "device";
  const auto writeAndCheck = [&](const char* account) {
    // Each call makes a platform of its own, so the second one meets the loosened modes as a new
    // start would and must tighten them again.
    ASSERT_EQ(makeLinuxPlatform({.folder = folder}).keychain->add({"", account}, {}, {}), kSuccess);
    EXPECT_EQ(fs::status(folder).permissions(), fs::perms{0700});
    for (const auto& file : fs::directory_iterator(folder)) {
      EXPECT_EQ(file.status().permissions(), fs::perms{0600}) << file;
    }
  };
  writeAndCheck("first");

  fs::permissions(folder, fs::perms{0755});
  fs::permissions(folder / "device.db", fs::perms{0644});
  writeAndCheck("second");
}

TEST(DeviceFolder, ASharedOneIsRefusedAndNotTouched) {
  const test::TemporaryFolder shared;
  // Writable for everyone and with the sticky bit, as /tmp is. The test owns the folder, so owning
  // it is not enough for it to be accepted.
  fs::permissions(shared.path(), fs::perms{01777});
  EXPECT_EQ(makeLinuxPlatform({.folder = shared.path()}).keychain->add({}, {}, {}),
            kStorageFailure);
  EXPECT_EQ(fs::status(shared.path()).permissions(), fs::perms{01777});
  EXPECT_TRUE(fs::is_empty(shared.path()));
}

// Files that a person left in the folder, and the name under which the file at hand goes aside.
struct Leftovers {
  std::vector<std::string> names;
  std::string aside;
};

// A person may remove a set-aside file and leave its journal behind. A journal that goes aside with
// its file must not land on another's, and none may stay beside the new file, which would take it
// for its own. SQLite empties a journal that it cannot play back, so the journal is known by its
// inode.
TEST(DeviceFolder, AnUnreadableFileGoesAsideWithItsJournalToNamesThatAreBothFree) {
  const auto inode = [](const fs::path& file) {
    struct stat info{};
    return stat(file.c_str(), &info) == 0 ? info.st_ino : 0;
  };
  // A name is taken only when both it and its journal's name are free. In the third case a file
  // holds the plain name and a journal holds -2, which leaves -3.
  const Leftovers cases[] = {
      {{}, "device.db.unreadable"},
      {{"device.db.unreadable-journal"}, "device.db.unreadable-2"},
      {{"device.db.unreadable", "device.db.unreadable-2-journal"}, "device.db.unreadable-3"},
  };
  for (const auto& [leftovers, aside] : cases) {
    SCOPED_TRACE(aside);
    const test::TemporaryFolder folder;
    std::ofstream(folder.path() / "device.db") << "no database";
    std::ofstream(folder.path() / "device.db-journal").flush();
    const auto journal = inode(folder.path() / "device.db-journal");
    // Each leftover holds its own name, so an overwritten one shows.
    for (const auto& name : leftovers) std::ofstream(folder.path() / name) << name;

    const Platform platform = makeLinuxPlatform({.folder = folder.path()});
    EXPECT_EQ(platform.device->setAsideUnreadableStorage(), kSuccess);
    EXPECT_EQ(contentsOf(folder.path() / aside), "no database");
    EXPECT_EQ(inode(folder.path() / (aside + "-journal")), journal);
    for (const auto& name : leftovers) EXPECT_EQ(contentsOf(folder.path() / name), name);
    EXPECT_EQ(platform.keychain->add(ItemName{}, {}, {}), kSuccess);
    EXPECT_NE(inode(folder.path() / "device.db-journal"), journal);
  }
}

// A journal whose file has gone, removed by a person or set aside without it, would be played back
// into a new file; it may also hold all that is left of its own, so it is never deleted.
TEST(DeviceFolder, AJournalWithoutItsFileGoesAsideBeforeANewFileIsMade) {
  const Leftovers cases[] = {
      {{}, "device.db.orphaned-journal"},
      {{"device.db.orphaned-journal"}, "device.db.orphaned-2-journal"},
  };
  for (const auto& [leftovers, aside] : cases) {
    SCOPED_TRACE(aside);
    const test::TemporaryFolder folder;
    std::ofstream(folder.path() / "device.db-journal") << "journal";
    for (const auto& name : leftovers) std::ofstream(folder.path() / name) << name;

    // The add alone sets the journal aside; an unreadable file, by contrast, moves when
    // setAsideUnreadableStorage is called.
    EXPECT_EQ(makeLinuxPlatform({.folder = folder.path()}).keychain->add(ItemName{}, {}, {}),
              kSuccess);
    EXPECT_EQ(contentsOf(folder.path() / aside), "journal");
    for (const auto& name : leftovers) EXPECT_EQ(contentsOf(folder.path() / name), name);
    EXPECT_EQ(contentsOf(folder.path() / "device.db-journal"), "");
  }
}

}  // namespace
}  // namespace qmt::platform
