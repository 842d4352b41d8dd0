#include "extract/detail_items.h"

#include <gtest/gtest.h>

#include <map>

namespace velmora::extract {
namespace {

// Lines of several keys, interleaved, over many chunks, with lines longer than a chunk among
// them: each key gives back exactly its lines, in the order they were added.
TEST(DetailItems, EachKeyGivesBackItsLinesInTheOrderAdded) {
  DetailItems items(KeyRead::Int);
  std::map<std::string, std::string> expected;
  // Keys held in the slot and keys held beside it, around the edge between the two.
  const std::string keys[] = {
      "1", "22", "-3", "twelve bytes", "thirteen byte", "a key longer than a short string"};
  for (int i = 0; i < 20000; ++i) {
    const std::string& key = keys[static_cast<std::size_t>(i * 7 % 6)];
    std::string line = "{\"n\":" + std::to_string(i) + ",\"pad\":\"" +
                       std::string(static_cast<std::size_t>(i % 613), 'x') + "\"}";
    if (i % 5000 == 17) line += std::string((std::size_t{9} << 20) + 5, 'y');  // beyond a chunk
    items.add(key, line);
    std::string& list = expected[key];
    if (!list.empty()) list += ',';
    list += line;
  }
  DetailItems moved = std::move(items);
  EXPECT_EQ(moved.key_read(), KeyRead::Int);
  for (const auto& [key, list] : expected) {
    std::string out = "[";
    moved.append_list(key, out);
    EXPECT_TRUE(out == "[" + list) << key;
  }
  std::string out = "[";
  moved.append_list("4", out);
  moved.append_list("", out);
  EXPECT_EQ(out, "[");
}

TEST(DetailItems, EmptyLinesAndKeysAreKept) {
  DetailItems items;
  items.add("", "");
  items.add("", "{}");
  items.add("k", "");
  std::string out;
  items.append_list("", out);
  EXPECT_EQ(out, ",{}");
  out.clear();
  items.append_list("k", out);
  EXPECT_EQ(out, "");
}

}  // namespace
}  // namespace velmora::extract
