// The keyed light controllers: the colour and multiplier tracks of the
// light controller, the range and cone keys of the point-light and
// spot-light controllers; evaluation, editing, copies and every record
// form.
#include "render/lights/light_control.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controllers/core/test_classes.h"
#include "objectmodel/byte_writer.h"
#include "objectmodel/class_factory.h"
#include "objectmodel/stream_test_support.h"
#include "render/lights/light_test_support.h"
#include "render/lights/point_light.h"
#include "render/lights/point_light_control.h"
#include "render/lights/spot_light.h"
#include "render/lights/spot_light_control.h"
#include "support/bound_control.h"

namespace KT {
namespace {

using test::Bytes;
using test::ByteWriter;
using LightControlVec = CVector3<float>;
using ColorKey = CLightControl::CColorKey;
using MultiplierKey = CLightControl::CMultiplierKey;

// Fixture for the controller tests. It registers the three controller classes so records naming
// them can be created, then resets the id numbering.
class LightControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CClassFactory::Register("CLightControl", &CreateObject<CLightControl>);
    CClassFactory::Register("CPointLightControl", &CreateObject<CPointLightControl>);
    CClassFactory::Register("CSpotLightControl", &CreateObject<CSpotLightControl>);
    test::UseTestIds(0);
  }
};

// Builds a colour key from time, colour and transition. TransitionStrength keeps the key's
// default.
ColorKey Color(i32 time, const LightControlVec& color, u32 transition = TT_LINEAR) {
  ColorKey key;
  key.Time = time;
  key.Color = color;
  key.TransitionType = transition;
  return key;
}

// A light controller bound to a point light (Rgb (0.1, 0.2, 0.3),
// Multiplier 4) with the given colour keys.
using LightBound = test::BoundControl<CPointLight, CLightControl>;

// A point light of colour (0.1, 0.2, 0.3) and multiplier 4 with the
// controller bound and `keys` in its colour track.
LightBound BindLight(const std::vector<ColorKey>& keys = {}) {
  return LightBound(
      [](CPointLight& light) {
        light.SetRgb({0.1f, 0.2f, 0.3f});
        light.SetMultiplier(4.0f);
      },
      [&](CLightControl& c) { test::AssignKeys(c.EditColorKeys(), keys); });
}

// Update at `time`; the colour the controller computed.
LightControlVec ColourAt(const LightBound& bound, i32 time) {
  // Update fills RgbData, which holds the red, green and blue values first and the multiplier at
  // index 3, as UpdateStartsFromTheLightAndScalesTheTime reads it.
  EXPECT_EQ(bound.control->Update(time), kOk);
  const f32* rgb = bound.control->GetRgbData();
  return {rgb[0], rgb[1], rgb[2]};
}

// --- evaluation --------------------------------------------------------------------------------------

TEST_F(LightControlTest, SearchCodesOfTheColourTrack) {
  // Keys sit at 0, 1000 and 2000. SetLastIndex plants the cached index before each search, and the
  // search code depends on it.
  LightBound bound = BindLight({Color(0, {0, 0, 0}), Color(1000, {1, 1, 1}), Color(2000, {0, 0, 0})});
  CLightControl::ColorTrack& track = bound.control->EditColorKeys();
  struct Row {
    i32 time;
    u32 cacheBefore;
    i32 code;
  };
  // The codes per row. A time of −5 lies before the first key and 2500 after the last. 1000 sits
  // exactly on a key. 1500 with cache 0 must search forward, and 500 with cache 2 must search
  // backward.
  const Row rows[] = {
      {-5, 1, kKeySearchBefore},   {2500, 0, kKeySearchAfter},    {1000, 1, kKeySearchOnKey},
      {1500, 0, kKeySearchForward}, {500, 2, kKeySearchBackward},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.time);
    track.SetLastIndex(row.cacheBefore);
    KeyBracket bracket;
    EXPECT_EQ(track.Bracket(row.time, BlendRule::kLaterKey, bracket), row.code);
  }
  // A track with no keys answers kKeySearchNone.
  CLightControl empty;
  KeyBracket bracket;
  EXPECT_EQ(empty.EditColorKeys().Bracket(0, BlendRule::kLaterKey, bracket), kKeySearchNone);
}

