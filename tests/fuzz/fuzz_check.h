// What every fuzz target uses: a check that stops the run (and keeps the input) when a promise
// of the code under test does not hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace velmora::fuzz {

inline void check(bool condition) {
  if (!condition) std::abort();
}

inline std::string_view as_text(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace velmora::fuzz
