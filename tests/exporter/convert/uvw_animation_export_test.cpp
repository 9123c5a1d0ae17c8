/*
 * Checks how a UVW Map or Unwrap modifier's animated map channel becomes UVW clip controllers on
 * an exported mesh. UvwRun builds a host scene with a node "Prop" whose channel-1 coordinates
 * slide. It then sets sampleRate, clips and uvChannels on the CMaxDrn context, and makes a target
 * mesh. Export runs ExportUvwAnimation for one modifier, and the result is read as
 * CUvwMapClipControl containers on the mesh's UV channels. Each container holds one CUvwMapControl
 * per clip. The tests check key times and data, channel choice, refusal against the tick range and
 * the sampledKeys budget, and the placeholder mesh that BuildUvwAnimation adds.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "controllers/core/data_clip_control.h"
#include "controllers/core/uvw_map_control.h"
#include "exporter/plugin/max_drn.h"
#include "platform/host/scene_builder.h"
#include "platform/ui/ui_script.h"
#include "tests/exporter/convert/modifier_fixtures.h"

namespace {

using KT::Host::HostScene;

// The i-th child of a UVW clip container, cast to the per-clip controller.
const KT::CUvwMapControl* Child(const KT::CUvwMapClipControl& control, KT::u32 i) {
  return KT::DynamicCast<KT::CUvwMapControl>(control.GetChild(i));
}
using KT::Host::MapChannelDesc;
using KT::Host::ModifierDesc;
using KT::Host::ModifierKind;
using KT::Host::SceneBuilder;

// A triangle whose channel 1 coordinates slide by +1 in u from frame 10 to
// frame 20; channel 2 is empty and channel 3 holds one still coordinate per
// corner.
KT::Host::MeshDesc SlidingMesh(int ticksPerFrame) {
  KT::Host::MeshDesc mesh;
  mesh.verts = {Point3(0, 0, 0), Point3(1, 0, 0), Point3(0, 1, 0)};
  mesh.faces = {KT::Host::FaceDesc{{0, 1, 2}, 1, 0}};
  MapChannelDesc one;
  one.channel = 1;
  // Four coordinates although the face uses three, and all four are keyed and exported per key.
  one.verts = {Point3(0, 0, 0), Point3(1, 0, 0), Point3(0, 1, 0), Point3(1, 1, 0)};
  one.faces = {{0, 1, 2}};
  // Frame 10 holds the rest coordinates and frame 20 each one moved by +1 in u, so frame 15 is
  // half-way.
  one.keys = {{10 * ticksPerFrame, one.verts},
              {20 * ticksPerFrame, {Point3(1, 0, 0), Point3(2, 0, 0), Point3(1, 1, 0), Point3(2, 1, 0)}}};
  // A channel with no coordinates, faces or keys.
  MapChannelDesc two;
  two.channel = 2;
  MapChannelDesc three;
  three.channel = 3;
  // Three coordinates and no keys, so this channel never moves.
  three.verts = {Point3(0.5f, 0.5f, 0), Point3(0.25f, 0, 0), Point3(0, 0.25f, 0)};
  three.faces = {{0, 1, 2}};
  mesh.maps = {one, two, three};
  return mesh;
}

ModifierDesc Uvw(ModifierKind kind, int channel) {
  ModifierDesc d;
  d.kind = kind;
  d.channel = channel;
  return d;
}

// The modifiers go on "Prop", the first node, which Export samples. "Still" carries the same mesh
// with no modifier. The range is frames 0 to 30.
std::unique_ptr<HostScene> PropScene(int ticksPerFrame, const std::vector<ModifierDesc>& modifiers) {
  SceneBuilder b;
  b.TicksPerFrame(ticksPerFrame).Range(0, 30 * ticksPerFrame);
  auto prop = b.AddNode("Prop").Mesh(SlidingMesh(ticksPerFrame));
  for (const ModifierDesc& m : modifiers) prop.Modifier(m);
  b.AddNode("Still").Mesh(SlidingMesh(ticksPerFrame));
  return b.Make();
}

// The export set-up of the mesh pass: the converted nodes and a mesh whose
// UV channels 0 and 1 stand for host channels 1 and 3.
struct UvwRun {
  std::unique_ptr<HostScene> scene;
  std::unique_ptr<KT::Host::ActiveHostScene> active;
  std::unique_ptr<CMaxDrn> context;
  KT::CPointer<KT::CTriMesh> mesh;

  UvwRun(int ticksPerFrame, const std::vector<ModifierDesc>& modifiers, std::vector<ClipRecord> clips) {
    scene = PropScene(ticksPerFrame, modifiers);
    // The active scene is kept alive for the whole run, next to the scene it wraps.
    active = std::make_unique<KT::Host::ActiveHostScene>(*scene);
    context = std::make_unique<CMaxDrn>(scene.get(), scene.get(), false);
    context->sampleRate = 5;
    context->clips = std::move(clips);
    // Indexed by host channel, giving the mesh UV channel or -1: host 1 maps to UV 0, host 3 to UV
    // 1, and hosts 0 and 2 to nothing.
    context->uvChannels = {-1, 0, -1, 1};
    // The two UV channels hold 4 and 3 coordinates, matching host channels 1 and 3.
    mesh = fixtures::MakeMesh(nullptr, u"Prop", 3, {4, 3});
  }
  // Runs the pass for modifier `index` (stack order, top first).
  void Export(int index) {
    context->ExportUvwAnimation(mesh.Get(), scene->NodeAt(0), 0, fixtures::ModifierOf(*scene, 0, index),
                                fixtures::ContextOf(*scene, 0, index));
  }
  std::vector<KT::CUvwMapClipControl*> ClipControls(KT::u32 channel) const {
    // Containers on UV channel `channel` of the mesh's first level of detail.
    return ControlsOf<KT::CUvwMapClipControl>(*mesh->GetTriMeshLod(0)->GetUvwChannel(channel));
  }
};

TEST(UvwAnimationExport, KeysFollowTheFixedMillisecondGridAtAnyFrameRate) {
  for (const int ticks : {160, 192}) {  // 30 and 25 frames per second
    SCOPED_TRACE(ticks);
    // "slide" runs 10 to 20, so at rate 5 frames 10, 15 and 20 are keyed at 0, 166 and 333,
    // counted from the clip's start.
    UvwRun run(ticks, {Uvw(ModifierKind::kUvwMap, 1)}, {{u"slide", 10, 20}});
    run.Export(0);
    const auto clips = run.ClipControls(0);
    ASSERT_EQ(clips.size(), 1u);
    // The modifier names host channel 1, so UV channel 1, which stands for host 3, stays without a
    // container.
    EXPECT_TRUE(run.ClipControls(1).empty());
    ASSERT_EQ(clips[0]->GetChildCount(), 1u);
    const KT::CUvwMapControl* child = Child(*clips[0], 0);
    EXPECT_EQ(child->GetUVWTime(), (std::vector<KT::i32>{0, 166, 333}));
    EXPECT_EQ(child->GetTransitionType(), (std::vector<KT::u32>{KT::TT_LINEAR, KT::TT_LINEAR, KT::TT_LINEAR}));
    // Four coordinates per key, in host order: frame 15 is half-way.
    const auto& data = child->GetUVWData();
    // 3 keys of 4 coordinates each. data[4] is the first coordinate at frame 15, with u half-way
    // from 0 to 1. data[7] is the fourth at frame 15, from 1 to 2. data[11] is the fourth at frame
    // 20, (2, 1).
    ASSERT_EQ(data.size(), 12u);
    EXPECT_FLOAT_EQ(data[0].x, 0.0f);
    EXPECT_FLOAT_EQ(data[4].x, 0.5f);
    EXPECT_FLOAT_EQ(data[7].x, 1.5f);
    EXPECT_FLOAT_EQ(data[11].y, 1.0f);
    EXPECT_FLOAT_EQ(data[11].x, 2.0f);
  }
}

// Frame 20,000,000 at 160 ticks per frame lies past the host's ticks: the
// pass refuses before it samples, and later passes sample nothing either.
// Four coordinates per key count four keys of the export's share.
TEST(UvwAnimationExport, AClipPastTheTickRangeOrTheKeyShareIsRefused) {
  const struct {
    std::vector<ClipRecord> clips;
    std::int64_t sampledBefore;
    const char* box;
  } rows[] = {
      {{{u"far", 0, 20000000}}, 0, "Error: clip \"far\" runs from tick 0 to tick 3200000000, outside the host's tick range"},
      // 3 samples (frames 10, 15, 20 at rate 5) of 4 coordinates: 12 keys.
      {{{u"slide", 10, 20}}, 9999989, "Error: the export asks for 10000001 sampled keys; one export holds at most 10000000"},
  };
  for (const auto& row : rows) {
    // Cleared so that each row sees only its own message box.
    UiScript::Current().Clear();
    UvwRun run(160, {Uvw(ModifierKind::kUvwMap, 1)}, row.clips);
    // Stands for keys that earlier passes of the export already sampled.
    run.context->sampledKeys = row.sampledBefore;
    run.Export(0);
    EXPECT_TRUE(run.ClipControls(0).empty());
    EXPECT_TRUE(run.context->samplingRefused);
    std::vector<std::string> boxes;
    for (const RecordedMessage& m : UiScript::Current().Messages()) boxes.push_back(m.caption + ": " + m.text);
    EXPECT_EQ(boxes, std::vector<std::string>{row.box});
    // A clip that would fit on its own still samples nothing once the context has refused, and
    // shows no second box.
    run.context->clips = {{u"slide", 10, 20}};
    run.Export(0);
    EXPECT_TRUE(run.ClipControls(0).empty());
    EXPECT_EQ(UiScript::Current().Messages().size(), 1u);
  }
  UiScript::Current().Clear();
  // 12 keys fit exactly under the bound.
  UvwRun fits(160, {Uvw(ModifierKind::kUvwMap, 1)}, {{u"slide", 10, 20}});
  // 9,999,988 + 12 = 10,000,000, equal to the bound, is accepted, and the counter advances by 12.
  fits.context->sampledKeys = 9999988;
  fits.Export(0);
  EXPECT_EQ(fits.ClipControls(0).size(), 1u);
  EXPECT_EQ(fits.context->sampledKeys, 10000000);
  EXPECT_FALSE(fits.context->samplingRefused);
}

TEST(UvwAnimationExport, OneChildPerClipAndOneClipKey) {
  // "wave" runs 5 to 5, so it has one key. "idle" and "walk" have frames 0, 5, 10 and 10, 15, 20:
  // three keys each.
  UvwRun run(160, {Uvw(ModifierKind::kUvwMap, 1)}, {{u"idle", 0, 10}, {u"walk", 10, 20}, {u"wave", 5, 5}});
  run.Export(0);
  const auto clips = run.ClipControls(0);
  ASSERT_EQ(clips.size(), 1u);
  const KT::CUvwMapClipControl& control = *clips[0];
  EXPECT_EQ(control.GetFrequency(), 1.0f);
  ASSERT_EQ(control.GetChildCount(), 3u);
  const std::vector<std::u16string> names = {u"idle", u"walk", u"wave"};
  const std::vector<std::size_t> keys = {3, 3, 1};
  for (KT::u32 i = 0; i < 3; ++i) {
    const KT::CUvwMapControl* child = Child(control, i);
    EXPECT_EQ(child->GetName(), names[i]);
    EXPECT_EQ(child->GetRepeat(), static_cast<KT::u32>(KT::CControl::RT_WRAP));
    EXPECT_EQ(child->GetFrequency(), 1.0f);
    EXPECT_EQ(child->GetUVWTime().size(), keys[i]);
  }
  // A single clip key plays child 0 once from time 0.
  ASSERT_EQ(control.GetClips().size(), 1u);
  EXPECT_EQ(control.GetClips()[0].ClipID, 0);
  EXPECT_EQ(control.GetClips()[0].Time, 0);
  EXPECT_EQ(control.GetClips()[0].LoopCount, 1u);
}

TEST(UvwAnimationExport, WhichChannelTheModifierNames) {
  struct Case {
    const char* what;
    ModifierDesc mod;
    int animatedUvChannel;  // -1: nothing exported
  };
  // Host channels 1 and 3 are the only mapped channels. Channel 2 exists but is empty and
  // unmapped, and 4 lies past the host object's channels.
  const std::vector<Case> cases = {
      {"UVW Map on channel 1", Uvw(ModifierKind::kUvwMap, 1), 0},
      {"UVW Map on channel 3", Uvw(ModifierKind::kUvwMap, 3), 1},
      {"UVW Map on a channel that was not written", Uvw(ModifierKind::kUvwMap, 2), -1},
      {"UVW Map on the vertex colours", Uvw(ModifierKind::kUvwMap, 0), -1},
      {"UVW Map on a negative channel", Uvw(ModifierKind::kUvwMap, -2), -1},
      {"UVW Map past the object's channels", Uvw(ModifierKind::kUvwMap, 4), -1},
      {"Unwrap 0 stands for channel 1", Uvw(ModifierKind::kUnwrap, 0), 0},
      {"Unwrap on the vertex colour channel", Uvw(ModifierKind::kUnwrap, 1), -1},
      {"Unwrap on channel 3", Uvw(ModifierKind::kUnwrap, 3), 1},
      {"Unwrap on a negative channel", Uvw(ModifierKind::kUnwrap, -1), -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UvwRun run(160, {c.mod}, {{u"clip", 0, 10}});
    run.Export(0);
    // The mesh has only UV channels 0 and 1. At most the expected one may hold a container.
    for (KT::u32 channel = 0; channel < 2; ++channel)
      EXPECT_EQ(run.ClipControls(channel).size(), static_cast<int>(channel) == c.animatedUvChannel ? 1u : 0u);
  }
}

TEST(UvwAnimationExport, NothingForNullArgumentsOrAnObjectWithoutUvw) {
  UvwRun run(160, {Uvw(ModifierKind::kUvwMap, 1)}, {{u"clip", 0, 10}});
  Modifier* mod = fixtures::ModifierOf(*run.scene, 0, 0);
  // Each call lacks one argument, and the last one names the root. None of them may add a
  // container.
  run.context->ExportUvwAnimation(nullptr, run.scene->NodeAt(0), 0, mod, nullptr);
  run.context->ExportUvwAnimation(run.mesh.Get(), nullptr, 0, mod, nullptr);
  run.context->ExportUvwAnimation(run.mesh.Get(), run.scene->NodeAt(0), 0, nullptr, nullptr);
  // The root carries no object with UVW data.
  run.context->ExportUvwAnimation(run.mesh.Get(), run.scene->GetRootNode(), 0, mod, nullptr);
  EXPECT_TRUE(run.ClipControls(0).empty());
}

// The key size differs from the channel's coordinate count. The container, its child and the clip
// key are still made, but the child gets no keys.
TEST(UvwAnimationExport, AKeyOfAnotherSizeThanTheChannelIsMissing) {
  UvwRun run(160, {Uvw(ModifierKind::kUvwMap, 1)}, {{u"clip", 0, 10}});
  // The mesh's first UV channel holds 3 coordinates, the host channel 4.
  run.mesh = fixtures::MakeMesh(nullptr, u"Prop", 3, {3, 3});
  run.Export(0);
  const auto clips = run.ClipControls(0);
  ASSERT_EQ(clips.size(), 1u);
  ASSERT_EQ(clips[0]->GetChildCount(), 1u);
  EXPECT_EQ(Child(*clips[0], 0)->GetKeyCount(), 0u);
  EXPECT_EQ(clips[0]->GetClips().size(), 1u);
}

// Unwrap 0 reads host channel 1 and UVW Map 3 reads host channel 3, so both UV channels animate.
// "slide" gives 3 keys. "rest", frames 0 to 5, gives 2 keys on both channels, including the still
// channel 3.
TEST(UvwAnimationExport, AnimationOnlyPlaceholdersTakeEverySampledKey) {
  const int ticks = 160;
  auto scene = PropScene(ticks, {Uvw(ModifierKind::kUnwrap, 0), Uvw(ModifierKind::kUvwMap, 3)});
  KT::Host::ActiveHostScene active(*scene);
  CMaxDrn context(scene.get(), scene.get(), false);
  context.BuildNodes(0);
  context.sampleRate = 5;
  context.clips = {{u"slide", 10, 20}, {u"rest", 0, 5}};
  const int before = context.progress;
  // uvChannels is not set beforehand; the pass itself fills it with the mapping UvwRun sets by
  // hand.
  context.BuildUvwAnimation(ticks);
  EXPECT_EQ(context.progress, before + 10);
  EXPECT_EQ(context.uvChannels, (std::vector<KT::i32>{-1, 0, -1, 1}));

  KT::CNode* prop = Converted(context, u"Prop");
  ASSERT_NE(prop, nullptr);
  ASSERT_EQ(prop->GetChildren().size(), 1u);
  auto* placeholder = KT::DynamicCast<KT::CTriMesh>(prop->GetChildren()[0].Get());
  ASSERT_NE(placeholder, nullptr);
  EXPECT_EQ(placeholder->GetName(), u"Prop");
  KT::CTriMeshData* data = placeholder->GetTriMeshLod(0);
  ASSERT_NE(data, nullptr);
  // The placeholder is a child mesh of "Prop" named after it. Its two UV channels hold the host
  // channels' 4 and 3 coordinates, with the one face's 3 corner indices.
  ASSERT_EQ(data->GetUvwMapCount(), 2u);
  const std::vector<KT::u32> coordinates = {4, 3};
  const std::vector<std::size_t> slideKeys = {3, 3};
  for (KT::u32 c = 0; c < 2; ++c) {
    KT::CUvwMap* map = data->GetUvwChannel(c);
    EXPECT_EQ(map->GetUVW().GetCount(), coordinates[c]);
    ASSERT_NE(map->GetUvwMapData(), nullptr);
    EXPECT_EQ(map->GetUvwMapData()->GetUVWTriIndex().GetCount(), 3u);
    EXPECT_EQ(map->GetUvwMapData()->GetVertexUVWMap().GetCount(), 1u);
    const auto clips = ControlsOf<KT::CUvwMapClipControl>(*map);
    ASSERT_EQ(clips.size(), 1u);
    ASSERT_EQ(clips[0]->GetChildCount(), 2u);
    EXPECT_EQ(Child(*clips[0], 0)->GetKeyCount(), slideKeys[c]);
    EXPECT_EQ(Child(*clips[0], 1)->GetKeyCount(), 2u);
  }
  // "Still" has no UVW modifier: no placeholder.
  EXPECT_TRUE(Converted(context, u"Still")->GetChildren().empty());
}

// BuildNodes is never called, so no root exists and nothing is built, yet progress still advances
// by the same 10.
TEST(UvwAnimationExport, AnimationOnlyNeedsARoot) {
  auto scene = PropScene(160, {Uvw(ModifierKind::kUvwMap, 1)});
  CMaxDrn context(scene.get(), scene.get(), false);
  context.BuildUvwAnimation(160);
  EXPECT_FALSE(context.root);
  EXPECT_EQ(context.progress, 10);
}

}  // namespace
