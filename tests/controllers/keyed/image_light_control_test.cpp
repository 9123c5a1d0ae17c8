// The image-light controller: the stepped Active flag and eased Strength,
// the light's other flags, refusals, copies and every record form.
#include "controllers/keyed/image_light_control.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controllers/keyed/keyed_test_support.h"
#include "objectmodel/class_factory.h"
#include "support/bound_control.h"

namespace KT {
namespace {

using test::ByteWriter;
using IblKey = CImageLightControl::CIblKey;

class ImageLightControlTest : public ::testing::Test {
 protected:
  // Registers the controller, the light and the shared test classes by name before each test; the
  // record loads below need them to create their roots.
  void SetUp() override {
    CClassFactory::Register("CImageLightControl", &CreateObject<CImageLightControl>);
    CClassFactory::Register("CImageLight", &CreateObject<CImageLight>);
    test::RegisterTestClasses();
    test::UseTestIds(0);
  }
};

// Builds one key. TransitionType defaults to TT_LINEAR, so Strength moves straight between keys
// unless a test asks for another transition.
IblKey ImageLightControlKey(i32 time, bool active, f32 strength, u32 transition = TT_LINEAR) {
  IblKey key;
  key.Time = time;
  key.Active = active;
  key.Strength = strength;
  key.TransitionType = transition;
  return key;
}

using ImageLightBound = test::BoundControl<CImageLight, CImageLightControl>;

// Returns a light bound to a controller whose keys are exactly `keys`; an empty vector gives a
// controller with no keys.
ImageLightBound BindImageLight(const std::vector<IblKey>& keys) {
  return ImageLightBound([&](CImageLightControl& c) { test::AssignKeys(c.EditKeys(), keys); });
}

TEST_F(ImageLightControlTest, ActiveStepsAndStrengthEases) {
  ImageLightBound bound = BindImageLight({ImageLightControlKey(0, true, 0.0f), ImageLightControlKey(1000, false, 2.0f)});
  // Hidden is set and Modified cleared, so the loop can show that Update changes neither flag.
  bound.object->SetHidden(true);
  bound.object->SetModified(false);
  struct Row {
    i32 time;
    bool active;
    f32 strength;
  };
  // Active steps: it stays true up to 999 and takes the second key's false only at 1000. Strength
  // is linear from 0 to 2 over 1000 ms, so 500 gives 1.0 and 999 gives 1.998. Before the first key
  // it holds 0, and after the last it holds 2.
  const Row rows[] = {{-50, true, 0.0f}, {500, true, 1.0f}, {999, true, 1.998f}, {1000, false, 2.0f},
                      {3000, false, 2.0f}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.time);
    ASSERT_EQ(bound.control->Update(row.time), kOk);
    EXPECT_EQ(bound.object->IsActive(), row.active);
    EXPECT_FLOAT_EQ(bound.object->Strength, row.strength);
    EXPECT_TRUE(bound.object->IsHidden());
    EXPECT_FALSE(bound.object->IsModified());
  }
  // The end time is the last key's time, and Apply answers kDone.
  EXPECT_EQ(bound.control->GetEndTime(), 1000);
  EXPECT_EQ(bound.control->Apply(), kDone);
}

TEST_F(ImageLightControlTest, WithoutKeysRefusalsAndTheSceneTimeAsGiven) {
  // With no keys, Update still answers kOk but writes nothing. Active, Strength and Modified keep
  // what the test set, and the end time is 0.
  ImageLightBound none = BindImageLight({});
  none.object->SetActive(false);
  none.object->Strength = 3.0f;
  none.object->SetModified(true);
  ASSERT_EQ(none.control->Update(100), kOk);
  EXPECT_FALSE(none.object->IsActive());
  EXPECT_FLOAT_EQ(none.object->Strength, 3.0f);
  EXPECT_TRUE(none.object->IsModified());
  EXPECT_EQ(none.control->GetEndTime(), 0);

  // An inactive controller's Update answers kDone and leaves the light as it was created: Active
  // true and Strength 1, not the key's false and 5.
  ImageLightBound idle = BindImageLight({ImageLightControlKey(0, false, 5.0f)});
  idle.control->SetActive(false);
  EXPECT_EQ(idle.control->Update(0), kDone);
  EXPECT_TRUE(idle.object->IsActive());
  EXPECT_FLOAT_EQ(idle.object->Strength, 1.0f);

  // A control on no object is refused with kErrInvalidArg, and one on an object that is not an
  // image light with kErrNotFound.
  CPointer<CImageLightControl> loose(new CImageLightControl());
  EXPECT_EQ(loose->Update(0), kErrInvalidArg);
  CPointer<test::CTestDorun> other(new test::CTestDorun());
  CPointer<CImageLightControl> foreign(new CImageLightControl());
  ASSERT_EQ(other->AddControl(foreign.Get()), kOk);
  EXPECT_EQ(foreign->Update(0), kErrNotFound);

  // Frequency and Repeat do not map the time. Wrapping 1500 x 2 = 3000 over 1000 would give 0 and
  // Strength 0. Instead 1500 is read as given, which is past the last key, so Strength holds 2.
  ImageLightBound bound = BindImageLight({ImageLightControlKey(0, true, 0.0f), ImageLightControlKey(1000, false, 2.0f)});
  bound.control->SetFrequency(2.0f);
  bound.control->SetRepeat(CControl::RT_WRAP);
  ASSERT_EQ(bound.control->Update(1500), kOk);
  EXPECT_FLOAT_EQ(bound.object->Strength, 2.0f);
  // The end time is the last key's as it is.
  ImageLightBound negative = BindImageLight({ImageLightControlKey(-700, true, 1.0f)});
  EXPECT_EQ(negative.control->GetEndTime(), -700);
}

TEST_F(ImageLightControlTest, CopiesCarryKeysAndCache) {
  ImageLightBound bound = BindImageLight({ImageLightControlKey(0, true, 0.0f), ImageLightControlKey(1000, false, 2.0f)});
  // This Update moves the key cache, so the copies below can show that it is carried.
  ASSERT_EQ(bound.control->Update(1500), kOk);
  CPointer<CBase> instance;
  ASSERT_EQ(bound.control->CreateInstance(instance), kOk);
  auto* copy = DynamicCast<CImageLightControl>(instance.Get());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->GetKeys().Size(), 2u);
  CPointer<CImageLightControl> target(new CImageLightControl());
  DisplacedList displaced;
  // CopyTo replaces the target's keys and cache with the source's; an equal LastIndex on both
  // sides shows the cache came across.
  ASSERT_EQ(bound.control->CopyTo(target.Get(), displaced, 0), kOk);
  EXPECT_EQ(target->GetKeys().GetLastIndex(), bound.control->GetKeys().GetLastIndex());
  EXPECT_FLOAT_EQ(target->GetKeys()[1].Strength, 2.0f);
  // A target of another class, or null, is refused with kErrNotFound.
  CPointer<test::CTestControl> wrong(new test::CTestControl());
  EXPECT_EQ(bound.control->CopyTo(wrong.Get(), displaced, 0), kErrNotFound);
  EXPECT_EQ(bound.control->CopyTo(nullptr, displaced, 0), kErrNotFound);
}

