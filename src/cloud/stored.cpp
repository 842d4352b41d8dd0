/*
 * Converts the connector.json record between JSON and the Stored and Identity types, in both
 * directions. Reading goes through two record layouts that map each key to a lambda filling one
 * field, and the nested identity is read with the Identity layout. parse_stored and
 * identity_from_value run read_record inside catch_refusal, so a refusal during reading comes back
 * as a failed Result. Writing builds the same keys by hand, with absent optionals written as null.
 * load_stored chains config folder, file read, UTF-8 check and parse, and gives an empty Stored if
 * any of these steps fails.
 */
#include "cloud/stored.h"

#include "common/config_dir.h"
#include "common/files.h"
#include "common/record_reader.h"
#include "common/text.h"

namespace velmora::cloud {
namespace {

// Anything but an array is refused. Each item must be text, so one bad item refuses the whole
// scope list and with it the Identity.
std::vector<std::string> read_scopes(const Json& value) {
  if (!value.is_array()) refuse_not_sequence(value);
  std::vector<std::string> out;
  out.reserve(value.size());
  for (const auto& item : value) out.push_back(read_text_arg(item));
  return out;
}

using I = Identity;
const auto kIdentity = record_layout<Identity>(
    "Identity",
    {
        {"connectorId", Need::Required,
         [](I& r, const Json& v) { r.connector_id = read_text_arg(v); }},
        {"organizationId", Need::Required,
         [](I& r, const Json& v) { r.organization_id = read_text_arg(v); }},
        {"organizationName", Need::Required,
         [](I& r, const Json& v) { r.organization_name = read_text_arg(v); }},
        {"locationId", Need::ByPosition,
         [](I& r, const Json& v) { r.location_id = read_optional_text_arg(v); }},
        {"locationName", Need::ByPosition,
         [](I& r, const Json& v) { r.location_name = read_optional_text_arg(v); }},
        {"name", Need::Required, [](I& r, const Json& v) { r.name = read_text_arg(v); }},
        {"kind", Need::Required, [](I& r, const Json& v) { r.kind = read_text_arg(v); }},
        {"scopes", Need::Required, [](I& r, const Json& v) { r.scopes = read_scopes(v); }},
    });

std::optional<Identity> read_optional_identity(const Json& value) {
  // Null stands for an identity not yet known; any other value must read as a complete Identity
  // record.
  if (value.is_null()) return std::nullopt;
  return read_record(value, kIdentity);
}

using S = Stored;
const auto kStored = record_layout<Stored>(
    "Stored", {
                  {"api_url", Need::ByPosition,
                   [](S& r, const Json& v) { r.api_url = read_optional_text_arg(v); }},
                  {"connector_id", Need::ByPosition,
                   [](S& r, const Json& v) { r.connector_id = read_optional_text_arg(v); }},
                  {"public_key", Need::ByPosition,
                   [](S& r, const Json& v) { r.public_key = read_optional_text_arg(v); }},
                  {"identity", Need::ByPosition,
                   [](S& r, const Json& v) { r.identity = read_optional_identity(v); }},
                  {"update_channel", Need::ByPosition,
                   [](S& r, const Json& v) { r.update_channel = read_optional_text_arg(v); }},
              });

}  // namespace

Json write_identity(const Identity& id) {
  Json out = Json::object();
  out["connectorId"] = id.connector_id;
  out["organizationId"] = id.organization_id;
  out["organizationName"] = id.organization_name;
  out["locationId"] = or_null(id.location_id);
  out["locationName"] = or_null(id.location_name);
  out["name"] = id.name;
  out["kind"] = id.kind;
  out["scopes"] = id.scopes;
  return out;
}

Result<Identity> identity_from_value(const Json& value) {
  return catch_refusal([&] { return read_record(value, kIdentity); });
}

Result<Stored> parse_stored(std::string_view text) {
  auto json = VV_TRY(parse_json(text, DuplicateKeys::Mark));
  return catch_refusal([&] { return read_record(json, kStored); });
}

std::string stored_to_text(const Stored& s) {
  Json out = Json::object();
  out["api_url"] = or_null(s.api_url);
  out["connector_id"] = or_null(s.connector_id);
  out["public_key"] = or_null(s.public_key);
  out["identity"] = s.identity ? write_identity(*s.identity) : Json(nullptr);
  // Unlike the other optionals, an absent update_channel leaves its key out of the file rather
  // than writing null.
  if (s.update_channel) out["update_channel"] = *s.update_channel;
  return to_pretty(out);
}

Stored load_stored(const App& app) {
  auto dir = config_dir(app);
  // Without a config folder the result has no connector_id, so the computer counts as unpaired.
  if (!dir) return {};
  auto file = read_settings_file(*dir / kConnectorFile);
  // A missing or unreadable file, or bytes that are not valid UTF-8, are treated alike as no
  // stored connector.
  if (!file.ok() || !is_valid_utf8(file.bytes)) return {};
  auto stored = parse_stored(file.bytes);
  // The parse error is dropped here, so damaged content also reads as unpaired rather than as a
  // failure.
  return stored ? std::move(stored).value() : Stored{};
}

}  // namespace velmora::cloud
