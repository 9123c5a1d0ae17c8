/*
 * Tests how the context turns a mesh-select modifier's named vertex sets into selection
 * controllers on a tri mesh. SelectionScene builds a one-mesh host scene whose modifier holds the
 * given sets. Export runs ExportSelectionSets on modifier 0 and context 0 of node 0, then reads
 * back the controllers on the mesh. SetBits lists the set bit indices so they can be compared. The
 * cases cover empty sets being skipped, bits at word edges, host order, the export-size bound with
 * its error box, word-at-a-time reads and missing inputs.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "controllers/core/mesh_sel_control.h"
#include "exporter/plugin/max_drn.h"
#include "platform/host/bit_array.h"
#include "platform/ui/ui_script.h"
#include "tests/exporter/convert/modifier_fixtures.h"

namespace {

using KT::Host::HostScene;
using KT::Host::ModifierDesc;
using KT::Host::ModifierKind;
using KT::Host::SelectionSetDesc;

std::unique_ptr<HostScene> SelectionScene(std::vector<SelectionSetDesc> sets) {
  ModifierDesc select;
  select.kind = ModifierKind::kMeshSelect;
  select.sets = std::move(sets);
  return fixtures::OneMeshScene("Head", select);
}

// Scans every index below GetBitCount, so a 70-bit array with bits 0 and 69 set yields {0, 69}.
std::vector<int> SetBits(const KT::CBitArray& bits) {
  std::vector<int> out;
  for (int i = 0; i < bits.GetBitCount(); ++i)
    if (bits.GetBit(i)) out.push_back(i);
  return out;
}

// The result is read off the mesh, so it shows only what this one export attached.
std::vector<KT::CMeshSelControl*> Export(const std::vector<SelectionSetDesc>& sets, KT::CTriMesh& mesh) {
  auto scene = SelectionScene(sets);
  CMaxDrn context(scene.get(), scene.get(), false);
  context.ExportSelectionSets(&mesh, scene->NodeAt(0), 0, fixtures::ModifierOf(*scene, 0, 0),
                              fixtures::ContextOf(*scene, 0, 0));
  return ControlsOf<KT::CMeshSelControl>(mesh);
}

// One expected controller: its name, its total bit count and its set bit indices.
struct Expected {
  std::u16string name;
  int bitCount;
  std::vector<int> bits;
};

TEST(SelectionSetExport, EachNonEmptySetInTheHostsOrder) {
  struct Case {
    const char* what;
    std::vector<SelectionSetDesc> sets;
    std::vector<Expected> controls;
  };
  // An empty set yields no controller, so an expected list can be shorter than its set list.
  const std::vector<Case> cases = {
      {"an empty set is passed over", {{"A", 8, {0, 5}}, {"B", 8, {}}}, {{u"A", 8, {0, 5}}}},
      {"a set beyond one word keeps its last bit", {{"Wide", 40, {39}}}, {{u"Wide", 40, {39}}}},
      {"a set of exactly one word", {{"Word", 32, {0, 31}}}, {{u"Word", 32, {0, 31}}}},
      {"an empty wide set is passed over too", {{"None", 40, {}}, {"Bits", 33, {1, 32}}}, {{u"Bits", 33, {1, 32}}}},
      {"bits on both sides of each word's edge, and the last bit of a short last word",
       {{"Edges", 70, {0, 31, 32, 33, 63, 64, 69}}},
       {{u"Edges", 70, {0, 31, 32, 33, 63, 64, 69}}}},
      {"order follows the host list", {{"Z", 4, {3}}, {"M", 4, {1}}, {"A", 4, {0}}},
       {{u"Z", 4, {3}}, {u"M", 4, {1}}, {u"A", 4, {0}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KT::CPointer<KT::CTriMesh> mesh = fixtures::MakeMesh(nullptr, u"Head", 3);
    const auto controls = Export(c.sets, *mesh);
    ASSERT_EQ(controls.size(), c.controls.size());
    for (std::size_t i = 0; i < controls.size(); ++i) {
      EXPECT_EQ(controls[i]->GetName(), c.controls[i].name);
      EXPECT_EQ(controls[i]->GetXYZSelBit().GetBitCount(), c.controls[i].bitCount);
      EXPECT_EQ(SetBits(controls[i]->GetXYZSelBit()), c.controls[i].bits);
      EXPECT_TRUE(controls[i]->IsModified());
      EXPECT_EQ(controls[i]->GetObject(), mesh.Get());
    }
  }
}

TEST(SelectionSetExport, SetWordsCountAgainstTheExportBound) {
  // A set stores one bit per vertex of its size, in 32-bit words, however
  // few bits it lists: 40 bits are 2 words, 8 bits 1; the empty set none.
  const fixtures::BoundRow rows[] = {
      {"up to the bound", 9999997, 2, 10000000, nullptr},
      {"one past it", 9999998, 0, 9999998,
       "Error: node \"Head\" asks for 3 words of selection set bits (32 bits a word); with the sampled keys one "
       "export holds at most 10000000"},
  };
  // The sets take 2 + 0 + 1 = 3 words (40, 40 and 8 bits). From 9999997 that reaches exactly
  // 10000000, so two controllers are made and the count advances. From 9999998 it would reach
  // 10000001, so nothing is exported, the count stays put, sampling is refused and the error box
  // is shown.
  for (const auto& row : rows) {
    // Clears the shown boxes so each row sees only the box it raised itself.
    UiScript::Current().Clear();
    auto scene = SelectionScene({{"Wide", 40, {39}}, {"None", 40, {}}, {"Small", 8, {1}}});
    CMaxDrn context(scene.get(), scene.get(), false);
    context.sampledKeys = row.before;
    KT::CPointer<KT::CTriMesh> mesh = fixtures::MakeMesh(nullptr, u"Head", 3);
    context.ExportSelectionSets(mesh.Get(), scene->NodeAt(0), 0, fixtures::ModifierOf(*scene, 0, 0),
                                fixtures::ContextOf(*scene, 0, 0));
    EXPECT_EQ(ControlsOf<KT::CMeshSelControl>(*mesh).size(), row.controls) << row.what;
    EXPECT_EQ(context.sampledKeys, row.after) << row.what;
    EXPECT_EQ(context.samplingRefused, row.box != nullptr) << row.what;
    EXPECT_EQ(fixtures::ShownBoxes(), row.box != nullptr ? std::vector<std::string>{row.box} : std::vector<std::string>{}) << row.what;
  }
  // Clears again after the loop so the last row's box does not reach later tests.
  UiScript::Current().Clear();
}

// A set is read a word at a time: a set of 3,200 vertices is 100 words and
// no bit read alone (read bit by bit it was 3,200 reads); two sets of
// 6,400 are 400 words.
TEST(SelectionSetExport, SetsAreReadAWordAtATime) {
  struct Row {
    std::vector<SelectionSetDesc> sets;
    unsigned long long words;
  };
  const Row rows[] = {
      {{{"One", 3200, {0, 1000, 3199}}}, 100},
      {{{"One", 6400, {0, 6399}}, {"Two", 6400, {4095}}}, 400},
  };
  for (const Row& row : rows) {
    KT::CPointer<KT::CTriMesh> mesh = fixtures::MakeMesh(nullptr, u"Head", 3);
    // Zeroes the counters so only this export's reads are counted: 3200 / 32 = 100 words, and 2 ×
    // 6400 / 32 = 400 words.
    BitArray::ReadCounts() = {};
    const auto controls = Export(row.sets, *mesh);
    EXPECT_EQ(BitArray::ReadCounts().words, row.words);
    EXPECT_EQ(BitArray::ReadCounts().bits, 0u);
    ASSERT_EQ(controls.size(), row.sets.size());
    // Checks that the last set's bits survive word-wise reading, including bit 3199 at the very
    // end.
    EXPECT_EQ(SetBits(controls.back()->GetXYZSelBit()), (row.sets.size() == 1 ? std::vector<int>{0, 1000, 3199} : std::vector<int>{4095}));
  }
}

// Each call lacks one input: a null context, a null modifier, or a default-constructed context
// with no local data. None of them attaches a controller.
TEST(SelectionSetExport, NothingWithoutModifierContextOrLocalData) {
  auto scene = SelectionScene({{"A", 8, {0}}});
  CMaxDrn context(scene.get(), scene.get(), false);
  KT::CPointer<KT::CTriMesh> mesh = fixtures::MakeMesh(nullptr, u"Head", 3);
  Modifier* mod = fixtures::ModifierOf(*scene, 0, 0);
  ModContext empty;
  context.ExportSelectionSets(mesh.Get(), scene->NodeAt(0), 0, mod, nullptr);
  context.ExportSelectionSets(mesh.Get(), scene->NodeAt(0), 0, nullptr, fixtures::ContextOf(*scene, 0, 0));
  context.ExportSelectionSets(mesh.Get(), scene->NodeAt(0), 0, mod, &empty);
  EXPECT_EQ(mesh->GetFirstControl(), nullptr);
}

}  // namespace
