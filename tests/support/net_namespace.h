#pragma once

#include <functional>
#include <memory>
#include <string>

namespace velmora::test_support {

// A network namespace that a test makes itself (`ip netns add`), so that network traffic never
// reaches the host's own networks. Dropping it removes it with every interface inside.
class NetNamespace {
 public:
  // Nothing when this system does not let the test make one (no rights, no `ip`): the test then
  // skips.
  static std::unique_ptr<NetNamespace> make(const std::string& name);
  ~NetNamespace();
  NetNamespace(const NetNamespace&) = delete;
  NetNamespace& operator=(const NetNamespace&) = delete;

  const std::string& name() const { return name_; }

  // Runs `step` on a thread of its own that has entered the namespace (threads it starts stay
  // inside), and waits for it. False, with `step` not run, when the thread could not enter.
  bool run_inside(const std::function<void()>& step) const;

 private:
  explicit NetNamespace(std::string name) : name_(std::move(name)) {}
  std::string name_;
};

// Runs `ip` with `args`, its output dropped; true when it succeeded.
bool run_ip(const std::string& args);

// One end of a veth pair: its namespace, interface name and address with prefix.
struct VethEnd {
  const NetNamespace& place;
  std::string name;     // at most 15 characters
  std::string address;  // "10.77.0.1/24"
};

// A veth pair between two namespaces, each end addressed and up; false when it cannot be made.
bool add_veth_pair(const VethEnd& a, const VethEnd& b);

}  // namespace velmora::test_support