TEST_F(LightControlTest, ColourBlendsThroughTheApproachedKeysTransition) {
  // The eased weight a quarter of the way to the key at 1000, at the default
  // strength 50 (exponent 2): t, 0 for the step, 1 - 0.75^2, 0.25^2,
  // 0.5 x (1 - 0.5^2) and 0.5 x 0.5^2.
  const f32 eased[] = {0.25f, 0.0f, 0.4375f, 0.0625f, 0.375f, 0.125f};
  // `eased` is indexed by the transition value itself. The loop therefore needs TT_LINEAR to be 0
  // and the types to run consecutively up to TT_EASE_IN_OUT.
  for (u32 transition = TT_LINEAR; transition <= TT_EASE_IN_OUT; ++transition) {
    SCOPED_TRACE(transition);
    LightBound bound =
        BindLight({Color(0, {0, 0, 0}), Color(1000, {1, 0.5f, 0.25f}, transition), Color(2000, {0, 0, 1})});
    // On a key: that key's value whatever the transition.
    test::ExpectVec(ColourAt(bound, 1000), {1, 0.5f, 0.25f});
    test::ExpectVec(ColourAt(bound, 0), {0, 0, 0});
    // Before the first and after the last key: their values.
    test::ExpectVec(ColourAt(bound, -100), {0, 0, 0});
    test::ExpectVec(ColourAt(bound, 5000), {0, 0, 1});
    const f32 w = eased[transition];
    // At 250 the blend runs from the black key at 0 towards the key at 1000, shaped by that later
    // key's transition. With the ease-in weight 0.4375, the colour is (0.4375, 0.21875, 0.109375).
    test::ExpectVec(ColourAt(bound, 250), {w, 0.5f * w, 0.25f * w});
  }
  // TT_STEP holds the earlier key's value until the later key's time.
  LightBound step = BindLight({Color(0, {0, 0, 0}), Color(1000, {1, 1, 1}, TT_STEP)});
  test::ExpectVec(ColourAt(step, 999), {0, 0, 0});
  test::ExpectVec(ColourAt(step, 1000), {1, 1, 1});
}

TEST_F(LightControlTest, UpdateStartsFromTheLightAndScalesTheTime) {
  // Only multiplier keys: the colour stays the light's.
  LightBound bound = BindLight();
  // A multiplier key with only Multiplier set. Since there are no colour keys, the light's own
  // colour passes through unchanged.
  MultiplierKey half;
  half.Multiplier = 0.5f;
  ASSERT_EQ(bound.control->EditMultiplierKeys().SetKey(half), kOk);
  test::ExpectVec(ColourAt(bound, 300), {0.1f, 0.2f, 0.3f});
  EXPECT_EQ(bound.control->GetRgbData()[3], 0.5f);
  // Apply writes the computed multiplier back to the bound light.
  ASSERT_EQ(bound.control->Apply(), kOk);
  EXPECT_EQ(bound.object->GetMultiplier(), 0.5f);

  // trunc(time x Frequency): at Frequency 2 the key at 1000 is reached at 500.
  LightBound scaled = BindLight({Color(0, {0, 0, 0}), Color(1000, {1, 1, 1})});
  scaled.control->SetFrequency(2.0f);
  // Time 250 becomes 500, halfway between the keys, which gives 0.5. Time 500 becomes 1000, which
  // lands on the second key.
  test::ExpectVec(ColourAt(scaled, 250), {0.5f, 0.5f, 0.5f});
  test::ExpectVec(ColourAt(scaled, 500), {1, 1, 1});

  // Inactive: kDone, RgbData untouched.
  scaled.control->SetActive(false);
  EXPECT_EQ(scaled.control->Update(0), kDone);
  // The 1.0 left here comes from the earlier update at 500.
  EXPECT_EQ(scaled.control->GetRgbData()[0], 1.0f);
}

// Unbound controllers refuse both Update and Apply with kErrInvalidArg.
TEST_F(LightControlTest, UnboundOrForeignObjectsAreRefused) {
  CPointer<CLightControl> light(new CLightControl());
  CPointer<CPointLightControl> point(new CPointLightControl());
  CPointer<CSpotLightControl> spot(new CSpotLightControl());
  for (CControl* control : std::vector<CControl*>{light.Get(), point.Get(), spot.Get()}) {
    SCOPED_TRACE(control->GetClassRecord().name);
    EXPECT_EQ(control->Update(0), kErrInvalidArg);
    EXPECT_EQ(control->Apply(), kErrInvalidArg);
  }
  // Each bound to a light of the wrong kind (the light controller to a
  // node): kErrNotFound, nothing written.
  CPointer<CSpotLight> spotLight(new CSpotLight());
  CPointer<CPointLight> pointLight(new CPointLight());
  CPointer<test::CTestDorun> other(new test::CTestDorun());
  // Each controller is attached to an object of the wrong kind. The point controller goes on a
  // spot light, the spot controller on a point light, and the light controller on a non-light test
  // object.
  ASSERT_EQ(spotLight->AddControl(point.Get()), kOk);
  ASSERT_EQ(pointLight->AddControl(spot.Get()), kOk);
  ASSERT_EQ(other->AddControl(light.Get()), kOk);
  const std::string before = test::Members(spotLight.Get()) + test::Members(pointLight.Get());
  for (CControl* control : std::vector<CControl*>{light.Get(), point.Get(), spot.Get()}) {
    SCOPED_TRACE(control->GetClassRecord().name);
    EXPECT_EQ(control->Update(0), kErrNotFound);
    // Apply is checked only for the point and spot controllers.
    if (control != light.Get()) {
      EXPECT_EQ(control->Apply(), kErrNotFound);
    }
  }
  // The member dumps taken before and after must match, showing that no refused call changed
  // either light.
  EXPECT_EQ(test::Members(spotLight.Get()) + test::Members(pointLight.Get()), before);
}

