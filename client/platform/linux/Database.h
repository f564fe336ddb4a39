#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <qmt/bytes.h>
#include <qmt/platform/Queue.h>
#include <qmt/platform/Result.h>

#include "client/platform/linux/DeviceFolder.h"
#include "client/platform/linux/FailureRecord.h"

struct sqlite3_stmt;

namespace qmt::platform {

// The SQLite file in the device folder, opened on first use, and again when another process has
// set it aside. Every statement outside `together` is a transaction of its own, durable when it
// returns. Any number of threads and processes may share the file. A statement waits for another
// process's lock as a LockWait does.
class Database {
 public:
  // A literal, so that no outside text can become part of a statement.
  struct Sql {
    consteval Sql(const char* literal) : text(literal) {}
    const char* text;
  };

  using Parameter = std::variant<std::int64_t, std::string_view, ByteView>;
  using Parameters = std::initializer_list<Parameter>;

  // Valid during the call that it is handed to.
  class Row {
   public:
    explicit Row(sqlite3_stmt* statement) : statement_(statement) {}

    bool isInteger(int column) const;
    std::int64_t integer(int column) const;
    ByteView bytes(int column) const;
    std::string text(int column) const;

   private:
    sqlite3_stmt* statement_;
  };

  // The clock bounds the waits for other processes; the record gets the reason of every failure.
  Database(const std::filesystem::path& folder, std::shared_ptr<Clock> clock,
           std::shared_ptr<FailureRecord> failures);
  ~Database();

  // Runs a statement that writes: kDuplicateItem when it breaks a uniqueness rule, kItemNotFound
  // when it touches no row.
  Status change(Sql sql, Parameters parameters);

  // Hands every row to `visit`, which runs under the lock.
  Status forEach(Sql sql, Parameters parameters, const std::function<void(const Row&)>& visit);

  // Runs `body`, and the statements that it runs on this thread, as one transaction that is durable
  // when this returns kSuccess; on a failure none of them took effect. Each statement inside still
  // reports its own outcome, and one that failed is simply left out. Other threads wait for the
  // end, and other processes' writes too. A call inside another one joins the outer transaction.
  Status together(const std::function<void()>& body);

  // Runs `body`, and the reads that it runs on this thread, under one shared lock on the file: one
  // lock for all of them in place of one each, and no other process can change the file until
  // the end, so what they read stays current. Other threads wait for the end, and so do other
  // processes' writers, so `body` must not prompt, wait for the network or otherwise block. A write
  // inside first gives up the lock, and is durable when it returns, as anywhere outside
  // `together`; the reads after it take a new one. A call inside `together` or inside another one
  // joins it. Each statement still reports its own outcome, a failure to lock included.
  void reading(const std::function<void()>& body);

  // A number that differs from every earlier one once another connection to the file has committed
  // a change, or this one was opened anew, as after another process set the file aside. Changes
  // made through this object need not change it.
  Result<std::uint64_t, Status> changeStamp();

  // Moves the file aside when it cannot be opened as this database, or is damaged anywhere, so that
  // the next statement makes a new one. It waits for the transactions of other processes to end
  // first. kStorageFailure when it can neither be opened nor moved, or when that wait gives up.
  Status setAsideIfUnreadable();

  // What `read` makes of the one row; kItemNotFound without a row.
  template <class Read, class T = std::invoke_result_t<Read, const Row&>>
  Result<T, Status> one(Sql sql, Parameters parameters, Read read) {
    std::optional<T> value;
    const Status status = forEach(sql, parameters, [&](const Row& row) { value = read(row); });
    if (status != Status::kSuccess) return status;
    if (!value) return Status::kItemNotFound;
    return *std::move(value);
  }

 private:
  class Connection;
  struct Failure;

  // The open connection, to the file that is the device's now.
  std::expected<void, Failure> connected();

  // Begins a transaction, and takes its lock at once, on the file that is still the device's once
  // the lock is held: a write lock when it `writes`, else a shared one.
  std::expected<void, Failure> begin(bool writes);

  // Ends a transaction that is open, if any, leaving out what it wrote.
  void rollBack();

  // Runs a statement on the open connection, calling `end` before an exception of `visit` leaves.
  std::expected<void, Failure> runEnding(Sql sql, Parameters parameters,
                                         const std::function<void(const Row&)>& visit,
                                         const std::function<void()>& end);

  // The number of rows that the statement changed.
  std::expected<int, Status> run(Sql sql, Parameters parameters,
                                 const std::function<void(const Row&)>& visit);

  // Ends the transaction of `reading`, if one is open.
  void endReading();

  // Logs a failure, though not the same one again and again, and notes it; gives its status.
  Status complain(const std::string& reason, Status status, bool unreadable = false);

  const std::filesystem::path file_;
  const std::shared_ptr<Clock> clock_;
  const std::shared_ptr<FailureRecord> failures_;
  std::recursive_mutex mutex_;
  int depth_ = 0;    // of the calls of `together` on the thread that holds the mutex
  int reading_ = 0;  // 1 while that thread is inside `reading`
  std::unique_ptr<Connection> connection_;
  std::uint64_t connections_ = 0;  // opened so far
  std::string lastComplaint_;
};

}  // namespace qmt::platform
