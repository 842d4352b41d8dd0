/*
 * Wraps the Firebird client's C interface for reading. Connection attaches with a parameter block
 * and owns the database and transaction handles, one shared status vector and a small cache of
 * prepared statements. prepare compiles SQL into a Statement, whose describe lays out one buffer
 * for all result columns. query binds text parameters and executes, returning a Cursor that
 * fetches rows into that buffer. One transaction starts on first use and is rolled back retaining
 * at each result's end. Statements and cursors refer back to their Connection, so it must outlive
 * them.
 */
#include "extract/connection.h"

#include <algorithm>
#include <cstring>

#include "common/text.h"
#include "extract/client_error.h"
#include "extract/fb_binding.h"

namespace velmora::extract {
namespace {

constexpr unsigned short kDialect = SQL_DIALECT_V6;

// XSQLDA_LENGTH(n) sizes the header plus n column slots. The area is zeroed so unset fields read
// as zero, and sqln tells the client how many slots there are.
std::unique_ptr<char[]> new_sqlda(int n) {
  auto area = std::make_unique<char[]>(XSQLDA_LENGTH(n));
  std::memset(area.get(), 0, XSQLDA_LENGTH(n));
  auto* da = reinterpret_cast<XSQLDA*>(area.get());
  da->version = SQLDA_VERSION1;
  da->sqln = static_cast<ISC_SHORT>(n);
  return area;
}

// Rounds up to a multiple of 8: 12 becomes 16, and 8 stays 8.
std::size_t align8(std::size_t n) { return (n + 7) & ~std::size_t{7}; }

}  // namespace

// The block is a version byte followed by items, each written as an item code, one length byte and
// the value. For example, the user "SYSDBA" becomes its code, then 6, then the six bytes.
Result<std::string> attach_parameters(const std::string& user, const std::string& password) {
  std::string dpb(1, static_cast<char>(isc_dpb_version1));
  auto put = [&](char item, std::string_view value, std::string_view what) -> Result<void> {
    if (value.size() > 255) {
      return fail(other_error_text(
          fill("Wartosc parametru polaczenia {} jest za dluga (ponad 255 bajtow)", what)));
    }
    dpb += item;
    dpb += static_cast<char>(value.size());
    dpb += value;
    return {};
  };
  VV_TRY(put(isc_dpb_user_name, user, "user"));
  VV_TRY(put(isc_dpb_password, password, "pass"));
  (void)put(isc_dpb_lc_ctype, "WIN1250", "lc_ctype");
  (void)put(isc_dpb_sql_dialect, std::string_view("\x03", 1), "sql_dialect");
  return dpb;
}

Result<std::unique_ptr<Connection>> Connection::attach(std::shared_ptr<const FbClient> client,
                                                       const Params& params) {
  auto dpb = VV_TRY(attach_parameters(params.user, params.password));
  if (params.database.size() > 65535) {
    return fail(other_error_text("Sciezka bazy danych jest za dluga"));
  }
  ISC_STATUS status[20]{};
  isc_db_handle db = 0;
  const FbApi& api = client->api();
  api.attach_database(status, static_cast<short>(params.database.size()), params.database.data(),
                      &db, static_cast<short>(dpb.size()), dpb.data());
  // A status vector signals an error with 1 in its first element and a nonzero code in the second.
  if (status[0] == 1 && status[1]) {
    if (db) api.detach_database(status, &db);
    return fail(sql_error_text(api, status));
  }
  auto handles = std::make_unique<Handles>();
  handles->db = db;
  return std::unique_ptr<Connection>(new Connection(std::move(client), std::move(handles)));
}

Connection::Connection(std::shared_ptr<const FbClient> client, std::unique_ptr<Handles> handles)
    : client_(std::move(client)), handles_(std::move(handles)) {}

Connection::~Connection() {
  const FbApi& a = api();
  // Order matters here. The transaction is rolled back and the cached statements are released
  // while the database is still attached; only then does it detach.
  if (handles_->tr) a.rollback_transaction(handles_->status, &handles_->tr);
  cache_.clear();
  a.detach_database(handles_->status, &handles_->db);
}

std::string Connection::status_text() const { return sql_error_text(api(), handles_->status); }

Result<void> Connection::ensure_transaction() {
  if (handles_->tr) return {};
  // Started only when needed and then reused: a single transaction on this attachment, with no
  // parameter block.
  if (api().start_transaction(handles_->status, &handles_->tr, 1, &handles_->db, 0, nullptr)) {
    return fail(status_text());
  }
  return {};
}

void Connection::finished_reading() {
  // Rollback retaining lets go of the work done so far but keeps the handle open, so the next
  // query reuses it instead of starting a new transaction.
  if (handles_->tr) api().rollback_retaining(handles_->status, &handles_->tr);
}

Result<std::shared_ptr<Statement>> Connection::prepare(std::string_view sql) {
  auto hit = std::find_if(cache_.begin(), cache_.end(),
                          [&](const auto& entry) { return entry.first == sql; });
  // A cached statement is reused only when the cache holds its only reference, so no Cursor is
  // still reading from it. Reuse moves it to the front, which leaves the least recently used entry
  // at the back.
  if (hit != cache_.end() && hit->second.use_count() == 1) {
    cache_.splice(cache_.begin(), cache_, hit);
    return cache_.front().second;
  }
  VV_TRY(ensure_transaction());
  if (sql.size() > 65535) return fail(other_error_text("Zapytanie jest za dlugie"));
  isc_stmt_handle handle = 0;
  if (api().dsql_allocate_statement(handles_->status, &handles_->db, &handle)) {
    return fail(status_text());
  }
  auto st = std::make_shared<Statement>(*this, handle);
  // Starts with one output slot. dsql_prepare reports the real column count, and describe enlarges
  // the area when there are more columns.
  st->out_area_ = new_sqlda(1);
  if (api().dsql_prepare(handles_->status, &handles_->tr, &st->handle_,
                         static_cast<unsigned short>(sql.size()), sql.data(), kDialect,
                         st->out())) {
    return fail(status_text());
  }
  VV_TRY(st->describe());
  // The same text while its statement is busy gets a statement of its own, outside the cache.
  if (hit != cache_.end()) return st;
  // When the cache is full, the least recently used entry is evicted. A Cursor still holding that
  // statement keeps it alive through its shared_ptr.
  if (cache_.size() >= kStatementCacheSize) cache_.pop_back();
  cache_.emplace_front(std::string(sql), st);
  return st;
}

Result<Cursor> Connection::query(std::string_view sql, std::span<const std::string> params) {
  auto prepared = VV_TRY(prepare(sql));
  Statement& st = *prepared;
  VV_TRY(ensure_transaction());
  XSQLDA* in = st.in();
  int expected = in ? in->sqld : 0;
  if (static_cast<std::size_t>(expected) != params.size()) {
    return fail(other_error_text(
        fill("Zapytanie oczekuje {} parametrow, podano {}", expected, params.size())));
  }
  for (int i = 0; i < expected; ++i) {
    XSQLVAR& v = in->sqlvar[i];
    const std::string& p = params[static_cast<std::size_t>(i)];
    // sqllen is a signed 16-bit field, so one parameter can carry at most 32767 bytes.
    if (p.size() > 32767) return fail(other_error_text("Parametr zapytania jest za dlugi"));
    // Each parameter is sent as fixed-length text that points at the caller's string. It has no
    // null indicator, so no parameter can be NULL.
    v.sqltype = SQL_TEXT;
    v.sqlsubtype = 0;
    v.sqlscale = 0;
    v.sqllen = static_cast<ISC_SHORT>(p.size());
    v.sqldata = const_cast<char*>(p.data());
    v.sqlind = nullptr;
  }
  if (api().dsql_execute(handles_->status, &handles_->tr, &st.handle_, kDialect,
                         expected ? in : nullptr)) {
    return fail(status_text());
  }
  // Marks the cursor open, so Cursor::next fetches and close_cursor knows there is something to
  // close.
  st.cursor_open_ = true;
  return Cursor(*this, std::move(prepared));
}

Statement::~Statement() {
  // DSQL_drop frees the statement entirely. DSQL_close in close_cursor only closes the open cursor
  // and keeps the prepared statement.
  if (handle_) conn_.api().dsql_free_statement(conn_.handles_->status, &handle_, DSQL_drop);
}

void Statement::close_cursor() {
  if (!cursor_open_) return;
  cursor_open_ = false;
  conn_.api().dsql_free_statement(conn_.handles_->status, &handle_, DSQL_close);
}

Result<void> Statement::describe() {
  const FbApi& api = conn_.api();
  ISC_STATUS* status = conn_.handles_->status;
  // prepare described into a single slot; more columns need a larger area and a second describe.
  if (out()->sqld > out()->sqln) {
    int n = out()->sqld;
    out_area_ = new_sqlda(n);
    if (api.dsql_describe(status, &handle_, kDialect, out())) return fail(conn_.status_text());
  }
  // The input area is handled the same way: describe into one slot, then again into an area of the
  // real size.
  in_area_ = new_sqlda(1);
  if (api.dsql_describe_bind(status, &handle_, kDialect, in())) return fail(conn_.status_text());
  if (in()->sqld > in()->sqln) {
    int n = in()->sqld;
    in_area_ = new_sqlda(n);
    if (api.dsql_describe_bind(status, &handle_, kDialect, in())) {
      return fail(conn_.status_text());
    }
  }

  XSQLDA* da = out();
  int n = da->sqld;
  columns_.resize(static_cast<std::size_t>(n));
  nulls_.assign(static_cast<std::size_t>(n), 0);
  std::size_t size = 0;
  for (int i = 0; i < n; ++i) {
    XSQLVAR& v = da->sqlvar[i];
    // The lowest bit of sqltype only marks whether the column is nullable.
    int type = v.sqltype & ~1;
    Column c{};
    switch (type) {
      case SQL_TEXT:
      // CHAR and VARCHAR are both fetched as VARCHAR, so each value arrives with a 2-byte length
      // in front of the text.
      case SQL_VARYING: c = {ColumnKind::Text, SQL_VARYING, 0, v.sqllen}; break;
      case SQL_SHORT:
      case SQL_LONG:
      case SQL_INT64:
        // Unscaled integers of every width are widened to 64 bits; scaled ones are fetched as
        // double.
        c = v.sqlscale == 0 ? Column{ColumnKind::Integer, SQL_INT64, 0, 8}
                            : Column{ColumnKind::Floating, SQL_DOUBLE, 0, 8};
        break;
      case SQL_FLOAT:
      case SQL_DOUBLE: c = {ColumnKind::Floating, SQL_DOUBLE, 0, 8}; break;
      case SQL_TYPE_DATE:
      case SQL_TYPE_TIME:
      // DATE and TIME are fetched as TIMESTAMP as well, in 8 bytes.
      case SQL_TIMESTAMP: c = {ColumnKind::Timestamp, SQL_TIMESTAMP, 0, 8}; break;
      case SQL_BOOLEAN: c = {ColumnKind::Boolean, SQL_BOOLEAN, 0, 1}; break;
      // A blob column holds only its ISC_QUAD id, and read_blob fetches the content. Subtype 1 is
      // text and subtypes 0 and below are raw bytes; any other subtype is refused.
      case SQL_BLOB:
        if (v.sqlsubtype == 1) {
          c = {ColumnKind::Text, SQL_BLOB, 0, static_cast<int>(sizeof(ISC_QUAD))};
          break;
        }
        if (v.sqlsubtype <= 0) {
          c = {ColumnKind::Raw, SQL_BLOB, 0, static_cast<int>(sizeof(ISC_QUAD))};
          break;
        }
        [[fallthrough]];
      default:
        return fail(other_error_text(fill("Unsupported column type ({} {})", type, v.sqlsubtype)));
    }
    c.offset = size;
    // Each buffer starts at a multiple of 8. For example, VARCHAR(10) followed by INTEGER gets
    // offsets 0 and 16, for 24 bytes in total.
    size += align8(static_cast<std::size_t>(c.type == SQL_VARYING ? c.length + 2 : c.length));
    columns_[static_cast<std::size_t>(i)] = c;
  }
  // data_ and nulls_ must not be reallocated after this point, because the client writes through
  // the pointers set below.
  data_.assign(size, 0);
  for (int i = 0; i < n; ++i) {
    XSQLVAR& v = da->sqlvar[i];
    const Column& c = columns_[static_cast<std::size_t>(i)];
    // Every column is marked nullable, so the client always fills its indicator in nulls_.
    v.sqltype = static_cast<ISC_SHORT>(c.type | 1);
    // VARCHAR keeps its declared length and a blob keeps its own; every other column gets the
    // fixed size chosen above.
    if (c.type != SQL_VARYING && c.type != SQL_BLOB) v.sqllen = static_cast<ISC_SHORT>(c.length);
    if (c.kind == ColumnKind::Floating) v.sqlscale = 0;
    v.sqldata = data_.data() + c.offset;
    v.sqlind = &nulls_[static_cast<std::size_t>(i)];
  }
  return {};
}

Result<void> Statement::read_blob(const ISC_QUAD& id, std::string& out) const {
  const FbApi& api = conn_.api();
  ISC_STATUS* status = conn_.handles_->status;
  isc_blob_handle blob = 0;
  ISC_QUAD blob_id = id;
  if (api.open_blob2(status, &conn_.handles_->db, &conn_.handles_->tr, &blob, &blob_id, 0,
                     nullptr)) {
    return fail(conn_.status_text());
  }
  // A segment longer than the buffer comes back in pieces marked isc_segment. Both that and 0
  // append what was read, and isc_segstr_eof ends the blob.
  char buffer[32768];
  for (;;) {
    unsigned short got = 0;
    ISC_STATUS rc = api.get_segment(status, &blob, &got, sizeof buffer, buffer);
    if (rc == 0 || rc == isc_segment) {
      out.append(buffer, got);
      continue;
    }
    if (rc == isc_segstr_eof) break;
    // The error text is taken before close_blob, which writes into the same status vector.
    std::string error = conn_.status_text();
    api.close_blob(status, &blob);
    return fail(std::move(error));
  }
  api.close_blob(status, &blob);
  return {};
}

Cursor::Cursor(Cursor&& other) noexcept
    : conn_(other.conn_), st_(std::move(other.st_)), row_(other.row_) {}

Cursor::~Cursor() {
  if (st_) st_->close_cursor();
}

Result<bool> Cursor::next() {
  // A cursor with no statement, or one already at its end, simply answers that there are no more
  // rows.
  if (!st_ || !st_->cursor_open_) return false;
  ISC_STATUS rc =
      conn_->api().dsql_fetch(conn_->handles_->status, &st_->handle_, kDialect, st_->out());
  if (rc == 0) return true;
  // 100 means no more rows. The cursor closes, and the transaction is rolled back retaining.
  if (rc == 100) {
    st_->close_cursor();
    conn_->finished_reading();
    return false;
  }
  // The error text is read before close_cursor, which overwrites the shared status vector.
  std::string error = conn_->status_text();
  st_->close_cursor();
  return fail(std::move(error));
}

}  // namespace velmora::extract
