// The UVW-map controller: evaluation of STEP and LINEAR keys into the bound
// map, the key operations and their refusals, copies, and the record in its
// current form and in every older one.
#include "controllers/core/uvw_map_control.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controllers/core/morph_control.h"
#include "controllers/core/test_classes.h"
#include "objectmodel/class_factory.h"
#include "objectmodel/memory_io.h"
#include "objectmodel/stream_test_support.h"
#include "scene/uvw_map.h"

namespace KT {
namespace {

using test::Bytes;
using test::ByteWriter;
using UvwMapControlVec = CVector3<float>;
using UvwMapControlSet = std::vector<UvwMapControlVec>;

// Each test starts from the same factory registrations and id numbering, so records saved in one
// test compare byte for byte with those built in another.
class UvwMapControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::RegisterTestClasses();
    CClassFactory::Register("CUvwMap", &CreateObject<CUvwMap>);
    CClassFactory::Register("CUvwMapData", &CreateObject<CUvwMapData>);
    CClassFactory::Register("CUvwMapControl", &CreateObject<CUvwMapControl>);
    // The older class names must resolve here: the loader is given records under
    // CTriMeshUVWMapControl and must yield a CUvwMapControl.
    RegisterOldClassNames();
    // RoundTripsThroughAFile switches to numbering from 1 before loading, so each test resets it
    // to 0 first.
    test::UseTestIds(0);
  }
};

// Copies the map's coordinates into a vector so that whole sets can be compared with == or checked
// point by point.
UvwMapControlSet UvwMapControlCoordinates(const CUvwMap& map) { return UvwMapControlSet(map.GetUVW().begin(), map.GetUVW().end()); }

// Reallocates only when the count differs, so the map keeps its storage between keys of the same
// size. An ASSERT failure here returns only from this helper, and the calling test goes on.
void SetCoordinates(CUvwMap& map, const UvwMapControlSet& set) {
  if (map.GetUVW().GetCount() != set.size()) {
    ASSERT_EQ(map.AllocateUvw(static_cast<u32>(set.size())), kOk);
  }
  std::copy(set.begin(), set.end(), map.GetUVW().begin());
}

// Checks sizes first so the loop never indexes past the shorter set, then checks each axis within
// 1e-5, with the index in the message.
void UvwMapControlExpectNear(const UvwMapControlSet& actual, const UvwMapControlSet& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < actual.size(); ++i) {
    EXPECT_NEAR(actual[i].x, expected[i].x, 1e-5f) << i;
    EXPECT_NEAR(actual[i].y, expected[i].y, 1e-5f) << i;
    EXPECT_NEAR(actual[i].z, expected[i].z, 1e-5f) << i;
  }
}

// A map of two coordinates with a controller bound to it.
struct Animated {
  // The map is bound to the controller in the constructor; a controller without an object refuses
  // both SetKey and Update.
  CPointer<CUvwMap> map{new CUvwMap()};
  CPointer<CUvwMapControl> control{new CUvwMapControl()};
  Animated() {
    map->SetName(u"uv");
    // Two coordinates, matching the two-point sets below, so Key never has to resize the map.
    EXPECT_EQ(map->AllocateUvw(2), kOk);
    EXPECT_EQ(map->AddControl(control.Get()), kOk);
  }
  // Keys `set` at `time` (at 1000 fps, so the time stands) by showing it in
  // the map, as the exporter keys animated coordinates.
  Result Key(i32 time, const UvwMapControlSet& set, u32 type, f32 fps = 1000.0f) {
    // At 1000 fps each millisecond is its own frame, so SetKey keeps the time as given. At 30 fps
    // a time such as 1010 would snap to 1000.
    SetCoordinates(*map, set);
    return control->SetKey(time, fps, map.Get(), type);
  }
};

// Each set differs from the others on every axis, so taking the wrong key or the wrong fraction
// shows in every component.
const UvwMapControlSet kUvwMapControlA = {{0, 0, 0}, {1, 0, 0}};
const UvwMapControlSet kUvwMapControlB = {{10, 20, 0}, {11, 20, 1}};
const UvwMapControlSet kUvwMapControlC = {{-4, 8, 2}, {5, 6, 7}};

