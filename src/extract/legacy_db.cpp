#include "extract/legacy_db.h"

#include "common/text.h"

namespace velmora::extract {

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
  auto client = FbClient::load(conn.fbclient_path);
  if (!client) return std::move(client).take_error();
  return Connection::attach(std::move(*client), {database, conn.user, conn.pass});
}

std::string remote_database(const ConnConfig& conn) {
  return fill("{}/{}:{}", conn.host, conn.port, conn.db_path);
}

Result<std::unique_ptr<Connection>> connect_firebird(const ConnConfig& conn) {
  return connect_database(conn, remote_database(conn));
}

Result<std::vector<std::optional<std::string>>> query_db_charset(Connection& conn) {
  auto cursor = conn.query("SELECT RDB$CHARACTER_SET_NAME FROM RDB$DATABASE");
  if (!cursor) return std::move(cursor).take_error();
  std::vector<std::optional<std::string>> rows;
  auto read = for_each_row(*cursor, [&](const Row& row) -> Result<void> {
    auto value = get_optional_text(row, 0);
    if (!value) return std::move(value).take_error();
    rows.push_back(std::move(*value));
    return {};
  });
  if (!read) return std::move(read).take_error();
  return rows;
}

Result<int64_t> count_rows(Connection& conn, std::string_view sql) {
  auto cursor = conn.query(sql);
  if (!cursor) return std::move(cursor).take_error();
  auto more = cursor->next();
  if (!more) return std::move(more).take_error();
  if (!*more) return int64_t{0};
  auto value = get_int(cursor->row(), 0);
  if (!value) return std::move(value).take_error();
  // Read to the end so the transaction's work is rolled back as after every query.
  auto rest = for_each_row(*cursor, [](const Row&) { return Result<void>(); });
  if (!rest) return std::move(rest).take_error();
  return *value;
}

Result<std::string> test_connection_with(const ConnConfig& conn, const Platform& platform) {
  if (auto gate = windows_only_error(platform); !gate) return std::move(gate).take_error();
  auto db = platform.connect(conn);
  if (!db) return fail(fill("Polaczenie nieudane: {}", db.error()));
  auto rows = query_db_charset(**db);
  if (!rows) return fail(fill("Zapytanie nieudane: {}", rows.error()));
  std::string charset = "?";
  if (!rows->empty() && rows->front()) charset = std::string(trim(*rows->front()));
  return fill("Polaczono. Zestaw znakow bazy: {}", charset);
}

Result<Json> count_entities_with(const ConnConfig& conn, const Platform& platform) {
  if (auto gate = windows_only_error(platform); !gate) return std::move(gate).take_error();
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
  for (const auto& c : kCounts) {
    auto n = count_rows(**db, c.sql);
    if (!n) return std::move(n).take_error();
    counts[c.key] = *n;
  }
  return counts;
}

Json ostrevo_presence(const Platform& platform) {
  Json out = Json::object();
  std::optional<LegacyDatabase> found;
  if (platform.is_windows && platform.locate) found = platform.locate();
  out["present"] = found.has_value();
  out["db_path"] = found ? Json(found->db_path) : Json(nullptr);
  out["from_config"] = found ? found->from_config : false;
  out["supported"] = platform.is_windows;
  return out;
}

}  // namespace velmora::extract
