// Copies of a clip container restricted to some of its children: the clip
// list that goes with the kept children, and the restricted clone of a
// transform clip controller.
#include "controllers/core/clip_child_selection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controllers/core/rts_clip_control.h"
#include "controllers/core/transform_test_support.h"

namespace KT {
namespace {

using test::CTestSpatial;

// Clips at 0, 100, ... 500 ms naming children 1, 0, none, 2, past the
// list (7) and 3 of a container of four children.
std::vector<CClipKey> SixClips() {
  std::vector<CClipKey> clips;
  const i32 ids[] = {1, 0, -1, 2, 7, 3};
  // Each CClipKey is built from a time (0, 100, ... 500) and the child index at the same position
  // in ids.
  for (i32 i = 0; i < 6; ++i) clips.emplace_back(100 * i, ids[i]);
  return clips;
}

// Times and Ids pull one field out of each clip, so a whole selected list can be compared in one
// assertion.
std::vector<i32> Times(const std::vector<CClipKey>& clips) {
  std::vector<i32> out;
  for (const CClipKey& clip : clips) out.push_back(clip.Time);
  return out;
}

std::vector<i32> Ids(const std::vector<CClipKey>& clips) {
  std::vector<i32> out;
  for (const CClipKey& clip : clips) out.push_back(clip.ClipID);
  return out;
}

TEST(ClipChildSelection, KeepsTheClipsOfTheKeptChildrenRenumberedAsRemovalWould) {
  const std::vector<CClipKey> clips = SixClips();
  CClipsByChild index;
  ASSERT_EQ(index.Build(clips, 4), kOk);
  const struct {
    const char* name;
    std::vector<u32> kept;
    std::vector<i32> times;
    std::vector<i32> ids;
  } cases[] = {
      // Past the list: 7 moves down by the two children not kept.
      {"children 0 and 2", {0, 2}, {100, 200, 300, 400}, {0, -1, 1, 5}},
      {"child 1", {1}, {0, 200, 400}, {0, -1, 4}},
      {"the last child", {3}, {200, 400, 500}, {-1, 4, 0}},
      {"no child", {}, {200, 400}, {-1, 3}},
      {"every child", {0, 1, 2, 3}, {0, 100, 200, 300, 400, 500}, {1, 0, -1, 2, 7, 3}},
  };
  // Each case gets a fresh selection, so results from an earlier case cannot carry over.
  for (const auto& c : cases) {
    ClipChildSelection selection;
    // Kept {0, 2}: child 0's clip at 100 becomes 0 and child 2's clip at 300 becomes 1. The -1
    // clip at 200 stays. 7 drops by the two children left out and becomes 5. The clips of children
    // 1 and 3, at 0 and 500, are gone.
    ASSERT_EQ(index.Select(c.kept, selection), kOk) << c.name;
    EXPECT_EQ(selection.children, c.kept) << c.name;
    EXPECT_EQ(Times(selection.clips), c.times) << c.name;
    EXPECT_EQ(Ids(selection.clips), c.ids) << c.name;
  }
}

TEST(ClipChildSelection, RefusesIndicesPastTheListOrOutOfOrder) {
  const std::vector<CClipKey> clips = SixClips();
  CClipsByChild index;
  ASSERT_EQ(index.Build(clips, 4), kOk);
  ClipChildSelection selection;
  // {4} is past four children, {2, 1} runs backwards, and {1, 1} repeats an index.
  const std::vector<std::vector<u32>> refused = {{4}, {2, 1}, {1, 1}};
  for (const std::vector<u32>& kept : refused) EXPECT_EQ(index.Select(kept, selection), kErrInvalidArg);
  // An index that was never built selects no child.
  const CClipsByChild unbuilt;
  // An index that was never built counts zero children, so index 0 is already past the list.
  EXPECT_EQ(unbuilt.Select({0}, selection), kErrInvalidArg);
  // An empty selection still succeeds, and it empties the clip list the previous calls may have
  // left.
  ASSERT_EQ(unbuilt.Select({}, selection), kOk);
  EXPECT_TRUE(selection.clips.empty());
}

// A keyframe child named `name`.
CPointer<CKeyframeControl> Child(const char16_t* name) {
  CPointer<CKeyframeControl> child(new CKeyframeControl());
  child->SetName(name);
  return child;
}

std::vector<std::u16string> ChildNames(const CRTSClipControl& container) {
  std::vector<std::u16string> out;
  // Two children share the name Walk, so names alone cannot tell which child was copied; the test
  // checks pointers as well.
  for (u32 i = 0; i < container.GetChildCount(); ++i) out.push_back(container.GetChild(i)->GetName());
  return out;
}

class RestrictedClipClone : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test classes are registered first, so that cloning can create the node type.
    test::RegisterTransformTestClasses();
    ASSERT_EQ(node->AddControl(container.Get()), kOk);
    for (const auto& child : children) ASSERT_EQ(container->AddChild(child.Get()), kOk);
    // Static flags and clip keys refer to children by index, so they are set only after all four
    // children are added.
    ASSERT_EQ(container->SetStatic(0, true), kOk);
    ASSERT_EQ(container->SetStatic(3, true), kOk);
    for (const CClipKey& clip : SixClips()) ASSERT_EQ(container->AddClipKey(clip, 1000.0f), kOk);
    // The index is built from the container's own clip list, so it matches exactly what a clone
    // would copy.
    ASSERT_EQ(index.Build(container->GetClips(), container->GetChildCount()), kOk);
  }