// Blends point by point as a + (b - a) * f, so f = 0 gives a and f = 1 gives b. b must hold at
// least as many points as a.
UvwMapControlSet UvwMapControlLerp(const UvwMapControlSet& a, const UvwMapControlSet& b, f32 f) {
  UvwMapControlSet out;
  for (std::size_t i = 0; i < a.size(); ++i) out.push_back(a[i] + (b[i] - a[i]) * f);
  return out;
}

// --- evaluation -----------------------------------------------------------------------

// Keys at 0 (LINEAR), 500 (STEP) and 1000 (LINEAR): the type of the key at
// or before the time decides; sampled before, at and after each key.
TEST_F(UvwMapControlTest, LinearAndStepKeysWriteTheExpectedCoordinates) {
  Animated a;
  ASSERT_EQ(a.Key(0, kUvwMapControlA, TT_LINEAR), kOk);
  ASSERT_EQ(a.Key(500, kUvwMapControlB, TT_STEP), kOk);
  ASSERT_EQ(a.Key(1000, kUvwMapControlC, TT_LINEAR), kOk);
  struct Case {
    i32 time;
    UvwMapControlSet expected;
  };
  // Worked fractions: at 1 ms the span from 0 to 500 gives 1/500 = 0.002, and at 499 it gives
  // 0.998. The STEP key at 500 holds B until the key at 1000. Times before the first key clamp to
  // A, and times after the last key hold C. The final 250 comes after 1001, so the search must
  // also work going backward.
  const Case cases[] = {
      {-100, kUvwMapControlA}, {0, kUvwMapControlA},    {1, UvwMapControlLerp(kUvwMapControlA, kUvwMapControlB, 0.002f)}, {250, UvwMapControlLerp(kUvwMapControlA, kUvwMapControlB, 0.5f)}, {499, UvwMapControlLerp(kUvwMapControlA, kUvwMapControlB, 0.998f)},
      {500, kUvwMapControlB},  {501, kUvwMapControlB},  {750, kUvwMapControlB},                 {999, kUvwMapControlB},                 {1000, kUvwMapControlC},
      {1001, kUvwMapControlC}, {250, UvwMapControlLerp(kUvwMapControlA, kUvwMapControlB, 0.5f)},  // backward again
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.time);
    // Fills the map with 99s first, so any point that Update leaves unwritten fails the
    // comparison.
    SetCoordinates(*a.map, {{99, 99, 99}, {99, 99, 99}});
    ASSERT_EQ(a.control->Update(c.time), kOk);
    UvwMapControlExpectNear(UvwMapControlCoordinates(*a.map), c.expected);
  }
}

TEST_F(UvwMapControlTest, EaseTypesInterpolateLinearly) {
  // Every type in the loop except STEP blends linearly, including the plain value 77.
  for (u32 type : {u32{TT_EASE_IN}, u32{TT_EASE_OUT}, u32{TT_EASE_IN_OUT}, u32{TT_EASE_OUT_IN}, 77u}) {
    SCOPED_TRACE(type);
    Animated a;
    ASSERT_EQ(a.Key(0, kUvwMapControlA, type), kOk);
    ASSERT_EQ(a.Key(100, kUvwMapControlB, type), kOk);
    // 25 ms of the 100 ms span is a fraction of 0.25.
    ASSERT_EQ(a.control->Update(25), kOk);
    UvwMapControlExpectNear(UvwMapControlCoordinates(*a.map), UvwMapControlLerp(kUvwMapControlA, kUvwMapControlB, 0.25f));
  }
}

