#include "client/platform/linux/Database.h"

#include <chrono>
#include <thread>
#include <unordered_map>
#include <utility>

#include <sqlite3.h>

#include "base/bytes.h"
#include "base/fallible.h"
#include "base/handle.h"
#include "client/platform/linux/DeviceFolder.h"
#include "client/platform/linux/SystemLog.h"

namespace qmt::platform {
namespace {

namespace fs = std::filesystem;

constexpr int kSchemaVersion = 1;

// secure_delete misses the copies of a row that SQLite leaves behind when it rebalances its pages.
// A page of padding pushes each secret out into overflow pages, which are never copied.
constexpr const char* kSchema = R"(
  PRAGMA page_size = 1024;
  PRAGMA journal_mode = OFF;
  BEGIN;
  CREATE TABLE keychain (
    access_group TEXT NOT NULL, service TEXT NOT NULL, account TEXT NOT NULL,
    access_control INTEGER NOT NULL, padding DEFAULT (zeroblob(1024)), data BLOB NOT NULL,
    checksum BLOB NOT NULL, UNIQUE (access_group, service, account));
  CREATE TABLE enclave_keys (
    tag TEXT NOT NULL UNIQUE,
    access_control INTEGER NOT NULL, padding DEFAULT (zeroblob(1024)), data BLOB NOT NULL,
    checksum BLOB NOT NULL);
  CREATE TABLE defaults (
    suite TEXT, key TEXT, value NOT NULL, PRIMARY KEY (suite, key)) WITHOUT ROWID;
  CREATE TABLE passkey_counters (credential_id BLOB PRIMARY KEY, count INTEGER NOT NULL);
  CREATE TABLE device (id INTEGER PRIMARY KEY, name TEXT NOT NULL);
  PRAGMA user_version = 1;
  COMMIT;
)";

// A write-ahead log would be faster, but keeps old pages, and so old secrets, until it is reused.
// The rollback journal is emptied by every commit.
constexpr const char* kSettings = R"(
  PRAGMA journal_mode = TRUNCATE;
  PRAGMA synchronous = FULL;
  PRAGMA secure_delete = ON;
  PRAGMA temp_store = MEMORY;
  PRAGMA cell_size_check = ON;
  PRAGMA cache_size = -512;
)";

// For the keychain's queries that name no group. A file made before it gets it when first opened;
// it changes no table, so the file stays one of this version.
constexpr const char* kIndexes = R"(
  CREATE INDEX IF NOT EXISTS keychain_by_name ON keychain (service, account);
)";

// A file that SQLite finds damaged is a failure of the whole storage, never kDamaged: that one
// tells callers that an item is garbled and may be replaced, which would replace every item.
Status statusOf(int code) {
  return code == SQLITE_CONSTRAINT_UNIQUE ? Status::kDuplicateItem : Status::kStorageFailure;
}

// A file that cannot be opened at all, such as a folder, is no database either.
bool isUnreadable(int code) {
  const int primary = code & 0xff;
  return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT || primary == SQLITE_CANTOPEN;
}

int bindParameter(sqlite3_stmt* statement, int index, const Database::Parameter& parameter) {
  if (const auto* number = std::get_if<std::int64_t>(&parameter)) {
    return sqlite3_bind_int64(statement, index, *number);
  }
  // An empty view may hold a null pointer, which would bind NULL.
  if (const auto* text = std::get_if<std::string_view>(&parameter)) {
    return sqlite3_bind_text64(statement, index, text->empty() ? "" : text->data(), text->size(),
                               SQLITE_STATIC, SQLITE_UTF8);
  }
  const ByteView bytes = std::get<ByteView>(parameter);
  if (bytes.empty()) return sqlite3_bind_zeroblob(statement, index, 0);
  return sqlite3_bind_blob64(statement, index, bytes.data(), bytes.size(), SQLITE_STATIC);
}

