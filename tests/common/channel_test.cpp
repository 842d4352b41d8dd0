#include "common/channel.h"

#include <gtest/gtest.h>

#include <thread>

namespace velmora {
namespace {

using namespace std::chrono_literals;

TEST(Channel, ValuesArriveInOrderWithoutTheSenderWaiting) {
  auto [sender, receiver] = make_channel<int>();
  for (int i = 1; i <= 3; ++i) EXPECT_TRUE(sender.send(i));
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(receiver.receive_for(0ms, system_clock()), i);
  EXPECT_EQ(receiver.receive_for(0ms, system_clock()), std::nullopt);
}

TEST(Channel, ReceiverWakesWhenAValueComesAndGivesUpAtItsLimit) {
  auto [sender, receiver] = make_channel<int>();
  EXPECT_EQ(receiver.receive_for(20ms, system_clock()), std::nullopt);

  std::thread late([sender = std::move(sender)]() mutable {
    std::this_thread::sleep_for(20ms);
    (void)sender.send(7);
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(receiver.receive_for(std::chrono::minutes(1), system_clock()), 7);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  late.join();
}

TEST(Channel, SendingAfterTheReceiverIsGoneFails) {
  auto [sender, receiver] = make_channel<int>();
  { auto gone = std::move(receiver); }
  EXPECT_FALSE(sender.send(1));
}

}  // namespace
}  // namespace velmora
