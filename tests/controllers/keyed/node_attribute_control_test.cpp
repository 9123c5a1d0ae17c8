// The node attribute controller: the opacity track, its time mapping, what
// Apply writes, copies and every record form.
#include "controllers/keyed/node_attribute_control.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controllers/keyed/keyed_test_support.h"
#include "objectmodel/class_factory.h"
#include "scene/sel_node.h"
#include "support/bound_control.h"

namespace KT {
namespace {

using test::ByteWriter;
using AttributeKey = CNodeAttributeControl::CAttributeKey;

// Each test registers the controller and node classes by name, which the record loads and scene
// round trips look up by class name, then calls UseTestIds(0) before the test body runs.
class NodeAttributeControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CClassFactory::Register("CNodeAttributeControl", &CreateObject<CNodeAttributeControl>);
    CClassFactory::Register("CSelNode", &CreateObject<CSelNode>);
    test::RegisterTestClasses();
    test::UseTestIds(0);
  }
};

// The defaults are a linear transition at strength 50; the ease-in arithmetic in the first test
// relies on that strength being 50.
AttributeKey NodeAttributeControlKey(i32 time, f32 opacity, u32 transition = TT_LINEAR, f32 strength = 50.0f) {
  AttributeKey key;
  key.Time = time;
  key.Opacity = opacity;
  key.TransitionType = transition;
  key.TransitionStrength = strength;
  return key;
}

// A controller with `keys` bound to a selection node.
using NodeAttributeBound = test::BoundControl<CSelNode, CNodeAttributeControl>;

NodeAttributeBound BindNodeAttribute(const std::vector<AttributeKey>& keys = {}) {
  // The lambda captures keys by reference, so it reads the caller's vector only while this call
  // lasts.
  return NodeAttributeBound([&](CNodeAttributeControl& c) { test::AssignKeys(c.EditKeys(), keys); });
}

// Update then Apply; the node's opacity.
f32 OpacityAt(const NodeAttributeBound& bound, i32 time) {
  // The same bound object is reused across calls, so each lookup starts from the key index cached
  // by the previous time evaluated.
  bound.Run(time);
  return bound.object->GetOpacity();
}

TEST_F(NodeAttributeControlTest, OpacityAtAndAroundEachKey) {
  // The transition type belongs to the later key of a segment: ease-in on the key at 1000 shapes 0
  // to 1000, and the step on the key at 2000 holds 0.6 until 2000.
  NodeAttributeBound bound = BindNodeAttribute({NodeAttributeControlKey(0, 0.2f), NodeAttributeControlKey(1000, 0.6f, TT_EASE_IN), NodeAttributeControlKey(2000, 1.0f, TT_STEP)});
  // TT_EASE_IN at strength 50 is t^2: 0.2 + 0.4 x 0.25^2 at 250 and
  // 0.2 + 0.4 x 0.999^2 = 0.2 + 0.4 x 0.998001 at 999.
  const f32 eased = 0.225f;
  struct Row {
    i32 time;
    f32 opacity;
  };
  // Row 999 comes after 5000, so it is evaluated with the cached index on the last key and the
  // lookup has to move back two keys.
  const Row rows[] = {
      {-100, 0.2f}, {0, 0.2f},     {250, eased},   {1000, 0.6f},
      {1999, 0.6f},  // the step key holds the earlier value up to its time
      {2000, 1.0f}, {5000, 1.0f}, {999, 0.5992004f},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.time);
    EXPECT_FLOAT_EQ(OpacityAt(bound, row.time), row.opacity);
  }
}

