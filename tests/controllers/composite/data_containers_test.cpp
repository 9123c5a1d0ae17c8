// The data switcher and selector: the child each lets evaluate, Apply
// handed on to it, the end time, copies, reference resolution, and the
// records in their current and older forms.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controllers/composite/composite_test_support.h"
#include "controllers/composite/data_selector_control.h"
#include "controllers/composite/data_switcher_control.h"
#include "objectmodel/memory_io.h"
#include "objectmodel/stream_test_support.h"

namespace KT {
namespace {

using test::ByteWriter;
using test::Bytes;
using test::CChannelData;
using test::CTestDorun;
using Key = CDataSwitcherControl::CChannelKey;

class DataContainersTest : public ::testing::Test {
 protected:
  // Every test starts from the same factory table, ids counted from 0 and an empty call log, so
  // the logged calls and the saved ids the tests compare do not depend on which tests ran before.
  void SetUp() override {
    test::RegisterCompositeTestClasses();
    test::UseTestIds(0);
    test::CallLog().clear();
  }
};

// An object whose value children "a" (1), "b" (2) and "c" (3) write in
// their Apply, under a container of class C.
template <typename C>
using DataRig = test::ContainerRig<CTestDorun, C, CChannelData>;

// Child i writes i + 1 ("a" 1, "b" 2, "c" 3), so a result of 0 from ValueAt can only mean that no
// child wrote.
template <typename C>
DataRig<C> MakeDataRig(u32 count = 3) {
  return DataRig<C>(count, [](const char16_t* name, u32 i) { return new CChannelData(name, static_cast<i32>(i) + 1); });
}

// The object's update (the container's Update, then its Apply): the value
// written, 0 when no child wrote.
template <typename C>
i32 ValueAt(DataRig<C>& rig, i32 time) {
  // Reset so that a value left by an earlier update cannot pass as this one's; the times are
  // cleared so a test sees only the local times of this update.
  rig.object->value = 0;
  for (auto& kid : rig.kids) kid->times.clear();
  // Any non-negative result is accepted, so an update answering kDone still counts as run.
  EXPECT_GE(rig.object->Update(time), 0) << "at " << time;
  return rig.object->value;
}

// --- the switcher ----------------------------------------------------------------------------------

TEST_F(DataContainersTest, SwitcherTakesTheChildOfTheKeyInEffect) {
  DataRig<CDataSwitcherControl> rig = MakeDataRig<CDataSwitcherControl>();
  // Key(time, channel): channel 1 from time 0 and channel 0 from 1000. A time before the first key
  // still takes channel 1 (-200 gives 2), 999 stays on it, and 1000 switches to child 0 (value 1).
  ASSERT_EQ(rig.container->SetKeys({Key(0, 1), Key(1000, 0)}), kOk);
  struct Sample {
    i32 time;
    i32 value;
  };
  for (const Sample s : {Sample{-200, 2}, Sample{0, 2}, Sample{999, 2}, Sample{1000, 1}, Sample{4000, 1}}) {
    EXPECT_EQ(ValueAt(rig, s.time), s.value) << s.time;
  }
  // The child runs at the switcher's local time.
  rig.container->SetFrequency(2.0f);
  EXPECT_EQ(ValueAt(rig, 400), 2);
  EXPECT_EQ(rig[1].times, std::vector<i32>{800});
  EXPECT_EQ(ValueAt(rig, 500), 1);
  // Without keys, child 0.
  ASSERT_EQ(rig.container->SetKeys({}), kOk);
  EXPECT_EQ(ValueAt(rig, 100), 1);
}

TEST_F(DataContainersTest, SwitcherSkipsInactiveChildrenForwardOnly) {
  DataRig<CDataSwitcherControl> rig = MakeDataRig<CDataSwitcherControl>();
  // Channel 1's child is inactive, so the search moves on to child 2 (value 3).
  ASSERT_EQ(rig.container->SetKeys({Key(0, 1)}), kOk);
  rig[1].SetActive(false);
  EXPECT_EQ(ValueAt(rig, 10), 3);
  // With child 2 also off, nothing past channel 1 is left. The search never wraps back to child 0:
  // Update answers kDone, Apply writes nothing, and child 0 records no time.
  rig[2].SetActive(false);
  // Child 0 is active, but lies before the channel: nothing evaluates.
  EXPECT_EQ(rig.container->Update(10), kDone);
  EXPECT_EQ(rig.container->Apply(), kOk);
  EXPECT_TRUE(rig[0].times.empty());
}

TEST_F(DataContainersTest, SwitcherAnswersOneWhenNoChildCanRun) {
  DataRig<CDataSwitcherControl> rig = MakeDataRig<CDataSwitcherControl>();
  // Channel 3 names no child of three (0 to 2): Update answers kDone and Apply leaves the value at
  // 0.
  ASSERT_EQ(rig.container->SetKeys({Key(0, 3)}), kOk);
  EXPECT_EQ(rig.container->Update(0), kDone);
  rig.object->value = 0;
  EXPECT_EQ(rig.container->Apply(), kOk);
  EXPECT_EQ(rig.object->value, 0);

  ASSERT_EQ(rig.container->SetKeys({Key(0, 2)}), kOk);
  // An inactive switcher also answers kDone without consulting its children.
  rig.container->SetActive(false);
  EXPECT_EQ(rig.container->Update(0), kDone);
  rig.container->SetActive(true);
  // A child's failing update is handed back unchanged.
  rig[2].updateResult = kErrOutOfRange;
  EXPECT_EQ(rig.container->Update(0), kErrOutOfRange);

  DataRig<CDataSwitcherControl> empty = MakeDataRig<CDataSwitcherControl>(0);
  // A switcher without children answers kOk, where an empty selector answers kErrInvalidArg.
  EXPECT_EQ(empty.container->Update(0), kOk);
}

// --- the selector ----------------------------------------------------------------------------------

TEST_F(DataContainersTest, SelectorPicksTheHighestPriorityEarliestFirst) {
  struct Case {
    const char* name;
    f32 first;
    f32 second;
    i32 value;
    std::vector<std::string> log;
  };
  const Case cases[] = {
      {"nobody claims", 0.0f, 0.0f, 1, {"U:a"}},
      {"a tie keeps the first", 1.0f, 1.0f, 1, {"W:a", "U:a"}},
      {"the second is higher", 0.5f, 2.0f, 2, {"W:a", "W:b", "U:b"}},
  };
  for (const Case& c : cases) {
    DataRig<CDataSelectorControl> rig = MakeDataRig<CDataSelectorControl>(2);
    // Priorities are set on the children before the update; clearing the log afterwards leaves
    // only the calls of the update for comparison. With both at 0 the first child evaluates
    // without a logged priority pass. A tie keeps "a", and a higher second priority moves the
    // evaluation to "b".
    rig[0].SetPriority(c.first);
    rig[1].SetPriority(c.second);
    test::CallLog().clear();
    EXPECT_EQ(ValueAt(rig, 300), c.value) << c.name;
    EXPECT_EQ(test::CallLog(), c.log) << c.name;
  }
  DataRig<CDataSelectorControl> empty = MakeDataRig<CDataSelectorControl>(0);
  EXPECT_EQ(empty.container->Update(0), kErrInvalidArg);
  DataRig<CDataSelectorControl> mapped = MakeDataRig<CDataSelectorControl>(2);
  // With no priorities the first child runs, at local time 300 x 0.5 = 150.
  mapped.container->SetFrequency(0.5f);
  ValueAt(mapped, 300);
  EXPECT_EQ(mapped[0].times, std::vector<i32>{150});
}

TEST_F(DataContainersTest, ResolveReferencesStopsAtAChildsFailureOnlyInTheSelector) {
  DataRig<CDataSelectorControl> selector = MakeDataRig<CDataSelectorControl>(2);
  // The selector stops at the first child whose resolution fails and returns that failure, so "b"
  // is never asked.
  selector[0].resolveResult = kErrOutOfRange;
  EXPECT_EQ(selector.container->ResolveReferences(selector.object.Get()), kErrOutOfRange);
  EXPECT_EQ(test::CallLog(), std::vector<std::string>{"R:a"});

  test::CallLog().clear();
  DataRig<CDataSwitcherControl> sw = MakeDataRig<CDataSwitcherControl>(2);
  // The switcher asks every child and answers kOk despite "a" failing. A null object is refused
  // with kErrInvalidArg.
  sw[0].resolveResult = kErrOutOfRange;
  EXPECT_EQ(sw.container->ResolveReferences(sw.object.Get()), kOk);
  EXPECT_EQ(test::CallLog(), (std::vector<std::string>{"R:a", "R:b"}));
  EXPECT_EQ(sw.container->ResolveReferences(nullptr), kErrInvalidArg);
}

// --- shared behaviour --------------------------------------------------------------------------

TEST_F(DataContainersTest, EndTimeIsTheLatestChildEndInItsOwnTime) {
  DataRig<CDataSelectorControl> rig = MakeDataRig<CDataSelectorControl>(2);
  rig[0].endTime = 1000;
  // Child 0 ends at 1000 at frequency 2, which is 500 in the container's time. That beats child
  // 1's -300.
  rig[0].SetFrequency(2.0f);
  rig[1].endTime = -300;
  EXPECT_EQ(rig.container->GetEndTime(), 500);
  // With every child ending before 0, the answer is floored at 0, as it is with no children.
  rig[0].endTime = -1;
  EXPECT_EQ(rig.container->GetEndTime(), 0);
  DataRig<CDataSwitcherControl> empty = MakeDataRig<CDataSwitcherControl>(0);
  EXPECT_EQ(empty.container->GetEndTime(), 0);
}

TEST_F(DataContainersTest, CopyToMovesTheChildrenAndLeavesNoOwnerBehind) {
  DataRig<CDataSwitcherControl> rig = MakeDataRig<CDataSwitcherControl>(2);
  ASSERT_EQ(rig.container->SetKeys({Key(0, 1)}), kOk);
  CPointer<CDataSwitcherControl> target(new CDataSwitcherControl());
  DisplacedList displaced;
  // CopyTo moves the keys and the children: the target becomes each child's only owner and hands
  // the children its object.
  ASSERT_EQ(rig.container->CopyTo(target.Get(), displaced, 0), kOk);
  EXPECT_EQ(target->GetKeys().Size(), 1u);
  ASSERT_EQ(target->GetChildCount(), 2u);
  EXPECT_EQ(rig[1].GetOwners(), std::vector<CControl*>{target.Get()});
  EXPECT_EQ(rig[1].GetObject(), target->GetObject());
  // Releasing the source container and then emptying the target leaves the children with no object
  // and no owners. The source keeps no hold on them.
  rig.container = nullptr;
  ASSERT_EQ(target->RemoveAllChildren(), kOk);
  EXPECT_EQ(rig[0].GetObject(), nullptr);
  EXPECT_FALSE(rig[1].HasOwners());

  DataRig<CDataSelectorControl> selector = MakeDataRig<CDataSelectorControl>(1);
  CPointer<CDataSelectorControl> other(new CDataSelectorControl());
  ASSERT_EQ(selector.container->CopyTo(other.Get(), displaced, 0), kOk);
  EXPECT_EQ(selector[0].GetOwners(), std::vector<CControl*>{other.Get()});
  // Copying between a selector and a switcher fails with kErrNotFound in either direction.
  EXPECT_EQ(other->CopyTo(target.Get(), displaced, 0), kErrNotFound);
  EXPECT_EQ(target->CopyTo(other.Get(), displaced, 0), kErrNotFound);
}

TEST_F(DataContainersTest, CloneRebuildsTheChildList) {
  DataRig<CDataSelectorControl> rig = MakeDataRig<CDataSelectorControl>(2);
  rig[1].SetPriority(1.0f);
  CloneMap map;
  CPointer<CBase> out;
  // The clone gets children of its own, owned by the cloned selector. Its update giving 2 shows
  // that child 1's priority was copied with it.
  ASSERT_EQ(CloneObject(out, map, rig.object.Get(), 0), kOk);
  auto* object = DynamicCast<CTestDorun>(out.Get());
  ASSERT_NE(object, nullptr);
  auto* box = DynamicCast<CDataSelectorControl>(object->GetFirstControl());
  ASSERT_NE(box, nullptr);
  ASSERT_EQ(box->GetChildCount(), 2u);
  EXPECT_NE(box->GetChild(1), rig.kids[1].Get());
  EXPECT_EQ(box->GetChild(1)->GetOwners(), std::vector<CControl*>{box});
  ASSERT_GE(object->Update(0), 0);
  EXPECT_EQ(object->value, 2);
}

// --- records -----------------------------------------------------------------------------------------

TEST_F(DataContainersTest, RecordLayoutsAndSizes) {
  DataRig<CDataSwitcherControl> sw = MakeDataRig<CDataSwitcherControl>(2);
  ASSERT_EQ(sw.container->SetKeys({Key(0, 1), Key(700, 0)}), kOk);
  DataRig<CDataSelectorControl> sel = MakeDataRig<CDataSelectorControl>(2);
  ByteWriter swTail;
  // The switcher's own part is a 1.1 pair, the child count and ids, then the key count and each
  // key as a 1.0 pair with the time and a 1.0 pair with the channel. The selector's part (2.0)
  // holds only the child list.
  swTail.Pair(1, 1).U32(2).U64(sw[0].GetUniqueId()).U64(sw[1].GetUniqueId()).U32(2);
  swTail.Pair(1, 0).I32(0).Pair(1, 0).U32(1).Pair(1, 0).I32(700).Pair(1, 0).U32(0);
  ByteWriter selTail;
  selTail.Pair(2, 0).U32(2).U64(sel[0].GetUniqueId()).U64(sel[1].GetUniqueId());
  struct Case {
    const char* name;
    CControl* box;
    u32 baseSize;
    Bytes tail;
  };
  const Case cases[] = {
      {"switcher", sw.container.Get(), sw.container->CDataControl::GetSaveSize(), swTail.Data()},
      {"selector", sel.container.Get(), sel.container->CDataControl::GetSaveSize(), selTail.Data()},
  };
  for (const Case& c : cases) {
    const Bytes saved = test::SaveObjectRecord(*c.box);
    // Both the declared size and the split into inherited part plus tail must match what is
    // actually written.
    EXPECT_EQ(saved.size(), c.box->GetSaveSize()) << c.name;
    EXPECT_EQ(saved.size(), c.baseSize + c.tail.size()) << c.name;
    EXPECT_EQ(Bytes(saved.begin() + c.baseSize, saved.end()), c.tail) << c.name;
  }
  EXPECT_EQ(Key().GetSaveSize(), 24u);
  EXPECT_EQ(sel.container->GetMemorySize(), sel.container->CDataControl::GetMemorySize() + 8 + 32);
  const std::string members = test::Members(sw.container.Get());
  EXPECT_NE(members.find("CDataSwitcherControl Member"), std::string::npos);
  // Only the switcher lists members of its own, with Time ahead of Channel.
  EXPECT_LT(members.find("Time"), members.find("Channel"));
  EXPECT_EQ(test::Members(sel.container.Get()).find("CDataSelectorControl Member"), std::string::npos);
}

TEST_F(DataContainersTest, BothRoundTripThroughAFile) {
  DataRig<CDataSwitcherControl> sw = MakeDataRig<CDataSwitcherControl>();
  // The switcher takes child 2 from time 0 and child 1 from 500. Child "c" has the highest
  // priority, so the loaded selector must write 3.
  ASSERT_EQ(sw.container->SetKeys({Key(0, 2), Key(500, 1)}), kOk);
  DataRig<CDataSelectorControl> sel = MakeDataRig<CDataSelectorControl>();
  sel[2].SetPriority(3.0f);
  const Bytes file = test::SaveRoots({sw.object.Get(), sel.object.Get()});
  test::UseTestIds(1);
  CStream stream;
  CMemoryIo device;
  ASSERT_EQ(test::LoadScene(file, stream, device), kOk);
  ASSERT_EQ(stream.GetRootObjectCount(), 2u);
  auto* swObject = DynamicCast<CTestDorun>(stream.GetRootObject(0));
  auto* selObject = DynamicCast<CTestDorun>(stream.GetRootObject(1));
  ASSERT_TRUE(swObject != nullptr && selObject != nullptr);
  auto* swBox = DynamicCast<CDataSwitcherControl>(swObject->GetFirstControl());
  auto* selBox = DynamicCast<CDataSelectorControl>(selObject->GetFirstControl());
  ASSERT_TRUE(swBox != nullptr && selBox != nullptr);
  ASSERT_EQ(swBox->GetChildCount(), 3u);
  EXPECT_EQ(swBox->GetChild(2)->GetOwners(), std::vector<CControl*>{swBox});
  EXPECT_EQ(selBox->GetChild(0)->GetObject(), selObject);
  EXPECT_EQ(test::Members(swBox), test::Members(sw.container.Get()));
  EXPECT_EQ(test::Members(selBox), test::Members(sel.container.Get()));
  // Both sides go through RenumberIds, so the comparison holds whatever ids the load hands out.
  EXPECT_EQ(test::RenumberIds(test::SaveLoaded(stream)), test::RenumberIds(file));
  // 499 and 500 lie on either side of the second key, so the loaded keys are checked against the
  // source's answers at the switch.
  for (i32 t : {0, 499, 500}) {
    ASSERT_GE(swObject->Update(t), 0);
    EXPECT_EQ(swObject->value, ValueAt(sw, t)) << t;
  }
  ASSERT_GE(selObject->Update(0), 0);
  EXPECT_EQ(selObject->value, 3);
  test::ExpectPrefixesFailBetweenRecords(file);
}

ByteWriter ChildBody(u64 id) {
  ByteWriter w;
  test::BasePart(w, id);
  test::DorunPart(w, 0);
  test::ControlPart(w, test::ControlFields());
  // The child's value is the low four bits of its id: 0x21 writes 1 and 0x22 writes 2.
  w.Pair(2, 0).Pair(1, 0).I32(1000).I32(static_cast<i32>(id & 0xF));
  return w;
}

// A file whose root is a container of `className` (id 0x20, its own part
// `part`) over children 0x21 and 0x22 (writing 1 and 2). `controlMinor` 2
// writes a controller part from before owner lists.
Bytes ContainerFile(const std::string& className, const ByteWriter& part, u32 controlMinor = 4) {
  ByteWriter body;
  test::BasePart(body, 0x20);
  test::DorunPart(body, 0);
  // Any other controlMinor writes the fixed 2.2 controller part, which has no owner list.
  if (controlMinor == 4) {
    test::ControlPart(body, test::ControlFields());
  } else {
    body.Pair(2, 2).U32(0).F32(0.0f).F32(1.0f).F32(1.0f).U8(1).U64(0).U64(0);
  }
  body.Pair(2, 0).Bytes(part.Data());
  test::SceneImage image;
  image.Record(className, body, true);
  image.Record("CChannelData", ChildBody(0x21));
  image.Record("CChannelData", ChildBody(0x22));
  return image.Data();
}

// Writes the child list shared by the hand-made parts: count 2, then ids 0x21 and 0x22.
ByteWriter& Children(ByteWriter& w) { return w.U32(2).U64(0x21).U64(0x22); }

// The switcher's 1.00 part: times 999.9 and 1000.2, then `channels`
// channels 1, 0.
ByteWriter TwoArrays(u32 channels = 2) {
  ByteWriter w;
  // Times are floats in this form. They load as 999 and 1000, not rounded to the nearest whole
  // number (999.9 would give 1000).
  Children(w.Pair(1, 0)).U32(2).F32(999.9f).F32(1000.2f).U32(channels);
  // Channels are written as 1 - i, giving 1, 0.
  for (u32 i = 0; i < channels; ++i) w.U32(1 - i);
  return w;
}

TEST_F(DataContainersTest, OlderFormsLoad) {
  // Both controller forms must give the same keys and children.
  for (const u32 controlMinor : {4u, 2u}) {
    SCOPED_TRACE(controlMinor);
    const Bytes file = ContainerFile("CDataSwitcherControl", TwoArrays(), controlMinor);
    CStream stream;
    CMemoryIo device;
    ASSERT_EQ(test::LoadScene(file, stream, device), kOk);
    auto* box = DynamicCast<CDataSwitcherControl>(stream.GetRootObject(0));
    ASSERT_NE(box, nullptr);
    ASSERT_EQ(box->GetKeys().Size(), 2u);
    EXPECT_EQ(box->GetKeys()[0].Time, 999);
    EXPECT_EQ(box->GetKeys()[1].Time, 1000);
    EXPECT_EQ(box->GetKeys()[0].Channel, 1u);
    EXPECT_EQ(box->GetKeys()[1].Channel, 0u);
    ASSERT_EQ(box->GetChildCount(), 2u);
    // Files from before owner lists too: each child lists its container.
    for (u32 i = 0; i < 2; ++i) EXPECT_EQ(box->GetChild(i)->GetOwners(), std::vector<CControl*>{box});
    test::ExpectPrefixesFailBetweenRecords(file);
  }
}

TEST_F(DataContainersTest, HostileRecordsAreRefused) {
  ByteWriter newerSwitcher;
  // Each version here is one above what the loader is expected to know (switcher 1.1, selector
  // 2.0, key channel 1.0), and each must fail with kErrNewerVersion before any further bytes
  // matter.
  Children(newerSwitcher.Pair(1, 2)).U32(0);
  ByteWriter newerSelector;
  Children(newerSelector.Pair(2, 1));
  ByteWriter newerKey;
  Children(newerKey.Pair(1, 1)).U32(1).Pair(1, 0).I32(0).Pair(1, 1).U32(0);
  ByteWriter hugeKeys;
  // A count far beyond the bytes in the file must end in kErrStream.
  Children(hugeKeys.Pair(1, 1)).U32(0x10000000);
  ByteWriter twice;
  // Listing 0x21 twice, or the container's own id 0x20, must be refused at load with kErrNotFound.
  twice.Pair(2, 0).U32(2).U64(0x21).U64(0x21);
  ByteWriter itself;
  itself.Pair(2, 0).U32(1).U64(0x20);
  struct Case {
    const char* name;
    Bytes bytes;
    Result expected;
  };
  const Case cases[] = {
      {"newer switcher", ContainerFile("CDataSwitcherControl", newerSwitcher), kErrNewerVersion},
      {"newer selector", ContainerFile("CDataSelectorControl", newerSelector), kErrNewerVersion},
      {"newer key level", ContainerFile("CDataSwitcherControl", newerKey), kErrNewerVersion},
      {"key count beyond the file", ContainerFile("CDataSwitcherControl", hugeKeys), kErrStream},
      {"short channel array", ContainerFile("CDataSwitcherControl", TwoArrays(1)), kErrNotFound},
      {"a child listed twice", ContainerFile("CDataSelectorControl", twice), kErrNotFound},
      {"a child listed twice, old file", ContainerFile("CDataSelectorControl", twice, 2), kErrNotFound},
      {"its own child", ContainerFile("CDataSelectorControl", itself), kErrNotFound},
  };
  for (const Case& c : cases) {
    CStream stream;
    CMemoryIo device;
    EXPECT_EQ(test::LoadScene(c.bytes, stream, device), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace KT
