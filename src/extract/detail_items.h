#pragma once

#include <cstddef>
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
  struct Key;
  // A slot of the open-addressed table: empty while `key` is null.
  struct Group {
    const Key* key;
    std::size_t hash;
    Line* first;
    Line* last;
  };

  char* allocate(std::size_t size);
  // The key's slot, or the empty slot where it would go; the table must not be empty.
  Group& slot(std::string_view key, std::size_t hash) const;
  void grow();

  KeyRead key_read_;
  std::vector<MappedPages> chunks_;
  std::size_t chunk_used_ = 0;
  // The slots, a power of two in number, at most 3/4 of them used.
  MappedPages table_;
  std::size_t slots_ = 0;
  std::size_t used_ = 0;
};

}  // namespace velmora::extract
