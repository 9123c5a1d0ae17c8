// The material layer controller: weights from its keys, the blend of its
// children's channel blocks, the child list, copies and every record form.
#include "controllers/composite/material_layer_control.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "controllers/keyed/keyed_test_support.h"
#include "objectmodel/class_factory.h"
#include "render/materials/material_attribute_control.h"
#include "render/materials/standard_material.h"
#include "render/materials/texture_maps.h"

namespace KT {
namespace {

using test::ByteWriter;
using Layer = CMaterialLayerControl;
using MaterialLayerControlVec = CVector3<float>;

// A child whose whole channel block is `value` at every time.
CPointer<CMaterialAttributeControl> Child(f32 value) {
  // Every key below is set at time 0, so each channel holds `value` at every time and the child's
  // whole block equals `value`.
  CPointer<CMaterialAttributeControl> child(new CMaterialAttributeControl());
  const MaterialLayerControlVec v{value, value, value};
  EXPECT_EQ(child->SetLightKey(0, 1000.0f, v, v, v, value, value, value), kOk);
  EXPECT_EQ(child->SetSelfKey(0, 1000.0f, value, value, value), kOk);
  CMaterialDataControl::Weights weights;
  // The texture weights take the same value, so every float that BlockOf gathers from this child
  // is `value`.
  weights.fill(value);
  EXPECT_EQ(child->SetTextureKey(0, 1000.0f, weights), kOk);
  return child;
}

// Every float of a controller's channel block.
std::vector<f32> BlockOf(const CMaterialDataControl& c) {
  std::vector<f32> out;
  // The order is ambient, diffuse and specular (nine floats), then the six scalars, then the
  // texture weights; ExpectBlock's "float i" message indexes into this order.
  for (const MaterialLayerControlVec& v : {c.GetAmbient(), c.GetDiffuse(), c.GetSpecular()}) out.insert(out.end(), {v.x, v.y, v.z});
  out.insert(out.end(), {c.GetShininess(), c.GetShineStrength(), c.GetSelfIllum(), c.GetOpacity(), c.GetOpfall(),
                         c.GetSoftThresh()});
  out.insert(out.end(), c.GetWeights().begin(), c.GetWeights().end());
  return out;
}

void ExpectBlock(const CMaterialDataControl& c, f32 value) {
  const std::vector<f32> block = BlockOf(c);
  // 27 floats are 9 colour components plus 6 scalars, which leaves 12 texture weights.
  ASSERT_EQ(block.size(), 27u);
  for (std::size_t i = 0; i < block.size(); ++i) EXPECT_NEAR(block[i], value, 1e-6f) << "float " << i;
}

class MaterialLayerControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The classes are registered by name so that the round-trip and older-record tests can create
    // objects from the class names stored in records.
    CClassFactory::Register("CMaterialLayerControl", &CreateObject<Layer>);
    CClassFactory::Register("CMaterialAttributeControl", &CreateObject<CMaterialAttributeControl>);
    CClassFactory::Register("CStandardMaterial", &CreateObject<CStandardMaterial>);
    test::UseTestIds(0);
    material_ = new CStandardMaterial();
    layer_ = new Layer();
    // The layer is attached to the material before any child is added, so AddChild can bind each
    // child to the material, as the binding test checks.
    ASSERT_EQ(material_->AddControl(layer_.Get()), kOk);
  }
  void AddChildren(std::initializer_list<f32> values) {
    // Child's pointer goes away at the end of the statement; afterwards the children are reached
    // only through the layer.
    for (const f32 value : values) ASSERT_EQ(layer_->AddChild(Child(value).Get()), kOk);
  }

  CPointer<CStandardMaterial> material_;
  CPointer<Layer> layer_;
};

