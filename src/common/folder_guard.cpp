/*
 * Keeps a process-wide, mutex-guarded map from normalized folder paths to their current use.
 * claim_folder inserts a key or reports the existing holder. The FolderClaim it returns erases the
 * key when destroyed, so the folder is free again once the claim goes out of scope.
 */
#include "common/folder_guard.h"

#include <map>

#include "common/guarded.h"

namespace velmora {
namespace {

Guarded<std::map<std::string, FolderUse>>& busy_folders() {
  static Guarded<std::map<std::string, FolderUse>> folders;
  return folders;
}

const char* held_text(FolderUse holder) {
  switch (holder) {
    case FolderUse::Extraction: return kFolderExtractingText;
    case FolderUse::Upload: return kFolderSendingText;
  }
  return kFolderSendingText;
}

// Makes the path absolute, resolves existing links and falls back to lexical normalization on
// error, then strips trailing slashes while keeping "/", so "a/./b/" and "a/b" give one key.
std::string folder_key(const std::filesystem::path& folder) {
  std::error_code ec;
  auto absolute = std::filesystem::absolute(folder, ec);
  if (ec) absolute = folder;
  auto canonical = std::filesystem::weakly_canonical(absolute, ec);
  if (ec) canonical = absolute.lexically_normal();
  auto key = canonical.string();
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  return key;
}

}  // namespace

FolderClaim::~FolderClaim() {
  // A moved-from claim has an empty key and releases nothing.
  if (key_.empty()) return;
  busy_folders().with([&](auto& folders) { folders.erase(key_); });
}

Result<FolderClaim> claim_folder(const std::filesystem::path& folder, FolderUse use) {
  auto key = folder_key(folder);
  auto [held, holder] = busy_folders().with([&](auto& folders) {
    auto [at, inserted] = folders.emplace(key, use);
    return std::pair(!inserted, at->second);
  });
  if (held) return fail(held_text(holder));
  return FolderClaim(std::move(key));
}

}  // namespace velmora
