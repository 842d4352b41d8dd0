#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "extract/conn_config.h"
#include "extract/legacy_db.h"
#include "extract/legacy_install.h"

// Finding the legacy installation without asking: the database, a default bundle folder and a
// client library that works, tried with the administrator's default account on the local server.
namespace velmora::extract {

// One connection attempt of the search, closed before it returns.
struct Probe {
  enum class Outcome {
    Connected,
    // The library could not be loaded or lacks a client function: the search goes on.
    NotLoaded,
    // The library loaded and the attachment failed: the search ends here.
    Refused,
  };
  Outcome outcome = Outcome::NotLoaded;
  std::string error;  // the client error's text unless connected
  // The character set query's rows; nothing when the query failed.
  std::optional<std::vector<std::optional<std::string>>> charset_rows;
};
using ProbeFn = std::function<Probe(const ConnConfig&)>;

// Loads conn.fbclient_path, attaches through the server and reads the character set.
Probe probe_firebird(const ConnConfig& conn);

// The client libraries worth trying, in order: beside the program, in its packaged client folder,
// in Firebird's usual install folders, then the bare name for the system's search. Only existing
// files are kept, the bare name always. The current folder is never searched on its own: a
// library planted where the program happens to be started from would be loaded into it.
std::vector<std::string> client_candidates(const WindowsHost& host);

// The bundle folder offered by default: on the user's desktop when the profile is known.
std::string default_output_dir(const WindowsHost& host);

// The search itself; every failure becomes part of the answer (an AutodetectResult).
Json autodetect_firebird(const WindowsHost& host, const ProbeFn& probe,
                         const std::string& password);

// The command body: the platform gate, then the search; off Windows nothing is read.
Result<Json> autodetect_with(const Platform& platform, const WindowsHost& host,
                             const ProbeFn& probe);

}  // namespace velmora::extract
