#include "shell/instance_lock.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace velmora::shell {
namespace {

TEST(InstanceLock, SecondHolderIsRefusedUntilTheFirstLetsGo) {
  testing::TempDir dir;
  const auto file = dir.path() / "instance.lock";
  auto first = InstanceLock::acquire(file);
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(first->has_value());

  auto second = InstanceLock::acquire(file);
  ASSERT_TRUE(second.ok());
  EXPECT_FALSE(second->has_value());

  first->reset();
  auto third = InstanceLock::acquire(file);
  ASSERT_TRUE(third.ok());
  EXPECT_TRUE(third->has_value());
}

TEST(InstanceLock, UnopenableFileIsAnError) {
  testing::TempDir dir;
  auto lock = InstanceLock::acquire(dir.path() / "missing" / "instance.lock");
  ASSERT_FALSE(lock.ok());
  EXPECT_NE(lock.error().find("Nie moge otworzyc"), std::string::npos);
}

}  // namespace
}  // namespace velmora::shell
