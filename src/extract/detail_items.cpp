#include "extract/detail_items.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <new>

namespace velmora::extract {

// The header in front of a line's bytes inside a chunk.
struct DetailItems::Line {
  Line* next;
  std::size_t size;
  const char* bytes() const { return reinterpret_cast<const char*>(this + 1); }
};

namespace {

// Unused pages of a chunk take no memory, so chunks can be large: few mappings for a large table.
constexpr std::size_t kChunkSize = std::size_t{8} << 20;

std::size_t hash_of(std::string_view key) { return std::hash<std::string_view>()(key); }

uint32_t tag_of(std::size_t hash) { return static_cast<uint32_t>(hash >> 32); }

}  // namespace

char* DetailItems::allocate(std::size_t size) {
  constexpr std::size_t align = alignof(Line);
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

std::size_t DetailItems::slot(std::string_view key, std::size_t hash) const {
  const std::size_t mask = groups_.size() - 1;
  const uint32_t tag = tag_of(hash);
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const Group& g = groups_[i];
    if (!g.key || (g.tag == tag && std::string_view(g.key, g.key_size) == key)) return i;
  }
}

void DetailItems::grow() {
  std::vector<Group> old(std::max<std::size_t>(groups_.size() * 2, 1024));
  old.swap(groups_);
  for (const Group& g : old) {
    if (!g.key) continue;
    std::string_view key(g.key, g.key_size);
    groups_[slot(key, hash_of(key))] = g;
  }
}

void DetailItems::add(std::string_view key, std::string_view json) {
  char* at = allocate(sizeof(Line) + json.size());
  Line* line = new (at) Line{nullptr, json.size()};
  std::memcpy(at + sizeof(Line), json.data(), json.size());

  const std::size_t hash = hash_of(key);
  if ((group_count_ + 1) * 4 > groups_.size() * 3) grow();
  Group& g = groups_[slot(key, hash)];
  if (g.key) {
    g.last->next = line;
    g.last = line;
    return;
  }
  char* stored_key = allocate(key.size());
  std::memcpy(stored_key, key.data(), key.size());
  g = Group{stored_key, static_cast<uint32_t>(key.size()), tag_of(hash), line, line};
  ++group_count_;
}

void DetailItems::append_list(std::string_view key, std::string& out) const {
  if (groups_.empty()) return;
  const Group& g = groups_[slot(key, hash_of(key))];
  if (!g.key) return;
  for (const Line* line = g.first; line; line = line->next) {
    if (line != g.first) out += ',';
    out.append(line->bytes(), line->size);
  }
}

}  // namespace velmora::extract
