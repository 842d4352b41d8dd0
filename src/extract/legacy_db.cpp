/*
 * Implements the legacy database commands on top of a Platform value: testing a connection and
 * reading the database character set, counting rows of four tables, and reporting where the legacy
 * database file is. The two database commands first pass the Windows gate and then connect through
 * platform.connect. The network connector loads the client library and attaches with a host, port
 * and path string. The presence report only consults the locator on Windows.
 */
#include "extract/legacy_db.h"

#include "common/text.h"

namespace velmora::extract {

// The product value: the compile-time Windows flag, the network connector and a locator over the
// real host.
Platform product_platform() {
  return Platform{kIsWindows, connect_firebird,
                  [] { return locate_legacy_database(system_windows_host()); }};
}

Result<void> windows_only_error(const Platform& platform) {
  if (platform.is_windows) return {};
  return fail(
      "Migracja z Ostrevo dziala tylko na Windows, tam gdzie zainstalowany jest ten program.");
}

Result<std::unique_ptr<Connection>> connect_database(const ConnConfig& conn,
                                                     const std::string& database) {
  // A library load failure ends here with its text before any attach is tried.
  auto client = VV_TRY(FbClient::load(conn.fbclient_path));
  return Connection::attach(std::move(client), {database, conn.user, conn.pass});
}

std::string remote_database(const ConnConfig& conn) {
  // Host db, port 3050 and path C:\x.gdb give "db/3050:C:\x.gdb".
  return fill("{}/{}:{}", conn.host, conn.port, conn.db_path);
}

Result<std::unique_ptr<Connection>> connect_firebird(const ConnConfig& conn) {
  return connect_database(conn, remote_database(conn));
}

Result<std::vector<std::optional<std::string>>> query_db_charset(Connection& conn) {
  // Every row is kept, each as optional text because the value can be NULL.
  auto cursor = VV_TRY(conn.query("SELECT RDB$CHARACTER_SET_NAME FROM RDB$DATABASE"));
  std::vector<std::optional<std::string>> rows;
  VV_TRY(for_each_row(cursor, [&](const Row& row) -> Result<void> {
    rows.push_back(VV_TRY(get_optional_text(row, 0)));
    return {};
  }));
  return rows;
}

Result<int64_t> count_rows(Connection& conn, std::string_view sql) {
  auto cursor = VV_TRY(conn.query(sql));
  auto more = VV_TRY(cursor.next());
  // An empty result counts as 0.
  if (!more) return int64_t{0};
  auto value = VV_TRY(get_int(cursor.row(), 0));
  // Read to the end so the transaction's work is rolled back as after every query.
  VV_TRY(for_each_row(cursor, [](const Row&) { return Result<void>(); }));
  return value;
}

Result<std::string> test_connection_with(const ConnConfig& conn, const Platform& platform) {
  VV_TRY(windows_only_error(platform));
  auto db = platform.connect(conn);
  // Connection and query failures are wrapped in different texts, so the message shows which step
  // failed.
  if (!db) return fail(fill("Polaczenie nieudane: {}", db.error()));
  auto rows = query_db_charset(**db);
  if (!rows) return fail(fill("Zapytanie nieudane: {}", rows.error()));
  std::string charset = "?";
  // The charset name is trimmed; no row or a NULL value leaves "?".
  if (!rows->empty() && rows->front()) charset = std::string(trim(*rows->front()));
  return fill("Polaczono. Zestaw znakow bazy: {}", charset);
}

Result<Json> count_entities_with(const ConnConfig& conn, const Platform& platform) {
  VV_TRY(windows_only_error(platform));
  auto db = platform.connect(conn);
  if (!db) return fail(fill("Polaczenie nieudane: {}", db.error()));
  struct Count {
    const char* key;
    const char* sql;
  };
  static constexpr Count kCounts[] = {
      {"customers", "SELECT COUNT(*) FROM CUSTOMER"},
      {"animals", "SELECT COUNT(*) FROM ANIMALS"},
      {"visits", "SELECT COUNT(*) FROM WIZYTY"},
      {"price_items", "SELECT COUNT(*) FROM CENNIK"},
  };
  Json counts = Json::object();
  // Counts run in list order on one connection; the first failure ends the command with no partial
  // counts.
  for (const auto& c : kCounts) {
    auto n = VV_TRY(count_rows(**db, c.sql));
    counts[c.key] = n;
  }
  return counts;
}

Json ostrevo_presence(const Platform& platform) {
  Json out = Json::object();
  std::optional<LegacyDatabase> found;
  // The locator runs only on Windows and only when set; otherwise present is false, db_path null
  // and from_config false.
  if (platform.is_windows && platform.locate) found = platform.locate();
  out["present"] = found.has_value();
  out["db_path"] = found ? Json(found->db_path) : Json(nullptr);
  out["from_config"] = found ? found->from_config : false;
  // supported follows the platform flag alone, whether or not a file was found.
  out["supported"] = platform.is_windows;
  return out;
}

}  // namespace velmora::extract
