#include "platform/host/map_folder_index.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <set>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "platform/file_system.h"

namespace KT::Host {

bool StatRegularFile(const std::string& native, std::string& trouble) {
  struct stat st {};
  if (!native.empty() && stat(native.c_str(), &st) == 0) {
    if (S_ISREG(st.st_mode)) return true;
    if (!trouble.empty()) return false;
    if (S_ISDIR(st.st_mode)) {
      trouble = Platform::DescribeFileError(EISDIR);
    } else if (S_ISFIFO(st.st_mode)) {
      trouble = "is a FIFO";
    } else if (S_ISSOCK(st.st_mode)) {
      trouble = "is a socket";
    } else {
      trouble = "is a device";
    }
    return false;
  }
  const int error = native.empty() ? ENOENT : errno;
  // Nothing of the name (no entry, a link to nothing, a file where a
  // folder was named) is missing, not unreadable.
  if (trouble.empty() && error != ENOENT && error != ENOTDIR) trouble = Platform::DescribeFileError(error);
  return false;
}

void MapFolderIndex::List() {
  // Built aside and taken whole: a listing that runs out of memory part way
  // leaves no partial index that would miss files.
  std::unordered_map<std::string, Entry> entries;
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
      entries[it->path().filename().string()].folders.push_back(k);
  }
  entries_ = std::move(entries);
  listed_ = true;
}

// The entries of the name are looked at in search order until a regular
// file is found; the answer is kept, so each entry of the listing is looked
// at once at most for the index's life.
void MapFolderIndex::Settle(const std::string& fileName, Entry& entry) {
  for (const std::size_t k : entry.folders) {
    std::string candidate = folders_[k] + "/" + fileName;
    ++statusCalls_;
    if (StatRegularFile(candidate, entry.trouble)) {
      entry.path = std::move(candidate);
      entry.trouble.clear();
      break;
    }
  }
  entry.settled = true;
  // The folders are not needed again.
  std::vector<std::size_t>().swap(entry.folders);
}

bool MapFolderIndex::Find(const std::string& fileName, std::string& path, std::string* trouble) {
  if (fileName.empty()) return false;
  if (!listed_) List();
  const auto found = entries_.find(fileName);
  if (found == entries_.end()) return false;
  Entry& entry = found->second;
  if (!entry.settled) Settle(fileName, entry);
  if (!entry.path.empty()) {
    path = entry.path;
    return true;
  }
  if (trouble != nullptr && trouble->empty()) *trouble = entry.trouble;
  return false;
}

}  // namespace KT::Host
