/*
 * Checks how the exporter turns a host camera into a camera object under its converted node.
 * CameraCase builds a one-node scene with 160 ticks a frame over frames 0 to 10, makes it active,
 * runs BuildNodes and then CreateCamera with a sample rate of 5, and picks out the single camera
 * child. Each test therefore only shapes the host node, then reads back the frustum, projection,
 * basis and controllers. The last test drives CreateCamera with no root, and again after the node
 * is detached.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "controllers/core/keyframe_control.h"
#include "exporter/plugin/max_drn.h"
#include "platform/host/scene_builder.h"
#include "tests/exporter/convert/converted_objects.h"
#include "render/lights/camera.h"
#include "render/lights/camera_control.h"

namespace {

using KT::Host::HostScene;
using KT::Host::SceneBuilder;

// At 160 ticks a frame the timeline runs 4800 ticks a second, which is 30 frames a second; this
// fixes the millisecond key times expected below.
constexpr int kCameraConversionTicks = 160;

std::vector<KT::CCamera*> CamerasOf(KT::CNode* node) { return ChildrenOf<KT::CCamera>(node); }

// The camera built for a host camera "Cam" set up by `setUp`, over frames 0
// to 10 sampled every 5 frames.
struct CameraCase {
  // The order matters. The scene is made active before the context is built over it, and
  // BuildNodes runs before CreateCamera so that the node "Cam" exists to take the camera. The
  // sample rate is set before CreateCamera, which makes the fov keys.
  explicit CameraCase(const std::function<void(KT::Host::NodeBuilder&)>& setUp) {
    SceneBuilder b;
    b.TicksPerFrame(kCameraConversionTicks).Range(0, 10 * kCameraConversionTicks);
    KT::Host::NodeBuilder cam = b.AddNode("Cam");
    setUp(cam);
    scene = b.Make();
    active = std::make_unique<KT::Host::ActiveHostScene>(*scene);
    context = std::make_unique<CMaxDrn>(scene.get(), scene.get(), false);
    context->BuildNodes(0);
    context->sampleRate = 5;
    context->CreateCamera();
    node = Converted(*context, u"Cam");
    const std::vector<KT::CCamera*> cameras = CamerasOf(node);
    // This stays null unless exactly one camera was attached, so a duplicate or a missing camera
    // fails each test's ASSERT_NE.
    camera = cameras.size() == 1 ? cameras[0] : nullptr;
  }
  // Members are destroyed in reverse order: first the context, then the active scope, then the
  // scene that both of them point into.
  std::unique_ptr<HostScene> scene;
  std::unique_ptr<KT::Host::ActiveHostScene> active;
  std::unique_ptr<CMaxDrn> context;
  KT::CNode* node = nullptr;
  KT::CCamera* camera = nullptr;
};

TEST(CameraConversion, RangesFovAndProjectionOfTheHostState) {
  // Each row sets nearRange and farRange and the planes they should yield. A near range of 0 or
  // below comes out as 1, while a positive near range and the far range pass through. Hither 7 and
  // yon 9 never show in the frustum.
  const struct {
    const char* what;
    bool ortho;
    float nearRange;
    float farRange;
    float wantNear;
    float wantFar;
  } rows[] = {
      {"ranges 0 and 1000", false, 0.0f, 1000.0f, 1.0f, 1000.0f},
      {"near range 5", false, 5.0f, 0.0f, 5.0f, 0.0f},
      {"negative near range", false, -3.0f, 50.0f, 1.0f, 50.0f},
      {"orthographic", true, 2.0f, 40.0f, 2.0f, 40.0f},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    CameraCase c([&](KT::Host::NodeBuilder& cam) {
      cam.Camera(row.ortho)
          .Param("fov", {0.8f})
          .Param("nearRange", {row.nearRange})
          .Param("farRange", {row.farRange})
          .Param("hither", {7.0f})
          .Param("yon", {9.0f});
    });
    ASSERT_NE(c.camera, nullptr);
    EXPECT_EQ(c.camera->GetFrustumN(), row.wantNear);
    EXPECT_EQ(c.camera->GetFrustumF(), row.wantFar);
    EXPECT_EQ(c.camera->GetFrustumFov(), 0.8f);
    EXPECT_EQ(c.camera->IsPerspective(), !row.ortho);
    // Every row yields a free camera with no target, whatever its projection.
    EXPECT_TRUE(c.camera->IsFreeMode());
    EXPECT_EQ(c.camera->GetTarget(), nullptr);
    auto* control = ControlOf<KT::CCameraControl>(c.camera);
    ASSERT_NE(control, nullptr) << "an orthographic camera still gets its fov keys";
    EXPECT_EQ(control->GetFrequency(), 1.0f);
    // Frames 0 to 10 sampled every 5 frames give keys at frames 0, 5 and 10, so there are three
    // keys even though the fov is constant.
    ASSERT_EQ(control->GetFovKeys().Size(), 3u);
    for (const auto& key : control->GetFovKeys().Keys()) {
      EXPECT_EQ(key.FrustumFov, 0.8f);
      EXPECT_EQ(key.TransitionType, KT::TT_LINEAR);
      EXPECT_EQ(key.TransitionStrength, 50.0f);
    }
    EXPECT_EQ(c.node->GetCustomId(), 0x1000100u) << "no custom id is written";
  }
}

TEST(CameraConversion, AnimatedFovIsKeyedAtEverySample) {
  CameraCase c([](KT::Host::NodeBuilder& cam) {
    // The fov runs from 0.5 at frame 0 to 1.5 at frame 10.
    cam.Camera().ParamKey("fov", 0, {0.5f}).ParamKey("fov", 10 * kCameraConversionTicks, {1.5f});
  });
  ASSERT_NE(c.camera, nullptr);
  EXPECT_EQ(c.camera->GetFrustumFov(), 0.5f);
  auto* control = ControlOf<KT::CCameraControl>(c.camera);
  ASSERT_NE(control, nullptr);
  std::vector<KT::i32> times;
  std::vector<float> fovs;
  for (const auto& key : control->GetFovKeys().Keys()) {
    times.push_back(key.Time);
    fovs.push_back(key.FrustumFov);
  }
  // Frame 5 is 800 ticks, which at 4800 ticks a second is 166.67 ms, kept as 166. Frame 10 is
  // 333.33 ms, kept as 333. The host value halfway between the keys is 1.0.
  EXPECT_EQ(times, (std::vector<KT::i32>{0, 166, 333}));
  EXPECT_EQ(fovs, (std::vector<float>{0.5f, 1.0f, 1.5f}));
}

TEST(CameraConversion, BasisIsTheObjectOffsetWithARestKey) {
  CameraCase c([](KT::Host::NodeBuilder& cam) {
    Matrix3 moved;
    moved.SetTrans(Point3(10.0f, 0.0f, 0.0f));
    // The local transform moves the node 10 along x, and the object offset is (0, 2, 0).
    cam.Camera().Local(moved);
    cam.Offset(Point3(0.0f, 2.0f, 0.0f));
  });
  ASSERT_NE(c.camera, nullptr);
  EXPECT_NEAR(c.node->GetBasis().Translate.x, 10.0f, 1e-5f) << "the node carries its own transform";
  // The camera's own basis holds only the offset and not the node's move, so the 10 along x is
  // counted once, on the node.
  const KT::CRtsTransform& basis = c.camera->GetBasis();
  EXPECT_NEAR(basis.Translate.x, 0.0f, 1e-5f);
  EXPECT_NEAR(basis.Translate.y, 2.0f, 1e-5f);
  auto* keyframes = ControlOf<KT::CKeyframeControl>(c.camera);
  ASSERT_NE(keyframes, nullptr);
  // A single RTS key holding the same basis keeps the camera at rest at its offset.
  ASSERT_EQ(keyframes->GetRtsKeys().size(), 1u);
  EXPECT_EQ(keyframes->GetRtsKeys()[0].Value, basis);
}

TEST(CameraConversion, OnlyCamerasOfConvertedNodes) {
  SceneBuilder b;
  b.AddNode("Cam").Camera();
  b.AddNode("Lamp").Light(0);
  std::unique_ptr<HostScene> scene = b.Make();
  KT::Host::ActiveHostScene active(*scene);
  CMaxDrn context(scene.get(), scene.get(), false);
  // This call comes before BuildNodes, so there is no root: CreateCamera only adds its step's
  // progress and makes no camera.
  context.CreateCamera();
  EXPECT_EQ(context.progress, 15) << "no root: only the step's progress";
  context.BuildNodes(0);
  // The CPointer holds the node so that it can still be checked after it leaves the root.
  KT::CPointer<KT::CNode> cam(Converted(context, u"Cam"));
  // Detaching Cam leaves its host camera with no converted node under the root.
  context.root->RemoveChild(cam.Get());
  context.CreateCamera();
  EXPECT_EQ(context.progress, 35);
  std::vector<KT::CBase*> cameras;
  // Collecting the objects of the camera class under the root finds none, since the only camera's
  // node was detached.
  context.root->Collect(cameras, nullptr, &KT::CCamera::StaticClassRecord(), true, false);
  EXPECT_TRUE(cameras.empty());
  EXPECT_TRUE(CamerasOf(cam.Get()).empty());
}

}  // namespace
