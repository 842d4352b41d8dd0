#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace velmora {

// Re-writes JSON text in the compact form that to_compact(sorted_keys(parse_json(text,
// DuplicateKeys::KeepLast))) gives, byte for byte, without building the tree: the values are
// kept in flat arrays that one writer reuses for every text, so writing millions of records
// allocates nothing once the arrays have grown. Text that the fast path cannot take goes
// through parse_json, so errors and their texts are the reader's own.
class SortedJsonWriter {
 public:
  // Appends the value of `text` to `out`; on an error `out` is unchanged.
  Result<void> append(std::string_view text, std::string& out);

 private:
  enum class Kind : uint8_t { Null, False, True, Integer, Unsigned, Float, String, Object, Array };
  static constexpr uint32_t kNone = UINT32_MAX;

  struct Node {
    Kind kind = Kind::Null;
    uint32_t key_at = 0, key_size = 0;    // in text_, when the parent is an object
    uint32_t text_at = 0, text_size = 0;  // a string's decoded bytes in text_
    uint32_t first = kNone, last = kNone, next = kNone, count = 0;
    union {
      int64_t integer;
      uint64_t unsigned_integer;
      double floating;
    };
    Node() : integer(0) {}
  };
  class Collector;
  friend class Collector;

  void write(uint32_t node, std::string& out);
  std::string_view key_of(uint32_t node) const;

  std::vector<Node> nodes_;
  std::string text_;             // keys and string values, decoded
  std::vector<uint32_t> order_;  // members of the objects being written, sorted in place
  std::vector<uint32_t> open_;   // containers still open while reading
};

}  // namespace velmora