TEST_F(UvwMapControlTest, TimeIsMappedThroughRepeatAndFrequency) {
  Animated a;
  ASSERT_EQ(a.Key(0, kUvwMapControlA, TT_LINEAR), kOk);
  ASSERT_EQ(a.Key(1000, kUvwMapControlB, TT_LINEAR), kOk);
  // The end time is the time of the last key, and the repeat modes fold time over it.
  EXPECT_EQ(a.control->GetEndTime(), 1000);
  struct Case {
    u32 repeat;
    f32 frequency;
    i32 time;
    f32 fraction;
  };
  // Worked mappings over the end time of 1000. CLAMP holds 1500 at 1000, giving fraction 1. WRAP
  // takes 1250 to 250, giving 0.25. CYCLE runs 250 back from 1000 to 750, giving 0.75. Frequency 2
  // turns 250 into 500, giving 0.5.
  const Case cases[] = {
      {CControl::RT_CLAMP, 1.0f, 1500, 1.0f},
      {CControl::RT_WRAP, 1.0f, 1250, 0.25f},
      {CControl::RT_CYCLE, 1.0f, 1250, 0.75f},
      {CControl::RT_CLAMP, 2.0f, 250, 0.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.repeat << " " << c.frequency << " " << c.time);
    // Repeat and frequency persist on the controller, so each case sets both.
    a.control->SetRepeat(c.repeat);
    a.control->SetFrequency(c.frequency);
    ASSERT_EQ(a.control->Update(c.time), kOk);
    UvwMapControlExpectNear(UvwMapControlCoordinates(*a.map), UvwMapControlLerp(kUvwMapControlA, kUvwMapControlB, c.fraction));
  }
}

TEST_F(UvwMapControlTest, UpdateWritesNothingItCannotWriteWhole) {
  // Inactive, or without keys: nothing happens.
  Animated a;
  SetCoordinates(*a.map, kUvwMapControlC);
  // Without keys, Update returns kOk yet writes nothing.
  EXPECT_EQ(a.control->Update(0), kOk);
  EXPECT_EQ(UvwMapControlCoordinates(*a.map), kUvwMapControlC);
  ASSERT_EQ(a.Key(0, kUvwMapControlA, TT_LINEAR), kOk);
  SetCoordinates(*a.map, kUvwMapControlC);
  a.control->SetActive(false);
  // While inactive, Update returns kDone and leaves the map alone.
  EXPECT_EQ(a.control->Update(0), kDone);
  EXPECT_EQ(UvwMapControlCoordinates(*a.map), kUvwMapControlC);
  // Turned back on, so the next refusals come from the size check and not from inactivity.
  a.control->SetActive(true);

  // The map was resized after the keys were set: refused, map untouched.
  const UvwMapControlSet three = {{1, 1, 1}, {2, 2, 2}, {3, 3, 3}};
  SetCoordinates(*a.map, three);
  // The key holds two points but the map now has three, so nothing is written.
  EXPECT_EQ(a.control->Update(0), kErrNotFound);
  EXPECT_EQ(UvwMapControlCoordinates(*a.map), three);
  // Nor can keys of the new size join the old ones.
  EXPECT_EQ(a.control->SetKey(100, 1000.0f, a.map.Get(), TT_LINEAR), kErrNotFound);
  EXPECT_EQ(a.control->GetKeyCount(), 1u);
}

// An unbound controller gives kErrInvalidArg. One bound to an object that is not a UVW map gives
// kErrNotFound, and the modified flag and the object are left as they were.
TEST_F(UvwMapControlTest, UnboundOrForeignObjectsAreRefused) {
  CPointer<CUvwMap> source(new CUvwMap());
  ASSERT_EQ(source->AllocateUvw(2), kOk);

  CPointer<CUvwMapControl> unbound(new CUvwMapControl());
  EXPECT_EQ(unbound->SetKey(0, 30.0f, source.Get(), TT_LINEAR), kErrInvalidArg);
  EXPECT_EQ(unbound->Update(0), kErrInvalidArg);
  EXPECT_EQ(unbound->GetKeyCount(), 0u);

  CPointer<test::CTestDorun> object(new test::CTestDorun());
  CPointer<CUvwMapControl> foreign(new CUvwMapControl());
  ASSERT_EQ(object->AddControl(foreign.Get()), kOk);
  // Cleared here so that the IsModified check sees only what the refused calls did.
  foreign->SetModified(false);
  EXPECT_EQ(foreign->SetKey(0, 30.0f, source.Get(), TT_LINEAR), kErrNotFound);
  EXPECT_EQ(foreign->Update(0), kErrNotFound);
  EXPECT_EQ(foreign->GetKeyCount(), 0u);
  EXPECT_FALSE(foreign->IsModified());
  // The object's value stays 0, so Update wrote nothing into the foreign object.
  EXPECT_EQ(object->value, 0);

  // A source of another size, or none.
  Animated a;
  CPointer<CUvwMap> wider(new CUvwMap());
  ASSERT_EQ(wider->AllocateUvw(3), kOk);
  // The source has three points while the bound map has two, which is refused like a resized map.
  // A null source is instead an invalid argument.
  EXPECT_EQ(a.control->SetKey(0, 30.0f, wider.Get(), TT_LINEAR), kErrNotFound);
  EXPECT_EQ(a.control->SetKey(0, 30.0f, nullptr, TT_LINEAR), kErrInvalidArg);
  EXPECT_EQ(a.control->GetKeyCount(), 0u);
  // Neither refusal leaves partial coordinates in the flat data array.
  EXPECT_TRUE(a.control->GetUVWData().empty());
}

