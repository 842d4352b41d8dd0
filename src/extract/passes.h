#pragma once

#include <span>

#include "extract/pass_spec.h"

namespace velmora::extract {

// The legacy SEX codes; any other value, and NULL, is "unknown".
inline constexpr IntLabel kSexLabels[] = {{1, "male"}, {2, "female"}};

// The dictionaries of the lookups pass, in run order.
std::span<const LookupSpec> lookup_specs();

extern const PassSpec kCustomersPass;
extern const PassSpec kPriceItemsPass;
extern const PassSpec kAnimalsPass;
extern const PassSpec kVisitsPass;

}  // namespace velmora::extract
