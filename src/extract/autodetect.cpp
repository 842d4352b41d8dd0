/*
 * Searches for a working Firebird client library and the legacy database without user input, and
 * reports how the search ended as a JSON object. client_candidates builds an ordered list of
 * library paths. autodetect_firebird tries each path through a ProbeFn, always against the local
 * server with the administrator account. result_json gives every ending, success or failure, the
 * same fields. autodetect_with puts the platform gate in front of the search, and autodetect wires
 * in the product platform, the system host and probe_firebird.
 */
#include "extract/autodetect.h"

#include <algorithm>

#include "build_config.h"
#include "common/json.h"
#include "common/text.h"
#include "extract/commands.h"

namespace velmora::extract {
namespace {

// The bare library name: it always stays among the candidates, without a file check, so the
// system's own library search gets a turn after the listed paths.
constexpr const char* kClientName = "fbclient.dll";

// Firebird's usual install folders, newest first; the 32-bit ones last.
constexpr const char* kInstalledClients[] = {
    "C:\\Program Files\\Firebird\\Firebird_5_0\\bin\\fbclient.dll",
    "C:\\Program Files\\Firebird\\Firebird_4_0\\bin\\fbclient.dll",
    "C:\\Program Files\\Firebird\\Firebird_3_0\\bin\\fbclient.dll",
    "C:\\Program Files\\Firebird\\Firebird_2_5\\bin\\fbclient.dll",
    "C:\\Program Files (x86)\\Firebird\\Firebird_2_5\\bin\\fbclient.dll",
    "C:\\Program Files (x86)\\Firebird\\Firebird_3_0\\bin\\fbclient.dll",
};

// Windows folder names compare without regard to case or a trailing separator.
bool same_windows_folder(std::string_view a, std::string_view b) {
  // Only trailing separators are dropped and ASCII letters lowered, so "C:\App\" and "c:\app"
  // compare equal, while separators inside the path must match.
  auto strip = [](std::string_view p) {
    while (!p.empty() && (p.back() == '\\' || p.back() == '/')) p.remove_suffix(1);
    return ascii_lower(p);
  };
  return strip(a) == strip(b);
}

// Every ending of the search has this shape: an absent library or character set becomes JSON null,
// and tried lists the attempted paths in order.
Json result_json(const std::optional<std::string>& fbclient, const std::string& db_path,
                 const std::string& output_dir, bool connected,
                 const std::optional<std::string>& charset, const std::string& message,
                 const std::vector<std::string>& tried) {
  Json out = Json::object();
  out["fbclient"] = or_null(fbclient);
  out["db_path"] = db_path;
  out["output_dir"] = output_dir;
  out["connected"] = connected;
  out["charset"] = or_null(charset);
  out["message"] = message;
  out["tried"] = tried;
  return out;
}

}  // namespace

// A load failure lets the search go on, while an attach failure stops it. The connection is held
// in a local unique_ptr and detaches when this returns. A failed character set query still counts
// as Connected, with no rows.
Probe probe_firebird(const ConnConfig& conn) {
  auto client = FbClient::load(conn.fbclient_path);
  if (!client) return {Probe::Outcome::NotLoaded, client.error(), std::nullopt};
  auto db = Connection::attach(std::move(*client), {remote_database(conn), conn.user, conn.pass});
  if (!db) return {Probe::Outcome::Refused, db.error(), std::nullopt};
  Probe probe{Probe::Outcome::Connected, "", std::nullopt};
  if (auto rows = query_db_charset(**db)) probe.charset_rows = std::move(*rows);
  return probe;
}

std::vector<std::string> client_candidates(const WindowsHost& host) {
  std::vector<std::string> all;
  auto program = host.program_folder();
  if (program) {
    all.push_back(windows_join(*program, kClientName));
    all.push_back(windows_join(windows_join(*program, "fbclient"), kClientName));
  }
  // The current folder only when it is the program's own (then it repeats the first candidate).
  auto current = host.current_folder();
  // Compared with same_windows_folder, so the program folder spelled in another case still
  // qualifies.
  if (current && program && same_windows_folder(*current, *program)) {
    all.push_back(windows_join(*current, kClientName));
  }
  all.insert(all.end(), std::begin(kInstalledClients), std::end(kInstalledClients));
  all.push_back(kClientName);

  // Keeps the first copy of each exact path and drops paths that are not existing files. The bare
  // name skips the file check, so the list is never empty.
  std::vector<std::string> kept;
  for (auto& path : all) {
    if (std::find(kept.begin(), kept.end(), path) != kept.end()) continue;
    if (path != kClientName && !host.is_regular_file(path)) continue;
    kept.push_back(std::move(path));
  }
  return kept;
}

std::string default_output_dir(const WindowsHost& host) {
  if (auto profile = host.env("USERPROFILE")) {
    // Gives USERPROFILE\Desktop\migracja-ostrevo; without that variable, a fixed folder on drive
    // C.
    return windows_join(windows_join(*profile, "Desktop"), "migracja-ostrevo");
  }
  return "C:\\TWK\\migracja-ostrevo";
}

Json autodetect_firebird(const WindowsHost& host, const ProbeFn& probe,
                         const std::string& password) {
  const std::string db_path = configured_legacy_db(host).value_or(kDefaultLegacyDbPath);
  const std::string output_dir = default_output_dir(host);
  std::vector<std::string> tried;
  std::string last_error;
  // Each path is recorded before it is probed, so tried also includes the one that ended the
  // search.
  for (const std::string& candidate : client_candidates(host)) {
    tried.push_back(candidate);
    // Only the library path changes between attempts; the server, port, database and account stay
    // the same.
    Probe attempt = probe(ConnConfig{candidate, "localhost", 3050, db_path, "SYSDBA", password});
    switch (attempt.outcome) {
      case Probe::Outcome::Connected: {
        std::optional<std::string> charset;
        const auto& rows = attempt.charset_rows;
        // Takes the first row's first value, trimmed. A failed query, no rows or a null value
        // leave the character set absent, and the message then shows "?".
        if (rows && !rows->empty() && rows->front()) charset = std::string(trim(*rows->front()));
        return result_json(candidate, db_path, output_dir, true, charset,
                           fill("Połączono automatycznie. Baza: {}. Zestaw znaków: {}.", db_path,
                                charset.value_or("?")),
                           tried);
      }
      // A library that loads but cannot attach ends the search with its error; later candidates
      // are not tried.
      case Probe::Outcome::Refused:
        return result_json(
            candidate, db_path, output_dir, false, std::nullopt,
            fill("Znaleziono bibliotekę, ale połączenie nieudane: {}", attempt.error), tried);
      // Only the latest load error is kept for the final message.
      case Probe::Outcome::NotLoaded: last_error = std::move(attempt.error); break;
    }
  }
  // Reached only when every candidate failed to load. The bare name is always a candidate, so
  // last_error holds at least one real error.
  return result_json(
      std::nullopt, db_path, output_dir, false, std::nullopt,
      fill("Nie znaleziono działającej biblioteki fbclient (64-bit). Ostatni błąd: {}", last_error),
      tried);
}

Result<Json> autodetect_with(const Platform& platform, const WindowsHost& host,
                             const ProbeFn& probe) {
  VV_TRY(windows_only_error(platform));
  // The password comes from the build configuration, not from the caller.
  return autodetect_firebird(host, probe, build::kLegacyAdminPassword);
}

Answer autodetect(App&) {
  return autodetect_with(product_platform(), system_windows_host(), probe_firebird);
}

}  // namespace velmora::extract
