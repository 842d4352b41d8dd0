#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/app.h"
#include "common/json.h"
#include "common/result.h"

namespace velmora::cloud {

// The paired connector as the service describes it; its camelCase keys are kept everywhere.
struct Identity {
  std::string connector_id;
  std::string organization_id;
  std::string organization_name;
  std::optional<std::string> location_id;
  std::optional<std::string> location_name;
  std::string name;
  std::string kind;
  std::vector<std::string> scopes;

  bool operator==(const Identity&) const = default;
};

// The content of connector.json. A stored connector_id is what makes the computer paired.
struct Stored {
  std::optional<std::string> api_url;
  std::optional<std::string> connector_id;
  std::optional<std::string> public_key;
  std::optional<Identity> identity;
  std::optional<std::string> update_channel;

  bool operator==(const Stored&) const = default;
};

inline constexpr const char* kConnectorFile = "connector.json";

// Reads connector.json; any failure, or content that does not read completely, gives an empty
// Stored.
Stored load_stored(const App& app);
// Writes the whole record, pretty-printed, under the file's lock (connector_file.cpp; its header
// has the read-change-save that every change of one field goes through). Errors: the config_dir
// text, or "Nie moge zapisac konfiguracji: {}".
Result<void> save_stored(const App& app, const Stored& stored);

// Reads an Identity from a service value; the error names the missing key or the wrong type.
Result<Identity> identity_from_value(const Json& value);
// The eight keys in declared order, absent locations as null.
Json write_identity(const Identity& identity);

// The parsers behind the two above, for text already in hand.
Result<Stored> parse_stored(std::string_view text);
std::string stored_to_text(const Stored& stored);

}  // namespace velmora::cloud
