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
// group in one flat table, and a group is the ring of its lines in the order they were added.
class DetailItems {
 public:
  explicit DetailItems(KeyRead key_read = KeyRead::Text) : key_read_(key_read) {}

  // How the header reads the key its lines are found under.
  KeyRead key_read() const { return key_read_; }

  // Starts loading the key's slot into the cache, for an add that follows a little later.
  void prefetch(std::string_view key) const;
  // Adds one line's JSON at the end of the key's group.
  void add(std::string_view key, std::string_view json);
  // Appends the key's lines separated by commas; nothing for a key without lines.
  void append_list(std::string_view key, std::string& out) const;

 private:
  struct Line;
  // A slot of the open-addressed table, 32 bytes: empty while `last` is null. The last line's
  // `next` is the group's first, so one pointer serves both ends. A short key is held in the
  // slot itself, so finding a group reads no other memory; a longer one lies in a chunk.
  struct Group {
    static constexpr std::size_t kInline = 12;
    Line* last;
    std::size_t hash;
    uint32_t key_size;  // keys come from one column of a fetched row, far below 4 GiB
    char key[kInline];  // the key, or where it lies when longer
    std::string_view text() const;
  };
  static_assert(sizeof(Group) == 32, "two slots to a cache line");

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
