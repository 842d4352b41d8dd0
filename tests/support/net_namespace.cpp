/*
 * Drives the `ip` tool through the shell to create, configure and remove network namespaces, and
 * enters one from a fresh thread. make() removes any namespace left under the same name, creates
 * it and brings its loopback up; the destructor deletes it. run_inside() opens the namespace's
 * file under /var/run/netns and calls setns on a thread of its own. add_veth_pair() joins two
 * namespaces and addresses both ends.
 */
#include "support/net_namespace.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "common/unique_fd.h"

namespace velmora::test_support {

bool run_ip(const std::string& args) {
  // The arguments reach the shell exactly as written, so names and addresses must hold no spaces
  // or shell characters. Only a zero exit status counts as success.
  const std::string command = "ip " + args + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

std::unique_ptr<NetNamespace> NetNamespace::make(const std::string& name) {
  run_ip("netns del " + name);  // one left behind by a crashed run of the same process id
  if (!run_ip("netns add " + name)) return nullptr;
  // Made before lo is brought up, so that failing that step destroys the object, and its
  // destructor deletes the namespace again.
  std::unique_ptr<NetNamespace> made(new NetNamespace(name));
  if (!run_ip("-n " + name + " link set lo up")) return nullptr;
  return made;
}

NetNamespace::~NetNamespace() { run_ip("netns del " + name_); }

bool NetNamespace::run_inside(const std::function<void()>& step) const {
  UniqueFd place(::open(("/var/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC));
  if (!place) return false;
  bool entered = false;
  std::thread inside([&] {
    // A network namespace belongs to the thread that enters it; the test's own threads stay out.
    entered = ::setns(place.get(), CLONE_NEWNET) == 0;
    if (entered) step();
  });
  // Joined before returning: the thread captures `entered` and `place` by reference, and the
  // namespace file stays open until the thread has used it.
  inside.join();
  return entered;
}

bool add_veth_pair(const VethEnd& a, const VethEnd& b) {
  if (!run_ip("link add " + a.name + " netns " + a.place.name() + " type veth peer name " + b.name +
              " netns " + b.place.name())) {
    return false;
  }
  // A failure on either end returns false at once and leaves the pair in place; it goes away when
  // its namespaces are deleted.
  for (const VethEnd* end : {&a, &b}) {
    const std::string in = "-n " + end->place.name() + " ";
    if (!run_ip(in + "addr add " + end->address + " dev " + end->name) ||
        !run_ip(in + "link set " + end->name + " up")) {
      return false;
    }
  }
  return true;
}

}  // namespace velmora::test_support