TEST_F(MaterialLayerControlTest, WithoutKeysEveryChildCountsTheSame) {
  AddChildren({1.0f, 1.0f, 1.0f});
  ASSERT_EQ(layer_->Update(0), kOk);
  ExpectBlock(*layer_, 1.0f);
  // With no keys each of the three children gets exactly 1/3; the expectation narrows the double
  // quotient to f32 and compares it exactly.
  const std::vector<f32> thirds = layer_->EvaluateWeights(0);
  ASSERT_EQ(thirds.size(), 3u);
  for (const f32 w : thirds) EXPECT_EQ(w, static_cast<f32>(1.0 / 3.0));

  CPointer<Layer> other(new Layer());
  CPointer<CStandardMaterial> second(new CStandardMaterial());
  ASSERT_EQ(second->AddControl(other.Get()), kOk);
  for (const f32 value : {3.0f, 6.0f, 9.0f}) ASSERT_EQ(other->AddChild(Child(value).Get()), kOk);
  ASSERT_EQ(other->Update(0), kOk);
  // Equal thirds of 3, 6 and 9 give (3 + 6 + 9) / 3 = 6 for every float.
  ExpectBlock(*other, 6.0f);
  // Apply writes the blend into the material.
  ASSERT_EQ(other->Apply(), kOk);
  EXPECT_NEAR(second->Opacity, 6.0f, 1e-5f);
}

TEST_F(MaterialLayerControlTest, KeysAreLerpedWithoutEasing) {
  AddChildren({1.0f, 0.0f});
  // Two keys, at 0 and 1000, fade from the first child alone to the second child alone.
  ASSERT_EQ(layer_->SetKeys({0, 1000}, {{1.0f, 0.0f}, {0.0f, 1.0f}}), kOk);
  struct Row {
    i32 time;
    f32 first;
    f32 second;
  };
  // Because the second child is 0, the block equals the first weight: at 250 it is 0.75 * 1 + 0.25
  // * 0 = 0.75, and before 0 or after 1000 the end lists hold unchanged.
  for (const Row& row : {Row{250, 0.75f, 0.25f}, Row{-100, 1.0f, 0.0f}, Row{0, 1.0f, 0.0f}, Row{1000, 0.0f, 1.0f},
                         Row{2000, 0.0f, 1.0f}, Row{500, 0.5f, 0.5f}}) {
    SCOPED_TRACE(row.time);
    EXPECT_EQ(layer_->EvaluateWeights(row.time), (std::vector<f32>{row.first, row.second}));
    ASSERT_EQ(layer_->Update(row.time), kOk);
    ExpectBlock(*layer_, row.first);
  }
}

TEST_F(MaterialLayerControlTest, WeightsNeedNotSumToOne) {
  AddChildren({0.5f, 0.5f});
  // Weights of 1 and 1 on two children of 0.5 give 1.0, not 0.5: the blend is a plain weighted
  // sum, with no division by the weights' total.
  ASSERT_EQ(layer_->SetKeys({0}, {{1.0f, 1.0f}}), kOk);
  ASSERT_EQ(layer_->Update(100), kOk);
  ExpectBlock(*layer_, 1.0f);
}

TEST_F(MaterialLayerControlTest, AShortWeightListGivesTheMissingChildrenNothing) {
  AddChildren({1.0f, 5.0f, 7.0f});
  // At 500 the short list {1} counts as {1, 0, 0}, so halfway to {1, 0.5, 0} gives {1, 0.25, 0}
  // and a block of 1 * 1 + 0.25 * 5 + 0 * 7 = 2.25.
  ASSERT_EQ(layer_->SetKeys({0, 1000}, {{1.0f}, {1.0f, 0.5f}}), kOk);
  EXPECT_EQ(layer_->EvaluateWeights(500), (std::vector<f32>{1.0f, 0.25f, 0.0f}));
  ASSERT_EQ(layer_->Update(500), kOk);
  ExpectBlock(*layer_, 1.0f + 0.25f * 5.0f);
}

TEST_F(MaterialLayerControlTest, EmptyListsEvaluate) {
  // Keys without children: the block stays zero.
  ASSERT_EQ(layer_->SetKeys({0}, {{1.0f}}), kOk);
  ASSERT_EQ(layer_->Update(0), kOk);
  ExpectBlock(*layer_, 0.0f);
  // EvaluateWeights returns one weight per child, so it is empty even though the key holds one
  // weight.
  EXPECT_TRUE(layer_->EvaluateWeights(0).empty());
  // Neither keys nor children.
  ASSERT_EQ(layer_->SetKeys({}, {}), kOk);
  ASSERT_EQ(layer_->Update(0), kOk);
  ExpectBlock(*layer_, 0.0f);
  // Two times against one list is refused, and the keys already set (none) are kept.
  EXPECT_EQ(layer_->SetKeys({0, 1}, {{1.0f}}), kErrInvalidArg);
  EXPECT_TRUE(layer_->GetShareTimes().empty());
}