// --- key operations ----------------------------------------------------------------------

TEST_F(UvwMapControlTest, SetKeySnapsToFramesAndOverwritesTheKeyAtThatTime) {
  Animated a;
  // Cleared so the next check sees that SetKey itself marks the controller modified.
  a.control->SetModified(false);
  // Worked snapping at 30 fps: 1010 ms is frame 30.3 and 990 ms is frame 29.7. Both go to the
  // nearest frame, 30, which is 1000 ms, so the second key replaces the first in time, type and
  // data.
  ASSERT_EQ(a.Key(1010, kUvwMapControlA, TT_LINEAR, 30.0f), kOk);
  EXPECT_TRUE(a.control->IsModified());
  // 990 ms is the same frame at 30 fps: one key, holding the second set.
  ASSERT_EQ(a.Key(990, kUvwMapControlB, TT_STEP, 30.0f), kOk);
  EXPECT_EQ(a.control->GetUVWTime(), std::vector<i32>{1000});
  EXPECT_EQ(a.control->GetTransitionType(), std::vector<u32>{TT_STEP});
  EXPECT_EQ(a.control->GetUVWData(), kUvwMapControlB);
  // Inserted in time order; the time is scaled by Frequency first.
  a.control->SetFrequency(2.0f);
  ASSERT_EQ(a.Key(100, kUvwMapControlC, TT_LINEAR), kOk);
  ASSERT_EQ(a.Key(1000, kUvwMapControlA, TT_EASE_IN), kOk);
  EXPECT_EQ(a.control->GetUVWTime(), (std::vector<i32>{200, 1000, 2000}));
  EXPECT_EQ(a.control->GetTransitionType(), (std::vector<u32>{TT_LINEAR, TT_STEP, TT_EASE_IN}));
  UvwMapControlSet expected = kUvwMapControlC;
  // The data is one flat array holding each key's whole set in key order, two points per key here.
  expected.insert(expected.end(), kUvwMapControlB.begin(), kUvwMapControlB.end());
  expected.insert(expected.end(), kUvwMapControlA.begin(), kUvwMapControlA.end());
  EXPECT_EQ(a.control->GetUVWData(), expected);
}

// Keys set in time order are appended: each array grows geometrically, so
// 1,000 keys move each array's storage a handful of times, not once a key.
TEST_F(UvwMapControlTest, KeysSetInTimeOrderAppendWithoutCopyingEveryArray) {
  Animated a;
  // Counts, for each of the three arrays, how often its storage address changes while keys are
  // appended.
  int moves[3] = {0, 0, 0};
  const void* last[3] = {nullptr, nullptr, nullptr};
  for (i32 k = 0; k < 1000; ++k) {
    ASSERT_EQ(a.Key(k, k % 2 == 0 ? kUvwMapControlA : kUvwMapControlB, TT_LINEAR), kOk);
    const void* now[3] = {a.control->GetUVWData().data(), a.control->GetUVWTime().data(),
                          a.control->GetTransitionType().data()};
    for (int i = 0; i < 3; ++i) {
      if (now[i] != last[i]) ++moves[i];
      last[i] = now[i];
    }
  }
  // Doubling from one element reaches the 2000 points of the data array in about a dozen moves.
  // Copying on every key would give 1000 moves.
  for (int i = 0; i < 3; ++i) EXPECT_LE(moves[i], 12) << i;
  ASSERT_EQ(a.control->GetUVWTime().size(), 1000u);
  EXPECT_EQ(a.control->GetUVWTime()[999], 999);
  // Key 999 is odd and holds B, so its second point sits at flat index 2 * 999 + 1. Key 998 is
  // even and holds A, starting at 2 * 998.
  EXPECT_EQ(a.control->GetUVWData()[2 * 999 + 1], kUvwMapControlB[1]);
  EXPECT_EQ(a.control->GetUVWData()[2 * 998], kUvwMapControlA[0]);
}

