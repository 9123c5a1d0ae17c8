/*
 * Tests the thinning that removes keys which a straight line through their neighbours already
 * gives. ThinKeyframeControl works on RTS keys with separate rotation, translation and scale
 * thresholds. Each property controller (material, UVW map, light, spot light, camera) is thinned
 * by its own function, under the property threshold alone. The two modes of keyframe thinning are
 * held to the same result on fixed and random lists. CMaxDrn::OptimizeKeyframes is checked to
 * reach every controller under the root, including chains shared by many nodes, while chain walks
 * are counted through CChainWalk.
 */
#include "exporter/convert/keyframe_reduction.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "controllers/core/rts_clip_control.h"
#include "controllers/core/uvw_map_control.h"
#include "exporter/plugin/max_drn.h"
#include "objectmodel/chain_walk.h"
#include "render/lights/camera_control.h"
#include "render/lights/light_control.h"
#include "render/lights/point_light.h"
#include "render/lights/point_light_control.h"
#include "render/lights/spot_light_control.h"
#include "render/materials/material_attribute_control.h"
#include "scene/uvw_map.h"

namespace {

using KT::CKeyframeControl;
using Vec3 = KT::CVector3<float>;

// Builds an RTS transform moved `x` along the x axis, with the given rotation and a uniform scale;
// the rest is the identity.
KT::CRtsTransform Moved(float x, const KT::CQuaternion& rotation = {}, float scale = 1.0f) {
  KT::CRtsTransform rts = KT::kIdentityTransform;
  rts.Translate = {x, 0.0f, 0.0f};
  rts.Rotate = rotation;
  rts.Scale = {scale, scale, scale};
  return rts;
}

KT::CQuaternion AboutZ(float angle) { return KT::CQuaternion::FromAxisAngle({0.0f, 0.0f, 1.0f}, angle); }

// Returns a fresh keyframe controller holding the given (time, transform) keys, added in order.
KT::CPointer<CKeyframeControl> Keyframes(const std::vector<std::pair<int, KT::CRtsTransform>>& keys) {
  KT::CPointer<CKeyframeControl> control(new CKeyframeControl());
  for (const auto& [time, rts] : keys) control->AddRtsKey(time, 1000.0f, rts);
  return control;
}

// A run of `length` new controllers of class T, each the successor of the
// one before, kept in `held`; its first (null for none) and last.
template <typename T>
std::pair<KT::CControl*, KT::CControl*> ControllerRun(int length, std::vector<KT::CPointer<KT::CControl>>& held) {
  // With a length of 0 both pointers stay null and nothing is linked.
  KT::CControl* first = nullptr;
  KT::CControl* last = nullptr;
  for (int i = 0; i < length; ++i) {
    KT::CPointer<KT::CControl> c(new T());
    if (last != nullptr) {
      // Each new controller becomes the SetNext of the one before it, so the run forms one chain
      // from first to last.
      EXPECT_EQ(last->SetNext(c.Get()), KT::kOk);
    }
    if (first == nullptr) first = c.Get();
    last = c.Get();
    // held keeps a CPointer to each controller, so each one lives as long as the caller's vector
    // does.
    held.push_back(c);
  }
  return {first, last};
}

// Returns the times of the RTS keys left, in order, which is the form most tests compare.
std::vector<KT::i32> Times(const CKeyframeControl& control) {
  std::vector<KT::i32> out;
  for (const auto& key : control.GetRtsKeys()) out.push_back(key.Time);
  return out;
}

// Sets rotation, translation, scale and property, in that order; any other fields keep their
// ReductionThresholds defaults.
ReductionThresholds Only(float r, float t, float s, float p) {
  ReductionThresholds out;
  out.rotation = r;
  out.translation = t;
  out.scale = s;
  out.property = p;
  return out;
}

// Translations of 0, 10 and 20 at evenly spaced times lie on one line, so even a zero threshold
// removes the middle key.
TEST(KeyframeReduction, StraightMiddleKeyGoesAtZeroThreshold) {
  KT::CPointer<CKeyframeControl> c = Keyframes({{0, Moved(0)}, {1000, Moved(10)}, {2000, Moved(20)}});
  // Clearing the flag first shows that thinning itself sets it.
  c->SetModified(false);
  ThinKeyframeControl(*c, Only(0, 0, 0, 0));
  EXPECT_EQ(Times(*c), (std::vector<KT::i32>{0, 2000}));
  EXPECT_TRUE(c->IsModified());
  // After a key is removed, the last index is checked to be back at 0.
  EXPECT_EQ(c->GetLastIndex(), 0u);
}

TEST(KeyframeReduction, BentMiddleKeyGoesOnceTheThresholdExceedsTheBend) {
  // The normalised steps of (translation, time coordinate) at 160 ticks per
  // frame; the largest component difference times 100 is the bend.
  const float dt = 1000.0f / 160.0f;
  // Each step becomes a unit vector of (translation, time in frames) before the steps are
  // compared.
  auto unit = [](float x, float t) {
    const float l = std::sqrt(x * x + t * t);
    return std::array<float, 2>{x / l, t / l};
  };
  const auto d1 = unit(12.0f, dt), d2 = unit(8.0f, dt);
  // The steps (12, 6.25) and (8, 6.25) give unit vectors of about (0.887, 0.462) and (0.788,
  // 0.616). The larger difference is 0.154, so the bend is about 15.4, and thresholds 1 percent
  // either side of it decide the middle key.
  const float bend = std::max(std::fabs(d2[0] - d1[0]), std::fabs(d2[1] - d1[1])) * 100.0f;
  const struct {
    float threshold;
    std::size_t keys;
  } cases[] = {{0.0f, 3}, {bend * 0.99f, 3}, {bend * 1.01f, 2}, {1000.0f, 2}};
  for (const auto& row : cases) {
    KT::CPointer<CKeyframeControl> c = Keyframes({{0, Moved(0)}, {1000, Moved(12)}, {2000, Moved(20)}});
    ThinKeyframeControl(*c, Only(0, row.threshold, 0, 0));
    EXPECT_EQ(c->GetRtsKeys().size(), row.keys) << row.threshold;
  }
}

TEST(KeyframeReduction, TwoKeysAndEqualTimes) {
  KT::CPointer<CKeyframeControl> two = Keyframes({{0, Moved(0)}, {1000, Moved(0)}});
  two->SetModified(false);
  // With two keys there is no middle key to test. Nothing goes, and the modified flag stays clear
  // even at huge thresholds.
  ThinKeyframeControl(*two, Only(1000, 1000, 1000, 1000));
  EXPECT_EQ(two->GetRtsKeys().size(), 2u);
  EXPECT_FALSE(two->IsModified());

  // Equal times (as a loaded file may hold): the zero step stays zero and
  // is compared as it is.
  std::vector<CKeyframeControl::CRtsKey> keys = {{0, Moved(0)}, {0, Moved(0)}, {1000, Moved(10)}};
  KT::CPointer<CKeyframeControl> bent(new CKeyframeControl());
  bent->SetRtsKeys(keys);
  // A zero step set against the step to (10, 6.25) counts as a bend, so all three keys stay at
  // threshold 0.
  ThinKeyframeControl(*bent, Only(0, 0, 0, 0));
  EXPECT_EQ(bent->GetRtsKeys().size(), 3u);
  keys = {{0, Moved(0)}, {0, Moved(0)}, {0, Moved(0)}};
  KT::CPointer<CKeyframeControl> still(new CKeyframeControl());
  still->SetRtsKeys(keys);
  // Both steps are zero and equal, so the middle key goes.
  ThinKeyframeControl(*still, Only(0, 0, 0, 0));
  EXPECT_EQ(still->GetRtsKeys().size(), 2u);
}

TEST(KeyframeReduction, RotationTest) {
  // A constant rotation, an even turn, an uneven turn and a turn about
  // another axis.
  EXPECT_TRUE(IsRotationStraight(AboutZ(0.3f), AboutZ(0.3f), AboutZ(0.3f), 0, 1, 2, 0.0f));
  // Turns of 0.2 and then 0.2 over equal times are even. Turns of 0.1 and then 0.3 are not, and
  // pass only under a large threshold.
  EXPECT_TRUE(IsRotationStraight(AboutZ(0.0f), AboutZ(0.2f), AboutZ(0.4f), 0, 1, 2, 1e-3f));
  EXPECT_FALSE(IsRotationStraight(AboutZ(0.0f), AboutZ(0.1f), AboutZ(0.4f), 0, 1, 2, 1e-3f));
  EXPECT_TRUE(IsRotationStraight(AboutZ(0.0f), AboutZ(0.1f), AboutZ(0.4f), 0, 1, 2, 100.0f));
  const KT::CQuaternion aboutX = KT::CQuaternion::FromAxisAngle({1.0f, 0.0f, 0.0f}, 0.2f);
  // The third key adds a turn about x, so the axis leaves z and a threshold of 0.5 rejects the
  // run.
  EXPECT_FALSE(IsRotationStraight(AboutZ(0.0f), AboutZ(0.2f), AboutZ(0.2f) * aboutX, 0, 1, 2, 0.5f));
  // The axis points compare without the factor 100: a threshold of 2
  // accepts any axis change.
  EXPECT_TRUE(IsRotationStraight(AboutZ(0.0f), AboutZ(0.2f), AboutZ(0.2f) * aboutX, 0, 1, 2, 2.0f * 100.0f));
}

// Each row's middle key bends only one part. `passes` sets that part's threshold high and the rest
// to 0, while `stays` sets that part to 0 and the rest high, so the middle key goes exactly when
// its own part's threshold allows.
TEST(KeyframeReduction, EachKeyframePartHasItsOwnThreshold) {
  const struct {
    const char* what;
    KT::CRtsTransform middle;
    ReductionThresholds passes, stays;
  } cases[] = {
      {"translation", Moved(12), Only(0, 100, 0, 0), Only(100, 0, 100, 100)},
      {"rotation", Moved(10, AboutZ(0.5f)), Only(1000, 0, 0, 0), Only(0, 1000, 1000, 1000)},
      {"scale", Moved(10, {}, 3.0f), Only(0, 0, 100, 0), Only(100, 100, 0, 100)},
  };
  for (const auto& row : cases) {
    for (bool pass : {true, false}) {
      // The ends are unrotated, unscaled and at 0 and 20, so only the middle key's bent part
      // departs from a straight run.
      KT::CPointer<CKeyframeControl> c = Keyframes({{0, Moved(0)}, {1000, row.middle}, {2000, Moved(20)}});
      ThinKeyframeControl(*c, pass ? row.passes : row.stays);
      EXPECT_EQ(c->GetRtsKeys().size(), pass ? 2u : 3u) << row.what << " " << pass;
    }
  }
}

// One controller of each property kind with three keys whose middle one
// bends; `bend` sets how much.
struct PropertyKind {
  const char* what;
  // Builds the controller with keys at times 0, 1000 and 2000 valued 0, 1 + bend and 2, thins it
  // with the given thresholds and returns how many keys remain.
  std::function<std::size_t(float bend, const ReductionThresholds&)> thinnedCount;
};

// Each kind carries its value in one place, so a bend of 0 keeps the three values on a line.
std::vector<PropertyKind> PropertyKinds() {
  return {
      {"material light keys",
       [](float bend, const ReductionThresholds& t) {
         KT::CPointer<KT::CMaterialAttributeControl> c(new KT::CMaterialAttributeControl());
         for (int i = 0; i < 3; ++i) {
           const float v = static_cast<float>(i) + (i == 1 ? bend : 0.0f);
           // Only the first colour triple varies; the other arguments are the same at every key.
           c->SetLightKey(i * 1000, 1000.0f, {v, v, v}, {1, 1, 1}, {1, 1, 1}, 0.0f, 0.0f, 0.0f);
         }
         ThinMaterialLightKeys(*c, t);
         return c->GetLightKeys().Size();
       }},
      {"material self keys",
       [](float bend, const ReductionThresholds& t) {
         KT::CPointer<KT::CMaterialAttributeControl> c(new KT::CMaterialAttributeControl());
         // The fourth argument carries the value; the others are the same at every key.
         for (int i = 0; i < 3; ++i) c->SetSelfKey(i * 1000, 1000.0f, 1.0f, i + (i == 1 ? bend : 0.0f), 0.0f);
         ThinMaterialSelfKeys(*c, t);
         return c->GetSelfKeys().Size();
       }},
      {"material texture keys",
       [](float bend, const ReductionThresholds& t) {
         KT::CPointer<KT::CMaterialAttributeControl> c(new KT::CMaterialAttributeControl());
         for (int i = 0; i < 3; ++i) {
           // The weights start zeroed, so only weights 10 and 11 differ between keys. With a bend
           // of 0 the middle key still goes despite weight 11 jumping to 5, which is what shows
           // that weight is left out.
           KT::CMaterialAttributeControl::Weights w{};
           w[10] = static_cast<float>(i) + (i == 1 ? bend : 0.0f);
           w[11] = i == 1 ? 5.0f : 0.0f;  // the twelfth weight does not take part
           c->SetTextureKey(i * 1000, 1000.0f, w);
         }
         ThinMaterialTextureKeys(*c, t);
         return c->GetTextureKeys().Size();
       }},
      {"UVW map keys",
       [](float bend, const ReductionThresholds& t) {
         KT::CPointer<KT::CUvwMap> map(new KT::CUvwMap());
         KT::CPointer<KT::CUvwMapControl> c(new KT::CUvwMapControl());
         // The map holds two UVW points: the first stays at the origin and the x of the second
         // carries the value.
         map->AllocateUvw(2);
         map->AddControl(c.Get());
         for (int i = 0; i < 3; ++i) {
           map->GetUVW().begin()[0] = Vec3(0.0f, 0.0f, 0.0f);
           map->GetUVW().begin()[1] = Vec3(static_cast<float>(i) + (i == 1 ? bend : 0.0f), 0.0f, 0.0f);
           // The points are rewritten before each SetKey, so each key is made from that
           // iteration's value.
           c->SetKey(i * 1000, 1000.0f, map.Get(), KT::TT_LINEAR);
         }
         ThinUvwMapControl(*c, t);
         // Thinning must keep the parallel arrays in step, with two UVW points and one transition
         // type for each key left.
         EXPECT_EQ(c->GetUVWData().size(), c->GetKeyCount() * 2u);
         EXPECT_EQ(c->GetTransitionType().size(), c->GetKeyCount());
         return static_cast<std::size_t>(c->GetKeyCount());
       }},
      {"light colour keys",
       [](float bend, const ReductionThresholds& t) {
         KT::CPointer<KT::CLightControl> c(new KT::CLightControl());
         // Only the second colour component varies.
         for (int i = 0; i < 3; ++i) c->SetColorKey(i * 1000, 1000.0f, {0.0f, i + (i == 1 ? bend : 0.0f), 0.0f});
         ThinLightControl(*c, t);
         return static_cast<std::size_t>(c->GetColorKeys().Size());
       }},
      {"point light range keys",
       [](float bend, const ReductionThresholds& t) {
         KT::CPointer<KT::CPointLightControl> c(new KT::CPointLightControl());
         for (int i = 0; i < 3; ++i) c->SetRangeKey(i * 1000, 1000.0f, i + (i == 1 ? bend : 0.0f));
         ThinPointLightControl(*c, t);
         return static_cast<std::size_t>(c->GetRangeKeys().Size());
       }},
      {"spot light keys (range)",
       [](float bend, const ReductionThresholds& t) {
         KT::CPointer<KT::CSpotLightControl> c(new KT::CSpotLightControl());
         // Here the last argument carries the value and the triple is fixed.
         for (int i = 0; i < 3; ++i) c->SetKey(i * 1000, 1000.0f, {1, 1, 1}, i + (i == 1 ? bend : 0.0f));
         ThinSpotLightControl(*c, t);
         return static_cast<std::size_t>(c->GetKeys().Size());
       }},
      {"spot light keys (angles)",
       [](float bend, const ReductionThresholds& t) {
         KT::CPointer<KT::CSpotLightControl> c(new KT::CSpotLightControl());
         // Here the third component of the triple carries the value and the last argument stays at
         // 5.
         for (int i = 0; i < 3; ++i) c->SetKey(i * 1000, 1000.0f, {1, 1, i + (i == 1 ? bend : 0.0f)}, 5.0f);
         ThinSpotLightControl(*c, t);
         return static_cast<std::size_t>(c->GetKeys().Size());
       }},
      {"camera FOV keys",
       [](float bend, const ReductionThresholds& t) {
         KT::CPointer<KT::CCameraControl> c(new KT::CCameraControl());
         for (int i = 0; i < 3; ++i) {
           KT::CCameraControl::CFovKey key;
           key.Time = i * 1000;
           key.FrustumFov = static_cast<float>(i) + (i == 1 ? bend : 0.0f);
           c->SetFovKey(key, 1000.0f);
         }
         ThinCameraControl(*c, t);
         return static_cast<std::size_t>(c->GetFovKeys().Size());
       }},
  };
}

TEST(KeyframeReduction, EachPropertyKindUsesThePropertyThreshold) {
  for (const PropertyKind& kind : PropertyKinds()) {
    // Straight values go at zero thresholds, and a bend of 0.5 stays. Rotation, translation and
    // scale thresholds of 1000 do not remove it; only a property threshold of 1000 does.
    EXPECT_EQ(kind.thinnedCount(0.0f, Only(0, 0, 0, 0)), 2u) << kind.what << ": straight";
    EXPECT_EQ(kind.thinnedCount(0.5f, Only(0, 0, 0, 0)), 3u) << kind.what << ": bent";
    EXPECT_EQ(kind.thinnedCount(0.5f, Only(1000, 1000, 1000, 0)), 3u) << kind.what << ": R, T and S do not apply";
    EXPECT_EQ(kind.thinnedCount(0.5f, Only(0, 0, 0, 1000)), 2u) << kind.what << ": within P";
  }
}

// Both forms over one list; the keys left must be the same.
void ExpectOnePassMatchesOneAtATime(const std::vector<CKeyframeControl::CRtsKey>& keys, const ReductionThresholds& t,
                                    const char* what) {
  // Two controllers hold the same keys: one is thinned in a single pass and the other one key at a
  // time.
  KT::CPointer<CKeyframeControl> onePass(new CKeyframeControl());
  KT::CPointer<CKeyframeControl> reference(new CKeyframeControl());
  onePass->SetRtsKeys(keys);
  reference->SetRtsKeys(keys);
  ThinKeyframeControl(*onePass, t, ThinMode::kOnePass);
  ThinKeyframeControl(*reference, t, ThinMode::kOneAtATime);
  // ASSERT stops before the value loop when the times differ; once they match, both lists have the
  // same length.
  ASSERT_EQ(Times(*onePass), Times(*reference)) << what;
  for (std::size_t i = 0; i < keys.size() && i < onePass->GetRtsKeys().size(); ++i)
    EXPECT_EQ(onePass->GetRtsKeys()[i].Value, reference->GetRtsKeys()[i].Value) << what;
}

TEST(KeyframeReduction, OnePassEqualsOneAtATimeOnATableOfLists) {
  using Keys = std::vector<CKeyframeControl::CRtsKey>;
  const struct {
    const char* what;
    Keys keys;
  } cases[] = {
      {"empty", {}},
      {"one key", {{0, Moved(1)}}},
      {"straight run", {{0, Moved(0)}, {100, Moved(1)}, {200, Moved(2)}, {300, Moved(3)}, {400, Moved(4)}}},
      {"bend in the middle", {{0, Moved(0)}, {100, Moved(1)}, {200, Moved(2)}, {300, Moved(5)}, {400, Moved(8)}}},
      {"zigzag", {{0, Moved(0)}, {100, Moved(1)}, {200, Moved(0)}, {300, Moved(1)}, {400, Moved(0)}}},
      {"hold then move", {{0, Moved(0)}, {100, Moved(0)}, {200, Moved(0)}, {300, Moved(3)}, {400, Moved(6)}}},
      {"turning", {{0, Moved(0, AboutZ(0))}, {100, Moved(0, AboutZ(0.1f))}, {200, Moved(0, AboutZ(0.2f))},
                   {300, Moved(0, AboutZ(0.5f))}}},
  };
  for (const auto& row : cases) {
    // Each threshold of 0, 1 and 20 applies to all four parts at once.
    for (float threshold : {0.0f, 1.0f, 20.0f}) {
      ExpectOnePassMatchesOneAtATime(row.keys, Only(threshold, threshold, threshold, threshold), row.what);
    }
  }
}

TEST(KeyframeReduction, OnePassEqualsOneAtATimeOnRandomLists) {
  // A fixed seed makes the 200 lists the same on every run.
  std::mt19937 random(26);
  std::uniform_real_distribution<float> step(-1.0f, 1.0f);
  std::uniform_int_distribution<int> gap(1, 80);
  std::bernoulli_distribution straight(0.6);
  for (int list = 0; list < 200; ++list) {
    std::vector<CKeyframeControl::CRtsKey> keys;
    int time = 0;
    float x = 0.0f, angle = 0.0f;
    float dx = step(random), da = step(random) * 0.1f;
    // List lengths run from 2 to 41 keys, cycling with the list number.
    const int count = 2 + list % 40;
    for (int i = 0; i < count; ++i) {
      keys.emplace_back(time, Moved(x, AboutZ(angle)));
      // With probability 0.6 the steps in x and angle stay as they were, which builds straight
      // runs. Otherwise new steps are drawn, x in [-1, 1] and angle in [-0.1, 0.1].
      if (!straight(random)) {
        dx = step(random);
        da = step(random) * 0.1f;
      }
      // A steady step in value and time keeps the run straight.
      x += dx;
      angle += da;
      // Straight stretches use a steady 33-tick gap and others a gap of 1 to 80, so a change in
      // time spacing breaks a run as well as a change in value.
      time += straight(random) ? 33 : gap(random);
    }
    // Thresholds cycle through 0, 2, 4, 6 and 8.
    const float threshold = static_cast<float>(list % 5) * 2.0f;
    ExpectOnePassMatchesOneAtATime(keys, Only(threshold, threshold, threshold, threshold), "random");
  }
}

TEST(OptimizeKeyframes, ThinsEveryControllerUnderTheRoot) {
  CMaxDrn context(nullptr, nullptr, false);
  // The runs below rise evenly, so the property threshold of 1 and whatever keyframe thresholds
  // the context starts with all thin them to their ends.
  context.thresholdP = 1.0f;
  // Nothing without a root.
  context.OptimizeKeyframes();

  // Create fills context.root with a new node.
  ASSERT_EQ(KT::CNode::Create(context.root), KT::kOk);
  const std::vector<std::pair<int, KT::CRtsTransform>> straightRun = {
      {0, Moved(0)}, {1000, Moved(10)}, {2000, Moved(20)}, {3000, Moved(30)}};
  // Four keys moving 10 per step along x form a straight run, so only the first and last should
  // stay.
  KT::CPointer<CKeyframeControl> rootKeys = Keyframes(straightRun);
  context.root->AddControl(rootKeys.Get());

  // A node whose clip controller holds two keyframe layers.
  KT::CPointer<KT::CNode> prop;
  ASSERT_EQ(KT::CNode::Create(prop), KT::kOk);
  context.root->AddChild(prop.Get());
  KT::CPointer<KT::CRTSClipControl> clips(new KT::CRTSClipControl());
  prop->AddControl(clips.Get());
  KT::CPointer<CKeyframeControl> layer1 = Keyframes(straightRun), layer2 = Keyframes(straightRun);
  // The keyframe layers are children of the clip controller, not links in the node's chain, so the
  // pass must look inside clip controllers.
  clips->AddChild(layer1.Get());
  clips->AddChild(layer2.Get());

  // A light with a colour and a range controller.
  KT::CPointer<KT::CPointLight> light(new KT::CPointLight());
  context.root->AddChild(light.Get());
  KT::CPointer<KT::CLightControl> colour(new KT::CLightControl());
  KT::CPointer<KT::CPointLightControl> range(new KT::CPointLightControl());
  for (int i = 0; i < 4; ++i) {
    // Colour rises 0, 0.1, 0.2, 0.3 and range rises 0, 10, 20, 30, both evenly, so each thins to
    // its two ends.
    colour->SetColorKey(i * 1000, 1000.0f, {0.1f * i, 0.0f, 0.0f});
    range->SetRangeKey(i * 1000, 1000.0f, 10.0f * i);
  }
  light->AddControl(colour.Get());
  light->AddControl(range.Get());

  context.OptimizeKeyframes();
  // The root's own keys, both clip layers and the light's two controllers are each thinned to
  // their ends.
  EXPECT_EQ(Times(*rootKeys), (std::vector<KT::i32>{0, 3000}));
  EXPECT_EQ(Times(*layer1), (std::vector<KT::i32>{0, 3000}));
  EXPECT_EQ(Times(*layer2), (std::vector<KT::i32>{0, 3000}));
  EXPECT_EQ(colour->GetColorKeys().Size(), 2u);
  EXPECT_EQ(range->GetRangeKeys().Size(), 2u);
}

// Nodes whose chains run into one tail of controllers (as a loaded file's
// may): the pass asks each node's chain for its clip and keyframe
// controllers and walks the tail once for all of them, not once a node.
// Forty nodes and a tail of 400 light controllers would cost 16,000 looks
// a question; the twin gives each node a tail of ten of its own.
TEST(OptimizeKeyframes, ATailManyNodesShareIsWalkedOnce) {
  // The twin splits the 400 controllers ten per node, so counting the heads both forms hold 440
  // light controllers.
  constexpr int kNodes = 40;
  constexpr int kTail = 400;
  const std::vector<std::pair<int, KT::CRtsTransform>> straightRun = {
      {0, Moved(0)}, {1000, Moved(10)}, {2000, Moved(20)}, {3000, Moved(30)}};
  // When keyedTail is set, the tail ends in a keyframe controller holding a straight run, so the
  // pass has something to thin at the end of every chain.
  for (const bool keyedTail : {false, true}) {
    // looked[false] holds the twin's walk count, and looked[true] holds the shared form's.
    unsigned long long looked[2] = {};
    for (const bool shared : {false, true}) {
      SCOPED_TRACE(std::string(keyedTail ? "a tail ending in keyframes" : "a tail of no keyframes") +
                   (shared ? " (shared)" : " (twin)"));
      CMaxDrn context(nullptr, nullptr, false);
      ASSERT_EQ(KT::CNode::Create(context.root), KT::kOk);
      std::vector<KT::CPointer<KT::CControl>> held;
      std::vector<KT::CPointer<CKeyframeControl>> ends;
      // Builds a run of light controllers, appends a keyframe controller when keyedTail is set,
      // and returns the run's head.
      const auto makeTail = [&](int length) -> KT::CControl* {
        const auto [first, last] = ControllerRun<KT::CLightControl>(length, held);
        if (keyedTail) {
          ends.push_back(Keyframes(straightRun));
          EXPECT_EQ(last->SetNext(ends.back().Get()), KT::kOk);
        }
        return first;
      };
      KT::CControl* sharedTail = shared ? makeTail(kTail) : nullptr;
      for (int n = 0; n < kNodes; ++n) {
        KT::CPointer<KT::CNode> node;
        ASSERT_EQ(KT::CNode::Create(node), KT::kOk);
        ASSERT_EQ(context.root->AddChild(node.Get()), KT::kOk);
        KT::CPointer<KT::CControl> head(new KT::CLightControl());
        ASSERT_EQ(node->AddControl(head.Get()), KT::kOk);
        // Each node's chain starts with its own light controller; in the shared form all 40 heads
        // link to the same tail.
        ASSERT_EQ(head->SetNext(shared ? sharedTail : makeTail(kTail / kNodes)), KT::kOk);
        held.push_back(head);
      }
      // The counter is global, so only its change across OptimizeKeyframes is taken.
      const unsigned long long before = KT::CChainWalk::Visits(KT::WalkVisitKind::kChainEdit);
      context.OptimizeKeyframes();
      looked[shared] = KT::CChainWalk::Visits(KT::WalkVisitKind::kChainEdit) - before;
      for (const auto& end : ends) EXPECT_EQ(Times(*end), (std::vector<KT::i32>{0, 3000}));
    }
    // Walking the shared tail once per node would cost 40 walks of 400, far above the twin's 40
    // walks of 10. The bound of twice the twin's count allows only a constant number of walks
    // through the tail.
    EXPECT_LE(looked[true], 2 * looked[false]) << keyedTail;
  }
}

// Lights whose chains run into one tail: each of the three questions a
// light's chain is asked (its colour, range and cone controllers) walks the
// tail once for all the lights. The tail ends in a range controller whose
// keys are thinned once; the twin gives each light a tail of ten of its own
// and a range controller of its own.
TEST(OptimizeKeyframes, ATailManyLightsShareIsWalkedOnce) {
  // As above, the 400 controllers are either shared or split ten per light in the twin.
  constexpr int kLights = 40;
  constexpr int kTail = 400;
  unsigned long long looked[2] = {};
  for (const bool shared : {false, true}) {
    SCOPED_TRACE(shared ? "shared" : "twin");
    CMaxDrn context(nullptr, nullptr, false);
    ASSERT_EQ(KT::CNode::Create(context.root), KT::kOk);
    std::vector<KT::CPointer<KT::CControl>> held;
    std::vector<KT::CPointer<KT::CPointLightControl>> ranges;
    const auto makeTail = [&](int length) -> KT::CControl* {
      // The tail is a run of camera controllers ending in one point-light range controller with
      // four evenly rising keys.
      const auto [first, last] = ControllerRun<KT::CCameraControl>(length, held);
      KT::CPointer<KT::CPointLightControl> range(new KT::CPointLightControl());
      for (int i = 0; i < 4; ++i) range->SetRangeKey(i * 1000, 1000.0f, 10.0f * i);
      EXPECT_EQ(last->SetNext(range.Get()), KT::kOk);
      ranges.push_back(range);
      return first;
    };
    KT::CControl* sharedTail = shared ? makeTail(kTail) : nullptr;
    for (int n = 0; n < kLights; ++n) {
      KT::CPointer<KT::CPointLight> light(new KT::CPointLight());
      ASSERT_EQ(context.root->AddChild(light.Get()), KT::kOk);
      KT::CPointer<KT::CControl> colour(new KT::CLightControl());
      ASSERT_EQ(light->AddControl(colour.Get()), KT::kOk);
      // Each light's own colour controller heads its chain and links into the tail.
      ASSERT_EQ(colour->SetNext(shared ? sharedTail : makeTail(kTail / kLights)), KT::kOk);
      held.push_back(colour);
    }
    const unsigned long long before = KT::CChainWalk::Visits(KT::WalkVisitKind::kChainEdit);
    context.OptimizeKeyframes();
    looked[shared] = KT::CChainWalk::Visits(KT::WalkVisitKind::kChainEdit) - before;
    // Every range controller, whether the shared one or each twin's own, ends with only its two
    // end keys.
    for (const auto& range : ranges) EXPECT_EQ(range->GetRangeKeys().Size(), 2u);
  }
  // The same bound as above holds for each of the three questions asked of a light's chain.
  EXPECT_LE(looked[true], 2 * looked[false]);
}

}  // namespace
