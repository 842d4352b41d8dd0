#include "common/folder_guard.h"

#include <set>

#include "common/guarded.h"

namespace velmora {
namespace {

Guarded<std::set<std::string>>& busy_folders() {
  static Guarded<std::set<std::string>> folders;
  return folders;
}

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
  if (key_.empty()) return;
  busy_folders().with([&](auto& folders) { folders.erase(key_); });
}

std::optional<FolderClaim> claim_folder(const std::filesystem::path& folder) {
  auto key = folder_key(folder);
  bool claimed = busy_folders().with([&](auto& folders) { return folders.insert(key).second; });
  if (!claimed) return std::nullopt;
  return FolderClaim(std::move(key));
}

}  // namespace velmora
