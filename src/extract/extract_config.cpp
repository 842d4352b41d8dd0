#include "extract/extract_config.h"

#include <algorithm>

#include "common/command.h"
#include "common/text.h"
#include "extract/struct_reader.h"

namespace velmora::extract {

bool Entities::enabled(std::string_view key) const {
  auto it = std::find(kEntityKeys.begin(), kEntityKeys.end(), key);
  return it != kEntityKeys.end() && on[static_cast<std::size_t>(it - kEntityKeys.begin())];
}

Entities read_entities(const Json& value) {
  static const StructShape kShape{
      "Entities",
      {"lookups",         "customers",        "animals",      "visits",      "price_items",
       "treatments",      "prescriptions",    "exams",        "lab_results", "treatment_cards",
       "vaccinations",    "hospitalizations", "observations", "epicrises",   "invoices",
       "payments",        "attachments",      "price_tiers",  "stock",       "item_medical",
       "customer_prices", "item_dosing"},
      5,
      5};
  auto fields = read_struct_fields(value, kShape);
  Entities e;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    e.on[i] = fields[i] ? read_bool_arg(*fields[i]) : false;
  }
  return e;
}

namespace {

std::optional<std::map<std::string, std::string>> read_high_water(const Json* value) {
  if (!value || value->is_null()) return std::nullopt;
  if (!value->is_object()) {
    throw ArgError(fill("invalid type: {}, expected a map", describe_json_value(*value)));
  }
  std::map<std::string, std::string> marks;
  for (const auto& [key, mark] : value->items()) marks[key] = read_text_arg(mark);
  return marks;
}

}  // namespace

ExtractConfig read_extract_config(const Json& value) {
  static const StructShape kShape{"ExtractConfig",
                                  {"conn", "output_dir", "mode", "entities", "include_photos",
                                   "include_attachments", "high_water"},
                                  5,
                                  7};
  auto f = read_struct_fields(value, kShape);
  ExtractConfig c;
  c.conn = read_conn_config(*f[0]);
  c.output_dir = read_text_arg(*f[1]);
  c.mode = read_text_arg(*f[2]);
  c.entities = read_entities(*f[3]);
  c.include_photos = read_bool_arg(*f[4]);
  c.include_attachments = f[5] ? read_bool_arg(*f[5]) : false;
  c.high_water = read_high_water(f[6]);
  return c;
}

}  // namespace velmora::extract