// Frequency 2 maps 250 to 500, which is halfway from 0 to 1, giving 0.5. With the end time at
// 1000, RT_WRAP maps 1250 to 250, giving 0.25. RT_CYCLE reads the overrun backwards from the end,
// 1000 - 250 = 750, giving 0.75.
TEST_F(NodeAttributeControlTest, TimeIsMappedThroughRepeatAndFrequency) {
  NodeAttributeBound bound = BindNodeAttribute({NodeAttributeControlKey(0, 0.0f), NodeAttributeControlKey(1000, 1.0f)});
  bound.control->SetFrequency(2.0f);
  EXPECT_FLOAT_EQ(OpacityAt(bound, 250), 0.5f);
  bound.control->SetFrequency(1.0f);
  bound.control->SetRepeat(CControl::RT_WRAP);
  EXPECT_FLOAT_EQ(OpacityAt(bound, 1250), 0.25f);
  bound.control->SetRepeat(CControl::RT_CYCLE);
  EXPECT_FLOAT_EQ(OpacityAt(bound, 1250), 0.75f);
}

TEST_F(NodeAttributeControlTest, WithoutKeysOrInactive) {
  NodeAttributeBound bound = BindNodeAttribute();
  bound.object->SetOpacity(0.3f);
  // With no keys the controller writes 1 over the node's 0.3, and the end time is 0.
  EXPECT_FLOAT_EQ(OpacityAt(bound, 500), 1.0f);
  EXPECT_EQ(bound.control->GetEndTime(), 0);

  // Inactive: Update answers kDone and keeps the value; Apply still writes it.
  NodeAttributeBound held = BindNodeAttribute({NodeAttributeControlKey(0, 0.4f)});
  EXPECT_FLOAT_EQ(OpacityAt(held, 0), 0.4f);
  held.control->SetActive(false);
  held.object->SetOpacity(0.9f);
  EXPECT_EQ(held.control->Update(0), kDone);
  EXPECT_EQ(held.control->Apply(), kOk);
  // The value 0.4 computed while the controller was active survives deactivation and overwrites
  // the node's 0.9.
  EXPECT_FLOAT_EQ(held.object->GetOpacity(), 0.4f);
  // A fresh inactive controller holds 1.
  CPointer<CSelNode> node(new CSelNode());
  node->SetOpacity(0.5f);
  CPointer<CNodeAttributeControl> idle(new CNodeAttributeControl());
  idle->SetActive(false);
  ASSERT_EQ(node->AddControl(idle.Get()), kOk);
  EXPECT_EQ(idle->Apply(), kOk);
  // A controller that never ran starts with a current opacity of 1, and an inactive Apply writes
  // that 1 over the node's 0.5.
  EXPECT_FLOAT_EQ(node->GetOpacity(), 1.0f);
}

TEST_F(NodeAttributeControlTest, EndTimeIsNeverNegativeAndOtherObjectsAreLeftAlone) {
  NodeAttributeBound bound = BindNodeAttribute({NodeAttributeControlKey(-500, 0.0f), NodeAttributeControlKey(-100, 1.0f)});
  // The end time is the last key's time clamped at 0, so keys at -500 and -100 give 0, and adding
  // a key at 700 gives 700.
  EXPECT_EQ(bound.control->GetEndTime(), 0);
  ASSERT_EQ(bound.control->EditKeys().SetKey(NodeAttributeControlKey(700, 1.0f)), kOk);
  EXPECT_EQ(bound.control->GetEndTime(), 700);

  CPointer<test::CTestDorun> other(new test::CTestDorun());
  CPointer<CNodeAttributeControl> control(new CNodeAttributeControl());
  ASSERT_EQ(other->AddControl(control.Get()), kOk);
  // When the controller is bound to an object that is not a selection node, both calls answer kOk
  // and the object's value stays 0.
  EXPECT_EQ(control->Update(0), kOk);
  EXPECT_EQ(control->Apply(), kOk);
  EXPECT_EQ(other->value, 0);
}

