#pragma once

#include <cstddef>
#include <utility>

namespace velmora {

// Memory mapped straight from the system and unmapped when dropped, so that a large working set
// is handed back whole instead of staying in the allocator for the life of the program. Pages
// start zeroed and take physical memory only when first written. A failing map throws
// std::bad_alloc, as `new` would.
class MappedPages {
 public:
  MappedPages() = default;
  explicit MappedPages(std::size_t size);
  ~MappedPages() { reset(); }
  MappedPages(MappedPages&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  MappedPages& operator=(MappedPages&& other) noexcept {
    if (this != &other) {
      reset();
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
    }
    return *this;
  }
  MappedPages(const MappedPages&) = delete;
  MappedPages& operator=(const MappedPages&) = delete;

  char* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  void reset();

  char* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace velmora