TEST_F(LightControlTest, PointAndSpotControllersWriteRangeAndCone) {
  CPointer<CPointLight> lamp(new CPointLight());
  lamp->SetRange(7.0f);
  CPointer<CPointLightControl> reach(new CPointLightControl());
  ASSERT_EQ(lamp->AddControl(reach.Get()), kOk);
  // Without keys the light's own range; the light's Modified flag is kept.
  lamp->SetModified(false);
  ASSERT_EQ(reach->Update(0), kOk);
  ASSERT_EQ(reach->Apply(), kOk);
  EXPECT_EQ(lamp->GetRange(), 7.0f);
  EXPECT_FALSE(lamp->IsModified());
  // Keys give range 10 at time 0 and range 20 at 1000.
  ASSERT_EQ(reach->SetRangeKey(0, 30.0f, 10.0f), kOk);
  ASSERT_EQ(reach->SetRangeKey(1000, 30.0f, 20.0f), kOk);
  // The time as it is: Frequency does not scale it.
  reach->SetFrequency(2.0f);
  EXPECT_EQ(reach->GetRangeKeys()[1].Time, 1000);
  ASSERT_EQ(reach->Update(250), kOk);
  ASSERT_EQ(reach->Apply(), kOk);
  // 10 + 0.25 × (20 − 10) = 12.5, so time 250 was used as given. At Frequency 2 the time would
  // have become 500 and the range 15.
  EXPECT_EQ(lamp->GetRange(), 12.5f);
  // No active check either.
  reach->SetActive(false);
  EXPECT_EQ(reach->Update(1000), kOk);
  EXPECT_EQ(reach->GetRange(), 20.0f);

  CPointer<CSpotLight> spot(new CSpotLight());
  CPointer<CSpotLightControl> cone(new CSpotLightControl());
  ASSERT_EQ(spot->AddControl(cone.Get()), kOk);
  // With no keys the triple reads (0, the light's phi, 0).
  ASSERT_EQ(cone->Update(0), kOk);
  EXPECT_EQ(cone->GetFalloffPhiTheta(), (LightControlVec{0, spot->GetPhi(), 0}));
  // The arguments are time, frames per second, the falloff/phi/theta triple, and range.
  ASSERT_EQ(cone->SetKey(0, 30.0f, {1, 2, 3}, 4), kOk);
  ASSERT_EQ(cone->Update(0), kOk);
  ASSERT_EQ(cone->Apply(), kOk);
  // The triple is falloff, phi, theta.
  EXPECT_EQ(spot->GetFalloff(), 1.0f);
  EXPECT_EQ(spot->GetPhi(), 2.0f);
  EXPECT_EQ(spot->GetTheta(), 3.0f);
  EXPECT_EQ(spot->GetRange(), 4.0f);
}

// --- editing -------------------------------------------------------------------------------------------

