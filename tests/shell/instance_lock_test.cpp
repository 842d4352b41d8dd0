/*
 * Tests InstanceLock::acquire and instance_socket_path. acquire fails with a reason when the file
 * cannot be opened or is not a regular file. It succeeds with no lock while another holder has it,
 * and frees the lock when its holder is reset. instance_socket_path keeps the socket path shorter
 * than sockaddr_un's limit. It uses the runtime folder only when one is given and exists, and
 * otherwise puts the socket in the configuration folder.
 */
#include "shell/instance_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <string>

#include "support/temp_dir.h"

namespace velmora::shell {
namespace {

TEST(InstanceLock, SecondHolderIsRefusedUntilTheFirstLetsGo) {
  test_support::TempDir dir;
  const auto file = dir.path() / "instance.lock";
  auto first = InstanceLock::acquire(file);
  ASSERT_TRUE(first.ok());
  // An ok result means the file opened, and a value inside it means the lock was taken. An ok
  // result holding nothing, as for the second acquire, means another holder has it.
  ASSERT_TRUE(first->has_value());

  auto second = InstanceLock::acquire(file);
  ASSERT_TRUE(second.ok());
  EXPECT_FALSE(second->has_value());

  // Resetting the optional destroys the first lock and releases it, so the third acquire succeeds.
  first->reset();
  auto third = InstanceLock::acquire(file);
  ASSERT_TRUE(third.ok());
  EXPECT_TRUE(third->has_value());
}

TEST(InstanceLock, UnopenableFileIsAnError) {
  test_support::TempDir dir;
  // The parent folder does not exist, and acquire does not create it.
  auto lock = InstanceLock::acquire(dir.path() / "missing" / "instance.lock");
  ASSERT_FALSE(lock.ok());
  EXPECT_NE(lock.error().find("Nie moge otworzyc"), std::string::npos);
}

// instance.lock was opened through a symbolic link and created at its target.
TEST(InstanceLock, ALinkOrAFifoInItsPlaceIsRefused) {
  test_support::TempDir dir;
  const auto target = dir.path() / "elsewhere";
  std::filesystem::create_symlink(target, dir.path() / "link.lock");
  ASSERT_EQ(::mkfifo((dir.path() / "fifo.lock").c_str(), 0600), 0);
  struct Case {
    const char* name;
    const char* reason;
  };
  const Case cases[] = {
      {"link.lock", "plik jest dowiazaniem symbolicznym"},
      {"fifo.lock", "to nie jest zwykly plik"},
  };
  for (const auto& c : cases) {
    const auto file = dir.path() / c.name;
    auto lock = InstanceLock::acquire(file);
    ASSERT_FALSE(lock.ok()) << c.name;
    EXPECT_EQ(lock.error(), "Nie moge otworzyc " + file.string() + ": " + c.reason);
  }
  // Following the link would have created the target, so its absence shows the link was refused
  // before anything was created.
  EXPECT_FALSE(std::filesystem::exists(target));
}

TEST(InstanceSocketPath, StaysWithinTheSocketLimitWhereverTheConfigurationIs) {
  test_support::TempDir runtime;
  const std::string runtime_dir = runtime.path().string();
  const std::filesystem::path short_config = "/home/ala/.config/app";
  // 120 characters make the configuration path plus "/instance.sock" longer than sun_path, which
  // forces the runtime folder.
  const std::filesystem::path long_config = "/home/" + std::string(120, 'x') + "/.config/app";
  const std::filesystem::path missing_runtime = runtime.path() / "missing";
  const std::filesystem::path config_file = short_config / "instance.sock";

  struct Case {
    const char* name;
    std::filesystem::path config;
    const char* runtime;
    bool under_runtime;
  };
  const Case cases[] = {
      {"runtime folder given", short_config, runtime_dir.c_str(), true},
      {"long configuration folder", long_config, runtime_dir.c_str(), true},
      {"no runtime folder", short_config, nullptr, false},
      {"relative runtime folder", short_config, "run/user", false},
      {"missing runtime folder", short_config, missing_runtime.c_str(), false},
  };
  for (const auto& c : cases) {
    auto path = instance_socket_path(c.config, c.runtime);
    ASSERT_TRUE(path.ok()) << c.name << ": " << path.error();
    EXPECT_LT(path->native().size(), sizeof(sockaddr_un::sun_path)) << c.name;
    if (c.under_runtime) {
      // When the runtime folder is used, the socket sits directly in it.
      EXPECT_EQ(path->parent_path(), runtime.path()) << c.name;
    } else {
      EXPECT_EQ(*path, c.config / "instance.sock") << c.name;
    }
  }
}

TEST(InstanceSocketPath, NameIsTheSameForOneFolderAndDiffersBetweenFolders) {
  test_support::TempDir runtime;
  const char* run = runtime.path().c_str();
  auto a = instance_socket_path("/home/ala/.config/app", run);
  auto again = instance_socket_path("/home/ala/.config/app", run);
  auto b = instance_socket_path("/home/ola/.config/app", run);
  ASSERT_TRUE(a.ok() && again.ok() && b.ok());
  // The name comes from the configuration folder: the same folder gives the same path and another
  // folder gives a different one.
  EXPECT_EQ(*a, *again);
  EXPECT_NE(*a, *b);
}

TEST(InstanceSocketPath, TooLongWithoutARuntimeFolderIsAnError) {
  // Without a runtime folder, a path this long cannot fit, and the error points to
  // XDG_RUNTIME_DIR.
  auto path = instance_socket_path("/home/" + std::string(120, 'x'), nullptr);
  ASSERT_FALSE(path.ok());
  EXPECT_NE(path.error().find("XDG_RUNTIME_DIR"), std::string::npos) << path.error();
}

}  // namespace
}  // namespace velmora::shell