TEST_F(UvwMapControlTest, RemoveKeyTakesTheKeysWholeSet) {
  // The map starts with no coordinates, so the first SetCoordinates allocates four and the later
  // calls reuse them.
  CPointer<CUvwMap> map(new CUvwMap());
  CPointer<CUvwMapControl> control(new CUvwMapControl());
  ASSERT_EQ(map->AddControl(control.Get()), kOk);
  std::vector<UvwMapControlSet> sets;
  for (i32 k = 0; k < 3; ++k) {
    UvwMapControlSet set;
    // Point i of key k is (k, i, 0), so every point shows which key it came from.
    for (int i = 0; i < 4; ++i) set.push_back(UvwMapControlVec(static_cast<f32>(k), static_cast<f32>(i), 0));
    sets.push_back(set);
    SetCoordinates(*map, set);
    ASSERT_EQ(control->SetKey(100 * k, 1000.0f, map.Get(), k == 2 ? TT_STEP : TT_LINEAR), kOk);
  }
  control->SetModified(false);
  // Three keys have indices 0 to 2. Index 3 is refused and leaves the modified flag clear.
  EXPECT_EQ(control->RemoveKey(3), kErrOutOfRange);
  EXPECT_FALSE(control->IsModified());
  // Removing key 1 (time 100) drops its time, its type and all four of its points. The remaining
  // keys keep their times of 0 and 200.
  ASSERT_EQ(control->RemoveKey(1), kOk);
  EXPECT_TRUE(control->IsModified());
  EXPECT_EQ(control->GetUVWTime(), (std::vector<i32>{0, 200}));
  EXPECT_EQ(control->GetTransitionType(), (std::vector<u32>{TT_LINEAR, TT_STEP}));
  UvwMapControlSet expected = sets[0];
  expected.insert(expected.end(), sets[2].begin(), sets[2].end());
  EXPECT_EQ(control->GetUVWData(), expected);
}

// --- copies --------------------------------------------------------------------------------

TEST_F(UvwMapControlTest, CopiesCarryTheKeys) {
  Animated a;
  ASSERT_EQ(a.Key(0, kUvwMapControlA, TT_LINEAR), kOk);
  ASSERT_EQ(a.Key(40, kUvwMapControlB, TT_STEP), kOk);
  a.control->SetFrequency(3.0f);
  // Evaluated before copying, so LastIndex has been set by an Update and the copies must carry it
  // over.
  ASSERT_EQ(a.control->Update(20), kOk);

  CPointer<CBase> instance;
  // CreateInstance yields a new controller of the same class with the same keys and LastIndex.
  ASSERT_EQ(a.control->CreateInstance(instance), kOk);
  auto* copy = DynamicCast<CUvwMapControl>(instance.Get());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->GetUVWData(), a.control->GetUVWData());
  EXPECT_EQ(copy->GetLastIndex(), a.control->GetLastIndex());

  CPointer<CUvwMapControl> target(new CUvwMapControl());
  DisplacedList displaced;
  // CopyTo carries every member listed by Members, the frequency among them.
  ASSERT_EQ(a.control->CopyTo(target.Get(), displaced, 0), kOk);
  EXPECT_EQ(test::Members(target.Get()), test::Members(a.control.Get()));
  EXPECT_EQ(target->GetFrequency(), 3.0f);

  CPointer<CMorphControl> other(new CMorphControl());
  const std::string before = test::Members(other.Get());
  // A target of another class, or none, gives kErrNotFound, and the morph controller's members
  // stay as they were.
  EXPECT_EQ(a.control->CopyTo(other.Get(), displaced, 0), kErrNotFound);
  EXPECT_EQ(a.control->CopyTo(nullptr, displaced, 0), kErrNotFound);
  EXPECT_EQ(test::Members(other.Get()), before);
}

// --- records ----------------------------------------------------------------------------------

