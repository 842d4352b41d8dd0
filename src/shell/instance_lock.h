#pragma once

#include <filesystem>
#include <optional>

#include "common/result.h"

namespace velmora::shell {

// One running program per user: an exclusive lock on a file in the configuration folder, held
// for the life of the process (the system drops it when the process ends, even after a crash).
class InstanceLock {
 public:
  // Nothing when another process holds the lock; an error when the file cannot be opened.
  static Result<std::optional<InstanceLock>> acquire(const std::filesystem::path& file);

  InstanceLock(InstanceLock&& other) noexcept;
  InstanceLock& operator=(InstanceLock&& other) noexcept;
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  ~InstanceLock();

 private:
  explicit InstanceLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Where the running program listens for later starts: a short name made from the configuration
// folder under the per-user runtime folder (an absolute folder given by the environment), else
// "instance.sock" in the configuration folder. Both starts of one user compute the same path. An
// error when the path would pass the system's limit for a socket path.
Result<std::filesystem::path> instance_socket_path(const std::filesystem::path& config_dir,
                                                   const char* runtime_dir);

}  // namespace velmora::shell
