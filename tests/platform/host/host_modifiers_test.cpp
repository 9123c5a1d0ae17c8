/*
 * Checks the modifier stack the host builds for the skinned prop fixture. Each test builds a Prop,
 * reads its derived object's modifiers by index from the top of the stack, and queries the
 * interfaces those modifiers hand out. Skin and Physique interfaces are taken and released in
 * pairs, and the scene's modifier log is then read to confirm that those calls were recorded.
 * Morpher channels, mesh-select named sets reached through a mod context's local data, and the UVW
 * map and unwrap channels are read back against the fixture's values, including the null answers
 * past the end of each list.
 */
#include "platform/host/host_modifiers.h"

#include <gtest/gtest.h>

#include "platform/host/host_fixtures.h"
#include "platform/host/inode.h"

namespace KT::Host {
namespace {

// The prop's stack from the top: Unwrap, UvwMap, excluded MeshSelect,
// MeshSelect, Morpher, Skin or Physique.
struct Prop {
  // The scene is owned here, so node and derived stay valid only while this Prop lives. Passing
  // true puts Physique at the bottom of the stack in place of Skin.
  explicit Prop(bool physique) : scene(HostScene::Create(Testing::SkinnedProp(physique))) {
    node = scene->GetINodeByName("Prop");
    // The cast relies on the prop's object reference being the derived object that carries the
    // stack; the scene tests' mesh-conversion case checks that superclass.
    derived = static_cast<IDerivedObject*>(node->GetObjectRef());
  }
  std::unique_ptr<HostScene> scene;
  INode* node = nullptr;
  IDerivedObject* derived = nullptr;
};

// Index 0 is the top of the stack. Modifier index 6 and mod context index -1 are out of range, and
// both answer null rather than failing.
TEST(HostModifiers, StackRunsFromTheTopWithClassIdsAndTheExclusionQuery) {
  Prop prop(false);
  ASSERT_EQ(prop.derived->NumModifiers(), 6);
  const Class_ID expected[] = {UNWRAP_UVW_CLASS_ID, UVW_MAP_CLASS_ID, MESH_SELECT_CLASS_ID,
                               MESH_SELECT_CLASS_ID, MORPHER_CLASS_ID, SKIN_CLASS_ID};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(prop.derived->GetModifier(i)->ClassID(), expected[i]) << i;
  // The two MeshSelects share a class id, so only this interface query tells them apart: the
  // excluded one at 2 answers it and the one at 3 does not.
  EXPECT_NE(prop.derived->GetModifier(2)->GetInterface(MODIFIER_EXCLUDED_INTERFACE), nullptr);
  EXPECT_EQ(prop.derived->GetModifier(3)->GetInterface(MODIFIER_EXCLUDED_INTERFACE), nullptr);
  EXPECT_EQ(prop.derived->GetModifier(6), nullptr);
  EXPECT_EQ(prop.derived->GetModContext(-1), nullptr);
}

TEST(HostModifiers, SkinAnswersBonesAndWeightsForItsNodeOnly) {
  Prop prop(false);
  Modifier* m = prop.derived->GetModifier(5);
  auto* skin = static_cast<ISkin*>(m->GetInterface(I_SKIN_INTERFACE));
  ASSERT_NE(skin, nullptr);
  EXPECT_EQ(skin->GetNumBones(), 2);
  EXPECT_STREQ(skin->GetBone(1)->GetName(), "Bone Tip");
  EXPECT_EQ(skin->GetBone(2), nullptr);
  // A node the skin does not deform, here one of its own bones, gets no context data.
  EXPECT_EQ(skin->GetContextInterface(prop.scene->GetINodeByName("Bone Root")), nullptr);
  ISkinContextData* data = skin->GetContextInterface(prop.node);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->GetNumPoints(), 40);  // the prop mesh's vertices
  // Vertex 0 has no bones. Vertex 1 has two, with weights 0.5 and 0.3, and its second bone is bone
  // 1, "Bone Tip".
  EXPECT_EQ(data->GetNumAssignedBones(0), 0);
  ASSERT_EQ(data->GetNumAssignedBones(1), 2);
  EXPECT_EQ(data->GetAssignedBone(1, 1), 1);
  EXPECT_FLOAT_EQ(data->GetBoneWeight(1, 0), 0.5f);
  EXPECT_FLOAT_EQ(data->GetBoneWeight(1, 1), 0.3f);
  // A bone slot past the assigned count (slot 2 of 2) answers -1, and vertex 9, which has nothing
  // assigned, answers zero bones.
  EXPECT_EQ(data->GetAssignedBone(1, 2), -1);
  EXPECT_EQ(data->GetNumAssignedBones(9), 0);
  m->ReleaseInterface(I_SKIN_INTERFACE, skin);
  // The second key, 5, is the stack index of the modifier fetched above, so the log is the one
  // that modifier's calls fed.
  const ModifierLog* log = prop.scene->GetModifierLog(2, 5);
  ASSERT_NE(log, nullptr);
  // One take and one release show that the GetInterface and ReleaseInterface pair was counted.
  EXPECT_EQ(log->interfacesTaken, 1);
  EXPECT_EQ(log->interfacesReleased, 1);
}

TEST(HostModifiers, PhysiqueAnswersRigidAndBlendedVerticesAndRecordsItsCalls) {
  Prop prop(true);
  Modifier* m = prop.derived->GetModifier(5);
  EXPECT_EQ(m->ClassID(), PHYSIQUE_CLASS_ID);
  auto* phy = static_cast<IPhysiqueExport*>(m->GetInterface(I_PHYSIQUE_EXPORT));
  ASSERT_NE(phy, nullptr);
  IPhyContextExport* ctx = phy->GetContextInterface(prop.node);
  ASSERT_NE(ctx, nullptr);
  // Both flags are set before any vertex is asked for, and the log keeps each call's argument in
  // order, so one TRUE each.
  ctx->ConvertToRigid(TRUE);
  ctx->AllowBlending(TRUE);
  EXPECT_EQ(ctx->GetNumberVertices(), 40);  // the prop mesh's vertices
  IPhyVertexExport* rigid = ctx->GetVertexInterface(0);
  ASSERT_NE(rigid, nullptr);
  EXPECT_EQ(rigid->GetVertexType(), RIGID_TYPE);
  EXPECT_STREQ(static_cast<IPhyRigidVertex*>(rigid)->GetNode()->GetName(), "Bone Root");
  ctx->ReleaseVertexInterface(rigid);
  // Vertex 1 lies within the 40 vertices but has no vertex interface, so nothing is released for
  // it.
  EXPECT_EQ(ctx->GetVertexInterface(1), nullptr);
  auto* blended = static_cast<IPhyBlendedRigidVertex*>(ctx->GetVertexInterface(2));
  ASSERT_NE(blended, nullptr);
  EXPECT_EQ(blended->GetVertexType(), RIGID_BLENDED_TYPE);
  ASSERT_EQ(blended->GetNumberNodes(), 2);
  EXPECT_STREQ(blended->GetNode(1)->GetName(), "Bone Tip");
  EXPECT_FLOAT_EQ(blended->GetWeight(1), 0.3f);
  ctx->ReleaseVertexInterface(blended);
  // Release runs innermost first: both vertices, then the context, then the modifier's interface.
  // This gives the counts 2, 1 and 1 checked below.
  phy->ReleaseContextInterface(ctx);
  m->ReleaseInterface(I_PHYSIQUE_EXPORT, phy);
  const ModifierLog* log = prop.scene->GetModifierLog(2, 5);
  ASSERT_NE(log, nullptr);
  EXPECT_EQ(log->convertToRigid, std::vector<BOOL>{TRUE});
  EXPECT_EQ(log->allowBlending, std::vector<BOOL>{TRUE});
  EXPECT_EQ(log->verticesReleased, 2);
  EXPECT_EQ(log->contextsReleased, 1);
  EXPECT_EQ(log->interfacesReleased, 1);
}

// Channel 1 is named but holds no deltas, and it still counts among the three channels. Delta 3 of
// channel 0 lies past its three deltas and answers a zero point, while channel 3 lies past the end
// and answers a null name.
TEST(HostModifiers, MorpherKeepsEmptyChannels) {
  Prop prop(false);
  auto* morpher = static_cast<MorpherModifier*>(prop.derived->GetModifier(4));
  ASSERT_EQ(morpher->NumChannels(), 3);
  EXPECT_STREQ(morpher->GetChannelName(1), "Empty");
  EXPECT_EQ(morpher->NumChannelDeltas(1), 0);
  EXPECT_EQ(morpher->NumChannelDeltas(0), 3);
  EXPECT_EQ(morpher->GetChannelDelta(0, 0), Point3(0.01f, 0, -0.02f));
  EXPECT_EQ(morpher->GetChannelDelta(0, 3), Point3());
  EXPECT_EQ(morpher->GetChannelName(3), nullptr);
}

// Context 3 belongs to the non-excluded MeshSelect at stack index 3. Its local data answers only
// the exact interface id, so the neighbouring id gives null.
TEST(HostModifiers, MeshSelectionSetsComeThroughTheContextsLocalData) {
  Prop prop(false);
  ModContext* context = prop.derived->GetModContext(3);
  ASSERT_NE(context, nullptr);
  ASSERT_NE(context->localData, nullptr);
  EXPECT_EQ(context->localData->GetInterface(I_MESH_SELECT_DATA + 1), nullptr);
  auto* data = static_cast<IMeshSelectData*>(context->localData->GetInterface(I_MESH_SELECT_DATA));
  ASSERT_NE(data, nullptr);
  GenericNamedSelSetList& sets = data->GetNamedVertSelList();
  ASSERT_EQ(sets.Count(), 3);
  EXPECT_STREQ(sets.GetName(0), "A");
  EXPECT_EQ(sets.GetSetByIndex(0)->GetInlineWord(), 0x21u);
  EXPECT_TRUE(sets.GetSetByIndex(1)->IsEmpty());
  // Set 2 is as long as the prop's 40 vertices and has its last bit, 39, set. Index 3 lies past
  // the three sets, so both its set and its name come back null.
  BitArray* longSet = sets.GetSetByIndex(2);
  EXPECT_EQ(longSet->GetSize(), 40);
  EXPECT_EQ(longSet->GetNthBitImpl(39), 1);
  EXPECT_EQ(sets.GetSetByIndex(3), nullptr);
  EXPECT_EQ(sets.GetName(3), nullptr);
  // The skin's context holds no local data.
  EXPECT_EQ(prop.derived->GetModContext(5)->localData, nullptr);
}

TEST(HostModifiers, UvwMapAndUnwrapAnswerTheirChannels) {
  Prop prop(false);
  // channel starts at -7 so that a successful read is visible. A parameter id the UVW map lacks,
  // 12, makes the call return false.
  int channel = -7;
  Interval valid(TIME_NegInfinity, TIME_PosInfinity);
  Modifier* uvw = prop.derived->GetModifier(1);
  EXPECT_TRUE(uvw->GetParamValue(UVW_MAP_PARAM_CHANNEL, 0, channel, valid));
  EXPECT_EQ(channel, 3);
  EXPECT_FALSE(uvw->GetParamValue(12, 0, channel, valid));
  EXPECT_EQ(uvw->GetInterface(UNWRAP_CHANNEL_INTERFACE), nullptr);
  // The UVW map does not offer the unwrap interface; the unwrap at the top of the stack does, and
  // it reports map channel 0 where the UVW map reported 3.
  auto* unwrap = dynamic_cast<IUnwrapChannel*>(prop.derived->GetModifier(0)->GetInterface(UNWRAP_CHANNEL_INTERFACE));
  ASSERT_NE(unwrap, nullptr);
  EXPECT_EQ(unwrap->GetMapChannel(), 0);
}

}  // namespace
}  // namespace KT::Host
