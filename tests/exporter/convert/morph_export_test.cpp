/*
 * Tests the morph pass of CMaxDrn. Each test builds a host scene whose node "Face" carries a
 * Morpher modifier, and ExportMorph hangs CMorphControl controllers on a hand-made CTriMesh. The
 * tests then read those controllers back off the mesh's control chain. They check channel order
 * and naming, how deltas become target vectors, the weight ramp over time, admission against the
 * bound of sampled keys, a long chain of controllers, and inputs that yield nothing.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "controllers/core/mesh_sel_control.h"
#include "controllers/core/morph_control.h"
#include "exporter/plugin/max_drn.h"
#include "platform/host/morpher.h"
#include "platform/ui/ui_script.h"
#include "tests/exporter/convert/modifier_fixtures.h"

namespace {

using KT::Host::HostScene;
using KT::Host::ModifierDesc;
using KT::Host::ModifierKind;

// Wraps the channels in a Morpher modifier on the one-node scene "Face", so ModifierOf(*scene, 0,
// 0) returns that morpher.
std::unique_ptr<HostScene> MorphedScene(std::vector<KT::Host::MorphChannelDesc> channels) {
  ModifierDesc morpher;
  morpher.kind = ModifierKind::kMorpher;
  morpher.channels = std::move(channels);
  return fixtures::OneMeshScene("Face", morpher);
}

TEST(MorphExport, OneControlPerNonEmptyChannelInOrderAndEmptyOnesNamed) {
  auto scene = MorphedScene({{"Smile", {{0, Point3(0.01f, 0.0f, -0.02f)}, {1, Point3()}, {2, Point3(0.5f, 0.25f, 1.0f)}}},
                             {"Empty", {}},
                             {"Blink", {{0, Point3(0.0f, 0.03f, 0.0f)}}}});
  CMaxDrn context(scene.get(), scene.get(), false);
  KT::CPointer<KT::CTriMesh> mesh = fixtures::MakeMesh(nullptr, u"Face", 3);
  context.ExportMorph(mesh.Get(), scene->NodeAt(0), 0, fixtures::ModifierOf(*scene, 0, 0));

  const auto morphs = ControlsOf<KT::CMorphControl>(*mesh);
  ASSERT_EQ(morphs.size(), 2u);
  // The channel without deltas is not written, and it is named.
  EXPECT_EQ(context.notices,
            std::vector<std::string>{"mesh \"Face\": the Morpher channel \"Empty\" has no deltas; it is left out"});
  EXPECT_EQ(morphs[0]->GetName(), u"Smile");
  EXPECT_EQ(morphs[1]->GetName(), u"Blink");
  EXPECT_EQ(morphs[0]->GetObject(), mesh.Get());

  const auto& smile = morphs[0]->GetTargets();
  // Smile lists deltas for vertices 0 to 2, so it holds three target vectors; Blink touches only
  // vertex 0 and holds one.
  ASSERT_EQ(smile.size(), 3u);
  // The deltas come back scaled by 100: (0.01, 0, -0.02) for vertex 0 becomes (1, 0, -2), and for
  // vertex 2 the x of 0.5 becomes 50 and the z of 1.0 becomes 100.
  EXPECT_FLOAT_EQ(smile[0].x, 1.0f);
  EXPECT_FLOAT_EQ(smile[0].y, 0.0f);
  EXPECT_FLOAT_EQ(smile[0].z, -2.0f);
  EXPECT_FLOAT_EQ(smile[2].x, 50.0f);
  EXPECT_FLOAT_EQ(smile[2].z, 100.0f);
  ASSERT_EQ(morphs[1]->GetTargets().size(), 1u);
  EXPECT_FLOAT_EQ(morphs[1]->GetTargets()[0].y, 3.0f);

  for (const KT::CMorphControl* morph : morphs) {
    // Every controller gets the same two-key weight track, 0 at time 0 rising to 1 at time 1000.
    EXPECT_EQ(morph->GetWeightData(), (std::vector<KT::f32>{0.0f, 1.0f}));
    EXPECT_EQ(morph->GetWeightTime(), (std::vector<KT::i32>{0, 1000}));
    EXPECT_EQ(morph->GetFrequency(), 1.0f);
  }
}

TEST(MorphExport, WeightRampsToHalfAtHalfASecond) {
  auto scene = MorphedScene({{"Smile", {{0, Point3(0.01f, 0.0f, -0.02f)}}}});
  CMaxDrn context(scene.get(), scene.get(), false);
  KT::CPointer<KT::CTriMesh> mesh = fixtures::MakeMesh(nullptr, u"Face", 1);
  context.ExportMorph(mesh.Get(), scene->NodeAt(0), 0, fixtures::ModifierOf(*scene, 0, 0));
  const auto morphs = ControlsOf<KT::CMorphControl>(*mesh);
  ASSERT_EQ(morphs.size(), 1u);

  // Offsets are added at the evaluated weight to positions at the origin.
  ASSERT_EQ(mesh->AllocateWorldXYZ(1), KT::kOk);
  // At time 500 the weight sits halfway along the 0-to-1000 ramp, so 0.5, and the vertex moves by
  // half of its (1, 0, -2) target.
  ASSERT_EQ(morphs[0]->Update(500), KT::kOk);
  const KT::CVector3<float> moved = mesh->GetWorldXYZ().GetData()[0];
  EXPECT_FLOAT_EQ(moved.x, 0.5f);
  EXPECT_FLOAT_EQ(moved.z, -1.0f);
}

TEST(MorphExport, TargetVectorsCountAgainstTheExportBound) {
  // A channel whose last delta is vertex 2 stores three target vectors,
  // however few deltas it lists.
  const fixtures::BoundRow rows[] = {
      {"up to the bound", 9999997, 1, 10000000, nullptr},
      {"one past it", 9999998, 0, 9999998,
       "Error: node \"Face\" asks for 3 morph target vectors; with the sampled keys one export holds at most 10000000"},
  };
  // Each row starts from a cleared script and a fresh scene, so its boxes and counter stand alone.
  // With three vectors, 9999997 + 3 = 10000000 is admitted and the counter lands on the bound.
  // 9999998 + 3 = 10000001 is refused: the counter stays, samplingRefused is set and no controller
  // is made. The Empty channel adds nothing to the three.
  for (const auto& row : rows) {
    UiScript::Current().Clear();
    auto scene = MorphedScene({{"Smile", {{2, Point3(1.0f, 0.0f, 0.0f)}}}, {"Empty", {}}});
    CMaxDrn context(scene.get(), scene.get(), false);
    context.sampledKeys = row.before;
    KT::CPointer<KT::CTriMesh> mesh = fixtures::MakeMesh(nullptr, u"Face", 3);
    context.ExportMorph(mesh.Get(), scene->NodeAt(0), 0, fixtures::ModifierOf(*scene, 0, 0));
    EXPECT_EQ(ControlsOf<KT::CMorphControl>(*mesh).size(), row.controls) << row.what;
    EXPECT_EQ(context.sampledKeys, row.after) << row.what;
    EXPECT_EQ(context.samplingRefused, row.box != nullptr) << row.what;
    EXPECT_EQ(fixtures::ShownBoxes(), row.box != nullptr ? std::vector<std::string>{row.box} : std::vector<std::string>{}) << row.what;
  }
  // Cleared again so that later tests start with no recorded boxes.
  UiScript::Current().Clear();
}

TEST(MorphExport, TwentyThousandChannelsAndSetsOnOneMesh) {
  // Each controller is appended to the mesh's chain without going over the
  // chain before it: 40,000 of them on one mesh export at once.
  constexpr int kCount = 20000;
  ModifierDesc morpher;
  morpher.kind = ModifierKind::kMorpher;
  ModifierDesc select;
  select.kind = ModifierKind::kMeshSelect;
  for (int i = 0; i < kCount; ++i) {
    // Channel i moves vertex i % 3 and set i selects vertex i % 3 of the three, so the last of
    // each lands on vertex 1.
    morpher.channels.push_back({std::string("M").append(std::to_string(i)), {{i % 3, Point3(0.01f, 0.0f, 0.0f)}}});
    select.sets.push_back({std::string("S").append(std::to_string(i)), 3, {i % 3}});
  }
  KT::Host::SceneBuilder b;
  KT::Host::MeshDesc hostMesh;
  hostMesh.verts = {Point3(0, 0, 0), Point3(1, 0, 0), Point3(0, 1, 0)};
  hostMesh.faces = {KT::Host::FaceDesc{{0, 1, 2}, 1, 0}};
  b.AddNode("Face").Mesh(hostMesh).Modifier(morpher).Modifier(select);
  auto scene = b.Make();
  Modifier* morphMod = nullptr;
  int selectIndex = -1;
  // The order of the two modifiers on the stack is not assumed; each is told apart by whether it
  // casts to MorpherModifier.
  for (int m = 0; m < 2; ++m) {
    Modifier* mod = fixtures::ModifierOf(*scene, 0, m);
    if (dynamic_cast<MorpherModifier*>(mod) != nullptr) {
      morphMod = mod;
    } else {
      selectIndex = m;
    }
  }
  ASSERT_NE(morphMod, nullptr);
  ASSERT_GE(selectIndex, 0);

  CMaxDrn context(scene.get(), scene.get(), false);
  KT::CPointer<KT::CTriMesh> mesh = fixtures::MakeMesh(nullptr, u"Face", 3);
  context.ExportMorph(mesh.Get(), scene->NodeAt(0), 0, morphMod);
  // The selection pass takes the modifier's context as well as the modifier, both looked up at the
  // same stack index.
  context.ExportSelectionSets(mesh.Get(), scene->NodeAt(0), 0, fixtures::ModifierOf(*scene, 0, selectIndex),
                              fixtures::ContextOf(*scene, 0, selectIndex));

  const auto morphs = ControlsOf<KT::CMorphControl>(*mesh);
  const auto sets = ControlsOf<KT::CMeshSelControl>(*mesh);
  ASSERT_EQ(morphs.size(), 20000u);
  ASSERT_EQ(sets.size(), 20000u);
  EXPECT_EQ(morphs.front()->GetName(), u"M0");
  EXPECT_EQ(morphs.back()->GetName(), u"M19999");
  // M19999 moves vertex 1 (19999 = 3 x 6666 + 1): two target vectors.
  ASSERT_EQ(morphs.back()->GetTargets().size(), 2u);
  EXPECT_FLOAT_EQ(morphs.back()->GetTargets()[1].x, 1.0f);
  EXPECT_EQ(sets.back()->GetName(), u"S19999");
  // S19999 selects vertex 1 alone, as 19999 % 3 is 1.
  EXPECT_TRUE(sets.back()->GetXYZSelBit().GetBit(1));
  EXPECT_FALSE(sets.back()->GetXYZSelBit().GetBit(0));
  std::size_t chain = 0;
  // Walking from the first control counts both kinds of controller together and checks that each
  // one is bound to this mesh.
  for (KT::CDorun* c = mesh->GetFirstControl(); c != nullptr; c = c->GetChainNext()) {
    EXPECT_EQ(c->GetBoundObject(), mesh.Get());
    ++chain;
  }
  EXPECT_EQ(chain, 40000u);
}

TEST(MorphExport, NothingForANullModifierOrAnotherClass) {
  auto scene = MorphedScene({{"Smile", {{0, Point3(1.0f, 0.0f, 0.0f)}}}});
  CMaxDrn context(scene.get(), scene.get(), false);
  KT::CPointer<KT::CTriMesh> mesh = fixtures::MakeMesh(nullptr, u"Face", 1);
  // Neither a null modifier nor a UVW map modifier passed in as the morpher adds any control to
  // the mesh.
  context.ExportMorph(mesh.Get(), scene->NodeAt(0), 0, nullptr);
  KT::Host::ModifierDesc uvw;
  uvw.kind = ModifierKind::kUvwMap;
  KT::Host::HostUvwMapModifier notAMorpher(uvw);
  context.ExportMorph(mesh.Get(), scene->NodeAt(0), 0, &notAMorpher);
  EXPECT_EQ(mesh->GetFirstControl(), nullptr);
}

}  // namespace