TEST_F(UvwMapControlTest, RecordLayoutAndSizes) {
  Animated a;
  ASSERT_EQ(a.Key(0, kUvwMapControlA, TT_STEP), kOk);
  ASSERT_EQ(a.Key(300, kUvwMapControlB, TT_EASE_OUT), kOk);
  CMemoryIo device;
  CStream stream;
  stream.SetDevice(&device);
  ASSERT_EQ(a.control->Save(stream, 0), kOk);
  const Bytes saved = device.GetData();
  // The byte count written must equal GetSaveSize.
  EXPECT_EQ(saved.size(), a.control->GetSaveSize());
  EXPECT_EQ(a.control->GetSaveSize(),
            a.control->CUvwMapDataControl::GetSaveSize() + 8 + (4 + 12 * 4) + (4 + 8) + (4 + 8));

  ByteWriter tail;
  // The count written after the 2.3 pair is the number of points (4), not the number of keys.
  tail.Pair(2, 3).U32(4);
  for (const UvwMapControlSet* set : {&kUvwMapControlA, &kUvwMapControlB}) {
    for (const UvwMapControlVec& v : *set) tail.F32(v.x).F32(v.y).F32(v.z);
  }
  // Times are written as i32 and types as u32, each array after its own count.
  tail.U32(2).I32(0).I32(300).U32(2).U32(TT_STEP).U32(TT_EASE_OUT);
  ASSERT_GE(saved.size(), tail.Size());
  // Compares only the trailing bytes, so the parts of the base classes written before them do not
  // matter here.
  EXPECT_EQ(Bytes(saved.end() - static_cast<std::ptrdiff_t>(tail.Size()), saved.end()), tail.Data());
  // 12 floats of points, 2 times and 2 types, at 4 bytes each, add 64 to the fixed part.
  EXPECT_EQ(a.control->GetMemorySize(), a.control->CUvwMapDataControl::GetMemorySize() + 4 * (12 + 2 + 2) + 80);

  const std::string text = test::Members(a.control.Get());
  for (const char* name :
       {"CUvwMapControl Member", "LastIndex", "UVWTime", "UVWData", "TransitionType", "TT_EASE_OUT"}) {
    EXPECT_NE(text.find(name), std::string::npos) << name;
  }
  // The class's own members are listed before those of CControl.
  EXPECT_LT(text.find("CUvwMapControl Member"), text.find("CControl Member"));
}

// A map animated by the controller, saved, loaded, evaluated and saved again.
TEST_F(UvwMapControlTest, RoundTripsThroughAFile) {
  Animated a;
  ASSERT_EQ(a.Key(0, kUvwMapControlA, TT_LINEAR), kOk);
  ASSERT_EQ(a.Key(500, kUvwMapControlB, TT_STEP), kOk);
  // A type value of 42 must come through the save and load unchanged.
  ASSERT_EQ(a.Key(1000, kUvwMapControlC, 42), kOk);
  // With WRAP, the later Update at 1250 folds to 250, halfway between the LINEAR key at 0 and the
  // key at 500, hence fraction 0.5.
  a.control->SetRepeat(CControl::RT_WRAP);
  a.control->SetName(u"scroll");

  const Bytes first = test::SaveRoots({a.map.Get()});
  // The loaded objects get ids from another start, so the second save is compared only after both
  // saves are renumbered.
  test::UseTestIds(1);
  CStream stream;
  CMemoryIo device;
  ASSERT_EQ(test::LoadScene(first, stream, device), kOk);
  auto* map = DynamicCast<CUvwMap>(stream.GetRootObject(0));
  ASSERT_NE(map, nullptr);
  auto* control = DynamicCast<CUvwMapControl>(map->GetFirstControl());
  ASSERT_NE(control, nullptr);
  // Loading must bind the controller to the loaded map, or Update below would refuse.
  EXPECT_EQ(control->GetObject(), map);
  EXPECT_EQ(test::Members(control), test::Members(a.control.Get()));
  EXPECT_EQ(control->GetUVWData(), a.control->GetUVWData());
  EXPECT_EQ(test::Members(map), test::Members(a.map.Get()));
  // Saving what was loaded must give the same bytes as the first save once the ids are renumbered.
  EXPECT_EQ(test::RenumberIds(test::SaveLoaded(stream)), test::RenumberIds(first));

  ASSERT_EQ(control->Update(1250), kOk);
  UvwMapControlExpectNear(UvwMapControlCoordinates(*map), UvwMapControlLerp(kUvwMapControlA, kUvwMapControlB, 0.5f));

  test::ExpectPrefixesFailBetweenRecords(first);
}