TEST_F(ImageLightControlTest, RecordRoundTripSizesAndMembers) {
  ImageLightBound bound = BindImageLight({ImageLightControlKey(0, true, 0.5f), ImageLightControlKey(400, false, 1.5f, TT_EASE_IN_OUT)});
  // 41 bytes per key fits the 1.1 key form written in BadRecordsAreRefused if pairs take 8 bytes
  // each: three pairs (24), then Time, TransitionType and TransitionStrength (12), then the Active
  // byte and Strength (5). The 12 above the data controller's part fit one pair and the key count.
  EXPECT_EQ(IblKey().GetSaveSize(), 41u);
  EXPECT_EQ(bound.control->GetSaveSize(), bound.control->CDataControl::GetSaveSize() + 12 + 2 * 41);
  test::ExpectSceneRoundTrip(*bound.object);
  // The member dump must name the class and each key field.
  const std::string text = test::Members(bound.control.Get());
  for (const char* name : {"CImageLightControl Member", "LastIndex", "Active", "Strength", "TransitionType"}) {
    EXPECT_NE(text.find(name), std::string::npos) << name;
  }
}

TEST_F(ImageLightControlTest, VersionOneHundredArraysBecomeKeys) {
  ByteWriter w = test::DataControlHead();
  // Class version 1.00 stores parallel arrays of times, values and types instead of key records.
  w.Pair(1, 0);
  test::FloatArray(w, {0.9f, 1999.9f, 5000.0f});
  // There are two values, each an Active byte followed by a Strength; the third time has no value
  // and is dropped.
  w.U32(2).U8(1).F32(0.25f).U8(0).F32(4.0f);
  test::U32Array(w, {TT_EASE_OUT, TT_STEP});
  CStream stream;
  CMemoryIo device;
  auto* control = test::LoadRoot<CImageLightControl>("CImageLightControl", w, stream, device);
  ASSERT_NE(control, nullptr);
  // Times truncate rather than round or snap: 0.9 gives 0 and 1999.9 gives 1999. Keys loaded from
  // arrays take TransitionStrength 50.
  ASSERT_EQ(control->GetKeys().Size(), 2u);
  EXPECT_EQ(control->GetKeys()[0].Time, 0);
  EXPECT_TRUE(control->GetKeys()[0].Active);
  EXPECT_EQ(control->GetKeys()[0].Strength, 0.25f);
  EXPECT_EQ(control->GetKeys()[1].Time, 1999);
  EXPECT_FALSE(control->GetKeys()[1].Active);
  EXPECT_EQ(control->GetKeys()[1].TransitionType, static_cast<u32>(TT_STEP));
  EXPECT_EQ(control->GetKeys()[1].TransitionStrength, 50.0f);
}