TEST_F(LightControlTest, SettersSnapToFramesAndReplaceKeysOnTheSameFrame) {
  CPointer<CLightControl> control(new CLightControl());
  // Clears the Modified flag so the first setter can be seen to raise it again.
  control->SetModified(false);
  // At 30 fps 1010 and 990 both fall on frame 30 (1000 ms).
  ASSERT_EQ(control->SetColorKey(1010, 30.0f, {1, 0, 0}), kOk);
  EXPECT_TRUE(control->IsModified());
  ASSERT_EQ(control->SetColorKey(0, 30.0f, {0, 0, 0}), kOk);
  // At 30 fps, time 0 stays on frame 0. The 990 key replaces the 1010 key on frame 30, so two keys
  // remain and the later colour, green, is kept.
  ASSERT_EQ(control->SetColorKey(990, 30.0f, {0, 1, 0}), kOk);
  ASSERT_EQ(control->GetColorKeys().Size(), 2u);
  EXPECT_EQ(control->GetColorKeys()[0].Time, 0);
  EXPECT_EQ(control->GetColorKeys()[1].Time, 1000);
  EXPECT_EQ(control->GetColorKeys()[1].Color, (LightControlVec{0, 1, 0}));
  // Frequency scales the stored time.
  control->SetFrequency(2.0f);
  // Frequency 2 scales 1000 to a stored 2000, added as a third key. The end time follows the last
  // key.
  ASSERT_EQ(control->SetColorKey(1000, 30.0f, {0, 0, 1}), kOk);
  EXPECT_EQ(control->GetColorKeys()[2].Time, 2000);
  EXPECT_EQ(control->GetEndTime(), 2000);

  control->SetModified(false);
  // Index 3 is one past the three keys. The call is refused, with neither the key count nor
  // Modified changed.
  EXPECT_EQ(control->RemoveColorKey(3), kErrOutOfRange);
  EXPECT_EQ(control->GetColorKeys().Size(), 3u);
  EXPECT_FALSE(control->IsModified());
  // Removing the first key shifts the 1000 key down to index 0.
  EXPECT_EQ(control->RemoveColorKey(0), kOk);
  EXPECT_EQ(control->GetColorKeys()[0].Time, 1000);

  CPointer<CPointLightControl> reach(new CPointLightControl());
  // An empty point controller refuses removal, and its end time is 0.
  EXPECT_EQ(reach->RemoveRangeKey(0), kErrOutOfRange);
  EXPECT_EQ(reach->GetEndTime(), 0);
  // −500 ms is exactly frame −15 at 30 fps, so the key keeps −500 and the end time can be
  // negative.
  ASSERT_EQ(reach->SetRangeKey(-500, 30.0f, 1.0f), kOk);
  EXPECT_EQ(reach->GetEndTime(), -500);
  CPointer<CSpotLightControl> cone(new CSpotLightControl());
  EXPECT_EQ(cone->RemoveKey(0), kErrOutOfRange);
}

TEST_F(LightControlTest, CopiesCarryTheKeys) {
  LightBound bound = BindLight({Color(0, {0, 0, 0}), Color(1000, {1, 1, 1})});
  // Evaluating at 600 leaves the colour track's cached index on 1, as the next line asserts.
  // CreateInstance and CopyTo must both carry that 1 over.
  ColourAt(bound, 600);
  ASSERT_EQ(bound.control->GetColorKeys().GetLastIndex(), 1u);
  CPointer<CBase> instance;
  ASSERT_EQ(bound.control->CreateInstance(instance), kOk);
  auto* copy = DynamicCast<CLightControl>(instance.Get());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->GetColorKeys().Size(), 2u);
  EXPECT_EQ(copy->GetColorKeys().GetLastIndex(), 1u);
  DisplacedList displaced;
  CPointer<CLightControl> target(new CLightControl());
  ASSERT_EQ(bound.control->CopyTo(target.Get(), displaced, 0), kOk);
  EXPECT_EQ(target->GetColorKeys().GetLastIndex(), 1u);
  CPointer<CPointLightControl> wrong(new CPointLightControl());
  // CopyTo refuses a target of another controller class, and a null target, with kErrNotFound.
  EXPECT_EQ(bound.control->CopyTo(wrong.Get(), displaced, 0), kErrNotFound);
  EXPECT_EQ(bound.control->CopyTo(nullptr, displaced, 0), kErrNotFound);

  // The point and spot controllers start the target's search over.
  CPointer<CPointLightControl> reach(new CPointLightControl());
  ASSERT_EQ(reach->SetRangeKey(0, 30.0f, 1.0f), kOk);
  ASSERT_EQ(reach->SetRangeKey(1000, 30.0f, 2.0f), kOk);
  // The source's cache is set to 1, but the point and spot copies still leave the target's cached
  // index at 0.
  reach->EditRangeKeys().SetLastIndex(1);
  CPointer<CPointLightControl> reachTarget(new CPointLightControl());
  reachTarget->EditRangeKeys().SetLastIndex(1);
  ASSERT_EQ(reach->CopyTo(reachTarget.Get(), displaced, 0), kOk);
  EXPECT_EQ(reachTarget->GetRangeKeys().Size(), 2u);
  EXPECT_EQ(reachTarget->GetRangeKeys().GetLastIndex(), 0u);
  CPointer<CSpotLightControl> cone(new CSpotLightControl());
  ASSERT_EQ(cone->SetKey(0, 30.0f, {1, 2, 3}, 4), kOk);
  CPointer<CSpotLightControl> coneTarget(new CSpotLightControl());
  // A stale cached index of 3 on the receiving spot controller is reset to 0 by the copy.
  coneTarget->EditKeys().SetLastIndex(3);
  ASSERT_EQ(cone->CopyTo(coneTarget.Get(), displaced, 0), kOk);
  EXPECT_EQ(coneTarget->GetKeys().GetLastIndex(), 0u);
  EXPECT_EQ(coneTarget->GetKeys().Size(), 1u);
}

// --- records -----------------------------------------------------------------------------------------------

