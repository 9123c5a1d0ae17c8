#include "platform/host/map_folder_index.h"

#include <cstdint>
#include <filesystem>
#include <set>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "platform/file_system.h"

namespace KT::Host {

void MapFolderIndex::List() {
  // Built aside and taken whole: a listing that runs out of memory part way
  // leaves no partial index that would miss files.
  std::unordered_map<std::string, std::vector<std::size_t>> entries;
  std::unordered_set<std::string> seen;
  std::set<std::pair<std::uint64_t, std::uint64_t>> seenFolders;
  for (std::size_t k = 0; k < folders_.size(); ++k) {
    // A folder listed twice would give its names a second, later place
    // that can never win: it is listed once, under whatever spelling
    // (`maps`, `maps/`, `./maps`, a link to it) the scene repeats it.
    if (!seen.insert(folders_[k]).second) continue;
    std::uint64_t device = 0;
    std::uint64_t file = 0;
    if (Platform::GetNativeFileIdentity(folders_[k], device, file) && !seenFolders.insert({device, file}).second) continue;
    ++listings_;
    std::error_code error;
    std::filesystem::directory_iterator it(folders_[k], error);
    // The error-code forms throw nothing: a folder that cannot be read,
    // or stops being readable part way, holds what was read of it.
    for (const std::filesystem::directory_iterator end; !error && it != end; it.increment(error))
      entries[it->path().filename().string()].push_back(k);
  }
  entries_ = std::move(entries);
  listed_ = true;
}

bool MapFolderIndex::Find(const std::string& fileName, std::string& path, bool* notAFile) {
  if (fileName.empty()) return false;
  if (!listed_) List();
  const auto found = entries_.find(fileName);
  if (found == entries_.end()) return false;
  // An entry of the name may be a folder or a link to nothing: the first
  // that is a regular file wins.
  for (const std::size_t k : found->second) {
    const std::string candidate = folders_[k] + "/" + fileName;
    ++statusCalls_;
    std::error_code ignored;
    const std::filesystem::file_status status = std::filesystem::status(candidate, ignored);
    if (std::filesystem::is_regular_file(status)) {
      path = candidate;
      return true;
    }
    if (notAFile != nullptr && std::filesystem::exists(status)) *notAFile = true;
  }
  return false;
}

}  // namespace KT::Host
