#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "extract/conn_config.h"
#include "extract/connection.h"
#include "extract/legacy_install.h"

namespace velmora::extract {

// This program is built for Linux only: the legacy program and its database live on Windows.
inline constexpr bool kIsWindows = false;

using ConnectFn = Result<std::unique_ptr<Connection>> (*)(const ConnConfig&);

// Where the legacy database was found on this computer.
using LocateFn = std::function<std::optional<LegacyDatabase>()>;

// What the migration commands take from the system they run on. The product's value is fixed at
// compile time; tests pass a Windows value and an embedded connector to reach a database file.
struct Platform {
  bool is_windows = kIsWindows;
  ConnectFn connect = nullptr;
  LocateFn locate = nullptr;
};
Platform product_platform();

// Fails off Windows with the fixed text; nothing else happens.
Result<void> windows_only_error(const Platform& platform);

// The database string of the network protocol: "{host}/{port}:{db_path}".
std::string remote_database(const ConnConfig& conn);

// Loads the client library and attaches to "{host}/{port}:{db_path}" over the network protocol
// with the WIN1250 character set and dialect 3.
Result<std::unique_ptr<Connection>> connect_firebird(const ConnConfig& conn);
// The same with the database string given whole (a file path reaches the embedded engine).
Result<std::unique_ptr<Connection>> connect_database(const ConnConfig& conn,
                                                     const std::string& database);

Result<std::vector<std::optional<std::string>>> query_db_charset(Connection& conn);
Result<int64_t> count_rows(Connection& conn, std::string_view sql);

// The command bodies after their argument was read.
Result<std::string> test_connection_with(const ConnConfig& conn, const Platform& platform);
Result<Json> count_entities_with(const ConnConfig& conn, const Platform& platform);
Json ostrevo_presence(const Platform& platform);

}  // namespace velmora::extract