// Saves `control`, checks the size, loads it back, compares and saves again.
void ExpectRoundTrip(CControl& control) {
  // Saves under id numbering 0 and loads under 1, so RenumberIds is needed before the byte
  // comparison. The saved size must equal the file head plus GetSaveSize.
  SCOPED_TRACE(control.GetClassRecord().name);
  test::UseTestIds(0);
  const Bytes first = test::SaveRoots({&control});
  EXPECT_EQ(first.size(), test::kFirstRecordAt + control.GetSaveSize());
  test::UseTestIds(1);
  CStream stream;
  CMemoryIo device;
  ASSERT_EQ(test::LoadScene(first, stream, device), kOk);
  ASSERT_NE(stream.GetRootObject(0), nullptr);
  EXPECT_EQ(test::Members(stream.GetRootObject(0)), test::Members(&control));
  EXPECT_EQ(test::RenumberIds(test::SaveLoaded(stream)), test::RenumberIds(first));
  // Every truncation of the saved file must fail to load.
  test::ExpectEveryPrefixFails(first, test::kFirstRecordAt);
}

TEST_F(LightControlTest, EachControllerSavesLoadsAndSavesTheSameBytes) {
  CPointer<CLightControl> light(new CLightControl());
  ASSERT_EQ(light->SetColorKey(0, 30.0f, {0, 0, 0}), kOk);
  ASSERT_EQ(light->SetColorKey(1000, 30.0f, {1, 0.5f, 0}), kOk);
  MultiplierKey strong;
  strong.Time = 500;
  strong.Multiplier = 3.0f;
  strong.TransitionType = TT_EASE_IN;
  ASSERT_EQ(light->EditMultiplierKeys().SetKey(strong), kOk);
  EXPECT_EQ(light->GetSaveSize(), light->CLightDataControl::GetSaveSize() + 8 + 4 + 2 * 48 + 4 + 40);
  ExpectRoundTrip(*light);

  CPointer<CPointLightControl> reach(new CPointLightControl());
  ASSERT_EQ(reach->SetRangeKey(0, 30.0f, 5.0f), kOk);
  ASSERT_EQ(reach->SetRangeKey(1000, 30.0f, 6.0f), kOk);
  EXPECT_EQ(reach->GetSaveSize(), reach->CDataControl::GetSaveSize() + 8 + 4 + 2 * 40);
  ExpectRoundTrip(*reach);

  CPointer<CSpotLightControl> cone(new CSpotLightControl());
  ASSERT_EQ(cone->SetKey(0, 30.0f, {1, 2, 3}, 4), kOk);
  EXPECT_EQ(cone->GetSaveSize(), cone->CDataControl::GetSaveSize() + 8 + 4 + 52);
  ExpectRoundTrip(*cone);

  const std::string text = test::Members(light.Get());
  // Each name must be found at or after the previous match, which pins the order of the members in
  // the dump.
  std::size_t at = 0;
  for (const char* name : {"CLightControl Member", "ColorLastIndex", "Color Keys", "Time", "Color", "TransitionType",
                           "TransitionStrength", "MultiplierLastIndex", "Multiplier Keys", "Multiplier",
                           "CLightDataControl Member", "RgbData"}) {
    const std::size_t found = text.find(name, at);
    ASSERT_NE(found, std::string::npos) << name;
    at = found;
  }
}

// --- older records ----------------------------------------------------------------------------------------

// The head of a controller record: root, scene-content and controller
// parts (with `frequency` and `weight`), the data controller's pair.
ByteWriter ControllerHead(f32 frequency = 1.0f, f32 weight = 1.0f) {
  ByteWriter w;
  test::BasePart(w, 0x10);
  test::DorunPart(w, 0);
  test::ControlFields fields;
  fields.frequency = frequency;
  fields.weight = weight;
  // Pair(2, 0) is the data controller's version. Callers append their own controller's pair and
  // body after it.
  test::ControlPart(w, fields).Pair(2, 0);
  return w;
}

// A transition key's first two parts.
ByteWriter& KeyHead(ByteWriter& w, i32 time, u32 transition = TT_LINEAR, f32 strength = 50.0f) {
  // A time part at version 1.0 with the i32 time, then a transition part at version 1.0 with type
  // and strength. Strength defaults to 50.
  return w.Pair(1, 0).I32(time).Pair(1, 0).U32(transition).F32(strength);
}

// The older forms store times as a count followed by f32 values.
ByteWriter& FloatTimes(ByteWriter& w, std::initializer_list<f32> times) {
  w.U32(static_cast<u32>(times.size()));
  for (f32 t : times) w.F32(t);
  return w;
}

