/*
 * Keeps one running program per user and names the socket that later starts talk to. acquire takes
 * a non-blocking exclusive flock on the lock file and returns an empty optional when another
 * process holds it; the lock lasts until the owning object closes its descriptor.
 */
#include "shell/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "build_config.h"
#include "cloud/device_key.h"
#include "common/files.h"
#include "common/text.h"

namespace velmora::shell {

Result<std::optional<InstanceLock>> InstanceLock::acquire(const std::filesystem::path& file) {
  // As every file of the configuration folder: never through a link (which would create the
  // file at its target), never waiting on anything but a regular file.
  int fd = open_settings_file(file, O_RDWR | O_CREAT, 0600);
  if (fd < 0) {
    return fail(fill("Nie moge otworzyc {}: {}", file.string(), settings_open_error_text(errno)));
  }
  // LOCK_NB makes a held lock fail at once with EWOULDBLOCK instead of waiting for the other
  // process to end.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // errno is saved before close can change it.
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) return std::optional<InstanceLock>{};
    return fail(fill("Nie moge zablokowac {}: {}", file.string(), system_error_text(error)));
  }
  return std::optional<InstanceLock>{InstanceLock(fd)};
}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::filesystem::path> instance_socket_path(const std::filesystem::path& config_dir,
                                                   const char* runtime_dir) {
  // sun_path must also hold the terminating NUL, so the usable length is one byte less, for
  // example 107 bytes when sun_path is 108.
  constexpr size_t kLimit = sizeof(sockaddr_un::sun_path) - 1;
  std::error_code error;
  if (runtime_dir && *runtime_dir == '/' && std::filesystem::is_directory(runtime_dir, error)) {
    // The first 16 hex digits of the folder's hash give a short name that is the same for every
    // start using that folder.
    const std::string digest = cloud::sha256_hex(config_dir.string()).substr(0, 16);
    auto path =
        std::filesystem::path(runtime_dir) / velmora::fill("{}-{}.sock", build::kAppId, digest);
    if (path.native().size() <= kLimit) return path;
  }
  auto path = config_dir / "instance.sock";
  if (path.native().size() <= kLimit) return path;
  return fail(velmora::fill("Sciezka gniazda {} jest dluzsza niz {} bajtow; ustaw XDG_RUNTIME_DIR",
                            path.string(), kLimit));
}

}  // namespace velmora::shell
