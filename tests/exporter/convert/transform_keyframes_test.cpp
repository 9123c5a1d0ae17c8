/*
 * Checks how the exporter turns a host node's moving transform into keyframe controllers. Each
 * test builds a host scene with SceneBuilder and converts its nodes with BuildNodes. It then sets
 * clips and sampleRate on the CMaxDrn context and runs one pass: BuildHierarchyKeyframes for one
 * controller per clip, BuildPropKeyframes for one clip container, or BuildKeyframes for a single
 * world controller. The keys are read back through the converted node's controller chain, and
 * their times are checked in milliseconds.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "controllers/core/keyframe_control.h"
#include "controllers/core/rts_clip_control.h"
#include "exporter/plugin/max_drn.h"
#include "platform/host/inode.h"
#include "platform/host/scene_builder.h"
#include "tests/exporter/convert/converted_objects.h"

namespace {

using KT::Host::HostScene;
using KT::Host::SceneBuilder;

// Follows GetChainNext from GetFirstControl, so the result keeps chain order and is empty when the
// object has no controller.
std::vector<KT::CDorun*> Controls(KT::CDorun* object) {
  std::vector<KT::CDorun*> out;
  for (KT::CDorun* c = object->GetFirstControl(); c != nullptr; c = c->GetChainNext()) out.push_back(c);
  return out;
}

// Key times in the order the controller stores them.
std::vector<KT::i32> TransformKeyframesTimes(const KT::CKeyframeControl* control) {
  std::vector<KT::i32> out;
  for (const auto& key : control->GetRtsKeys()) out.push_back(key.Time);
  return out;
}

// A node "A" under the scene root, moved and turned over frames 0 to 10.
std::unique_ptr<HostScene> MovingNode(int ticksPerFrame) {
  SceneBuilder b;
  // The scene range is frames 0 to 10 in the given tick unit, so the end keys below sit on frame
  // 10 at any frame rate.
  b.TicksPerFrame(ticksPerFrame).Range(0, 10 * ticksPerFrame);
  // The 0x3F given to the controller is expected back from GetInherited on the converted node.
  b.AddNode("A")
      .Controller(KT::Host::ControllerKind::kPrs, 0x3F)
      .PositionKey(0, Point3(0.0f, 0.0f, 0.0f))
      .PositionKey(10 * ticksPerFrame, Point3(10.0f, 20.0f, 30.0f))
      .RotationKey(0, Quat(0.0f, 0.0f, 0.0f, 1.0f))
      .RotationKey(10 * ticksPerFrame, Quat(0.0f, 0.0f, std::sin(0.5f), std::cos(0.5f)))
      .ScaleKey(0, Point3(1.0f, 1.0f, 1.0f))
      .ScaleKey(10 * ticksPerFrame, Point3(2.0f, 3.0f, 4.0f));
  return b.Make();
}

TEST(TransformKeyframes, SamplesEachClipAtTheSampleRate) {
  // Both tick rates must give the same key times: frame 5 maps to 166 and frame 10 to 333 either
  // way, so the times do not follow the scene's own frame length.
  for (int ticks : {160, 192}) {  // 30 and 25 frames per second
    std::unique_ptr<HostScene> scene = MovingNode(ticks);
    CMaxDrn context(scene.get(), scene.get(), false);
    context.BuildNodes(0);
    // One key every 5 frames of a clip.
    context.sampleRate = 5;
    // "short" runs 0 to 9, so at rate 5 only frames 0 and 5 are sampled.
    context.clips = {{u"all", 0, 10}, {u"short", 0, 9}};
    context.BuildHierarchyKeyframes(ticks);
    KT::CNode* a = Converted(context, u"A");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->GetInherited(), 0x3Fu);
    const auto controls = Controls(a);
    ASSERT_EQ(controls.size(), 2u) << "the rest keyframe controller is replaced by one per clip";
    auto* all = dynamic_cast<KT::CKeyframeControl*>(controls[0]);
    auto* shortClip = dynamic_cast<KT::CKeyframeControl*>(controls[1]);
    ASSERT_TRUE(all && shortClip);
    EXPECT_EQ(all->GetName(), u"all");
    EXPECT_EQ(TransformKeyframesTimes(all), (std::vector<KT::i32>{0, 166, 333})) << ticks;
    EXPECT_EQ(TransformKeyframesTimes(shortClip), (std::vector<KT::i32>{0, 166})) << "the missed end frame is not keyed";
    // The key at frame 10 holds the host's end keys. Its rotation z comes out as the negative of
    // the quaternion's z that was written.
    const auto& last = all->GetRtsKeys()[2];
    EXPECT_EQ(last.Value.Translate.x, 10.0f);
    EXPECT_NEAR(last.Value.Rotate.z, -std::sin(0.5f), 1e-6f);
    EXPECT_EQ(last.Value.Scale.z, 4.0f);
    EXPECT_EQ(last.TransitionType, KT::TT_LINEAR);
    EXPECT_EQ(last.TransitionStrength, 50.0f);
    EXPECT_EQ(all->GetFrequency(), 1.0f);
    EXPECT_EQ(context.progress, 15);
  }
}

// With only position keys, each sampled key takes rotation, scale and sign from the node's basis
// as it stands when the pass runs.
TEST(TransformKeyframes, PositionOnlyKeepsTheRestRotationAndScale) {
  SceneBuilder b;
  // 1600 ticks is frame 10 at the default 160 ticks per frame.
  b.AddNode("A").Controller().PositionKey(0, Point3(1.0f, 0.0f, 0.0f)).PositionKey(1600, Point3(3.0f, 0.0f, 0.0f));
  std::unique_ptr<HostScene> scene = b.Make();
  CMaxDrn context(scene.get(), scene.get(), false);
  context.BuildNodes(0);
  KT::CNode* a = Converted(context, u"A");
  // The basis is edited after BuildNodes and before the pass, so the keys must read it at pass
  // time. The rotation (0, 0.6, 0, 0.8) is a unit quaternion, since 0.36 + 0.64 = 1.
  KT::CRtsTransform rest = a->GetBasis();
  rest.Rotate = {0.0f, 0.6f, 0.0f, 0.8f};
  rest.Scale = {2.0f, 2.0f, 2.0f};
  rest.Sign = -1.0f;
  a->SetBasis(rest);
  context.clips = {{u"c", 0, 10}};
  context.BuildHierarchyKeyframes(160);
  auto* control = dynamic_cast<KT::CKeyframeControl*>(a->GetFirstControl());
  ASSERT_NE(control, nullptr);
  // With sampleRate left at its default, every frame of 0 to 10 is keyed: 11 keys.
  ASSERT_EQ(control->GetRtsKeys().size(), 11u);
  for (const auto& key : control->GetRtsKeys()) {
    EXPECT_EQ(key.Value.Rotate, rest.Rotate);
    EXPECT_EQ(key.Value.Scale, rest.Scale);
    EXPECT_EQ(key.Value.Sign, -1.0f);
  }
  EXPECT_EQ(control->GetRtsKeys().back().Value.Translate.x, 3.0f);
}

// A mirrored, turned and unevenly scaled node: the profile pass gives it
// the rest transform split from its matrix (sign -1), and its keys, whose
// scale comes from the scale controller that holds the mirror itself,
// still compose to the mirror as written, not to a turn.
TEST(TransformKeyframes, AMirroredNodesKeysMirrorOnce) {
  // The rows (0,-2,0), (-1,0,0) and (0,0,0.5) have determinant -1, so the node is mirrored. It is
  // also turned and unevenly scaled, and translated by (5,0,0).
  const float mirrored[12] = {0, -2, 0, -1, 0, 0, 0, 0, 0.5f, 5, 0, 0};
  SceneBuilder b;
  b.AddNode("A").Controller(KT::Host::ControllerKind::kPrs, 448).Local(Matrix3(mirrored));
  std::unique_ptr<HostScene> scene = b.Make();
  CMaxDrn context(scene.get(), scene.get(), false);
  context.BuildNodes(0);
  // Runs between BuildNodes and the keyframe pass, so the basis already carries sign -1 when the
  // keys are sampled.
  context.ApplyProfileToKeys();
  KT::CNode* a = Converted(context, u"A");
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(a->GetBasis().Sign, -1.0f);
  // Frames 0 to 2 at the default rate give the 3 keys asserted below.
  context.clips = {{u"c", 0, 2}};
  context.BuildHierarchyKeyframes(160);
  auto* control = dynamic_cast<KT::CKeyframeControl*>(a->GetFirstControl());
  ASSERT_NE(control, nullptr);
  ASSERT_EQ(control->GetRtsKeys().size(), 3u);
  // The host matrix again as a 4x4 with the translation in the last row. The node is still, so
  // every key must compose to it.
  const float expected[4][4] = {{0, -2, 0, 0}, {-1, 0, 0, 0}, {0, 0, 0.5f, 0}, {5, 0, 0, 1}};
  for (const auto& key : control->GetRtsKeys()) {
    // Compared as matrices because the split into rotate, scale and sign is not unique.
    const KT::CMatrix4 m = key.Value.ToMatrix();
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) EXPECT_NEAR(m.m[r][c], expected[r][c], 1e-5f) << key.Time << " " << r << c;
  }
}

// No clips are set, so the clip pass leaves the node with no controller at all.
TEST(TransformKeyframes, EmptyClipListRemovesTheKeyframeControl) {
  std::unique_ptr<HostScene> scene = MovingNode(160);
  CMaxDrn context(scene.get(), scene.get(), false);
  context.BuildNodes(0);
  context.BuildHierarchyKeyframes(160);
  EXPECT_TRUE(Controls(Converted(context, u"A")).empty());
}

// BuildPropKeyframes always leaves exactly one clip container, with one child per clip. With no
// clips it has no children, yet it still holds one clip key.
TEST(TransformKeyframes, PropKeyframesLayerTheClipsUnderOneClipController) {
  for (bool withClips : {true, false}) {
    std::unique_ptr<HostScene> scene = MovingNode(160);
    CMaxDrn context(scene.get(), scene.get(), false);
    context.BuildNodes(0);
    context.sampleRate = 5;
    if (withClips) context.clips = {{u"one", 0, 10}, {u"two", 5, 10}};
    context.BuildPropKeyframes(160);
    const auto controls = Controls(Converted(context, u"A"));
    ASSERT_EQ(controls.size(), 1u);
    auto* clipControl = dynamic_cast<KT::CRTSClipControl*>(controls[0]);
    ASSERT_NE(clipControl, nullptr);
    ASSERT_EQ(clipControl->GetChildren().size(), withClips ? 2u : 0u);
    if (withClips) {
      auto* two = dynamic_cast<KT::CKeyframeControl*>(clipControl->GetChildren()[1].Get());
      ASSERT_NE(two, nullptr);
      EXPECT_EQ(two->GetName(), u"two");
      // "two" runs 5 to 10, so frames 5 and 10 are keyed at times 0 and 166, counted from the
      // clip's start.
      EXPECT_EQ(TransformKeyframesTimes(two), (std::vector<KT::i32>{0, 166}));
      // One static flag per child.
      EXPECT_EQ(clipControl->GetStatic().size(), 2u);
    }
    ASSERT_EQ(clipControl->GetClips().size(), 1u);
    const KT::CClipKey& key = clipControl->GetClips()[0];
    EXPECT_EQ(key.Time, 0);
    EXPECT_EQ(key.ClipID, -1);
    EXPECT_EQ(key.LoopCount, 0u);
    EXPECT_EQ(key.Frequency, 1.0f);
    EXPECT_EQ(key.TransitionRange, 200.0f);
    EXPECT_EQ(key.TransitionType, KT::TT_LINEAR);
    EXPECT_EQ(key.TransitionStrength, 50.0f);
  }
}

// Without clips the world pass keys the scene range. The second run must replace the first run's
// controller, not add a second one.
TEST(TransformKeyframes, WorldKeysReplaceTheKeysOnASecondRun) {
  std::unique_ptr<HostScene> scene = MovingNode(160);
  CMaxDrn context(scene.get(), scene.get(), false);
  context.BuildNodes(0);
  context.sampleRate = 5;
  context.BuildKeyframes(160);
  context.BuildKeyframes(160);
  const auto controls = Controls(Converted(context, u"A"));
  ASSERT_EQ(controls.size(), 1u);
  auto* control = dynamic_cast<KT::CKeyframeControl*>(controls[0]);
  ASSERT_NE(control, nullptr);
  EXPECT_EQ(TransformKeyframesTimes(control), (std::vector<KT::i32>{0, 166, 333}));
  EXPECT_EQ(context.progress, 25);
}

// One clip spanning the whole scene range, and the world pass over that range, both keyed at the
// default rate: the keys must match in time and matrix.
TEST(TransformKeyframes, ClipAndWorldPassesAgreeBelowAnUnmovedRoot) {
  std::unique_ptr<HostScene> scene = MovingNode(160);
  CMaxDrn clipContext(scene.get(), scene.get(), false);
  clipContext.BuildNodes(0);
  clipContext.clips = {{u"all", 0, 10}};
  clipContext.BuildHierarchyKeyframes(160);
  CMaxDrn worldContext(scene.get(), scene.get(), false);
  worldContext.BuildNodes(0);
  worldContext.BuildKeyframes(160);
  auto* fromClip = dynamic_cast<KT::CKeyframeControl*>(Converted(clipContext, u"A")->GetFirstControl());
  auto* fromWorld = dynamic_cast<KT::CKeyframeControl*>(Converted(worldContext, u"A")->GetFirstControl());
  ASSERT_TRUE(fromClip && fromWorld);
  ASSERT_EQ(fromClip->GetRtsKeys().size(), 11u);
  ASSERT_EQ(fromWorld->GetRtsKeys().size(), 11u);
  for (std::size_t i = 0; i < 11; ++i) {
    const KT::CRtsTransform& a = fromClip->GetRtsKeys()[i].Value;
    const KT::CRtsTransform& b = fromWorld->GetRtsKeys()[i].Value;
    EXPECT_EQ(fromClip->GetRtsKeys()[i].Time, fromWorld->GetRtsKeys()[i].Time);
    // The same matrix: compare what both transforms compose to.
    const KT::CMatrix4 ma = a.ToMatrix();
    const KT::CMatrix4 mb = b.ToMatrix();
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) EXPECT_NEAR(ma.m[r][c], mb.m[r][c], 1e-4f) << i << " " << r << c;
  }
}

}  // namespace