// Loads a file whose root record is `body` into `stream`, checks that
// every prefix of it fails, and answers the root as a T.
template <typename T>
T* LoadRoot(const char* className, const ByteWriter& body, CStream& stream, CMemoryIo& device) {
  // Loads the file, then checks that each truncated prefix of it fails, and answers the root cast
  // to T. The cast gives null for another class.
  const Bytes file = test::SceneImage().Record(className, body, true).Data();
  EXPECT_EQ(test::LoadScene(file, stream, device), kOk);
  test::ExpectEveryPrefixFails(file, test::kFirstRecordAt);
  return DynamicCast<T>(stream.GetRootObject(0));
}

TEST_F(LightControlTest, OlderLightControllerRecordsLoad) {
  struct Row {
    const char* what;
    u32 minor;
    f32 frequency;
    f32 weight;
    std::vector<i32> times;
    std::vector<u32> transitions;
  };
  const Row rows[] = {
      {"2.00: colours then times; Frequency and Weight taken off", 0, 2.0f, 100.0f, {-100, 400}, {0, 0}},
      {"2.01: colours then times; Frequency taken off", 1, 2.0f, 100.0f, {0, 500}, {0, 0}},
      {"2.02: times then colours with transitions", 2, 2.0f, 100.0f, {0, 500}, {TT_STEP, TT_EASE_IN}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ByteWriter w = ControllerHead(row.frequency, row.weight);
    // After the data controller's pair comes the light controller's pair, which selects 2.00, 2.01
    // or 2.02.
    w.Pair(2, 0).Pair(2, row.minor);
    if (row.minor < 2) {
      // Forms before 2.02 store two colours, (1, 0, 0) and (0, 1, 0), before the float times, with
      // no transitions.
      w.U32(2).F32(1).F32(0).F32(0).F32(0).F32(1).F32(0);
      FloatTimes(w, {0.9f, 1000.5f});
    } else {
      FloatTimes(w, {0.9f, 1000.5f});
      // The 2.02 form stores the times first, then colours, each followed by its u32 transition.
      w.U32(2).F32(1).F32(0).F32(0).U32(TT_STEP).F32(0).F32(1).F32(0).U32(TT_EASE_IN);
    }
    CStream stream;
    CMemoryIo deviceStream;
    auto* control = LoadRoot<CLightControl>("CLightControl", w, stream, deviceStream);
    ASSERT_NE(control, nullptr);
    ASSERT_EQ(control->GetColorKeys().Size(), 2u);
    EXPECT_TRUE(control->GetMultiplierKeys().Empty());
    // Each form loads with Frequency 1 and an empty multiplier track, and every key has strength
    // 50.
    EXPECT_EQ(control->GetFrequency(), 1.0f);
    for (u32 i = 0; i < 2; ++i) {
      EXPECT_EQ(control->GetColorKeys()[i].Time, row.times[i]) << i;
      EXPECT_EQ(control->GetColorKeys()[i].TransitionType, row.transitions[i]) << i;
      EXPECT_EQ(control->GetColorKeys()[i].TransitionStrength, 50.0f);
    }
    EXPECT_EQ(control->GetColorKeys()[1].Color, (LightControlVec{0, 1, 0}));
  }
}

TEST_F(LightControlTest, CombinedKeysOf203SplitIntoBothTracks) {
  ByteWriter w = ControllerHead();
  // The 2.03 form stores three combined keys. Each is a KeyHead, then a value part at version 1.1
  // holding the colour and the multiplier.
  w.Pair(2, 0).Pair(2, 3).U32(3);
  for (i32 i = 0; i < 3; ++i) {
    // Key i sits at time 100·i and gets strength 10·(i + 1). Key 1 uses TT_STEP, so a transition
    // that is not copied to both tracks would show.
    KeyHead(w, 100 * i, i == 1 ? TT_STEP : TT_LINEAR, 10.0f * static_cast<f32>(i + 1));
    w.Pair(1, 1).F32(static_cast<f32>(i)).F32(0).F32(0).F32(2.0f * static_cast<f32>(i));
  }
  CStream stream;
  CMemoryIo deviceStream;
  auto* control = LoadRoot<CLightControl>("CLightControl", w, stream, deviceStream);
  ASSERT_NE(control, nullptr);
  ASSERT_EQ(control->GetColorKeys().Size(), 3u);
  ASSERT_EQ(control->GetMultiplierKeys().Size(), 3u);
  for (u32 i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const ColorKey& color = control->GetColorKeys()[i];
    const MultiplierKey& multiplier = control->GetMultiplierKeys()[i];
    // Both tracks get the same time and transition from each combined key. The colour x is i and
    // the multiplier 2·i.
    EXPECT_EQ(color.Time, static_cast<i32>(100 * i));
    EXPECT_EQ(multiplier.Time, color.Time);
    EXPECT_EQ(multiplier.TransitionType, color.TransitionType);
    EXPECT_EQ(multiplier.TransitionStrength, 10.0f * static_cast<f32>(i + 1));
    EXPECT_EQ(color.Color.x, static_cast<f32>(i));
    EXPECT_EQ(multiplier.Multiplier, 2.0f * static_cast<f32>(i));
  }
  // A 1.00 key of that form has no multiplier: the default stays.
  ByteWriter old = ControllerHead();
  old.Pair(2, 0).Pair(2, 3).U32(1);
  // The value part at version 1.0 holds only a colour.
  KeyHead(old, 0).Pair(1, 0).F32(1).F32(1).F32(1);
  CStream oldStream;
  CMemoryIo deviceOldStream;
  auto* oldControl = LoadRoot<CLightControl>("CLightControl", old, oldStream, deviceOldStream);
  ASSERT_NE(oldControl, nullptr);
  EXPECT_EQ(oldControl->GetMultiplierKeys()[0].Multiplier, 1.0f);
}

TEST_F(LightControlTest, ShortOrMismatchedOldArraysAreRefused) {
  struct Row {
    const char* what;
    const char* className;
    ByteWriter body;
  };
  // Writes a light record of the given minor. Below 2 it writes `colours` triples and then the
  // times. From 2 it writes the times and then `colours` entries, each with a transition.
  auto light = [](u32 minor, u32 colours, std::initializer_list<f32> times) {
    ByteWriter w = ControllerHead();
    w.Pair(2, 0).Pair(2, minor);
    if (minor < 2) {
      w.U32(colours);
      for (u32 i = 0; i < 3 * colours; ++i) w.F32(0);
      FloatTimes(w, times);
    } else {
      FloatTimes(w, times).U32(colours);
      for (u32 i = 0; i < colours; ++i) w.F32(0).F32(0).F32(0).U32(0);
    }
    return w;
  };
  ByteWriter point = ControllerHead();
  // A 2.01 point record with two times but only one range.
  FloatTimes(point.Pair(2, 1), {0, 100}).U32(1).F32(5);
  ByteWriter spot = ControllerHead();
  // A 2.02 spot record with two times, two triples and two ranges, but a transition count of 1.
  FloatTimes(spot.Pair(2, 2), {0, 100}).U32(2).F32(1).F32(1).F32(1).F32(1).F32(1).F32(1);
  spot.U32(2).F32(3).F32(4).U32(1).U32(0);
  const Row rows[] = {
      {"2.01 light: more times than colours", "CLightControl", light(1, 1, {0, 100})},
      {"2.01 light: more colours than times", "CLightControl", light(1, 2, {0})},
      {"2.02 light: more times than colours", "CLightControl", light(2, 1, {0, 100})},
      {"2.01 point: fewer ranges than times", "CPointLightControl", point},
      {"2.02 spot: fewer transition types than times", "CSpotLightControl", spot},
  };
  // Each mismatch in count is refused with kErrNotFound.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    CStream stream;
    CMemoryIo device;
    EXPECT_EQ(test::LoadScene(test::SceneImage().Record(row.className, row.body, true).Data(), stream, device),
              kErrNotFound);
  }
}

