// drn tree of a scene file: the trees are found with one walk over every
// root, so that a part many roots share is walked once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "objectmodel/nested_walk.h"
#include "tests/objectmodel/sharing_shapes.h"
#include "tests/support/temp_folder.h"
#include "tools/drn/commands.h"

namespace drn {
namespace {

// The visits of the Collect walks that `drn tree` makes of a scene of
// `roots` roots attaching one chain of as many nodes (every root, or
// only the first).
unsigned long long CollectVisitsOfTree(KT::u64 roots, bool shared) {
  KT::Testing::TempFolder folder;
  EXPECT_TRUE(folder.Valid());
  const std::vector<KT::u8> bytes = KT::test::sharing::RootsAttachingOneChain(roots, roots, shared);
  folder.WriteFile("roots.drn", std::string(bytes.begin(), bytes.end()));
  std::string path = folder.Native("roots.drn");
  char* argv[] = {path.data(), nullptr};
  const KT::CWalkVisitState& walks = KT::GetWalkVisitState(KT::WalkVisitKind::kCollect);
  const unsigned long long before = walks.visits;
  testing::internal::CaptureStdout();
  const int status = RunTree(1, argv);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(status, 0);
  EXPECT_NE(out.find("trees: 0\n"), std::string::npos) << out;
  return walks.visits - before;
}

TEST(TreeCommandTest, RootsSharingOneChainAreWalkedOnce) {
  // 300 roots attach one chain of 300 nodes. Beside the same file where
  // only the first root attaches it, two walks over every root (the load's
  // table of what the roots hold, and the walk that finds the trees) each
  // meet the chain's first node again from each of the 299 other roots and
  // go no further: 598 visits more. A walk per root went down the whole
  // chain from every root: 299 x 300 visits more.
  constexpr KT::u64 kRoots = 300;
  const unsigned long long once = CollectVisitsOfTree(kRoots, false);
  const unsigned long long shared = CollectVisitsOfTree(kRoots, true);
  EXPECT_EQ(shared - once, 2 * (kRoots - 1));
}

}  // namespace
}  // namespace drn