// Sets a counter for as long as it lives, and puts back the value before.
class Setting {
 public:
  Setting(int& counter, int value) : counter_(counter), before_(std::exchange(counter, value)) {}
  ~Setting() { counter_ = before_; }
  Setting(const Setting&) = delete;
  Setting& operator=(const Setting&) = delete;

 private:
  int& counter_;
  int before_;
};

// Whether no connection, of this process or of another, holds any lock on the file: a transaction
// that takes it whole, and gives up at once where it cannot, leaves it at once. A file that is gone
// holds the device's storage back no more.
bool databaseIsFree(const fs::path& file) {
  sqlite3* opened = nullptr;
  const int code =
      sqlite3_open_v2(file.c_str(), &opened, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  const Handle<sqlite3, sqlite3_close> handle(opened);
  if (code != SQLITE_OK) return true;
  const int begun = sqlite3_exec(handle.get(), "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr);
  if (begun == SQLITE_OK) sqlite3_exec(handle.get(), "ROLLBACK", nullptr, nullptr, nullptr);
  return (begun & 0xff) != SQLITE_BUSY;
}

// Ends a statement's transaction and forgets the borrowed parameters.
void endUse(sqlite3_stmt* statement) {
  sqlite3_reset(statement);
  sqlite3_clear_bindings(statement);
}

}  // namespace

struct Database::Failure {
  Failure(std::string why, Status how = Status::kStorageFailure, bool damaged = false)
      : reason(std::move(why)), status(how), unreadable(damaged) {}

  std::string reason;
  Status status;
  bool unreadable;  // the file is no database of this version, or a damaged one
};

class Database::Connection {
 public:
  Connection(Clock& clock, FailureRecord& failures) : clock_(clock), failures_(failures) {}
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  static std::expected<std::unique_ptr<Connection>, Failure> open(const fs::path& file,
                                                                  Clock& clock,
                                                                  FailureRecord& failures) {
    QMT_TRY(preparePrivateFile(file, clock, failures, [&](const fs::path& draft) {
      return create(draft, clock, failures);
    }));
    auto connection = std::make_unique<Connection>(clock, failures);
    QMT_TRY(connection->connect(file, 0));
    std::int64_t version = 0;
    QMT_TRY(connection->run("PRAGMA user_version", {},
                            [&](const Row& row) { version = row.integer(0); }));
    if (version != kSchemaVersion) {
      return std::unexpected(
          Failure("not a device database of this version", Status::kStorageFailure, true));
    }
    QMT_TRY(connection->runScript(kSettings));
    QMT_TRY(connection->runScript(kIndexes));
    return connection;
  }

  // A connection to a file that does not open as the device's database, holding it as a writer's
  // commit does, whatever the file holds. It takes SQLite's own locks, so that every connection
  // to the file, of this process or another, waits for it, and a writer that is inside its
  // transaction ends it first. Nothing when SQLite cannot open the file at all, as a folder: no
  // transaction can run on that.
  static std::expected<std::unique_ptr<Connection>, Failure> holding(const fs::path& file,
                                                                     Clock& clock,
                                                                     FailureRecord& failures) {
    auto connection = std::make_unique<Connection>(clock, failures);
    if (!connection->connect(file, 0)) return nullptr;
    sqlite3_file* opened = nullptr;
    if (sqlite3_file_control(connection->handle_.get(), "main", SQLITE_FCNTL_FILE_POINTER,
                             static_cast<void*>(&opened)) != SQLITE_OK ||
        opened == nullptr || opened->pMethods == nullptr) {
      return nullptr;
    }
    QMT_TRY(connection->holdWhole(*opened));
    connection->held_ = opened;
    return connection;
  }

  ~Connection() {
    if (held_ != nullptr) held_->pMethods->xUnlock(held_, SQLITE_LOCK_NONE);
  }

  std::expected<void, Failure> run(Sql sql, Parameters parameters,
                                   const std::function<void(const Row&)>& visit) {
    const Handle<sqlite3_stmt, endUse> statement(QMT_TRY(prepared(sql)));
    int index = 0;
    for (const Parameter& parameter : parameters) {
      if (bindParameter(statement.get(), ++index, parameter) != SQLITE_OK) return lastFailure();
    }
    int step = SQLITE_OK;
    while ((step = sqlite3_step(statement.get())) == SQLITE_ROW) visit(Row(statement.get()));
    if (step != SQLITE_DONE) return lastFailure();
    return {};
  }

  std::expected<bool, Failure> writes(Sql sql) {
    return sqlite3_stmt_readonly(QMT_TRY(prepared(sql))) == 0;
  }

  // Prepared once, like any statement, rather than parsed again for each transaction.
  std::expected<void, Failure> control(Sql sql) {
    return run(sql, {}, [](const Row&) {});
  }

  // Whether every page and index is sound, as far as that can be told without comparing the
  // indexes with their tables.
  std::expected<void, Failure> check() {
    std::string verdict;
    QMT_TRY(run("PRAGMA quick_check(1)", {}, [&](const Row& row) { verdict = row.text(0); }));
    if (verdict != "ok") return std::unexpected(Failure(verdict, Status::kStorageFailure, true));
    return {};
  }

  int rowsChanged() const { return sqlite3_changes(handle_.get()); }

  // SQLite ends a transaction by itself after some failures, such as a full disk.
  bool inTransaction() const { return sqlite3_get_autocommit(handle_.get()) == 0; }

  // Whether the file that it opened has lost its name, as when another process's reset set it
  // aside. The connection would go on reading that file, and refuse every write.
  bool hasMoved() const {
    int moved = 0;
    return sqlite3_file_control(handle_.get(), "main", SQLITE_FCNTL_HAS_MOVED, &moved) ==
               SQLITE_OK &&
           moved != 0;
  }

  std::expected<void, Failure> runScript(Sql script) {
    if (sqlite3_exec(handle_.get(), script.text, nullptr, nullptr, nullptr) != SQLITE_OK) {
      return lastFailure();
    }
    return {};
  }

 private:
  static Fallible<> create(const fs::path& draft, Clock& clock, FailureRecord& failures) {
    Connection connection(clock, failures);
    auto made = connection.connect(draft, SQLITE_OPEN_CREATE);
    if (made) made = connection.runScript(kSchema);
    if (!made) return std::unexpected(made.error().reason);
    return {};
  }

  std::expected<void, Failure> connect(const fs::path& file, int flags) {
    sqlite3* handle = nullptr;
    const int code = sqlite3_open_v2(file.c_str(), &handle,
                                     flags | SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    handle_.reset(handle);
    file_ = file;
    if (code != SQLITE_OK) return lastFailure();
    sqlite3_busy_handler(handle, waitForLock, this);
    return {};
  }

  // The look of a wait for this file's locks that never waits itself.
  std::function<bool()> freeCheck() const {
    return [file = file_] { return databaseIsFree(file); };
  }

  // In the order of SQLite's own writers: a reserved lock that another writer holds is waited for
  // holding nothing, and the exclusive one waits for readers only.
  std::expected<void, Failure> holdWhole(sqlite3_file& file) {
    const sqlite3_io_methods& methods = *file.pMethods;
    LockWait wait(clock_, failures_, file_.native(), freeCheck());
    for (;;) {
      int code = methods.xLock(&file, SQLITE_LOCK_SHARED);
      if (code == SQLITE_OK) code = methods.xLock(&file, SQLITE_LOCK_RESERVED);
      while (code == SQLITE_OK &&
             (code = methods.xLock(&file, SQLITE_LOCK_EXCLUSIVE)) == SQLITE_BUSY && wait.goesOn()) {
        std::this_thread::sleep_for(std::chrono::microseconds(500));
      }
      if (code == SQLITE_OK) return {};
      methods.xUnlock(&file, SQLITE_LOCK_NONE);
      if (code != SQLITE_BUSY) return std::unexpected(Failure(sqlite3_errstr(code)));
      if (!wait.goesOn()) return std::unexpected(Failure(sqlite3_errstr(SQLITE_BUSY)));
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  }

  // As for the folder's lock, but without backing off: SQLite's own handler backs off to ten tries
  // a second, and so starves beside a process that writes often.
  static int waitForLock(void* context, int tries) {
    auto& self = *static_cast<Connection*>(context);
    if (tries == 0) {
      self.wait_.emplace(self.clock_, self.failures_, self.file_.native(), self.freeCheck());
    }
    if (!self.wait_->goesOn()) return 0;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
    return 1;
  }

  std::expected<sqlite3_stmt*, Failure> prepared(Sql sql) {
    auto& statement = statements_[sql.text];
    if (!statement) {
      sqlite3_stmt* fresh = nullptr;
      sqlite3_prepare_v3(handle_.get(), sql.text, -1, SQLITE_PREPARE_PERSISTENT, &fresh, nullptr);
      if (fresh == nullptr) return lastFailure();
      statement.reset(fresh);
    }
    return statement.get();
  }

  std::unexpected<Failure> lastFailure() const {
    const int code = sqlite3_extended_errcode(handle_.get());
    // Also where SQLite gives up without waiting, as it does where two writers would wait for
    // each other: the lock passes all the same.
    if ((code & 0xff) == SQLITE_BUSY) failures_.noteHeld();
    return std::unexpected(
        Failure(sqlite3_errmsg(handle_.get()), statusOf(code), isUnreadable(code)));
  }

  Clock& clock_;
  FailureRecord& failures_;
  std::optional<LockWait> wait_;  // of the statement that found the file locked
  fs::path file_;
  Handle<sqlite3, sqlite3_close> handle_;
  sqlite3_file* held_ = nullptr;  // by `holding`, below SQLite's own transactions
  std::unordered_map<const char*, Handle<sqlite3_stmt, sqlite3_finalize>> statements_;
};

bool Database::Row::isInteger(int column) const {
  return sqlite3_column_type(statement_, column) == SQLITE_INTEGER;
}

std::int64_t Database::Row::integer(int column) const {
  return sqlite3_column_int64(statement_, column);
}

ByteView Database::Row::bytes(int column) const {
  const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement_, column));
  return {data, static_cast<std::size_t>(sqlite3_column_bytes(statement_, column))};
}

std::string Database::Row::text(int column) const { return std::string(text_of(bytes(column))); }

Database::Database(const fs::path& folder, std::shared_ptr<Clock> clock,
                   std::shared_ptr<FailureRecord> failures)
    : file_(folder / "device.db"), clock_(std::move(clock)), failures_(std::move(failures)) {}

Database::~Database() = default;

Status Database::change(Sql sql, Parameters parameters) {
  const auto changed = run(sql, parameters, [](const Row&) {});
  if (!changed) return changed.error();
  return *changed > 0 ? Status::kSuccess : Status::kItemNotFound;
}

Status Database::forEach(Sql sql, Parameters parameters,
                         const std::function<void(const Row&)>& visit) {
  const auto outcome = run(sql, parameters, visit);
  return outcome ? Status::kSuccess : outcome.error();
}

std::expected<int, Status> Database::run(Sql sql, Parameters parameters,
                                         const std::function<void(const Row&)>& visit) {
  const std::lock_guard lock(mutex_);
  if (depth_ == 0 && reading_ == 0) failures_->clear();
  const auto outcome = [&]() -> std::expected<int, Failure> {
    QMT_TRY(connected());
    if (depth_ > 0) {
      // Outside the lost transaction, the statement would be durable on its own.
      if (!connection_->inTransaction()) {
        return std::unexpected(Failure("the transaction has ended early"));
      }
      QMT_TRY(connection_->run(sql, parameters, visit));
      return connection_->rowsChanged();
    }
    // A statement outside `together` begins a transaction of its own, so that it too looks at the
    // file's name once it holds its lock.
    if (QMT_TRY(connection_->writes(sql))) {
      // A write in the reading's transaction would only be durable once the reading ends.
      endReading();
      QMT_TRY(begin(true));
      auto ran = runEnding(sql, parameters, visit, [&] { rollBack(); });
      const int changed = connection_->rowsChanged();
      if (ran) ran = connection_->control("COMMIT");
      if (!ran) {
        rollBack();
        return std::unexpected(ran.error());
      }
      return changed;
    }
    if (!connection_->inTransaction()) QMT_TRY(begin(false));
    const auto ran = runEnding(sql, parameters, visit, [&] {
      if (reading_ == 0) endReading();
    });
    if (reading_ == 0) endReading();
    QMT_TRY(ran);
    return 0;
  }();
  if (outcome) return *outcome;
  const Failure& failure = outcome.error();
  return std::unexpected(complain(failure.reason, failure.status, failure.unreadable));
}

// A statement's own transaction must end, and release its lock, when a visit throws, as it does
// when the statement fails.
std::expected<void, Database::Failure> Database::runEnding(
    Sql sql, Parameters parameters, const std::function<void(const Row&)>& visit,
    const std::function<void()>& end) {
  try {
    return connection_->run(sql, parameters, visit);
  } catch (...) {
    end();
    throw;
  }
}

// SQLite's count belongs to the connection and starts again in a new one, where it would repeat
// numbers that the old one gave for other contents; the number of connections opened keeps the
// stamps of two connections apart.
Result<std::uint64_t, Status> Database::changeStamp() {
  const std::lock_guard lock(mutex_);
  std::uint64_t version = 0;
  const Status status = forEach("PRAGMA data_version", {}, [&](const Row& row) {
    version = static_cast<std::uint64_t>(row.integer(0));
  });
  if (status != Status::kSuccess) return status;
  return (connections_ << 32) ^ version;
}

Status Database::together(const std::function<void()>& body) {
  const std::lock_guard lock(mutex_);
  if (depth_ > 0) {
    const Setting inner(depth_, depth_ + 1);
    body();
    return Status::kSuccess;
  }
  failures_->clear();

  // A reading that could not end has given up its connection.
  endReading();
  if (const auto begun = begin(true); !begun) {
    return complain(begun.error().reason, begun.error().status, begun.error().unreadable);
  }
  // A statement that failed inside rolled back only itself, unless it ended the transaction.
  try {
    const Setting outer(depth_, 1);
    body();
  } catch (...) {
    rollBack();
    throw;
  }
  if (!connection_->inTransaction())
    return complain("the transaction has ended early", Status::kStorageFailure);
  if (const auto committed = connection_->control("COMMIT"); !committed) {
    rollBack();
    return complain(committed.error().reason, committed.error().status,
                    committed.error().unreadable);
  }
  return Status::kSuccess;
}

// The transaction begins at the first read, so that nothing is locked for a body without one.
void Database::reading(const std::function<void()>& body) {
  const std::lock_guard lock(mutex_);
  if (depth_ > 0 || reading_ > 0) {
    body();
    return;
  }
  failures_->clear();
  const Setting inside(reading_, 1);
  try {
    body();
  } catch (...) {
    endReading();
    throw;
  }
  endReading();
}

// A transaction sees one file from its beginning to its end, so the file is looked at only between
// them.
std::expected<void, Database::Failure> Database::connected() {
  if (connection_ && depth_ == 0 && !connection_->inTransaction() && connection_->hasMoved()) {
    connection_.reset();
  }
  if (!connection_) {
    connection_ = QMT_TRY(Connection::open(file_, *clock_, *failures_));
    ++connections_;
  }
  return {};
}

// Another process's reset renames the file only while it holds it exclusively, so a transaction
// that holds its lock keeps the file's name until it ends. The name may still have gone between the
// look in `connected` and the lock, and a transaction begun then would read the old file, or write
// into it and report a success for what the device no longer holds; it goes to the new file.
// A deferred transaction takes no lock until its first read, which reading the schema's version
// is.
// A file whose name is gone again at every look, as where its folder cannot keep a file's identity,
// fails after a few.
std::expected<void, Database::Failure> Database::begin(bool writes) {
  constexpr int kLooks = 3;
  for (int look = 1;; ++look) {
    QMT_TRY(connected());
    auto begun = connection_->control(writes ? Sql("BEGIN IMMEDIATE") : Sql("BEGIN"));
    if (begun && !writes) begun = connection_->control("PRAGMA schema_version");
    if (begun && !connection_->hasMoved()) return {};
    rollBack();
    if (!begun) return begun;
    connection_.reset();
    if (look == kLooks) {
      return std::unexpected(Failure(
          fmt::format("the file has lost its name each of {} times that it was opened", kLooks)));
    }
  }
}

// Closing the connection ends the transaction when nothing else does.
void Database::rollBack() {
  if (connection_ && connection_->inTransaction() && !connection_->control("ROLLBACK")) {
    connection_.reset();
  }
}

// Its reads have all reported already, so only the lock is left to release. When neither ending
// works, closing the connection releases it, and the next statement opens a new one.
void Database::endReading() {
  if (depth_ > 0 || !connection_ || !connection_->inTransaction()) return;
  if (!connection_->control("COMMIT") && !connection_->control("ROLLBACK")) connection_.reset();
}

// The file is closed first, since a connection left open would go on with the file moved aside.
// A file that opens is checked whole, for damage deep inside it fails only the reads that reach it.
// It is held exclusively from the check to the rename, so that no transaction of another process
// spans the rename: one that began before ends first, and one that waits looks at the name again
// once it holds its lock. A file that does not open as the device's is held so too, for a
// connection that opened it before may still be writing to it.
Status Database::setAsideIfUnreadable() {
  const std::lock_guard lock(mutex_);
  if (depth_ > 0 || reading_ > 0) {
    return complain("cannot be set aside inside a transaction", Status::kStorageFailure);
  }
  connection_.reset();
  auto opened = Connection::open(file_, *clock_, *failures_);
  std::expected<void, Failure> sound;
  std::unique_ptr<Connection> holder;
  if (opened) {
    connection_ = *std::move(opened);
    ++connections_;
    sound = connection_->control("BEGIN EXCLUSIVE");
    if (sound) sound = connection_->check();
  } else {
    sound = std::unexpected(opened.error());
    if (sound.error().unreadable) {
      auto held = Connection::holding(file_, *clock_, *failures_);
      if (!held) return complain(held.error().reason, held.error().status);
      holder = *std::move(held);
    }
  }
  if (sound || !sound.error().unreadable) {
    rollBack();
    if (sound) return Status::kSuccess;
    return complain(sound.error().reason, sound.error().status);
  }
  const auto aside = moveAside(file_, "unreadable", *clock_, *failures_);
  // Wherever the file is now, the connection's lock on it ends only with the connection.
  connection_.reset();
  holder.reset();
  if (!aside) return complain(aside.error(), Status::kStorageFailure);
  writeSystemLog(fmt::format("QMT: {}: {}; moved aside to {}", file_.native(), sound.error().reason,
                             aside->native()));
  return Status::kSuccess;
}

// A status cannot say what is wrong with the folder, so the log does, though not on every call,
// and so does the record, for the messages of the errors.
Status Database::complain(const std::string& reason, Status status, bool unreadable) {
  if (status != Status::kStorageFailure) return status;
  const std::string whole = fmt::format("{}: {}", file_.native(), reason);
  failures_->note({.reason = whole, .unreadable = unreadable});
  if (std::exchange(lastComplaint_, reason) != reason) writeSystemLog("QMT: " + whole);
  return status;
}

}  // namespace qmt::platform