TEST_F(LightControlTest, OlderPointRecordsAreRebuiltAtSixtyFramesPerSecond) {
  struct Row {
    const char* what;
    u32 minor;
  };
  // Each of the four point forms must rebuild the same two keys.
  for (const Row& row : {Row{"2.00", 0}, Row{"2.01", 1}, Row{"2.02", 2}, Row{"2.03", 3}}) {
    SCOPED_TRACE(row.what);
    ByteWriter w = ControllerHead(2.0f);
    w.Pair(2, row.minor);
    // Stored times 0 and 1010 at Frequency 2: 1010 / 2 = 505, set again at
    // Frequency 2 (1010) and snapped to 60 fps: frame 61, 1016 ms.
    if (row.minor == 3) {
      // 2.03 stores keys as KeyHead plus a value part holding the range.
      w.U32(2);
      KeyHead(w, 0).Pair(1, 0).F32(5);
      KeyHead(w, 1010, TT_EASE_OUT).Pair(1, 0).F32(6);
    } else {
      FloatTimes(w, {0, 1010});
      // 2.00 stores four floats per key, and only the first of each four is read as the range.
      if (row.minor == 0) w.U32(2).F32(5).F32(9).F32(9).F32(9).F32(6).F32(9).F32(9).F32(9);
      if (row.minor == 1) w.U32(2).F32(5).F32(6);
      // Transition types are stored from 2.02 on, so earlier forms load as TT_LINEAR.
      if (row.minor == 2) w.U32(2).F32(5).U32(TT_LINEAR).F32(6).U32(TT_EASE_OUT);
    }
    CStream stream;
    CMemoryIo deviceStream;
    auto* control = LoadRoot<CPointLightControl>("CPointLightControl", w, stream, deviceStream);
    ASSERT_NE(control, nullptr);
    // After the rebuild the Frequency reads 1.
    EXPECT_EQ(control->GetFrequency(), 1.0f);
    ASSERT_EQ(control->GetRangeKeys().Size(), 2u);
    EXPECT_EQ(control->GetRangeKeys()[0].Time, 0);
    EXPECT_EQ(control->GetRangeKeys()[1].Time, 1016);
    EXPECT_EQ(control->GetRangeKeys()[0].Range, 5.0f);
    EXPECT_EQ(control->GetRangeKeys()[1].Range, 6.0f);
    EXPECT_EQ(control->GetRangeKeys()[1].TransitionType, row.minor >= 2 ? u32{TT_EASE_OUT} : u32{TT_LINEAR});
  }
}