TEST_F(NodeAttributeControlTest, UnsortedStoredKeysStayInRange) {
  // Equal and decreasing times, as a file may hold them.
  NodeAttributeBound bound = BindNodeAttribute({NodeAttributeControlKey(1000, 0.1f), NodeAttributeControlKey(1000, 0.5f), NodeAttributeControlKey(200, 0.9f)});
  // The times go forward to 1500 and then back to 300 and 100 over equal and decreasing key times.
  // Every result must stay between the smallest and largest key opacity, and the cached index must
  // stay below the key count of 3.
  for (i32 time : {-50, 0, 200, 500, 1000, 1500, 300, 100}) {
    SCOPED_TRACE(time);
    const f32 opacity = OpacityAt(bound, time);
    EXPECT_GE(opacity, 0.1f);
    EXPECT_LE(opacity, 0.9f);
    EXPECT_LT(bound.control->GetKeys().GetLastIndex(), 3u);
  }
}

TEST_F(NodeAttributeControlTest, CopiesCarryKeysAndValueNotTheTargetsCache) {
  NodeAttributeBound bound = BindNodeAttribute({NodeAttributeControlKey(0, 0.0f), NodeAttributeControlKey(1000, 1.0f)});
  OpacityAt(bound, 500);
  ASSERT_EQ(bound.control->GetKeys().GetLastIndex(), 1u);
  CPointer<CBase> instance;
  // CreateInstance copies the keys, the cached index (1 after evaluating 500) and the current
  // opacity of 0.5.
  ASSERT_EQ(bound.control->CreateInstance(instance), kOk);
  auto* copy = DynamicCast<CNodeAttributeControl>(instance.Get());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->GetKeys().GetLastIndex(), 1u);
  EXPECT_FLOAT_EQ(copy->GetCurrentOpacity(), 0.5f);

  CPointer<CNodeAttributeControl> target(new CNodeAttributeControl());
  // An index of 7 is past the two keys; after CopyTo it is still 7, which shows CopyTo carries the
  // keys and value but leaves the target's cache alone.
  target->EditKeys().SetLastIndex(7);
  DisplacedList displaced;
  ASSERT_EQ(bound.control->CopyTo(target.Get(), displaced, 0), kOk);
  EXPECT_EQ(target->GetKeys().Size(), 2u);
  EXPECT_EQ(target->GetKeys().GetLastIndex(), 7u);
  EXPECT_FLOAT_EQ(target->GetCurrentOpacity(), 0.5f);
  CPointer<test::CTestControl> wrong(new test::CTestControl());
  // CopyTo accepts only its own class; a different control or a null target gives kErrNotFound.
  EXPECT_EQ(bound.control->CopyTo(wrong.Get(), displaced, 0), kErrNotFound);
  EXPECT_EQ(bound.control->CopyTo(nullptr, displaced, 0), kErrNotFound);
}

TEST_F(NodeAttributeControlTest, RecordRoundTripAndMembers) {
  NodeAttributeBound bound = BindNodeAttribute({NodeAttributeControlKey(0, 0.25f), NodeAttributeControlKey(500, 0.75f, TT_EASE_OUT_IN, 80.0f)});
  // Each key adds 40 bytes on top of the fixed 8 + 4. For two keys that is 8 + 4 + 80 = 92 bytes
  // beyond the data controller's part.
  EXPECT_EQ(bound.control->GetSaveSize(), bound.control->CDataControl::GetSaveSize() + 8 + 4 + 2 * 40);
  EXPECT_EQ(AttributeKey().GetSaveSize(), 40u);
  test::ExpectSceneRoundTrip(*bound.object);
  // The controller reports the data controller's members only.
  const std::string text = test::Members(bound.control.Get());
  EXPECT_EQ(text.find("CNodeAttributeControl Member"), std::string::npos);
  EXPECT_EQ(text.find("Opacity"), std::string::npos);
  EXPECT_NE(text.find("CControl Member"), std::string::npos);
}

