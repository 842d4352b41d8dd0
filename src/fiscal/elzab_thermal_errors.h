#pragma once

#include <cstdint>
#include <string>

namespace velmora::fiscal {

// The user's text for an error number that an Elzab Thermal printer reports (0 is success and
// has no text of its own).
std::string elzab_thermal_error_text(uint32_t number);

}  // namespace velmora::fiscal
