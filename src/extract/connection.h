#pragma once

#include <list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/result.h"
#include "extract/fb_client.h"
#include "extract/row.h"

namespace velmora::extract {

class Connection;

// A prepared query; defined inside the binding (fb_binding.h).
class Statement;

// An executed query, fetched one row at a time; it must not outlive its connection. When the rows
// are exhausted the transaction's work is rolled back, keeping the transaction open.
class Cursor {
 public:
  Cursor(Connection& conn, std::shared_ptr<Statement> st)
      : conn_(&conn), st_(std::move(st)), row_(*st_) {}
  Cursor(Cursor&& other) noexcept;
  Cursor& operator=(Cursor&&) = delete;
  ~Cursor();

  // False when there is no further row.
  Result<bool> next();
  const Row& row() const { return row_; }

 private:
  Connection* conn_;
  std::shared_ptr<Statement> st_;
  Row row_;
};

// Calls on_row (returning Result<void>) for every remaining row; stops at the first failure of a
// fetch or of on_row.
template <class F>
Result<void> for_each_row(Cursor& cursor, F&& on_row) {
  for (;;) {
    auto more = VV_TRY(cursor.next());
    if (!more) return {};
    VV_TRY(on_row(cursor.row()));
  }
}

// An attachment to one database, used by one thread at a time. It only ever reads: its one
// transaction is rolled back, never committed. Dropping it rolls back, releases the prepared
// statements and detaches, ignoring failures.
class Connection {
 public:
  struct Params {
    std::string database;  // as the client library takes it
    std::string user;
    std::string password;
  };

  // A failure is the client error's text; nothing stays open then.
  static Result<std::unique_ptr<Connection>> attach(std::shared_ptr<const FbClient> client,
                                                    const Params& params);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Prepares (or takes from the cache) and executes; the parameters are bound as texts.
  Result<Cursor> query(std::string_view sql, std::span<const std::string> params = {});

  static constexpr std::size_t kStatementCacheSize = 20;

 private:
  friend class Statement;
  friend class Cursor;
  struct Handles;  // the client's handles, defined inside the binding

  Connection(std::shared_ptr<const FbClient> client, std::unique_ptr<Handles> handles);
  const FbApi& api() const { return client_->api(); }
  Result<void> ensure_transaction();
  Result<std::shared_ptr<Statement>> prepare(std::string_view sql);
  void finished_reading();
  std::string status_text() const;

  std::shared_ptr<const FbClient> client_;
  std::unique_ptr<Handles> handles_;
  // Most recently used first. A statement that a live cursor holds is never handed out twice.
  std::list<std::pair<std::string, std::shared_ptr<Statement>>> cache_;
};

// The attach parameter block: user, password, WIN1250, dialect 3. A value over 255 bytes does not
// fit its one-byte length and is refused.
Result<std::string> attach_parameters(const std::string& user, const std::string& password);

}  // namespace velmora::extract