TEST_F(NodeAttributeControlTest, VersionOneHundredArraysBecomeKeys) {
  // A version 1.00 body holds four parallel arrays: float times, opacities, flags and transition
  // types.
  ByteWriter w = test::DataControlHead();
  w.Pair(1, 0);
  test::FloatArray(w, {0.5f, 1999.9f, 3000.0f});
  test::FloatArray(w, {0.1f, 0.2f, 0.3f});
  test::FloatArray(w, {1.0f, 0.0f, 1.0f});
  test::U32Array(w, {TT_EASE_IN, TT_EASE_OUT, 7});
  CStream stream;
  CMemoryIo device;
  auto* control = test::LoadRoot<CNodeAttributeControl>("CNodeAttributeControl", w, stream, device);
  ASSERT_NE(control, nullptr);
  ASSERT_EQ(control->GetKeys().Size(), 3u);
  // Float times are truncated: 0.5 becomes 0 and 1999.9 becomes 1999. A flag of 0 turns the second
  // key into TT_STEP whatever its stored type. A flag of 1 keeps the stored type, including the
  // plain value 7. Every key gets strength 50.
  const AttributeKey expected[] = {NodeAttributeControlKey(0, 0.1f, TT_EASE_IN), NodeAttributeControlKey(1999, 0.2f, TT_STEP), NodeAttributeControlKey(3000, 0.3f, 7)};
  for (u32 i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(control->GetKeys()[i].Time, expected[i].Time);
    EXPECT_EQ(control->GetKeys()[i].Opacity, expected[i].Opacity);
    EXPECT_EQ(control->GetKeys()[i].TransitionType, expected[i].TransitionType);
    EXPECT_EQ(control->GetKeys()[i].TransitionStrength, 50.0f);
  }
}

TEST_F(NodeAttributeControlTest, BadRecordsAreRefused) {
  struct Row {
    const char* what;
    ByteWriter body;
    Result expected;
  };
  // Two times with arrays of the given lengths, so each row can make exactly one array shorter or
  // longer than the times.
  auto oldForm = [](std::initializer_list<f32> opacities, std::initializer_list<f32> flags,
                    std::initializer_list<u32> types) {
    ByteWriter w = test::DataControlHead();
    w.Pair(1, 0);
    test::FloatArray(w, {0.0f, 100.0f});
    test::FloatArray(w, opacities);
    test::FloatArray(w, flags);
    test::U32Array(w, types);
    return w;
  };
  ByteWriter newer = test::DataControlHead();
  newer.Pair(1, 2).U32(0);
  ByteWriter newerKey = test::DataControlHead();
  // One key whose own version pair is 1.1; the class version 1.1 around it is accepted, but the
  // key's pair is refused.
  newerKey.Pair(1, 1).U32(1).Pair(1, 0).I32(0).Pair(1, 0).U32(0).F32(50).Pair(1, 1).F32(1);
  ByteWriter extra = oldForm({1, 1, 1}, {1, 1, 1}, {0, 0, 0});
  // Any array shorter than the times refuses the record, while longer arrays are cut to the two
  // times, as the kOk row checks after loading.
  const Row rows[] = {
      {"class version 1.02", newer, kErrNewerVersion},
      {"a key pair of 1.1", newerKey, kErrNewerVersion},
      {"1.00: fewer opacities than times", oldForm({1}, {1, 1}, {0, 0}), kErrNotFound},
      {"1.00: fewer flags than times", oldForm({1, 1}, {1}, {0, 0}), kErrNotFound},
      {"1.00: fewer types than times", oldForm({1, 1}, {1, 1}, {0}), kErrNotFound},
      {"1.00: extra entries are dropped", extra, kOk},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    CStream stream;
    CMemoryIo device;
    EXPECT_EQ(test::LoadRecord("CNodeAttributeControl", row.body, stream, device), row.expected);
    if (row.expected == kOk) {
      auto* control = DynamicCast<CNodeAttributeControl>(stream.GetRootObject(0));
      ASSERT_NE(control, nullptr);
      EXPECT_EQ(control->GetKeys().Size(), 2u);
    }
  }
}

}  // namespace
}  // namespace KT
