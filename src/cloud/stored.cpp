#include "cloud/stored.h"

#include <array>
#include <string_view>

#include "common/command.h"
#include "common/config_dir.h"
#include "common/files.h"
#include "common/text.h"

namespace velmora::cloud {
namespace {

// Reading errors are thrown inside this file only and end up as a Result's text.
struct ReadError {
  std::string text;
};

std::string expected_text(const Json& value, std::string_view what) {
  return fill("invalid type: {}, expected {}", describe_json_value(value), what);
}

std::string read_text(const Json& value) {
  if (!value.is_string()) throw ReadError{expected_text(value, "a string")};
  return value.get<std::string>();
}

std::optional<std::string> read_optional_text(const Json& value) {
  if (value.is_null()) return std::nullopt;
  return read_text(value);
}

std::vector<std::string> read_scopes(const Json& value) {
  if (!value.is_array()) throw ReadError{expected_text(value, "a sequence")};
  std::vector<std::string> out;
  out.reserve(value.size());
  for (const auto& item : value) out.push_back(read_text(item));
  return out;
}

// The eight Identity keys, in declared order; every other key is skipped.
enum class IdKey { ConnectorId, OrganizationId, OrganizationName, LocationId, LocationName, Name, Kind, Scopes };
constexpr std::array<std::string_view, 8> kIdentityKeys = {
    "connectorId", "organizationId", "organizationName", "locationId",
    "locationName", "name", "kind", "scopes"};

void assign_identity_field(Identity& id, size_t index, const Json& value) {
  switch (static_cast<IdKey>(index)) {
    case IdKey::ConnectorId: id.connector_id = read_text(value); break;
    case IdKey::OrganizationId: id.organization_id = read_text(value); break;
    case IdKey::OrganizationName: id.organization_name = read_text(value); break;
    case IdKey::LocationId: id.location_id = read_optional_text(value); break;
    case IdKey::LocationName: id.location_name = read_optional_text(value); break;
    case IdKey::Name: id.name = read_text(value); break;
    case IdKey::Kind: id.kind = read_text(value); break;
    case IdKey::Scopes: id.scopes = read_scopes(value); break;
  }
}

bool identity_key_optional(size_t index) {
  return index == static_cast<size_t>(IdKey::LocationId) ||
         index == static_cast<size_t>(IdKey::LocationName);
}

Identity read_identity(const Json& value) {
  Identity id;
  if (value.is_array()) {
    if (value.size() != kIdentityKeys.size()) {
      throw ReadError{fill("invalid length {}, expected struct Identity with 8 elements", value.size())};
    }
    for (size_t i = 0; i < kIdentityKeys.size(); ++i) assign_identity_field(id, i, value[i]);
    return id;
  }
  if (!value.is_object()) throw ReadError{expected_text(value, "struct Identity")};
  std::array<bool, 8> seen{};
  for (auto it = value.begin(); it != value.end(); ++it) {
    for (size_t i = 0; i < kIdentityKeys.size(); ++i) {
      if (it.key() == kIdentityKeys[i]) {
        assign_identity_field(id, i, it.value());
        seen[i] = true;
      }
    }
  }
  for (size_t i = 0; i < kIdentityKeys.size(); ++i) {
    if (!seen[i] && !identity_key_optional(i)) {
      throw ReadError{fill("missing field `{}`", kIdentityKeys[i])};
    }
  }
  return id;
}

std::optional<Identity> read_optional_identity(const Json& value) {
  if (value.is_null()) return std::nullopt;
  return read_identity(value);
}

constexpr std::array<std::string_view, 5> kStoredKeys = {"api_url", "connector_id", "public_key",
                                                         "identity", "update_channel"};

void assign_stored_field(Stored& s, size_t index, const Json& value) {
  switch (index) {
    case 0: s.api_url = read_optional_text(value); break;
    case 1: s.connector_id = read_optional_text(value); break;
    case 2: s.public_key = read_optional_text(value); break;
    case 3: s.identity = read_optional_identity(value); break;
    case 4: s.update_channel = read_optional_text(value); break;
  }
}

Stored read_stored(const Json& value) {
  Stored s;
  if (value.is_array()) {
    if (value.size() != kStoredKeys.size()) {
      throw ReadError{fill("invalid length {}, expected struct Stored with 5 elements", value.size())};
    }
    for (size_t i = 0; i < kStoredKeys.size(); ++i) assign_stored_field(s, i, value[i]);
    return s;
  }
  if (!value.is_object()) throw ReadError{expected_text(value, "struct Stored")};
  for (auto it = value.begin(); it != value.end(); ++it) {
    for (size_t i = 0; i < kStoredKeys.size(); ++i) {
      if (it.key() == kStoredKeys[i]) assign_stored_field(s, i, it.value());
    }
  }
  return s;
}

Json optional_json(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

}  // namespace

Json write_identity(const Identity& id) {
  Json out = Json::object();
  out["connectorId"] = id.connector_id;
  out["organizationId"] = id.organization_id;
  out["organizationName"] = id.organization_name;
  out["locationId"] = optional_json(id.location_id);
  out["locationName"] = optional_json(id.location_name);
  out["name"] = id.name;
  out["kind"] = id.kind;
  out["scopes"] = id.scopes;
  return out;
}

Result<Identity> identity_from_value(const Json& value) {
  try {
    return read_identity(value);
  } catch (const ReadError& e) {
    return fail(e.text);
  }
}

Result<Stored> parse_stored(std::string_view text) {
  auto json = parse_json(text, DuplicateKeys::Mark);
  if (!json) return std::move(json).take_error();
  try {
    return read_stored(*json);
  } catch (const ReadError& e) {
    return fail(e.text);
  }
}

std::string stored_to_text(const Stored& s) {
  Json out = Json::object();
  out["api_url"] = optional_json(s.api_url);
  out["connector_id"] = optional_json(s.connector_id);
  out["public_key"] = optional_json(s.public_key);
  out["identity"] = s.identity ? write_identity(*s.identity) : Json(nullptr);
  if (s.update_channel) out["update_channel"] = *s.update_channel;
  return to_pretty(out);
}

Stored load_stored(const App& app) {
  auto dir = config_dir(app);
  if (!dir) return {};
  auto file = read_settings_file(*dir / kConnectorFile);
  if (!file.ok() || !is_valid_utf8(file.bytes)) return {};
  auto stored = parse_stored(file.bytes);
  return stored ? std::move(stored).value() : Stored{};
}

Result<void> save_stored(const App& app, const Stored& stored) {
  auto dir = config_dir(app);
  if (!dir) return std::move(dir).take_error();
  auto written = write_file(*dir / kConnectorFile, stored_to_text(stored));
  if (!written) return fail(fill("Nie moge zapisac konfiguracji: {}", written.error()));
  return {};
}

}  // namespace velmora::cloud