TEST_F(MaterialLayerControlTest, RefusesWhatItCannotEvaluate) {
  CPointer<Layer> loose(new Layer());
  // A layer on no object cannot update; on a texture map, which is not a material, it finds no
  // material and returns kErrNotFound.
  EXPECT_EQ(loose->Update(0), kErrInvalidArg);
  CPointer<CTextureMap> map(new CTextureMap());
  ASSERT_EQ(map->AddControl(loose.Get()), kOk);
  EXPECT_EQ(loose->Update(0), kErrNotFound);
  AddChildren({1.0f});
  layer_->SetActive(false);
  // An inactive layer returns kDone and leaves the block at zero.
  EXPECT_EQ(layer_->Update(0), kDone);
  ExpectBlock(*layer_, 0.0f);
}

TEST_F(MaterialLayerControlTest, ChildrenAreBoundToTheMaterialAndUpdateAtTheGlobalTime) {
  CPointer<CMaterialAttributeControl> child(new CMaterialAttributeControl());
  const MaterialLayerControlVec black{0, 0, 0};
  const MaterialLayerControlVec white{1, 1, 1};
  ASSERT_EQ(child->SetLightKey(0, 1000.0f, black, black, black, 0, 0, 0), kOk);
  // The ambient red fades from 0 at time 0 to 1 at time 1000.
  ASSERT_EQ(child->SetLightKey(1000, 1000.0f, white, black, black, 0, 0, 0), kOk);
  ASSERT_EQ(layer_->AddChild(child.Get()), kOk);
  // AddChild binds the child to the layer's material.
  EXPECT_EQ(child->GetObject(), material_.Get());
  // The layer's Repeat and Frequency fold only the key time, not the time
  // the children see.
  layer_->SetFrequency(2.0f);
  ASSERT_EQ(layer_->Update(250), kOk);
  // The lone child weighs 1, so the layer shows the child's ambient at 250, which is 0.25; had
  // Frequency 2 reached the child it would see 500 and give 0.5.
  EXPECT_FLOAT_EQ(layer_->GetAmbient().x, 0.25f);
}

TEST_F(MaterialLayerControlTest, CloneIsNotAvailable) {
  AddChildren({1.0f});
  CloneMap cloneMap;
  CPointer<CBase> out;
  // Clone is refused and leaves the out pointer null.
  EXPECT_EQ(layer_->Clone(out, cloneMap, 0), kErrNotAvailable);
  EXPECT_EQ(out.Get(), nullptr);
}

TEST_F(MaterialLayerControlTest, CopiesTakeKeysAndCopyToMovesTheChildren) {
  AddChildren({1.0f, 2.0f});
  ASSERT_EQ(layer_->SetKeys({0, 1000}, {{1.0f, 0.0f}, {0.0f, 1.0f}}), kOk);
  // At 500 the weights are {0.5, 0.5}, so the ambient is 0.5 * 1 + 0.5 * 2 = 1.5.
  ASSERT_EQ(layer_->Update(500), kOk);
  CPointer<CBase> out;
  // CreateInstance copies the keys, the key cursor and the blended block, but not the children.
  ASSERT_EQ(layer_->CreateInstance(out), kOk);
  auto* instance = DynamicCast<Layer>(out.Get());
  ASSERT_NE(instance, nullptr);
  EXPECT_EQ(instance->GetChildCount(), 0u);
  EXPECT_EQ(instance->GetShareTimes(), layer_->GetShareTimes());
  EXPECT_EQ(instance->GetSharedLastIndex(), layer_->GetSharedLastIndex());
  EXPECT_FLOAT_EQ(instance->GetAmbient().x, 1.5f);

  CPointer<Layer> target(new Layer());
  DisplacedList displaced;
  // CopyTo moves the children: the target takes both, the source keeps none, and the target
  // becomes each child's only owner.
  ASSERT_EQ(layer_->CopyTo(target.Get(), displaced, 0), kOk);
  EXPECT_EQ(target->GetChildCount(), 2u);
  EXPECT_EQ(layer_->GetChildCount(), 0u);
  EXPECT_EQ(target->GetWeightLists(), (std::vector<Layer::WeightList>{{1.0f, 0.0f}, {0.0f, 1.0f}}));
  EXPECT_EQ(target->GetChild(0)->GetOwners(), (std::vector<CControl*>{target.Get()}));
  CPointer<CMaterialAttributeControl> other(new CMaterialAttributeControl());
  // A target that is not a layer is refused with kErrNotFound.
  EXPECT_EQ(target->CopyTo(other.Get(), displaced, 0), kErrNotFound);
}

