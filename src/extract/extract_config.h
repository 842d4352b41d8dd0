#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "extract/conn_config.h"

namespace velmora::extract {

// The pass keys in the declared order of the switches.
inline constexpr auto kEntityKeys = std::to_array<std::string_view>({
    "lookups",         "customers",        "animals",      "visits",      "price_items",
    "treatments",      "prescriptions",    "exams",        "lab_results", "treatment_cards",
    "vaccinations",    "hospitalizations", "observations", "epicrises",   "invoices",
    "payments",        "attachments",      "price_tiers",  "stock",       "item_medical",
    "customer_prices", "item_dosing",
});

// One switch per pass, in the order of kEntityKeys.
struct Entities {
  std::array<bool, kEntityKeys.size()> on{};
  bool enabled(std::string_view key) const;
};

struct ExtractConfig {
  ConnConfig conn;
  std::string output_dir;
  std::string mode;
  Entities entities;
  bool include_photos = false;
  bool include_attachments = false;
  std::optional<std::map<std::string, std::string>> high_water;
};

// Throw ArgError with the JSON reader's refusal.
Entities read_entities(const Json& value);
ExtractConfig read_extract_config(const Json& value);

}  // namespace velmora::extract
