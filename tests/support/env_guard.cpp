/*
 * Saves the named environment variables on construction and restores each one on destruction
 * through set.
 */
#include "support/env_guard.h"

#include <cstdlib>

namespace velmora::test_support {

EnvGuard::EnvGuard(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    const char* value = std::getenv(name);
    // The getenv result is copied at once because a later setenv may invalidate that pointer. A
    // variable that was unset is saved as nullopt, so the destructor removes it rather than
    // setting it empty.
    saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
  }
}

EnvGuard::~EnvGuard() {
  for (const auto& [name, value] : saved_) set(name, value);
}

void EnvGuard::set(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

}  // namespace velmora::test_support
