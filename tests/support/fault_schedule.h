#pragma once

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::test_support {

// The faults injected into a printer simulator, each waiting for the n-th arrival of its
// command (counted from the injection). A Fault names its `command` and `occurrence`.
template <class Fault>
class FaultSchedule {
 public:
  void add(Fault fault) { armed_.push_back({std::move(fault), 0}); }

  // The fault due at this arrival of `command`, if any; each fault strikes once. Commands are
  // whatever the protocol names them by: a text, or a byte.
  template <class Command>
  std::optional<Fault> take(const Command& command) {
    for (auto it = armed_.begin(); it != armed_.end(); ++it) {
      if (it->fault.command != command || ++it->seen < it->fault.occurrence) continue;
      Fault fault = std::move(it->fault);
      armed_.erase(it);
      return fault;
    }
    return std::nullopt;
  }

 private:
  struct Armed {
    Fault fault;
    int seen = 0;
  };
  std::vector<Armed> armed_;
};

}  // namespace velmora::test_support
