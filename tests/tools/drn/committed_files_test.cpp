// Which files of one export a later write of the same export took the
// place of, and the cost of finding them.
#include "tools/drn/committed_files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

struct Written {
  const char* path;
  std::uint64_t order;
  std::uint64_t device;
  std::uint64_t file;
  std::uint64_t replacedDevice;  // 0, 0: the write took the place of no file
  std::uint64_t replacedFile;
};

drn::CommittedFiles Files(const std::vector<Written>& writes) {
  drn::CommittedFiles files;
  for (const Written& w : writes) files[w.path] = {{w.device, w.file, w.replacedDevice, w.replacedFile, {}}, w.order};
  return files;
}

TEST(CommittedFiles, NamesOnlyWritesCommittedLaterThatReplacedTheVeryFile) {
  using Replaced = std::map<std::string, std::string>;
  const struct {
    const char* what;
    std::vector<Written> writes;
    Replaced expected;
  } cases[] = {
      {"a clip linked to a later clip's name: its file is replaced by the later one",
       {{"out/Walk.zMotion", 1, 1, 100, 0, 0}, {"out/Wave.zMotion", 2, 1, 101, 1, 100}},
       {{"out/Walk.zMotion", "out/Wave.zMotion"}}},
      {"the later write comes first in path order",
       {{"out/b.zMotion", 1, 1, 100, 0, 0}, {"out/a.zMotion", 2, 1, 101, 1, 100}},
       {{"out/b.zMotion", "out/a.zMotion"}}},
      {"a file number freed by an earlier replace, given again to a later file",
       {{"out/a.zMotion", 1, 1, 8, 1, 7}, {"out/b.zMotion", 2, 1, 7, 0, 0}},
       {}},
      {"the same file number on another device",
       {{"out/a.zMotion", 1, 1, 100, 0, 0}, {"out/b.zMotion", 2, 2, 101, 2, 100}},
       {}},
      {"two later writes replaced it: the first of their paths",
       {{"out/x.zMotion", 1, 1, 50, 0, 0}, {"out/z.zMotion", 2, 1, 60, 1, 50}, {"out/y.zMotion", 3, 1, 61, 1, 50}},
       {{"out/x.zMotion", "out/y.zMotion"}}},
      {"of two writes that replaced it, only the one after it counts",
       {{"out/x.zMotion", 2, 1, 50, 0, 0}, {"out/a.zMotion", 1, 1, 60, 1, 50}, {"out/y.zMotion", 3, 1, 61, 1, 50}},
       {{"out/x.zMotion", "out/y.zMotion"}}},
      {"a chain: each write replaced the one before",
       {{"out/1", 1, 1, 10, 0, 0}, {"out/2", 2, 1, 11, 1, 10}, {"out/3", 3, 1, 12, 1, 11}},
       {{"out/1", "out/2"}, {"out/2", "out/3"}}},
      {"no file: nothing replaced", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(drn::FilesReplacedLater(Files(c.writes)), c.expected);
  }
}

// Every file of a large export checked against the others costs a number of
// comparisons in proportion to n log n, never to n squared: 4,096 files,
// each written after the one before and replacing its file, the last
// alone kept.
TEST(CommittedFiles, CostGrowsAsNLogN) {
  constexpr std::uint64_t kFiles = 4096;
  constexpr std::uint64_t kLog2 = 12;
  drn::CommittedFiles files;
  std::map<std::string, std::string> expected;
  const auto pathOf = [](std::uint64_t i) {
    char path[32];
    std::snprintf(path, sizeof path, "out/c%05llu.zMotion", static_cast<unsigned long long>(i));
    return std::string(path);
  };
  for (std::uint64_t i = 0; i < kFiles; ++i) {
    // The first write took the place of no file.
    const std::uint64_t replacedDevice = i == 0 ? 0u : 1u;
    const std::uint64_t replacedFile = i == 0 ? 0u : 999 + i;
    files[pathOf(i)] = {{1, 1000 + i, replacedDevice, replacedFile, {}}, i + 1};
    if (i + 1 < kFiles) expected[pathOf(i)] = pathOf(i + 1);
  }
  std::size_t comparisons = 0;
  EXPECT_EQ(drn::FilesReplacedLater(files, &comparisons), expected);
  EXPECT_GT(comparisons, 0u);
  EXPECT_LE(comparisons, 4 * kFiles * kLog2);
}

}  // namespace