// --- byte images of older records ----------------------------------------------------------------

// The CControl part of the 2.00 layout: the word where Weight is now held
// the controller's start time.
ByteWriter& UvwMapControlOldControlPart(ByteWriter& w, f32 startTime) {
  return w.Pair(2, 0).U32(0).F32(startTime).F32(0.0f).U32(0).F32(1.0f).U8(1).U32(0).U32(0);
}

// Describes one record's UVW part. The defaults give the current 2.3 form with an up-to-date
// controller part.
struct UvwMapControlUvwPart {
  u32 minor = 3;
  UvwMapControlSet data;
  std::vector<f32> times;  // written as i32 from 2.03
  std::vector<u32> types;  // written from 2.02
  bool oldControl = false;  // a 2.00 controller part
  f32 startTime = 0.0f;     // held by that part
  u32 major = 2;
};

// A CUvwMapControl record (a root, id 0x20) under `className`.
Bytes UvwFile(const UvwMapControlUvwPart& part, const std::string& className = "CUvwMapControl") {
  // The parts are written in the order the loader reads them: the base, the scene-content part and
  // the controller part (old or current), then the version pairs and arrays.
  ByteWriter body;
  test::BasePart(body, 0x20);
  test::DorunPart(body, 0);
  if (part.oldControl) {
    UvwMapControlOldControlPart(body, part.startTime);
  } else {
    test::ControlPart(body, test::ControlFields{});
  }
  // Two 2.0 pairs come before the version pair of this part.
  body.Pair(2, 0).Pair(2, 0).Pair(part.major, part.minor);
  body.U32(static_cast<u32>(part.data.size()));
  for (const UvwMapControlVec& v : part.data) body.F32(v.x).F32(v.y).F32(v.z);
  body.U32(static_cast<u32>(part.times.size()));
  // Worked: version 2.3 gives 203 and 1.0 gives 100, so a single comparison picks the time
  // encoding and whether types are written.
  const u32 version = part.major * 100 + part.minor;
  for (f32 t : part.times) {
    if (version >= 203) {
      body.I32(static_cast<i32>(t));
    } else {
      body.F32(t);
    }
  }
  // Before 2.02 no types are written, so the loader has to supply them.
  if (version >= 202) {
    body.U32(static_cast<u32>(part.types.size()));
    for (u32 type : part.types) body.U32(type);
  }
  return test::SceneImage().Record(className, body, true).Data();
}

// Keys at 100.7 and 300 (as f32 before 2.03) holding one coordinate each;
// with an old controller part from 2.01 down.
UvwMapControlUvwPart UvwMapControlTwoKeys(u32 major, u32 minor, f32 startTime = 0.0f) {
  UvwMapControlUvwPart part;
  part.major = major;
  part.minor = minor;
  part.data = {{1, 2, 3}, {4, 5, 6}};
  part.times = {100.7f, 300.0f};
  part.types = {TT_STEP, TT_EASE_IN};
  // The old controller part, with its start time, is used for 2.01 and earlier.
  part.oldControl = major * 100 + minor <= 201;
  part.startTime = startTime;
  return part;
}

CUvwMapControl* UvwMapControlLoadedControl(CStream& stream) {
  // Returns null when nothing was loaded as a root, so the caller's ASSERT_NE catches it.
  return stream.GetRootObjectCount() > 0 ? DynamicCast<CUvwMapControl>(stream.GetRootObject(0)) : nullptr;
}

