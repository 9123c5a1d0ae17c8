// Appending keys through every keyed setter beside a plain loop appending
// the same values to vectors.
//
// Each setter gets N keys in time order (one a millisecond, set at 1,000
// frames per second so that no two share a frame) on a fresh controller;
// one benchmark iteration appends all N. The reference appends the same
// times and values to std::vectors with push_back. Target: every setter
// within the same small multiple of the reference at N = 1,000 and at
// N = 100,000 (a setter that copied its arrays on every key would grow
// 100 times slower per key between the two).
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "controllers/composite/blink_control.h"
#include "controllers/composite/physics_soft_control.h"
#include "controllers/core/keyframe_control.h"
#include "controllers/core/layer.h"
#include "controllers/core/morph_control.h"
#include "controllers/core/uvw_map_control.h"
#include "controllers/keyed/material_uv_control.h"
#include "render/effects/camera_switcher_control.h"
#include "render/lights/camera_control.h"
#include "render/lights/light_control.h"
#include "render/lights/point_light_control.h"
#include "render/lights/spot_light_control.h"
#include "render/materials/material_attribute_control.h"
#include "scene/tri_mesh.h"
#include "scene/uvw_map.h"
#include "shapes/morph_controls.h"
#include "shapes/style_controls.h"

namespace {

using namespace KT;
using Vec3 = CVector3<float>;

constexpr f32 kFps = 1000.0f;
// Coordinates of the animated UVW map and vertices of the morphed mesh.
constexpr u32 kCoordinates = 4;

f32 ValueOf(i32 k) { return static_cast<f32>(k % 101) * 0.01f; }

// Runs `append(k)` for k = 0 .. N - 1 on a fresh fixture each iteration.
template <typename MakeFixture>
void RunSetter(benchmark::State& state, MakeFixture make) {
  const i32 n = static_cast<i32>(state.range(0));
  for (auto _ : state) {
    auto fixture = make();
    for (i32 k = 0; k < n; ++k) {
      if (Failed(fixture->Set(k))) {
        state.SkipWithError("setter failed");
        return;
      }
    }
    benchmark::DoNotOptimize(fixture.get());
  }
  state.SetItemsProcessed(static_cast<i64>(state.iterations()) * n);
}

// The reference: the times, one value and the transition type of each key
// appended to plain vectors.
void BM_PlainVectorAppend(benchmark::State& state) {
  const i32 n = static_cast<i32>(state.range(0));
  for (auto _ : state) {
    std::vector<i32> times;
    std::vector<f32> values;
    std::vector<u32> types;
    for (i32 k = 0; k < n; ++k) {
      times.push_back(k);
      values.push_back(ValueOf(k));
      types.push_back(TT_LINEAR);
    }
    benchmark::DoNotOptimize(times.data());
    benchmark::DoNotOptimize(values.data());
    benchmark::DoNotOptimize(types.data());
  }
  state.SetItemsProcessed(static_cast<i64>(state.iterations()) * n);
}
BENCHMARK(BM_PlainVectorAppend)->Arg(1000)->Arg(100000);

// The same for a set of kCoordinates vectors a key (the UVW and morph
// setters' shape).
void BM_PlainVectorAppendSets(benchmark::State& state) {
  const i32 n = static_cast<i32>(state.range(0));
  for (auto _ : state) {
    std::vector<i32> times;
    std::vector<Vec3> sets;
    std::vector<u32> types;
    for (i32 k = 0; k < n; ++k) {
      times.push_back(k);
      for (u32 c = 0; c < kCoordinates; ++c) sets.push_back(Vec3(ValueOf(k), static_cast<f32>(c), 0.0f));
      types.push_back(TT_LINEAR);
    }
    benchmark::DoNotOptimize(times.data());
    benchmark::DoNotOptimize(sets.data());
  }
  state.SetItemsProcessed(static_cast<i64>(state.iterations()) * n);
}
BENCHMARK(BM_PlainVectorAppendSets)->Arg(1000)->Arg(100000);

// A controller held by a counted pointer and a setter call.
template <typename Control, typename Setter>
struct ControlFixture {
  CPointer<Control> control{new Control()};
  Setter setter;
  explicit ControlFixture(Setter s) : setter(s) {}
  Result Set(i32 k) { return setter(*control, k); }
};
template <typename Control, typename Setter>
auto MakeControl(Setter setter) {
  return [setter] { return std::make_unique<ControlFixture<Control, Setter>>(setter); };
}

void BM_KeyframeAddRtsKey(benchmark::State& state) {
  RunSetter(state, MakeControl<CKeyframeControl>([](CKeyframeControl& c, i32 k) {
              CRtsTransform t;
              t.Translate = Vec3(ValueOf(k), 0.0f, 0.0f);
              return c.AddRtsKey(k, kFps, t);
            }));
}
BENCHMARK(BM_KeyframeAddRtsKey)->Arg(1000)->Arg(100000);

void BM_PointLightSetRangeKey(benchmark::State& state) {
  RunSetter(state, MakeControl<CPointLightControl>(
                       [](CPointLightControl& c, i32 k) { return c.SetRangeKey(k, kFps, ValueOf(k)); }));
}
BENCHMARK(BM_PointLightSetRangeKey)->Arg(1000)->Arg(100000);

void BM_SpotLightSetKey(benchmark::State& state) {
  RunSetter(state, MakeControl<CSpotLightControl>([](CSpotLightControl& c, i32 k) {
              return c.SetKey(k, kFps, Vec3(ValueOf(k), 1.0f, 1.0f), ValueOf(k));
            }));
}
BENCHMARK(BM_SpotLightSetKey)->Arg(1000)->Arg(100000);

void BM_LightSetColorKey(benchmark::State& state) {
  RunSetter(state, MakeControl<CLightControl>(
                       [](CLightControl& c, i32 k) { return c.SetColorKey(k, kFps, Vec3(ValueOf(k), 0.0f, 0.0f)); }));
}
BENCHMARK(BM_LightSetColorKey)->Arg(1000)->Arg(100000);

void BM_CameraSetFovKey(benchmark::State& state) {
  RunSetter(state, MakeControl<CCameraControl>([](CCameraControl& c, i32 k) {
              CCameraControl::CFovKey key;
              key.Time = k;
              key.FrustumFov = ValueOf(k);
              return c.SetFovKey(key, kFps);
            }));
}
BENCHMARK(BM_CameraSetFovKey)->Arg(1000)->Arg(100000);

void BM_MaterialAttributeSetLightKey(benchmark::State& state) {
  RunSetter(state, MakeControl<CMaterialAttributeControl>([](CMaterialAttributeControl& c, i32 k) {
              const Vec3 v(ValueOf(k), 0.0f, 0.0f);
              return c.SetLightKey(k, kFps, v, v, v, 1.0f, 1.0f, 0.0f);
            }));
}
BENCHMARK(BM_MaterialAttributeSetLightKey)->Arg(1000)->Arg(100000);

void BM_MaterialUVSetUvKey(benchmark::State& state) {
  RunSetter(state, MakeControl<CMaterialUVControl>([](CMaterialUVControl& c, i32 k) {
              CMaterialUVControl::CMtrlUvKey key;
              key.Time = k;
              key.Rotate = ValueOf(k);
              return c.SetUvKey(0, key, kFps);
            }));
}
BENCHMARK(BM_MaterialUVSetUvKey)->Arg(1000)->Arg(100000);

void BM_CameraSwitcherSetKey(benchmark::State& state) {
  RunSetter(state, MakeControl<CCameraSwitcherControl>([](CCameraSwitcherControl& c, i32 k) {
              return c.SetKey(CCameraSwitcherControl::CCameraKey(k, nullptr), kFps);
            }));
}
BENCHMARK(BM_CameraSwitcherSetKey)->Arg(1000)->Arg(100000);

void BM_BlinkSetKey(benchmark::State& state) {
  RunSetter(state, MakeControl<CBlinkControl>(
                       [](CBlinkControl& c, i32 k) { return c.EditKeys().SetKey(k, ValueOf(k), TT_LINEAR); }));
}
BENCHMARK(BM_BlinkSetKey)->Arg(1000)->Arg(100000);

void BM_EdgeMorphSetWeightKey(benchmark::State& state) {
  RunSetter(state, MakeControl<CEdgeMorphControl>(
                       [](CEdgeMorphControl& c, i32 k) { return c.SetWeightKey(k, ValueOf(k), 0.0f, TT_LINEAR); }));
}
BENCHMARK(BM_EdgeMorphSetWeightKey)->Arg(1000)->Arg(100000);

void BM_LineStyleSetKey(benchmark::State& state) {
  RunSetter(state, MakeControl<CLineStyleControl>([](CLineStyleControl& c, i32 k) {
              return c.SetKey(k, ValueOf(k), CColor(), 1.0f, 0.0f, TT_LINEAR);
            }));
}
BENCHMARK(BM_LineStyleSetKey)->Arg(1000)->Arg(100000);

void BM_PhysicsSoftAddSample(benchmark::State& state) {
  RunSetter(state, MakeControl<CPhysicsSoftControl>([](CPhysicsSoftControl& c, i32 k) {
              return c.AddSample(k, CPhysicsSoftControl::VertexList(1, Vec3(ValueOf(k), 0.0f, 0.0f)));
            }));
}
BENCHMARK(BM_PhysicsSoftAddSample)->Arg(1000)->Arg(100000);

// A clip list: the clip containers' AddClipKey body.
struct ClipFixture {
  std::vector<CClipKey> clips;
  Result Set(i32 k) {
    CClipKey key;
    key.Time = k;
    return InsertClipKey(clips, key, kFps);
  }
};
void BM_AddClipKey(benchmark::State& state) {
  RunSetter(state, [] { return std::make_unique<ClipFixture>(); });
}
BENCHMARK(BM_AddClipKey)->Arg(1000)->Arg(100000);

// A UVW map of kCoordinates coordinates with its controller.
struct UvwFixture {
  CPointer<CUvwMap> map{new CUvwMap()};
  CPointer<CUvwMapControl> control{new CUvwMapControl()};
  UvwFixture() {
    map->AllocateUvw(kCoordinates);
    map->AddControl(control.Get());
  }
  Result Set(i32 k) {
    map->GetUVW()[0] = Vec3(ValueOf(k), 0.0f, 0.0f);
    return control->SetKey(k, kFps, map.Get(), TT_LINEAR);
  }
};
void BM_UvwMapSetKey(benchmark::State& state) {
  RunSetter(state, [] { return std::make_unique<UvwFixture>(); });
}
BENCHMARK(BM_UvwMapSetKey)->Arg(1000)->Arg(100000);

// A mesh of kCoordinates vertices with its morph controller.
struct MorphFixture {
  CPointer<CTriMesh> mesh{new CTriMesh()};
  CPointer<CMorphControl> control{new CMorphControl()};
  MorphFixture() {
    mesh->AllocateWorldXYZ(kCoordinates);
    mesh->AddControl(control.Get());
    control->SetTargetCount(kCoordinates);
  }
  Result Set(i32 k) { return control->SetWeightKey(k, kFps, ValueOf(k)); }
};
void BM_MorphSetWeightKey(benchmark::State& state) {
  RunSetter(state, [] { return std::make_unique<MorphFixture>(); });
}
BENCHMARK(BM_MorphSetWeightKey)->Arg(1000)->Arg(100000);

}  // namespace
