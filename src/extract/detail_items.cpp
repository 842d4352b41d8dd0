/*
 * add copies each line into the current chunk by bumping an offset, then finds or claims the key's
 * slot by linear probing and links the line into that group's ring. append_list walks the ring
 * from last->next. grow rebuilds the table and copies each occupied Group across. Its line and
 * long-key pointers stay valid because chunks never move.
 */
#include "extract/detail_items.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <new>

namespace velmora::extract {

// The header in front of a line's bytes inside a chunk.
struct DetailItems::Line {
  Line* next;
  std::size_t size;
  const char* bytes() const { return reinterpret_cast<const char*>(this + 1); }
};

std::string_view DetailItems::Group::text() const {
  // A longer key's slot holds a pointer into a chunk; memcpy reads it out because the char array
  // has no pointer alignment.
  if (key_size <= kInline) return {key, key_size};
  const char* at;
  std::memcpy(&at, key, sizeof at);
  return {at, key_size};
}

namespace {

// Unused pages of a chunk take no memory, so chunks can be large: few mappings for a large table.
constexpr std::size_t kChunkSize = std::size_t{8} << 20;
constexpr std::size_t kFirstSlots = 1024;

std::size_t hash_of(std::string_view key) { return std::hash<std::string_view>()(key); }

}  // namespace

char* DetailItems::allocate(std::size_t size) {
  constexpr std::size_t align = alignof(Line);
  // Rounds up to Line's alignment so the next header placed in the chunk is aligned; with an
  // alignment of 8, a size of 19 becomes 24.
  size = (size + align - 1) / align * align;
  if (chunks_.empty() || chunks_.back().size() - chunk_used_ < size) {
    // A line longer than a chunk gets one of its own.
    chunks_.emplace_back(std::max(kChunkSize, size));
    chunk_used_ = 0;
  }
  char* at = chunks_.back().data() + chunk_used_;
  chunk_used_ += size;
  return at;
}

DetailItems::Group& DetailItems::slot(std::string_view key, std::size_t hash) const {
  auto* groups = std::launder(reinterpret_cast<Group*>(table_.data()));
  const std::size_t mask = slots_ - 1;
  // The loop ends because add keeps at most 3/4 of the slots in use, so an empty slot is always
  // reached.
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    Group& g = groups[i];
    if (!g.last || (g.hash == hash && g.text() == key)) return g;
  }
}

void DetailItems::grow() {
  const std::size_t old_slots = slots_;
  MappedPages old = std::move(table_);
  // The first growth makes 1024 slots and later ones double, keeping the count a power of two for
  // the mask.
  slots_ = std::max(kFirstSlots, old_slots * 2);
  table_ = MappedPages(slots_ * sizeof(Group));
  std::uninitialized_value_construct_n(reinterpret_cast<Group*>(table_.data()), slots_);
  auto* groups = std::launder(reinterpret_cast<const Group*>(old.data()));
  for (std::size_t i = 0; i < old_slots; ++i) {
    if (groups[i].last) slot(groups[i].text(), groups[i].hash) = groups[i];
  }
}

void DetailItems::prefetch(std::string_view key) const {
  if (slots_) __builtin_prefetch(table_.data() + (hash_of(key) & (slots_ - 1)) * sizeof(Group));
}

void DetailItems::add(std::string_view key, std::string_view json) {
  char* at = allocate(sizeof(Line) + json.size());
  Line* line = new (at) Line{nullptr, json.size()};
  std::memcpy(at + sizeof(Line), json.data(), json.size());

  // Growth happens before probing, even when the key already exists. The first add finds slots_ at
  // 0 and grows, and with 1024 slots an add with 768 keys present grows because 769*4 > 3072.
  if ((used_ + 1) * 4 > slots_ * 3) grow();
  const std::size_t hash = hash_of(key);
  Group& g = slot(key, hash);
  if (g.last) {
    // The new line takes the old last's next, which is the ring's first line, so last->next still
    // reaches the first line.
    line->next = g.last->next;
    g.last->next = line;
    g.last = line;
    return;
  }
  line->next = line;
  g = Group{line, hash, static_cast<uint32_t>(key.size()), {}};
  if (key.size() <= Group::kInline) {
    std::memcpy(g.key, key.data(), key.size());
  } else {
    char* stored = allocate(key.size());
    std::memcpy(stored, key.data(), key.size());
    std::memcpy(g.key, &stored, sizeof stored);
  }
  ++used_;
}

void DetailItems::append_list(std::string_view key, std::string& out) const {
  if (!slots_) return;
  const Group& g = slot(key, hash_of(key));
  if (!g.last) return;
  const Line* first = g.last->next;
  for (const Line* line = first;; line = line->next) {
    if (line != first) out += ',';
    out.append(line->bytes(), line->size);
    if (line == g.last) return;
  }
}

}  // namespace velmora::extract
