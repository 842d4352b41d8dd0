#pragma once

#include <filesystem>
#include <optional>
#include <string>

// Folders that a long operation (an upload, an extraction) is working on, so that a second
// operation on the same folder is refused instead of interleaving with the first.
namespace velmora {

// Holds a folder until it is dropped.
class FolderClaim {
 public:
  FolderClaim(FolderClaim&& other) noexcept : key_(std::move(other.key_)) { other.key_.clear(); }
  FolderClaim& operator=(FolderClaim&&) = delete;
  FolderClaim(const FolderClaim&) = delete;
  ~FolderClaim();

 private:
  friend std::optional<FolderClaim> claim_folder(const std::filesystem::path& folder);
  explicit FolderClaim(std::string key) : key_(std::move(key)) {}
  std::string key_;
};

// The claim, or nothing when the folder (by any name: "a/b", "a/./b/", a link to it) is held.
std::optional<FolderClaim> claim_folder(const std::filesystem::path& folder);

}  // namespace velmora