TEST_F(UvwMapControlTest, EveryOlderFormLoads) {
  struct Case {
    UvwMapControlUvwPart part;
    std::string className;
    std::vector<i32> times;
    std::vector<u32> types;
  };
  // Worked times: in 1.0 and 2.0, times are relative to the start time of 30, so 100.7 - 30 = 70.7
  // loads as 70 and 300 loads as 270. In 2.1 they are absolute, so 100.7 loads as 100. Records
  // before 2.2 get STEP under 1.x and LINEAR under 2.0 and 2.1.
  const Case cases[] = {
      {UvwMapControlTwoKeys(1, 0, 30.0f), "CUvwMapControl", {70, 270}, {TT_STEP, TT_STEP}},  // relative times, STEP
      {UvwMapControlTwoKeys(1, 0), "CTriMeshUVWMapControl", {100, 300}, {TT_STEP, TT_STEP}},
      {UvwMapControlTwoKeys(2, 0, 30.0f), "CUvwMapControl", {70, 270}, {TT_LINEAR, TT_LINEAR}},
      {UvwMapControlTwoKeys(2, 1, 30.0f), "CUvwMapControl", {100, 300}, {TT_LINEAR, TT_LINEAR}},  // absolute times
      {UvwMapControlTwoKeys(2, 2), "CUvwMapControl", {100, 300}, {TT_STEP, TT_EASE_IN}},          // stored types
      {UvwMapControlTwoKeys(2, 3), "CTriMeshUVWMapControl", {100, 300}, {TT_STEP, TT_EASE_IN}},   // i32 times
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.className << " " << c.part.major << "." << c.part.minor);
    CStream stream;
    CMemoryIo device;
    ASSERT_EQ(test::LoadScene(UvwFile(c.part, c.className), stream, device), kOk);
    CUvwMapControl* control = UvwMapControlLoadedControl(stream);
    ASSERT_NE(control, nullptr);
    // Whatever class name the record was stored under, the loaded object is a CUvwMapControl.
    EXPECT_STREQ(control->GetClassRecord().name, "CUvwMapControl");
    EXPECT_EQ(control->GetUVWTime(), c.times);
    EXPECT_EQ(control->GetTransitionType(), c.types);
    EXPECT_EQ(control->GetUVWData(), c.part.data);
    // The old start time was only held until the link step.
    EXPECT_EQ(control->GetWeight(), 1.0f);
  }
}

TEST_F(UvwMapControlTest, MalformedRecordsAreRefused) {
  struct Case {
    const char* name;
    Bytes bytes;
    Result expected;
  };
  // The type count must equal the time count, one short or one long.
  UvwMapControlUvwPart fewerTypes = UvwMapControlTwoKeys(2, 3);
  fewerTypes.types.pop_back();
  UvwMapControlUvwPart moreTypes = UvwMapControlTwoKeys(2, 3);
  moreTypes.types.push_back(TT_LINEAR);
  // Five points over two keys is not a whole number of sets.
  UvwMapControlUvwPart partialSet = UvwMapControlTwoKeys(2, 3);
  partialSet.data.push_back({7, 8, 9});
  // Points with no keys are refused as well.
  UvwMapControlUvwPart dataWithoutKeys = UvwMapControlTwoKeys(2, 3);
  dataWithoutKeys.times.clear();
  dataWithoutKeys.types.clear();
  // 2.4 is newer than the 2.3 the loader knows.
  UvwMapControlUvwPart newer = UvwMapControlTwoKeys(2, 4);
  ByteWriter huge;
  test::BasePart(huge, 0x20);
  test::DorunPart(huge, 0);
  test::ControlPart(huge, test::ControlFields{});
  // Claims 0x10000000 points and then ends. Reading past the end of the data gives kErrStream.
  huge.Pair(2, 0).Pair(2, 0).Pair(2, 3).U32(0x10000000);
  const Case cases[] = {
      {"fewer transition types than times", UvwFile(fewerTypes), kErrNotFound},
      {"more transition types than times", UvwFile(moreTypes), kErrNotFound},
      {"sets not whole", UvwFile(partialSet), kErrNotFound},
      {"coordinates without keys", UvwFile(dataWithoutKeys), kErrNotFound},
      {"newer part", UvwFile(newer), kErrNewerVersion},
      {"count beyond the data", test::SceneImage().Record("CUvwMapControl", huge, true).Data(), kErrStream},
  };
  for (const Case& c : cases) {
    CStream stream;
    CMemoryIo device;
    EXPECT_EQ(test::LoadScene(c.bytes, stream, device), c.expected) << c.name;
  }
}

TEST_F(UvwMapControlTest, EveryPrefixOfEachFormFailsCleanly) {
  // Covers both forms of the controller part: old for minors 0 and 1, current for 2 and 3.
  for (u32 minor : {0u, 1u, 2u, 3u}) {
    const Bytes bytes = UvwFile(UvwMapControlTwoKeys(2, minor, 30.0f));
    test::ExpectPrefixesFailBetweenRecords(bytes);
  }
}

}  // namespace
}  // namespace KT
