#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmora::test_support {

// Changes environment variables for one test and puts the named ones back afterwards.
class EnvGuard {
 public:
  explicit EnvGuard(std::initializer_list<const char*> names);
  ~EnvGuard();
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

  // Sets the variable, or removes it for nullopt.
  void set(const std::string& name, const std::optional<std::string>& value);

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace velmora::test_support
