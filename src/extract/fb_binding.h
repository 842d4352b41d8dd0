#pragma once

// The inside of the Firebird binding, for its own .cpp files only (fb_client, client_error,
// connection, row): the one header that includes ibase.h, so the rest of the program never
// sees the client's C declarations.

#include <ibase.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "common/result.h"
#include "extract/connection.h"
#include "extract/row.h"

namespace velmora::extract {

struct FbApi {
  decltype(&isc_attach_database) attach_database;
  decltype(&isc_detach_database) detach_database;
  decltype(&isc_start_transaction) start_transaction;
  decltype(&isc_rollback_retaining) rollback_retaining;
  decltype(&isc_rollback_transaction) rollback_transaction;
  decltype(&isc_dsql_allocate_statement) dsql_allocate_statement;
  decltype(&isc_dsql_prepare) dsql_prepare;
  decltype(&isc_dsql_describe) dsql_describe;
  decltype(&isc_dsql_describe_bind) dsql_describe_bind;
  decltype(&isc_dsql_execute) dsql_execute;
  decltype(&isc_dsql_fetch) dsql_fetch;
  decltype(&isc_dsql_free_statement) dsql_free_statement;
  decltype(&isc_open_blob2) open_blob2;
  decltype(&isc_get_segment) get_segment;
  decltype(&isc_close_blob) close_blob;
  decltype(&isc_sqlcode) sqlcode;
  decltype(&fb_interpret) interpret;
};

// A status vector: "sql error {code}: {message}", each interpreted line followed by a line feed.
std::string sql_error_text(const FbApi& api, const ISC_STATUS* status);

// The attachment, its one transaction and the status vector every call writes.
struct Connection::Handles {
  isc_db_handle db = 0;
  isc_tr_handle tr = 0;
  ISC_STATUS status[20]{};
};

// A prepared query with its fetch buffers set up for the coercions of every output column.
class Statement {
 public:
  Statement(Connection& conn, isc_stmt_handle handle) : conn_(conn), handle_(handle) {}
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

 private:
  friend class Connection;
  friend class Cursor;
  friend class Row;

  struct Column {
    ColumnKind kind;
    int type;  // the fetched type without its nullable bit
    std::size_t offset;
    int length;  // bytes of the value, for texts the declared length
  };

  Result<void> describe();
  void close_cursor();
  Result<void> read_blob(const ISC_QUAD& id, std::string& out) const;

  Connection& conn_;
  isc_stmt_handle handle_;
  std::unique_ptr<char[]> out_area_;
  std::unique_ptr<char[]> in_area_;
  std::vector<Column> columns_;
  std::vector<char> data_;
  std::vector<short> nulls_;
  bool cursor_open_ = false;
  XSQLDA* out() const { return reinterpret_cast<XSQLDA*>(out_area_.get()); }
  XSQLDA* in() const { return reinterpret_cast<XSQLDA*>(in_area_.get()); }
};

}  // namespace velmora::extract