TEST_F(ImageLightControlTest, BadRecordsAreRefused) {
  struct Row {
    const char* what;
    ByteWriter body;
    Result expected;
  };
  // Every old form here stores two values, so a list of one time, or of one type, is a short list.
  auto oldForm = [](std::initializer_list<f32> times, std::initializer_list<u32> types) {
    ByteWriter w = test::DataControlHead();
    w.Pair(1, 0);
    test::FloatArray(w, times);
    w.U32(2).U8(1).F32(1).U8(1).F32(1);
    test::U32Array(w, types);
    return w;
  };
  // Class version 1.02, above the versions the loader reads.
  ByteWriter newer = test::DataControlHead();
  newer.Pair(1, 2).U32(0);
  // Class 1.01 with one key whose value part is 1.1, newer than the key form the loader knows.
  ByteWriter newerKey = test::DataControlHead();
  newerKey.Pair(1, 1).U32(1).Pair(1, 0).I32(0).Pair(1, 0).U32(0).F32(50).Pair(1, 1).U8(1).F32(1);
  const Row rows[] = {
      {"class version 1.02", newer, kErrNewerVersion},
      {"a key pair of 1.1", newerKey, kErrNewerVersion},
      {"1.00: more keys than times", oldForm({0}, {0, 0}), kErrNotFound},
      {"1.00: more keys than types", oldForm({0, 1}, {0}), kErrNotFound},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    CStream stream;
    CMemoryIo device;
    EXPECT_EQ(test::LoadRecord("CImageLightControl", row.body, stream, device), row.expected);
  }
}

}  // namespace
}  // namespace KT
