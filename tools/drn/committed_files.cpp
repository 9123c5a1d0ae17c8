#include "tools/drn/committed_files.h"

#include <algorithm>
#include <tuple>
#include <vector>

namespace drn {

std::map<std::string, std::string> FilesReplacedLater(const CommittedFiles& files, std::size_t* comparisons) {
  // One entry per write that took the place of a file: the replaced file's
  // identity, the write's commit order and its path. Sorted by identity,
  // then order, the writes that replaced one file after a given commit are
  // the tail of that identity's run.
  struct Replacer {
    std::uint64_t device = 0;
    std::uint64_t file = 0;
    std::uint64_t order = 0;
    const std::string* path = nullptr;
    // The first path, in path order, of this entry and those after it in
    // its identity's run.
    const std::string* firstFromHere = nullptr;
  };
  const auto before = [comparisons](const Replacer& a, const Replacer& b) {
    if (comparisons != nullptr) ++*comparisons;
    return std::tie(a.device, a.file, a.order) < std::tie(b.device, b.file, b.order);
  };
  std::vector<Replacer> replacers;
  for (const auto& [path, committed] : files) {
    if (committed.identity.replacedFile == 0) continue;
    replacers.push_back({committed.identity.replacedDevice, committed.identity.replacedFile, committed.order, &path, &path});
  }
  std::sort(replacers.begin(), replacers.end(), before);
  for (std::size_t at = replacers.size(); at-- > 1;) {
    Replacer& earlier = replacers[at - 1];
    const Replacer& next = replacers[at];
    if (earlier.device == next.device && earlier.file == next.file && *next.firstFromHere < *earlier.firstFromHere) {
      earlier.firstFromHere = next.firstFromHere;
    }
  }
  std::map<std::string, std::string> replaced;
  for (const auto& [path, committed] : files) {
    // The first write that replaced this file's identity after its commit.
    const Replacer key{committed.identity.device, committed.identity.file, committed.order, nullptr, nullptr};
    const auto later = std::upper_bound(replacers.begin(), replacers.end(), key, before);
    if (later == replacers.end() || later->device != key.device || later->file != key.file) continue;
    replaced.emplace_hint(replaced.end(), path, *later->firstFromHere);
  }
  return replaced;
}

}  // namespace drn
