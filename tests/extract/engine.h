#pragma once

#include <memory>
#include <string>

#include "extract/legacy_db.h"
#include "support/firebird_fixture.h"

namespace velmora::extract::test_support {

using velmora::test_support::FirebirdDatabase;
using velmora::test_support::kTestFbClient;

// Settings that reach a database file through the embedded engine.
inline ConnConfig embedded_config(const std::filesystem::path& db) {
  return ConnConfig{kTestFbClient, "localhost", 3050, db.string(), "SYSDBA", "masterkey"};
}

// The connector of the test platform: the database path is handed to the client whole.
inline Result<std::unique_ptr<Connection>> connect_embedded(const ConnConfig& conn) {
  return connect_database(conn, conn.db_path);
}

// The Windows code path, run on this machine against a database file.
inline Platform windows_platform() { return Platform{true, connect_embedded, nullptr}; }

inline std::unique_ptr<Connection> open_embedded(const std::filesystem::path& db) {
  auto conn = connect_embedded(embedded_config(db));
  if (!conn) throw std::runtime_error(conn.error());
  return std::move(*conn);
}

// Attachments to the database other than the asking one and the engine's own.
inline int64_t other_attachments(const std::filesystem::path& db) {
  auto probe = open_embedded(db);
  auto n = count_rows(*probe,
                      "SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE MON$SYSTEM_FLAG = 0 AND "
                      "MON$ATTACHMENT_ID <> CURRENT_CONNECTION");
  if (!n) throw std::runtime_error(n.error());
  return *n;
}

}  // namespace velmora::extract::test_support
