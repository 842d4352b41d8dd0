#pragma once

#include <filesystem>
#include <string>

#include "common/result.h"

// Folders that a long operation (an upload, an extraction) is working on, so that a second
// operation on the same folder is refused instead of interleaving with the first.
namespace velmora {

// What a folder is held for; a refusal names it.
enum class FolderUse { Extraction, Upload };

inline constexpr const char* kFolderExtractingText =
    "W tym folderze trwa wlasnie ekstrakcja. Poczekaj, az sie skonczy.";
inline constexpr const char* kFolderSendingText =
    "Ta paczka jest wlasnie wysylana. Poczekaj, az wysylanie sie skonczy.";

// Holds a folder until it is dropped.
class FolderClaim {
 public:
  FolderClaim(FolderClaim&& other) noexcept : key_(std::move(other.key_)) { other.key_.clear(); }
  FolderClaim& operator=(FolderClaim&&) = delete;
  FolderClaim(const FolderClaim&) = delete;
  ~FolderClaim();

 private:
  friend Result<FolderClaim> claim_folder(const std::filesystem::path& folder, FolderUse use);
  explicit FolderClaim(std::string key) : key_(std::move(key)) {}
  std::string key_;
};

// The claim, or the text that names what holds the folder (by any name: "a/b", "a/./b/", a link
// to it) already.
Result<FolderClaim> claim_folder(const std::filesystem::path& folder, FolderUse use);

}  // namespace velmora
