#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/mapped_pages.h"
#include "extract/pass_spec.h"

namespace velmora::extract {

// A detail table's lines grouped under their keys, held for one pass. A whole table can take
// hundreds of megabytes, so each line's JSON is stored once, behind a small header, in large
// chunks that never move and go back to the system when the pass drops them; a key finds its
// group in one flat table, and a group is the chain of its lines in the order they were added.
class DetailItems {
 public:
  explicit DetailItems(KeyRead key_read = KeyRead::Text) : key_read_(key_read) {}

  // How the header reads the key its lines are found under.
  KeyRead key_read() const { return key_read_; }

  // Adds one line's JSON at the end of the key's group.
  void add(std::string_view key, std::string_view json);
  // Appends the key's lines separated by commas; nothing for a key without lines.
  void append_list(std::string_view key, std::string& out) const;

 private:
  struct Line;
  // A slot of the open-addressed table: empty while `key` is null.
  struct Group {
    const char* key = nullptr;
    uint32_t key_size = 0;
    uint32_t tag = 0;  // high bits of the key's hash, compared before the key itself
    Line* first = nullptr;
    Line* last = nullptr;
  };

  char* allocate(std::size_t size);
  // The key's slot, or the empty slot where it would go; the table must not be empty.
  std::size_t slot(std::string_view key, std::size_t hash) const;
  void grow();

  KeyRead key_read_;
  std::vector<MappedPages> chunks_;
  std::size_t chunk_used_ = 0;
  std::vector<Group> groups_;  // a power of two in size, at most 3/4 full
  std::size_t group_count_ = 0;
};

}  // namespace velmora::extract
