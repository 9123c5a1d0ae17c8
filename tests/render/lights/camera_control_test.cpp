// The keyed camera controller: depth of field, field of view and view
// volume tracks, their time rules, copies and every record form.
#include "render/lights/camera_control.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "controllers/core/test_classes.h"
#include "objectmodel/byte_writer.h"
#include "objectmodel/class_factory.h"
#include "objectmodel/stream_test_support.h"
#include "render/lights/light_test_support.h"
#include "render/lights/point_light.h"
#include "support/bound_control.h"

namespace KT {
namespace {

using test::Bytes;
using test::ByteWriter;
using DofKey = CCameraControl::CDofKey;
using FovKey = CCameraControl::CFovKey;
using ViewVolKey = CCameraControl::CCameraViewVolKey;

class CameraControlTest : public ::testing::Test {
 protected:
  // The creator is registered so records can be loaded by class name, and test ids start at 0 so
  // saved ids are predictable.
  void SetUp() override {
    CClassFactory::Register("CCameraControl", &CreateObject<CCameraControl>);
    test::UseTestIds(0);
  }
};

// The range is twice the distance and the blurness is 1, so one interpolated distance also gives
// the expected range.
DofKey Dof(i32 time, f32 distance, u32 effect, u32 transition = TT_LINEAR) {
  DofKey key;
  key.Time = time;
  key.FocalDistance = distance;
  key.FocalRange = 2.0f * distance;
  key.Blurness = 1.0f;
  key.DofEffect = effect;
  key.TransitionType = transition;
  return key;
}

FovKey Fov(i32 time, f32 fov) {
  FovKey key;
  key.Time = time;
  key.FrustumFov = fov;
  return key;
}

// A symmetric volume: left and top are -half, right and bottom are +half.
ViewVolKey Volume(i32 time, f32 half) {
  ViewVolKey key;
  key.Time = time;
  key.VolumeLeft = -half;
  key.VolumeRight = half;
  key.VolumeTop = -half;
  key.VolumeBottom = half;
  return key;
}

using CameraBound = test::BoundControl<CCamera, CCameraControl>;

TEST_F(CameraControlTest, WithoutKeysTheCameraKeepsItsValues) {
  CameraBound bound;
  bound.object->SetDepthOfField(3, 4, 5, CCamera::DOF_CoC);
  bound.object->SetFrustumFov(0.7f);
  bound.object->SetModified(false);
  // With no keys, Update at 500 must leave the values set above unchanged.
  bound.Run(500);
  EXPECT_EQ(bound.object->GetFocalDistance(), 3.0f);
  EXPECT_EQ(bound.object->GetDofEffect(), u32{CCamera::DOF_CoC});
  EXPECT_EQ(bound.object->GetFrustumFov(), 0.7f);
  EXPECT_EQ(bound.control->GetEyeUpRotData(), bound.object->GetWorldEyeUp());
  // No view-volume keys: the volume is never written.
  EXPECT_EQ(bound.object->GetVolumeL(), -100.0f);
  // Nothing was written, so the camera stays unmodified.
  EXPECT_FALSE(bound.object->IsModified());
}

TEST_F(CameraControlTest, DepthOfFieldBlendsItsFloatsAndStepsItsEffect) {
  CameraBound bound;
  ASSERT_EQ(bound.control->EditDofKeys().SetKey(Dof(0, 10, CCamera::DOF_Gauss)), kOk);
  ASSERT_EQ(bound.control->EditDofKeys().SetKey(Dof(1000, 20, CCamera::DOF_Hybrid)), kOk);
  struct Row {
    i32 time;
    f32 distance;
    u32 effect;
  };
  // 250 gives 10 + 0.25 * 10 = 12.5 and 999 gives 19.99. The effect steps instead: it stays Gauss
  // until time 1000, and every time before 0 or after 1000 holds the nearest key.
  for (const Row& row : {Row{-10, 10, CCamera::DOF_Gauss}, Row{0, 10, CCamera::DOF_Gauss},
                         Row{250, 12.5f, CCamera::DOF_Gauss}, Row{999, 19.99f, CCamera::DOF_Gauss},
                         Row{1000, 20, CCamera::DOF_Hybrid}, Row{4000, 20, CCamera::DOF_Hybrid}}) {
    SCOPED_TRACE(row.time);
    bound.Run(row.time);
    EXPECT_NEAR(bound.object->GetFocalDistance(), row.distance, 1e-4f);
    EXPECT_NEAR(bound.object->GetFocalRange(), 2.0f * row.distance, 1e-4f);
    EXPECT_EQ(bound.object->GetDofEffect(), row.effect);
  }
}

TEST_F(CameraControlTest, OnlyTheViewVolumeScalesTheTimeByFrequency) {
  CameraBound bound;
  bound.control->SetFrequency(2.0f);
  ASSERT_EQ(bound.control->EditDofKeys().SetKey(Dof(0, 0, 0)), kOk);
  ASSERT_EQ(bound.control->EditDofKeys().SetKey(Dof(1000, 10, 0)), kOk);
  ASSERT_EQ(bound.control->EditFovKeys().SetKey(Fov(0, 0.0f)), kOk);
  ASSERT_EQ(bound.control->EditFovKeys().SetKey(Fov(1000, 1.0f)), kOk);
  ASSERT_EQ(bound.control->EditViewVolKeys().SetKey(Volume(0, 100)), kOk);
  ASSERT_EQ(bound.control->EditViewVolKeys().SetKey(Volume(1000, 50)), kOk);
  bound.object->SetModified(false);
  // With frequency 2, the volume track is read at 1000 and gets the second key (left -50), while
  // the depth-of-field and fov tracks use 500 (distance 5, fov 0.5).
  bound.Run(500);
  EXPECT_EQ(bound.object->GetVolumeL(), -50.0f);
  EXPECT_EQ(bound.object->GetVolumeB(), 50.0f);
  EXPECT_EQ(bound.object->GetFocalDistance(), 5.0f);
  EXPECT_EQ(bound.object->GetFrustumFov(), 0.5f);
  // These writes leave the camera unmodified.
  EXPECT_FALSE(bound.object->IsModified());
  // The end time is the last key's time, 1000, not scaled by the frequency.
  EXPECT_EQ(bound.control->GetEndTime(), 1000);
}

TEST_F(CameraControlTest, UpdateRefusesUnboundForeignAndInactive) {
  CPointer<CCameraControl> control(new CCameraControl());
  // No bound object gives kErrInvalidArg; a point light instead of a camera gives kErrNotFound.
  EXPECT_EQ(control->Update(0), kErrInvalidArg);
  CPointer<CPointLight> lamp(new CPointLight());
  ASSERT_EQ(lamp->AddControl(control.Get()), kOk);
  EXPECT_EQ(control->Update(0), kErrNotFound);
  CameraBound bound;
  ASSERT_EQ(bound.control->EditFovKeys().SetKey(Fov(0, 0.25f)), kOk);
  bound.control->SetActive(false);
  EXPECT_EQ(bound.control->Update(0), kDone);
  // An inactive controller answers kDone and its cached fov keeps the starting value 1.0.
  EXPECT_EQ(bound.control->GetFrustumFov(), 1.0f);
}

TEST_F(CameraControlTest, SetFovKeyScalesSnapsAndReplaces) {
  CPointer<CCameraControl> control(new CCameraControl());
  control->SetFrequency(2.0f);
  FovKey key = Fov(505, 0.5f);
  key.TransitionType = TT_EASE_OUT;
  // Scaled by frequency 2 and snapped, both key times land on 1000, so the second key replaces the
  // first, including its transition type.
  ASSERT_EQ(control->SetFovKey(key, 30.0f), kOk);
  ASSERT_EQ(control->SetFovKey(Fov(500, 0.75f), 30.0f), kOk);
  ASSERT_EQ(control->GetFovKeys().Size(), 1u);
  EXPECT_EQ(control->GetFovKeys()[0].Time, 1000);
  EXPECT_EQ(control->GetFovKeys()[0].FrustumFov, 0.75f);
  EXPECT_EQ(control->GetFovKeys()[0].TransitionType, u32{TT_LINEAR});
  // With one key left, index 1 is out of range.
  EXPECT_EQ(control->RemoveFovKey(1), kErrOutOfRange);
  EXPECT_EQ(control->RemoveFovKey(0), kOk);
  EXPECT_TRUE(control->GetFovKeys().Empty());
}

TEST_F(CameraControlTest, CopiesResetTheTargetsCaches) {
  CameraBound bound;
  ASSERT_EQ(bound.control->EditFovKeys().SetKey(Fov(0, 0.5f)), kOk);
  ASSERT_EQ(bound.control->EditFovKeys().SetKey(Fov(1000, 1.5f)), kOk);
  ASSERT_EQ(bound.control->EditDofKeys().SetKey(Dof(0, 1, 0)), kOk);
  ASSERT_EQ(bound.control->EditDofKeys().SetKey(Dof(1000, 2, 0)), kOk);
  ASSERT_EQ(bound.control->EditViewVolKeys().SetKey(Volume(0, 1)), kOk);
  ASSERT_EQ(bound.control->EditViewVolKeys().SetKey(Volume(1000, 2)), kOk);
  bound.Run(600);
  CPointer<CCameraControl> target(new CCameraControl());
  // The target's last indices are set to 5, so the copy's reset to 0 can be seen.
  target->EditDofKeys().SetLastIndex(5);
  target->EditFovKeys().SetLastIndex(5);
  target->EditViewVolKeys().SetLastIndex(5);
  DisplacedList displaced;
  ASSERT_EQ(bound.control->CopyTo(target.Get(), displaced, 0), kOk);
  EXPECT_EQ(target->GetDofKeys().Size(), 2u);
  EXPECT_EQ(target->GetViewVolKeys().Size(), 2u);
  EXPECT_EQ(target->GetDofKeys().GetLastIndex(), 0u);
  EXPECT_EQ(target->GetFovKeys().GetLastIndex(), 0u);
  EXPECT_EQ(target->GetViewVolKeys().GetLastIndex(), 0u);
  // CopyTo carries the evaluated values; a copy made by construction does not.
  EXPECT_EQ(target->GetFrustumFov(), bound.control->GetFrustumFov());
  CPointer<CBase> instance;
  ASSERT_EQ(bound.control->CreateInstance(instance), kOk);
  // A new instance has only the starting fov of 1.0.
  EXPECT_EQ(DynamicCast<CCameraControl>(instance.Get())->GetFrustumFov(), 1.0f);
  // Copying into the camera itself is refused with kErrNotFound.
  EXPECT_EQ(bound.control->CopyTo(bound.object.Get(), displaced, 0), kErrNotFound);
}

// --- records -----------------------------------------------------------------------------------------------

TEST_F(CameraControlTest, SavesLoadsAndSavesTheSameBytes) {
  CPointer<CCameraControl> control(new CCameraControl());
  ASSERT_EQ(control->EditDofKeys().SetKey(Dof(0, 1, CCamera::DOF_Gauss, TT_EASE_IN)), kOk);
  ASSERT_EQ(control->EditFovKeys().SetKey(Fov(0, 0.5f)), kOk);
  ASSERT_EQ(control->EditFovKeys().SetKey(Fov(500, 0.6f)), kOk);
  ASSERT_EQ(control->EditViewVolKeys().SetKey(Volume(100, 3)), kOk);
  // 8 bytes for the class's own version pair; each track adds a 4-byte count plus its keys: 52
  // bytes per depth-of-field key, 40 per fov key, 52 per volume key.
  EXPECT_EQ(control->GetSaveSize(),
            control->CCameraDataControl::GetSaveSize() + 8 + (4 + 52) + (4 + 2 * 40) + (4 + 52));
  const Bytes first = test::SaveRoots({control.Get()});
  EXPECT_EQ(first.size(), test::kFirstRecordAt + control->GetSaveSize());
  // The depth-of-field key stores its effect before the floats.
  const Bytes dofKey = ByteWriter().Pair(1, 0).I32(0).Pair(1, 0).U32(TT_EASE_IN).F32(50).Pair(1, 0).U32(1).F32(1).F32(2).F32(1).Data();
  EXPECT_NE(std::search(first.begin(), first.end(), dofKey.begin(), dofKey.end()), first.end());
  // Loaded objects get ids from 1, so RenumberIds is needed before the saved files are compared.
  test::UseTestIds(1);
  CStream stream;
  CMemoryIo device;
  ASSERT_EQ(test::LoadScene(first, stream, device), kOk);
  EXPECT_EQ(test::Members(stream.GetRootObject(0)), test::Members(control.Get()));
  EXPECT_EQ(test::RenumberIds(test::SaveLoaded(stream)), test::RenumberIds(first));
  // Every prefix after the fixed start of the file must fail to load.
  test::ExpectEveryPrefixFails(first, test::kFirstRecordAt);

  const std::string text = test::Members(control.Get());
  // Each name is searched from where the previous one was found, so the names must appear in this
  // order.
  std::size_t at = 0;
  for (const char* name : {"CCameraControl Dof Data", "LastDofIndex", "FocalDistance", "DofEffect",
                           "CCameraControl Fov Data", "LastFovIndex", "FrustumFov",
                           "CCameraControl Orhtographic Camera View Volume Data", "LastViewVolIndex", "VolumeLeft",
                           "VolumeBottom", "CCameraDataControl Member"}) {
    const std::size_t found = text.find(name, at);
    ASSERT_NE(found, std::string::npos) << name;
    at = found;
  }
}

// The controller head: root, scene-content and controller parts, the data
// controller's and the camera data controller's pairs, then the camera
// controller's pair at 2.`minor`.
ByteWriter Head(u32 major, u32 minor) {
  ByteWriter w;
  test::BasePart(w, 0x10);
  test::DorunPart(w, 0);
  // The camera data controller's pair is followed by the pair that selects this class's record
  // form.
  test::ControlPart(w, test::ControlFields()).Pair(2, 0).Pair(2, 0).Pair(major, minor);
  return w;
}

ByteWriter& Times(ByteWriter& w, std::initializer_list<f32> times) {
  // A count, then each time as a float.
  w.U32(static_cast<u32>(times.size()));
  for (f32 t : times) w.F32(t);
  return w;
}

Result Load(const ByteWriter& body, CPointer<CCameraControl>& out) {
  // The body is wrapped as a root record of a scene image.
  const Bytes file = test::SceneImage().Record("CCameraControl", body, true).Data();
  CStream stream;
  CMemoryIo device;
  const Result r = test::LoadScene(file, stream, device);
  out = DynamicCast<CCameraControl>(stream.GetRootObject(0));
  // The prefix check runs only for bodies that load in full.
  if (r == kOk) test::ExpectEveryPrefixFails(file, test::kFirstRecordAt);
  return r;
}

TEST_F(CameraControlTest, OlderRecordsLoad) {
  // Below 2.00 and at 2.00: dropped vectors, no keys.
  ByteWriter oldest = Head(1, 0);
  // Before 2.00 the vectors are read and then dropped, so no keys result.
  oldest.U32(1).F32(1).F32(2).F32(3).U32(2).U32(7).U32(8);
  ByteWriter v200 = Head(2, 0);
  v200.U32(1).U32(9);
  for (const ByteWriter* body : {&oldest, &v200}) {
    CPointer<CCameraControl> control;
    ASSERT_EQ(Load(*body, control), kOk);
    ASSERT_NE(control, nullptr);
    EXPECT_TRUE(control->GetDofKeys().Empty());
    EXPECT_TRUE(control->GetFovKeys().Empty());
  }

  ByteWriter v201 = Head(2, 1);
  Times(v201, {0, 999.9f});
  // Times are stored as floats, so 999.9 becomes 999. The values follow as separate arrays for
  // distance, range, blurness and effect, giving key 1 distance 2, range 4, blurness 6 and effect
  // 3.
  v201.U32(2).F32(1).F32(2).U32(2).F32(3).F32(4).U32(2).F32(5).F32(6).U32(2).U32(1).U32(3);
  Times(v201, {10});
  v201.U32(1).F32(0.5f);
  CPointer<CCameraControl> control;
  ASSERT_EQ(Load(v201, control), kOk);
  ASSERT_EQ(control->GetDofKeys().Size(), 2u);
  EXPECT_EQ(control->GetDofKeys()[1].Time, 999);
  EXPECT_EQ(control->GetDofKeys()[1].FocalDistance, 2.0f);
  EXPECT_EQ(control->GetDofKeys()[1].FocalRange, 4.0f);
  EXPECT_EQ(control->GetDofKeys()[1].Blurness, 6.0f);
  EXPECT_EQ(control->GetDofKeys()[1].DofEffect, 3u);
  ASSERT_EQ(control->GetFovKeys().Size(), 1u);
  EXPECT_EQ(control->GetFovKeys()[0].FrustumFov, 0.5f);

  for (u32 minor : {2u, 3u}) {
    SCOPED_TRACE(minor);
    ByteWriter w = Head(2, minor);
    // From 2.02 each key carries a transition type; only 2.03 adds the view-volume track.
    Times(w, {0}).U32(1).F32(1).F32(2).F32(3).U32(2).U32(TT_STEP);
    Times(w, {0, 100}).U32(2).F32(0.5f).U32(TT_LINEAR).F32(0.7f).U32(TT_EASE_IN);
    if (minor == 3) Times(w, {50}).U32(1).F32(-1).F32(1).F32(-2).F32(2).U32(TT_EASE_OUT);
    ASSERT_EQ(Load(w, control), kOk);
    ASSERT_EQ(control->GetDofKeys().Size(), 1u);
    EXPECT_EQ(control->GetDofKeys()[0].DofEffect, 2u);
    EXPECT_EQ(control->GetDofKeys()[0].TransitionType, u32{TT_STEP});
    ASSERT_EQ(control->GetFovKeys().Size(), 2u);
    EXPECT_EQ(control->GetFovKeys()[1].TransitionType, u32{TT_EASE_IN});
    ASSERT_EQ(control->GetViewVolKeys().Size(), minor == 3 ? 1u : 0u);
    if (minor == 3) {
      EXPECT_EQ(control->GetViewVolKeys()[0].VolumeBottom, 2.0f);
      EXPECT_EQ(control->GetViewVolKeys()[0].Time, 50);
    }
  }

  // A value array shorter than its times.
  ByteWriter shortValues = Head(2, 2);
  // Two times with a value array of one gives kErrNotFound.
  Times(shortValues, {0, 100}).U32(1).F32(1).F32(2).F32(3).U32(2).U32(0);
  Times(shortValues, {}).U32(0);
  EXPECT_EQ(Load(shortValues, control), kErrNotFound);
  ByteWriter newer = Head(2, 5);
  // 2.05 is newer than the reader supports, so kErrNewerVersion is returned before any body bytes
  // are read.
  EXPECT_EQ(Load(newer, control), kErrNewerVersion);
}

}  // namespace
}  // namespace KT