  CPointer<CTestSpatial> node{new CTestSpatial()};
  CPointer<CRTSClipControl> container{new CRTSClipControl()};
  std::vector<CPointer<CKeyframeControl>> children{Child(u"Walk"), Child(u"Run"), Child(u"Walk"), Child(u"Jump")};
  CClipsByChild index;
};

TEST_F(RestrictedClipClone, HoldsTheSelectedChildrenTheirFlagsAndClipsAndClonesNoOther) {
  ClipChildSelection selection;
  ASSERT_EQ(index.Select({0, 2}, selection), kOk);
  // The restriction stays set only around this one clone. It is cleared right after, so the later
  // clone of the container copies every child again.
  container->RestrictClone(&selection);
  CloneMap map;
  CPointer<CBase> out;
  // The node is cloned, not the container, and it reaches the container through its control list.
  ASSERT_EQ(CloneObject(out, map, node.Get(), 0), kOk);
  container->RestrictClone(nullptr);

  auto* copyNode = DynamicCast<CTestSpatial>(out.Get());
  ASSERT_NE(copyNode, nullptr);
  auto* copy = DynamicCast<CRTSClipControl>(copyNode->GetFirstControl());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(ChildNames(*copy), (std::vector<std::u16string>{u"Walk", u"Walk"}));
  // The kept child is a new object, bound to the copied node and owned only by the copy.
  EXPECT_NE(copy->GetChild(1), children[2].Get());
  EXPECT_EQ(copy->GetChild(1)->GetObject(), copyNode);
  EXPECT_EQ(copy->GetChild(1)->GetOwners(), std::vector<CControl*>{copy});
  // Static flags follow the kept children: child 0 was set, child 2 was not.
  EXPECT_EQ(copy->GetStatic(), (std::vector<bool>{true, false}));
  EXPECT_EQ(Times(copy->GetClips()), (std::vector<i32>{100, 200, 300, 400}));
  EXPECT_EQ(Ids(copy->GetClips()), (std::vector<i32>{0, -1, 1, 5}));
  // The children left out were not copied at all.
  EXPECT_EQ(map.count(children[1].Get()), 0u);
  EXPECT_EQ(map.count(children[3].Get()), 0u);

  // The container itself is as it was, and copies whole again.
  EXPECT_EQ(ChildNames(*container), (std::vector<std::u16string>{u"Walk", u"Run", u"Walk", u"Jump"}));
  EXPECT_EQ(Ids(container->GetClips()), (std::vector<i32>{1, 0, -1, 2, 7, 3}));
  EXPECT_EQ(children[1]->GetOwners(), std::vector<CControl*>{container.Get()});
  CloneMap wholeMap;
  CPointer<CBase> whole;
  ASSERT_EQ(CloneObject(whole, wholeMap, container.Get(), 0), kOk);
  auto* wholeCopy = DynamicCast<CRTSClipControl>(whole.Get());
  EXPECT_EQ(wholeCopy->GetChildCount(), 4u);
  EXPECT_EQ(wholeCopy->GetClips().size(), 6u);
  EXPECT_EQ(wholeCopy->GetStatic(), (std::vector<bool>{true, false, false, true}));
}

TEST_F(RestrictedClipClone, ASelectionPastTheListFailsTheClone) {
  ClipChildSelection selection;
  // The indices are set by hand, not through Select, so the clone itself must catch index 4, which
  // is past the four children.
  selection.children = {1, 4};
  container->RestrictClone(&selection);
  CloneMap map;
  CPointer<CBase> out;
  EXPECT_EQ(CloneObject(out, map, container.Get(), 0), kErrInvalidArg);
  container->RestrictClone(nullptr);
}

}  // namespace
}  // namespace KT