// The keys of older point records are set again as the setter sets them,
// one after another in stored order, whatever that order: a later key of a
// snapped time replaces an earlier one.
TEST_F(LightControlTest, OlderPointKeysInAnyOrderGiveTheSameKeys) {
  struct Row {
    const char* what;
    std::vector<f32> times;
    std::vector<f32> ranges;
  };
  // At Frequency 2 a stored 1010 is 505 ms, set again at Frequency 2 and
  // snapped at 60 fps to 1016 ms; 1016 (508 ms) lands there as well, and
  // 2000 stays 2000.
  const Row rows[] = {
      {"ascending", {0, 1010, 1016, 2000}, {1, 2, 3, 4}},
      {"descending", {2000, 1016, 1010, 0}, {4, 2, 3, 1}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ByteWriter w = ControllerHead(2.0f);
    // The 2.01 point layout is a count with f32 times, then a count with f32 ranges.
    w.Pair(2, 1).U32(4);
    for (f32 t : row.times) w.F32(t);
    w.U32(4);
    // Descending order stores 1010 (range 3) after 1016 (range 2), and ascending order stores 1016
    // (range 3) after 1010 (range 2). Either way, range 3 is the later one stored at 1016 ms.
    for (f32 r : row.ranges) w.F32(r);
    CStream stream;
    CMemoryIo deviceStream;
    auto* control = LoadRoot<CPointLightControl>("CPointLightControl", w, stream, deviceStream);
    ASSERT_NE(control, nullptr);
    ASSERT_EQ(control->GetRangeKeys().Size(), 3u);
    EXPECT_EQ(control->GetRangeKeys()[0].Time, 0);
    EXPECT_EQ(control->GetRangeKeys()[0].Range, 1.0f);
    // The later stored of the two keys at 1016 ms.
    EXPECT_EQ(control->GetRangeKeys()[1].Time, 1016);
    EXPECT_EQ(control->GetRangeKeys()[1].Range, 3.0f);
    EXPECT_EQ(control->GetRangeKeys()[2].Time, 2000);
    EXPECT_EQ(control->GetRangeKeys()[2].Range, 4.0f);
  }
}

TEST_F(LightControlTest, OlderSpotRecordsLoadAsStored) {
  for (u32 minor : {0u, 1u, 2u}) {
    SCOPED_TRACE(minor);
    ByteWriter w = ControllerHead(2.0f);
    w.Pair(2, minor);
    // Two float times, then the two falloff/phi/theta triples (1, 2, 3) and (4, 5, 6).
    FloatTimes(w, {0, 1010.7f}).U32(2).F32(1).F32(2).F32(3).F32(4).F32(5).F32(6);
    // 2.00 stores four floats per range, and the first of each four is the range.
    if (minor == 0) w.U32(2).F32(7).F32(0).F32(0).F32(0).F32(8).F32(0).F32(0).F32(0);
    if (minor >= 1) w.U32(2).F32(7).F32(8);
    // Only 2.02 adds a count and the u32 transitions.
    if (minor == 2) w.U32(2).U32(TT_STEP).U32(TT_EASE_IN);
    CStream stream;
    CMemoryIo deviceStream;
    auto* control = LoadRoot<CSpotLightControl>("CSpotLightControl", w, stream, deviceStream);
    ASSERT_NE(control, nullptr);
    ASSERT_EQ(control->GetKeys().Size(), 2u);
    // No frequency conversion for spot keys.
    EXPECT_EQ(control->GetFrequency(), 2.0f);
    // 1010.7 loads as 1010, and the Frequency of 2 stays as stored.
    EXPECT_EQ(control->GetKeys()[1].Time, 1010);
    EXPECT_EQ(control->GetKeys()[1].FalloffPhiTheta, (LightControlVec{4, 5, 6}));
    EXPECT_EQ(control->GetKeys()[1].Range, 8.0f);
    EXPECT_EQ(control->GetKeys()[1].TransitionType, minor == 2 ? u32{TT_EASE_IN} : u32{TT_LINEAR});
  }
}

}  // namespace
}  // namespace KT
