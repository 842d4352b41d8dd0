/*
 * Reads the extraction settings from JSON through the record reader. Each field names a key,
 * whether it must appear, and a setter that fills the struct. The switch layout is generated at
 * compile time from kEntityKeys, so a key's position in that array is its index in Entities::on.
 * Both layouts are built once, as function statics, on the first call.
 */
#include "extract/extract_config.h"

#include <algorithm>
#include <utility>

#include "common/record_reader.h"
#include "common/text.h"

namespace velmora::extract {

bool Entities::enabled(std::string_view key) const {
  auto it = std::find(kEntityKeys.begin(), kEntityKeys.end(), key);
  // An unknown key counts as disabled rather than failing.
  return it != kEntityKeys.end() && on[static_cast<std::size_t>(it - kEntityKeys.begin())];
}

namespace {

// There is one instantiation per switch index, so each field's reader is a plain function pointer
// that already knows its slot.
template <std::size_t I>
void read_switch(Entities& e, const Json& value) {
  e.on[I] = read_bool_arg(value);
}

// The first five switches come from the page's first version and have no default.
constexpr std::size_t kRequiredSwitches = 5;

template <std::size_t... I>
RecordLayout<Entities, sizeof...(I)> entities_layout(std::index_sequence<I...>) {
  // The pack expands to one field per key; index 4 ("price_items") is required and index 5
  // ("treatments") is optional.
  return {"Entities",
          {{Field<Entities>{kEntityKeys[I], I < kRequiredSwitches ? Need::Required : Need::Optional,
                            &read_switch<I>}...}}};
}

std::optional<std::map<std::string, std::string>> read_high_water(const Json& value) {
  // A null high_water means no marks at all, which is different from an empty object, which gives
  // an empty map.
  if (value.is_null()) return std::nullopt;
  if (!value.is_object()) {
    throw ArgError(fill("invalid type: {}, expected a map", describe_json_value(value)));
  }
  std::map<std::string, std::string> marks;
  for (const auto& [key, mark] : value.items()) marks[key] = read_text_arg(mark);
  return marks;
}

}  // namespace

Entities read_entities(const Json& value) {
  static const auto kLayout = entities_layout(std::make_index_sequence<kEntityKeys.size()>());
  return read_record(value, kLayout);
}

ExtractConfig read_extract_config(const Json& value) {
  using C = ExtractConfig;
  static const auto kLayout = record_layout<ExtractConfig>(
      "ExtractConfig",
      {
          {"conn", Need::Required, [](C& c, const Json& v) { c.conn = read_conn_config(v); }},
          {"output_dir", Need::Required,
           [](C& c, const Json& v) { c.output_dir = read_text_arg(v); }},
          {"mode", Need::Required, [](C& c, const Json& v) { c.mode = read_text_arg(v); }},
          {"entities", Need::Required, [](C& c, const Json& v) { c.entities = read_entities(v); }},
          {"include_photos", Need::Required,
           [](C& c, const Json& v) { c.include_photos = read_bool_arg(v); }},
          {"include_attachments", Need::ByPosition,
           [](C& c, const Json& v) { c.include_attachments = read_bool_arg(v); }},
          {"high_water", Need::ByPosition,
           [](C& c, const Json& v) { c.high_water = read_high_water(v); }},
      });
  return read_record(value, kLayout);
}

}  // namespace velmora::extract