TEST_F(MaterialLayerControlTest, SaveSizeCountsKeysChildrenAndTimes) {
  // base is the size of the data-controller part alone.
  const u32 base = layer_->CMaterialDataControl::GetSaveSize();
  // An empty layer adds 8 for its version pair and three 4-byte counts: weight lists, children and
  // times.
  EXPECT_EQ(layer_->GetSaveSize(), base + 8 + 4 + 4 + 4);
  AddChildren({1.0f, 2.0f});
  ASSERT_EQ(layer_->SetKeys({0, 1000}, {{1.0f}, {0.0f, 1.0f, 2.0f}}), kOk);
  // The list count, then {1} as 4 + 4 and {0, 1, 2} as 4 + 12, then 4 + 2 * 8 for the child ids
  // and 4 + 2 * 4 for the two times.
  EXPECT_EQ(layer_->GetSaveSize(), base + 8 + 4 + (4 + 4) + (4 + 12) + (4 + 16) + (4 + 8));
}

TEST_F(MaterialLayerControlTest, ASavedAndLoadedLayerKeepsItsChildren) {
  AddChildren({1.0f, 3.0f});
  ASSERT_EQ(layer_->SetKeys({0, 1000}, {{1.0f, 0.0f}, {0.0f, 1.0f}}), kOk);
  test::ExpectSceneRoundTrip(*material_);

  test::UseTestIds(0);
  // Saving the material again and loading the image checks the restored links, not just the bytes.
  const test::Bytes file = test::SaveRoots({material_.Get()});
  CStream stream;
  CMemoryIo device;
  ASSERT_EQ(test::LoadScene(file, stream, device), kOk);
  auto* material = DynamicCast<CStandardMaterial>(stream.GetRootObject(0));
  ASSERT_NE(material, nullptr);
  auto* layer = DynamicCast<Layer>(material->GetFirstControl());
  ASSERT_NE(layer, nullptr);
  ASSERT_EQ(layer->GetChildCount(), 2u);
  for (u32 j = 0; j < 2; ++j) {
    SCOPED_TRACE(j);
    ASSERT_NE(layer->GetChild(j), nullptr);
    // After loading, each child is rebound to the loaded material and lists the loaded layer as
    // its only owner.
    EXPECT_EQ(layer->GetChild(j)->GetObject(), material);
    EXPECT_EQ(layer->GetChild(j)->GetOwners(), (std::vector<CControl*>{layer}));
  }
  ASSERT_EQ(material->Update(250), kOk);
  // At 250 the weights are {0.75, 0.25}, so the material's opacity is 0.75 * 1 + 0.25 * 3 = 1.5.
  EXPECT_FLOAT_EQ(material->Opacity, 0.75f * 1.0f + 0.25f * 3.0f);
}

// --- older records -------------------------------------------------------------------------------

// The levels below the layer's own.
ByteWriter LayerHead() {
  ByteWriter w;
  // 0x10 is the layer's own id.
  test::BasePart(w, 0x10);
  test::DorunPart(w, 0);
  // The controller part is followed by two more levels, each a 2.00 pair with no fields.
  test::ControlPart(w, test::ControlFields{}).Pair(2, 0).Pair(2, 0);
  return w;
}

// A material attribute controller of id `id` without keys whose
// controller part has the 2.02 layout (no owner list).
ByteWriter OldChild(u64 id) {
  ByteWriter w;
  test::BasePart(w, id);
  test::DorunPart(w, 0);
  // The controller level is written at 2.02, whose layout ends without the owner list.
  w.Pair(2, 2).U32(0).F32(0.0f).F32(1.0f).F32(1.0f).U8(1).U64(0).U64(0);
  // The attribute level, 2.03, writes three zero counts, so the child has no keys.
  w.Pair(2, 0).Pair(2, 0).Pair(2, 3).U32(0).U32(0).U32(0);
  return w;
}

// A layer record of version 2.`minor` with one key at `time` and the child
// 0x30.
ByteWriter LayerRecord(u32 minor, f32 time, u32 timeCount = 1) {
  ByteWriter w = LayerHead();
  // One weight list, holding the single weight 0.5.
  w.Pair(2, minor).U32(1);
  test::FloatArray(w, {0.5f});
  // One child.
  w.U32(1);
  // From 2.01 the child id takes 8 bytes; 2.00 stores it in 4.
  if (minor >= 1) {
    w.U64(0x30);
  } else {
    w.U32(0x30);
  }
  w.U32(timeCount);
  for (u32 i = 0; i < timeCount; ++i) {
    // From 2.02 the key times are i32; older records store f32.
    if (minor >= 2) {
      w.I32(static_cast<i32>(time));
    } else {
      w.F32(time);
    }
  }
  return w;
}

TEST_F(MaterialLayerControlTest, OlderRecordsLoadAndLinkTheirChildren) {
  struct Row {
    const char* what;
    u32 minor;
  };
  for (const Row& row : {Row{"2.00: 4-byte ids, f32 times", 0}, Row{"2.01: f32 times", 1},
                         Row{"2.02: i32 times", 2}}) {
    SCOPED_TRACE(row.what);
    const test::Bytes file = test::SceneImage()
                                 .Record("CMaterialLayerControl", LayerRecord(row.minor, 999.7f), true)
                                 .Record("CMaterialAttributeControl", OldChild(0x30))
                                 .Data();
    CStream stream;
    CMemoryIo device;
    ASSERT_EQ(test::LoadScene(file, stream, device), kOk);
    auto* layer = DynamicCast<Layer>(stream.GetRootObject(0));
    ASSERT_NE(layer, nullptr);
    // 999.7 loads as 999 in every version: the 2.02 writer casts it to i32 itself, and the f32
    // forms are truncated on load.
    EXPECT_EQ(layer->GetShareTimes(), std::vector<i32>{999});
    EXPECT_EQ(layer->GetWeightLists(), std::vector<Layer::WeightList>{{0.5f}});
    ASSERT_EQ(layer->GetChildCount(), 1u);
    ASSERT_NE(layer->GetChild(0), nullptr);
    // The child's record stores no owner list: the layer lists itself.
    EXPECT_EQ(layer->GetChild(0)->GetOwners(), (std::vector<CControl*>{layer}));
    // Every truncated image that ends between two records must fail to load.
    test::ExpectPrefixesFailBetweenRecords(file, test::kFirstRecordAt);
  }
}

TEST_F(MaterialLayerControlTest, KeyTimesAndWeightListsOfDifferentCountsAreRefused) {
  // Zero times or two times against one weight list make the record refused with kErrNotFound.
  for (const u32 times : {0u, 2u}) {
    SCOPED_TRACE(times);
    const test::Bytes file = test::SceneImage()
                                 .Record("CMaterialLayerControl", LayerRecord(2, 10.0f, times), true)
                                 .Record("CMaterialAttributeControl", OldChild(0x30))
                                 .Data();
    CStream stream;
    CMemoryIo device;
    EXPECT_EQ(test::LoadScene(file, stream, device), kErrNotFound);
  }
  ByteWriter newer = LayerHead();
  // A 2.03 layer record is newer than the loader reads.
  newer.Pair(2, 3).U32(0).U32(0).U32(0);
  CStream stream;
  CMemoryIo device;
  EXPECT_EQ(test::LoadRecord("CMaterialLayerControl", newer, stream, device), kErrNewerVersion);
}

}  // namespace
}  // namespace KT
