// Writes the seed corpus of the scene-file fuzzer: the small files the
// stream tests build, saved by the stream itself or laid out byte by byte
// where the writer cannot make them (older layouts, crafted records).
//
//   make_seed_corpus FOLDER
//
// The folder is created when missing; files of the same names are
// replaced. Ids are numbered from a fixed start, so a second run writes the
// same bytes. Exit status 0, or 1 with a one-line reason.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "audio/audio_source.h"
#include "controllers/composite/flexi_control.h"
#include "controllers/composite/flexi_data.h"
#include "controllers/composite/look_at_control.h"
#include "controllers/core/clip_key.h"
#include "controllers/composite/rts_switcher_control.h"
#include "controllers/core/keyframe_control.h"
#include "controllers/core/uvw_map_control.h"
#include "environment/height_map.h"
#include "environment/tree.h"
#include "treeruntime/bezier_spline.h"
#include "treeruntime/tree_branch_info.h"
#include "treeruntime/tree_engine.h"
#include "treeruntime/tree_memory.h"
#include "treeruntime/tree_rt.h"
#include "environment/scene.h"
#include "examples/sample_scene.h"
#include "examples/sample_tree.h"
#include "library/register_library_classes.h"
#include "objectmodel/custom_data.h"
#include "objectmodel/memory_io.h"
#include "objectmodel/raw_data.h"
#include "objectmodel/stream.h"
#include "objectmodel/version_data.h"
#include "platform/unique_id.h"
#include "render/images/image_factory.h"
#include "render/materials/compound_materials.h"
#include "scene/geometry_data.h"
#include "scene/node.h"
#include "scene/path.h"
#include "scene/tri_mesh.h"
#include "scene/tri_mesh_data.h"
#include "shapes/edge.h"
#include "tests/objectmodel/byte_writer.h"
#include "tests/objectmodel/custom_scenes.h"
#include "tests/objectmodel/older_record_shapes.h"
#include "tests/objectmodel/settle_shapes.h"
#include "tests/objectmodel/sharing_shapes.h"

namespace {

using namespace KT;
using Bytes = std::vector<u8>;
using test::ByteWriter;

using test::CustomDataRecord;
using test::CustomScene;
using test::Header301;
using test::SceneParts;
using test::WithRoots;

Bytes Save(const SceneParts& parts) {
  Bytes bytes;
  test::SaveParts(parts, bytes);
  return bytes;
}

Bytes OneCustomDataRoot() {
  CPointer<CCustomData> root(new CCustomData());
  return Save({{root.Get()}, {}, {}, nullptr});
}

Bytes CustomChain() { return Save(CustomScene().Parts()); }

Bytes CustomChainWithThumbnail() {
  CustomScene scene;
  CPointer<CRawData> thumb(new CRawData());
  thumb->SetName(u"thumb");
  const u8 pixels[] = {0x42, 0x4D, 0, 0};
  thumb->SetData(sizeof(pixels), pixels);
  SceneParts parts = scene.Parts();
  parts.thumbnail = thumb.Get();
  return Save(parts);
}

Bytes RootReachedTwice() {
  CPointer<CCustomData> a(new CCustomData());
  CPointer<CCustomData> b(new CCustomData());
  a->SetName(u"a");
  b->SetName(u"b");
  a->SetNext(b.Get());
  return Save({{b.Get(), a.Get()}, {}, {}, nullptr});
}

Bytes SharedTail() {
  // Two roots whose chains meet in one record, written once.
  CPointer<CCustomData> a(new CCustomData());
  CPointer<CCustomData> b(new CCustomData());
  CPointer<CRawData> tail(new CRawData());
  const u8 data[] = {0xFF};
  tail->SetData(sizeof(data), data);
  a->SetNext(tail.Get());
  b->SetNext(tail.Get());
  return Save({{a.Get(), b.Get()}, {}, {}, nullptr});
}

Bytes NonRootFirst() {
  ByteWriter w = Header301();
  w.U32(128);
  CustomDataRecord(w, 0x20, 0);
  w.Str("_Root");
  CustomDataRecord(w, 0x10, 0x20);
  return w.Data();
}

Bytes UnresolvedNext() { return WithRoots({{0x10, 0x99}}); }

Bytes UnknownClass() {
  ByteWriter w = Header301();
  w.U32(64).Str("_Root").Str("CNoSuchClass").U32(36).Pair(2, 1).U64(5).U32(0).Pair(2, 3).U64(0);
  return w.Data();
}

Bytes RawDataWithoutBytes() {
  ByteWriter w = Header301();
  w.U32(80).Str("_Root").Str("CRawData").U32(52).Pair(2, 1).U64(5).U32(0).Pair(2, 3).U64(0);
  w.Pair(2, 0).U32(12).U32(0);
  return w.Data();
}

Bytes VersionDataPair201() {
  ByteWriter w = Header301();
  w.U32(1000).Str("_Root").Str("CVersionData").U32(0);
  const std::size_t start = w.Size();
  w.Pair(2, 1).U64(5).U32(0).Pair(2, 3).U64(0).Pair(2, 1).U32(0).U32(0).U32(1).U32(2);
  w.PatchU32(start - 4, static_cast<u32>(w.Size() - start));
  return w.Data();
}

Bytes LegacyHeader100() {
  ByteWriter w;
  w.Chars("KTDorun").Chars("abcdefghi1.00").U8(' ');
  return w.Data();
}

// The tagged layout of version 2.50: no thumbnail, one version record as
// extension, a root whose older record form queues an extra id.
Bytes Legacy250() {
  ByteWriter w;
  w.Chars("_KTVusk").Pair(2, 50);
  w.Str("");
  w.Str("_ExtendInfo").U32(1).Str("CVersionData");
  const std::size_t sizeAt = w.Size();
  w.U32(0);
  const std::size_t bodyStart = w.Size();
  w.Pair(2, 1).U64(0x31).WStr(u"ver").Pair(2, 1).U64(11).U64(12).U64(0).Pair(2, 3).U64(0);
  w.Pair(2, 0).WStr(u"app").WStr(u"").U32(9).U32(0xFFFFFFFFu);
  w.PatchU32(sizeAt, static_cast<u32>(w.Size() - bodyStart));
  w.Str("_DorunRoot").Str("CCustomData").U32(0);
  const std::size_t rootSizeAt = w.Size() - 4;
  const std::size_t rootStart = w.Size();
  w.Pair(2, 1).U64(0x41).WStr(u"r").Pair(1, 0).U32(0).Pair(2, 1).WStr(u"old").U32(1).U32(2).U64(0);
  w.PatchU32(rootSizeAt, static_cast<u32>(w.Size() - rootStart));
  return w.Data();
}

// The sample scene, which holds an object of every library class.
Bytes SampleScene() {
  CStream stream;
  CMemoryIo device;
  stream.SetDevice(&device);
  if (Failed(BuildSampleScene(stream)) || Failed(stream.Save(CStream::kAllSections))) return {};
  return device.TakeData();
}

// The first object named `name` under the sample's roots, or null.
CBase* FindInSample(CStream& sample, const char16_t* name) {
  for (u32 i = 0; i < sample.GetRootObjectCount(); ++i) {
    if (CBase* found = sample.GetRootObject(i)->Find(name, nullptr, false, false)) return found;
  }
  return nullptr;
}

Bytes Saved(CStream& stream, CMemoryIo& device) {
  if (Failed(stream.Save(CStream::kAllSections))) return {};
  return device.TakeData();
}

// A root node of 24 children, each animated by a controller of one flexible
// body (the first node pinned): the load's release has the body forget its
// controllers one by one.
Bytes FlexiBodyOfManyControllers() {
  CPointer<CNode> root;
  if (Failed(CNode::Create(root))) return {};
  CPointer<CFlexiData> body(new CFlexiData());
  body->Dimension[0] = 1;
  body->EditNodes().resize(24);
  std::vector<CFlexiControl*> controls;
  for (std::size_t i = 0; i < 24; ++i) {
    body->EditNodes()[i].Mass = i == 0 ? 0.0f : 1.0f;
    CPointer<CNode> node;
    CPointer<CFlexiControl> control(new CFlexiControl());
    if (Failed(CNode::Create(node)) || Failed(root->AddChild(node.Get())) || Failed(node->AddControl(control.Get()))) {
      return {};
    }
    controls.push_back(control.Get());
  }
  if (Failed(body->AttachControls(controls))) return {};
  CStream stream;
  CMemoryIo device;
  stream.SetDevice(&device);
  stream.AddRootObject(root.Get());
  return Saved(stream, device);
}

// One part of the sample saved as the only root (a small file of one class
// family: the keyframed arm with its meshes, the character with its clips,
// skin, morph and selection controllers, ...); `name` empty: the thumbnail
// alone.
Bytes SamplePart(const char16_t* name) {
  CStream sample;
  if (Failed(BuildSampleScene(sample)) || sample.GetRootObjectCount() == 0) return {};
  CStream stream;
  CMemoryIo device;
  stream.SetDevice(&device);
  if (name == nullptr) {
    stream.SetThumbnail(sample.GetThumbnail());
  } else {
    CBase* part = FindInSample(sample, name);
    if (part == nullptr) return {};
    stream.AddRootObject(part);
  }
  return Saved(stream, device);
}

// The part `root` of the sample saved as the only root once `edit` has
// changed the sample (nothing when it answers false).
Bytes SampleRootEdited(const char16_t* root, const std::function<bool(CStream&)>& edit) {
  CStream sample;
  if (Failed(BuildSampleScene(sample))) return {};
  CBase* part = FindInSample(sample, root);
  if (part == nullptr || !edit(sample)) return {};
  CStream stream;
  CMemoryIo device;
  stream.SetDevice(&device);
  stream.AddRootObject(part);
  return Saved(stream, device);
}

// The sample's speaker (family_sound_source.drn) with the Translate y of
// its keyframe controller's key at -inf: a number the load refuses.
Bytes SpeakerKeyNotFinite() {
  return SampleRootEdited(u"Speaker", [](CStream& sample) {
    auto* keys = DynamicCast<CKeyframeControl>(FindInSample(sample, u"Speaker keys"));
    if (keys == nullptr || keys->GetRtsKeys().empty()) return false;
    std::vector<CKeyframeControl::CRtsKey> edited = keys->GetRtsKeys();
    edited[0].Value.Translate.y = -std::numeric_limits<f32>::infinity();
    return Succeeded(keys->SetRtsKeys(edited));
  });
}

// One root of each kind below holding a number that is not finite where it
// reads a block of them: a level's vertex, an edge's curve segment.
Bytes LevelVertexNotFinite() {
  CPointer<CGeometryData> level;
  if (Failed(CGeometryData::Create(level)) || Failed(level->GetXYZ().Create(2))) return {};
  level->SetName(u"level");
  level->GetXYZ()[0] = {1, 2, 3};
  level->GetXYZ()[1] = {4, std::numeric_limits<f32>::infinity(), 6};
  return Save({{level.Get()}, {}, {}, nullptr});
}

// A spline path whose points are finite but whose line is past the float
// range (its lengths would be NaN): the writer saves it, the load refuses it.
Bytes PathLinePastTheFloatRange() {
  CPointer<CPath> path(new CPath());
  path->SetName(u"path");
  path->SetCtrlXYZ({{0, 0, 0}, {1e30f, 0, 0}, {0, 0, 0}});
  return Save({{path.Get()}, {}, {}, nullptr});
}

Bytes EdgeCurveNotFinite() {
  CPointer<CEdge> edge(new CEdge());
  edge->SetName(u"edge");
  const CEdge::EdgeCurve curves[1] = {{{1, 2}, {std::numeric_limits<f32>::quiet_NaN(), 4}}};
  if (Failed(edge->SetCurves(curves, 1))) return {};
  return Save({{edge.Get()}, {}, {}, nullptr});
}

// The sample's scene settings (terrain, sky, water, their HDR controller)
// with a height map of four samples instead of 513 x 513, so that the seed
// stays small; such a map loads with empty bounds.
Bytes SampleSettingsSmallTerrain() {
  return SampleRootEdited(u"Scene Settings", [](CStream& sample) {
    auto* map = DynamicCast<CHeightMap>(FindInSample(sample, u"Terrain height"));
    return map != nullptr && Succeeded(map->Heights.Create(4));
  });
}

// The sample's object and extension lists (its images, post effect, raw
// and version data) without a root tree.
Bytes SampleLists() {
  CStream sample;
  if (Failed(BuildSampleScene(sample))) return {};
  CStream stream;
  CMemoryIo device;
  stream.SetDevice(&device);
  for (u32 i = 0; i < sample.GetObjectCount(); ++i) stream.AddObject(sample.GetObject(i));
  for (u32 i = 0; i < sample.GetExtendInfoCount(); ++i) stream.AddExtendInfo(sample.GetExtendInfo(i));
  return Saved(stream, device);
}

// --- crafted records: counts the bytes do not back, table bounds, older
// keys stored out of order -------------------------------------------------------------

// CBase 2.01 (id 0x10, no name) and CDorun 2.01 with empty chains.
ByteWriter& CraftedObjectHead(ByteWriter& w) {
  return w.Pair(2, 1).U64(0x10).WStr(u"").Pair(2, 1).U64(0).U64(0).U64(0);
}
// The object head and a CControl 2.04 part (unbound, at `frequency`).
ByteWriter CraftedControlHead(f32 frequency = 1.0f) {
  ByteWriter w;
  CraftedObjectHead(w);
  w.Pair(2, 4).U32(0).F32(0.0f).F32(1.0f).F32(frequency).U8(1).U64(0).U64(0).U32(0);
  return w;
}
Bytes CraftedFile(const char* className, const ByteWriter& body) {
  return test::SceneImage().Record(className, body, true).Data();
}
// A count of two million elements followed by `filler` bytes of 0xFF.
ByteWriter& CountClaim(ByteWriter& w, std::size_t filler = 1024) {
  w.U32(2000000);
  for (std::size_t i = 0; i < filler; ++i) w.U8(0xFF);
  return w;
}

Bytes LookAtKeyClaim() {
  ByteWriter w = CraftedControlHead();
  w.Pair(2, 2).U32(2);  // CRTSControl 2.02, SlaveMode
  return CraftedFile("CLookAtControl", CountClaim(w.Pair(2, 5)));
}

Bytes DescriptionKeyClaim() {
  ByteWriter w = CraftedControlHead();
  return CraftedFile("CDataDescriptionControl", CountClaim(w.Pair(1, 0)));
}

Bytes PostEffectTrackClaim() {
  ByteWriter w = CraftedControlHead();
  return CraftedFile("CPostEffectControl", CountClaim(w.Pair(2, 0).Pair(1, 1)));
}

Bytes MaterialLayerWeightClaim() {
  ByteWriter w = CraftedControlHead();
  return CraftedFile("CMaterialLayerControl", CountClaim(w.Pair(2, 0).Pair(2, 0).Pair(2, 2)));
}

// The object head and a CSpatial 2.06 part: identity basis, nothing
// attached, active, RenderState 2.
ByteWriter& CraftedSpatialHead(ByteWriter& w) {
  CraftedObjectHead(w);
  w.Pair(2, 6).F32(1.0f).F32(1.0f).F32(1.0f).F32(1.0f);
  w.F32(0.0f).F32(0.0f).F32(0.0f).F32(1.0f).F32(0.0f).F32(0.0f).F32(0.0f).F32(1.0f);
  return w.F32(0.0f).F32(0.0f).F32(0.0f).U32(0).U64(0).U64(0).U8(1).U8(0).U8(0).U32(2);
}

// A particle node of 2^20 slots (12 MB of positions) over an empty level
// 0, in a file of a few hundred bytes.
Bytes ParticleCapacityClaim() {
  ByteWriter w;
  CraftedSpatialHead(w);
  // CGeometry 2.04: no shared object, level 0x20, no bone boxes.
  w.Pair(2, 4).U64(0).U32(1).U64(0x20).U8(0).U8(0).U32(0);
  // CParticles 2.02: MaxQuantity, BlendMode, FaceToMode, Softness.
  w.Pair(2, 2).U32(1u << 20).U32(1).U32(2).U32(9);
  ByteWriter level;
  level.Pair(2, 1).U64(0x20).WStr(u"").Pair(2, 1).U64(0).U64(0).U64(0).Pair(1, 0);
  for (int i = 0; i < 10; ++i) level.U32(0);
  return test::SceneImage().Record("CParticles", w, true).Record("CGeometryData", level).Data();
}

// A level of four vertices listed by a particle node of capacity 4, then by
// one of capacity 64 (which resizes it), then by two older meshes of
// different triangles (each converts it), and an unlisted level of 64
// vertices (so the file's size admits the capacity).
Bytes ParticlesResizeALevelOlderMeshesConvert() {
  test::SceneImage image;
  test::older::Level(image, 0x20, 4);
  for (const auto& [id, capacity] : {std::pair<u64, u32>{0x100, 4}, std::pair<u64, u32>{0x101, 64}}) {
    ByteWriter w;
    w.Pair(2, 1).U64(id).WStr(u"").Pair(2, 1).U64(0).U64(0).U64(0);
    w.Pair(2, 6).F32(1.0f).F32(1.0f).F32(1.0f).F32(1.0f);
    w.F32(0.0f).F32(0.0f).F32(0.0f).F32(1.0f).F32(0.0f).F32(0.0f).F32(0.0f).F32(1.0f);
    w.F32(0.0f).F32(0.0f).F32(0.0f).U32(0).U64(0).U64(0).U8(1).U8(0).U8(0).U32(2);
    w.Pair(2, 4).U64(0).U32(1).U64(0x20).U8(0).U8(0).U32(0);
    w.Pair(2, 2).U32(capacity).U32(1).U32(2).U32(9);
    image.Record("CParticles", w, true);
  }
  test::older::OlderMesh(image, 0x200, 0x20, 1, true);
  test::older::OlderMesh(image, 0x201, 0x20, 2, true);
  test::older::Level(image, 0x21, 64);
  return image.Data();
}

// 64 particle nodes sharing one level that stores 200 positions, each
// claiming the 200 slots: the load's budget refuses them.
Bytes ParticlesSharingALevel() {
  test::SceneImage image;
  for (u64 i = 0; i < 64; ++i) {
    ByteWriter w;
    w.Pair(2, 1).U64(0x100 + i).WStr(u"").Pair(2, 1).U64(0).U64(0).U64(0);
    w.Pair(2, 6).F32(1.0f).F32(1.0f).F32(1.0f).F32(1.0f);
    w.F32(0.0f).F32(0.0f).F32(0.0f).F32(1.0f).F32(0.0f).F32(0.0f).F32(0.0f).F32(1.0f);
    w.F32(0.0f).F32(0.0f).F32(0.0f).U32(0).U64(0).U64(0).U8(1).U8(0).U8(0).U32(2);
    w.Pair(2, 4).U64(0).U32(1).U64(0x20).U8(0).U8(0).U32(0);
    w.Pair(2, 2).U32(200).U32(1).U32(2).U32(9);
    image.Record("CParticles", w, true);
  }
  ByteWriter level;
  level.Pair(2, 1).U64(0x20).WStr(u"").Pair(2, 1).U64(0).U64(0).U64(0).Pair(1, 0).U32(200);
  for (int i = 0; i < 600; ++i) level.F32(0.0f);
  for (int i = 0; i < 9; ++i) level.U32(0);
  return image.Record("CGeometryData", level).Data();
}

// The head of a 2.01 mesh record up to its triangle count: CGeometry 2.01
// with its level inline (one position, no normals or colours, one unified
// vertex; no shared object, no bone boxes), then the CTriMesh pair.
ByteWriter& OlderMeshHead(ByteWriter& w) {
  CraftedSpatialHead(w);
  w.Pair(2, 1).U32(1).F32(0.0f).F32(0.0f).F32(0.0f).U32(0).U32(0).U32(0).U32(0).U32(0);
  w.U32(1).U32(1).U32(0).U32(0).U32(0).U64(0).U8(0);
  return w.Pair(2, 1);
}

// A 2.01 mesh whose record claims a hundred million triangles and stores
// no corner of them (six absent arrays, no channel, no range).
Bytes OlderMeshTriangleClaim() {
  ByteWriter w;
  OlderMeshHead(w).U32(100000000);
  for (int i = 0; i < 6; ++i) w.U32(0);
  w.U32(0).U32(0);
  return CraftedFile("CTriMesh", w);
}

// A 2.01 mesh of 64 UV channels naming maps 0x60 and 0x61 by turns: the
// first naming of each replaces its placeholder, the others keep theirs.
Bytes OlderMeshRepeatedChannels() {
  ByteWriter w;
  OlderMeshHead(w).U32(0);
  for (int i = 0; i < 6; ++i) w.U32(0);
  w.U32(64);
  for (u64 i = 0; i < 64; ++i) w.U64(0x60 + i % 2);
  w.U32(0);
  test::SceneImage image;
  image.Record("CTriMesh", w, true);
  for (u64 id : {0x60, 0x61}) {
    ByteWriter map;
    map.Pair(2, 1).U64(id).WStr(u"").Pair(2, 1).U64(0).U64(0).U64(0);
    map.Pair(2, 1).U32(1).F32(0.0f).F32(0.0f).F32(0.0f).U64(0);
    image.Record("CUvwMap", map);
  }
  return image.Data();
}

// A data clip controller from before owner lists whose 64 children are
// 0x21 and 0x22 by turns, with a clip naming each position.
Bytes OlderClipRepeatedChildren() {
  ByteWriter w;
  CraftedObjectHead(w);
  w.Pair(2, 2).U32(0).F32(0.0f).F32(1.0f).F32(1.0f).U8(1).U64(0).U64(0);  // CControl 2.02
  w.Pair(2, 0).Pair(2, 2).U32(64);
  for (u64 i = 0; i < 64; ++i) w.U64(0x21 + i % 2);
  w.U32(0).U32(64);
  CMemoryIo keys;
  CStream keyStream;
  keyStream.SetDevice(&keys);
  for (i32 i = 0; i < 64; ++i) CClipKey(100 * i, i).Save(keyStream);
  w.Bytes(keys.GetData());
  test::SceneImage image;
  image.Record("CDataClipControl", w, true);
  for (u64 id : {0x21, 0x22}) {
    ByteWriter child;
    child.Pair(2, 1).U64(id).WStr(u"").Pair(2, 1).U64(0).U64(0).U64(0);
    child.Pair(2, 4).U32(0).F32(0.0f).F32(1.0f).F32(1.0f).U8(1).U64(0).U64(0).U32(0);
    child.Pair(2, 0).Pair(2, 0).Pair(2, 3).U32(0).U32(0).U32(0);
    image.Record("CUvwMapControl", child);
  }
  return image.Data();
}

// A spline path of two points 10^8 apart: density 20 over that length asks
// for five million samples.
Bytes PathOfFarApartPoints() {
  ByteWriter w;
  CraftedSpatialHead(w);
  w.Pair(1, 3).U32(2).F32(0.0f).F32(0.0f).F32(0.0f).F32(1e8f).F32(0.0f).F32(0.0f).U32(0);
  w.U32(1).U8(0).F32(200.0f).F32(0.5f).F32(0.5f).F32(0.5f).U8(0);
  return CraftedFile("CPath", w);
}

// A seam whose two sides hold 1,000 empty normal-id lists each.
Bytes SeamOfEmptyLists() {
  ByteWriter w;
  CraftedObjectHead(w).Pair(2, 1).U64(0).U64(0).U32(0).U32(0);
  for (int side = 0; side < 2; ++side) {
    w.U32(1000);
    for (int i = 0; i < 1000; ++i) w.U32(0);
  }
  return CraftedFile("CConnectData", w);
}

// A wind text asking for 65,535 matrices and leaf angles in 330 bytes.
Bytes WindOfLargeCounts() {
  const std::string text =
      "NumWindMatricesAndLeafAngles 65535 65535\nWindResponseAndLimit 1 0\nMaxBendAngle 0\n"
      "BranchExponent 1\nLeafExponent 1\nGustStrengthMinMax 0 0\nGustDurationMinMax 0 0\nGustFrequency 0\n"
      "BranchOscillationX_LaLsHaHs 10 0.01 4 0.3\nBranchOscillationY_LaLsHaHs 10 0.01 4 0.3\n"
      "LeafRocking_LaLsHaHs 10 0.01 4 0.3\nLeafRustling_LaLsHaHs 10 0.01 4 0.3\n";
  ByteWriter w;
  CraftedObjectHead(w).Pair(2, 0).U32(static_cast<u32>(text.size())).Chars(text);
  return CraftedFile("CWind", w);
}

// Older key lists of 100 keys stored in descending time order.
constexpr int kDescendingKeys = 100;

Bytes OlderMaterialUvDescending() {
  ByteWriter w = CraftedControlHead();
  w.Pair(2, 0).Pair(2, 4).U32(kDescendingKeys);
  for (int k = kDescendingKeys - 1; k >= 0; --k) w.I32(k * 10);
  w.U32(kDescendingKeys);
  for (int k = kDescendingKeys - 1; k >= 0; --k) w.F32(static_cast<f32>(k)).F32(0.0f).F32(1.0f).F32(1.0f);
  for (int empty = 0; empty < 5; ++empty) w.U32(0).U32(0);
  w.U32(kDescendingKeys);
  for (int k = 0; k < kDescendingKeys; ++k) w.U32(k % 6);
  for (int empty = 0; empty < 5; ++empty) w.U32(0);
  return CraftedFile("CMaterialUVControl", w);
}

Bytes OlderPointLightDescending() {
  ByteWriter w = CraftedControlHead(2.0f);
  w.Pair(2, 0).Pair(2, 1).U32(kDescendingKeys);
  for (int k = kDescendingKeys - 1; k >= 0; --k) w.F32(static_cast<f32>(k * 10));
  w.U32(kDescendingKeys);
  for (int k = kDescendingKeys - 1; k >= 0; --k) w.F32(static_cast<f32>(k));
  return CraftedFile("CPointLightControl", w);
}

Bytes OlderCameraSwitcherDescending() {
  ByteWriter w;
  CraftedObjectHead(w).Pair(1, 3).U32(0).U32(kDescendingKeys);
  for (int k = kDescendingKeys - 1; k >= 0; --k) w.F32(static_cast<f32>(k * 10));
  w.U64(0).U32(0).U64(0).U64(0).U64(0);  // owned camera, mode, selected, follow, object
  return CraftedFile("CCameraSwitcher", w);
}

// A thumbnail section whose record has marker 0 and layout code 12.
Bytes ThumbnailOfUnknownLayout() {
  ByteWriter body;
  body.Pair(2, 1).U64(0x77).WStr(u"");
  body.Pair(2, 1).U32(3).U32(2).U32(12).U16(0).U32(96).U32(96).U32(0);
  body.U32(1).U32(0).U8(0).U32(0);
  ByteWriter record;
  record.Str("CThumbnail").U32(static_cast<u32>(body.Size())).Bytes(body.Data());
  ByteWriter file;
  file.Chars("_KTVusk").Pair(3, 1).U32(static_cast<u32>(record.Size())).Bytes(record.Data()).U32(0).U32(0).U32(0);
  return file.Data();
}

// A change to tree data: the value after the first occurrence of `token`
// (four bytes, or one for a byte field), little-endian.
struct TreeDataPatch {
  std::int32_t token;
  std::uint32_t value;
  std::size_t width = 4;
};

constexpr std::uint32_t kTreeNaN = 0x7fc00000u;
constexpr std::uint32_t kTreeIntMin = 0x80000000u;
constexpr std::uint32_t kTreeIntMax = 0x7fffffffu;

// The sample's tree object alone, its tree data changed in place by
// `patches` (so that the record keeps its size): hostile counts and values
// for the tree compute, which the tree object runs when it loads.
Bytes HostileTree(std::initializer_list<TreeDataPatch> patches) {
  const std::vector<u8> data = BuildSampleTree();
  if (data.empty()) return {};
  CPointer<CTree> tree(new CTree());
  tree->SetName(u"Sample Tree");
  tree->Seed = 3;
  if (Failed(tree->SetTreeData(data.data(), static_cast<u32>(data.size())))) return {};
  CStream stream;
  CMemoryIo device;
  stream.SetDevice(&device);
  stream.AddRootObject(tree.Get());
  Bytes bytes = Saved(stream, device);
  // The record holds the data as the computed model writes it (with the
  // object's seed).
  u32 size = 0;
  u8* block = tree->GetModel() != nullptr ? tree->GetModel()->SaveTree(size, false) : nullptr;
  if (block == nullptr) return {};
  const Bytes saved(block, block + size);
  trt::TrackedDeleteArray(block);
  const auto begin = std::search(bytes.begin(), bytes.end(), saved.begin(), saved.end());
  if (begin == bytes.end()) return {};
  const auto end = begin + static_cast<std::ptrdiff_t>(saved.size());
  for (const TreeDataPatch& patch : patches) {
    u8 token[4];
    for (int k = 0; k < 4; ++k) token[k] = static_cast<u8>(static_cast<std::uint32_t>(patch.token) >> (8 * k));
    const auto found = std::search(begin, end, token, token + 4);
    if (end - found < static_cast<std::ptrdiff_t>(4 + patch.width)) return {};
    for (std::size_t k = 0; k < patch.width; ++k) found[4 + static_cast<std::ptrdiff_t>(k)] = static_cast<u8>(patch.value >> (8 * k));
  }
  return bytes;
}

// Scene trees of the sample's tree data edited by `edit` (on its engine),
// `count` roots of it.
template <typename Edit>
Bytes SampleTreesEdited(int count, Edit edit) {
  const std::vector<u8> data = BuildSampleTree();
  if (data.empty()) return {};
  trt::CTreeRT model;
  if (!model.LoadTree(data.data(), static_cast<i32>(data.size())) || model.GetEngine() == nullptr) return {};
  edit(*model.GetEngine());
  u32 size = 0;
  u8* block = model.SaveTree(size, false);
  if (block == nullptr) return {};
  const Bytes edited(block, block + size);
  trt::TrackedDeleteArray(block);
  CStream stream;
  CMemoryIo device;
  stream.SetDevice(&device);
  for (int i = 0; i < count; ++i) {
    CPointer<CTree> tree(new CTree());
    if (Failed(tree->SetTreeData(edited.data(), static_cast<u32>(edited.size())))) return {};
    stream.AddRootObject(tree.Get());
  }
  return Saved(stream, device);
}

// `curve` mirrored along x: the same values met from x = 1 back to 0, so
// that no pair of its samples rises through the table's x.
void RunBack(trt::stBezierSpline& curve) {
  // Built by appending only (a chain of + draws a false bounds warning).
  std::string text = "BezierSpline";
  auto number = [&text](const std::string& value) {
    text.push_back(' ');
    text.append(value);
  };
  number(trt::FormatCurveNumber(curve.m_fMin));
  number(trt::FormatCurveNumber(curve.m_fMax));
  number(trt::FormatCurveNumber(curve.m_fVariance));
  number("{");
  number(std::to_string(curve.Positions().size()));
  for (std::size_t i = 0; i < curve.Positions().size(); ++i) {
    for (float value : {1.0f - curve.Positions()[i][0], curve.Positions()[i][1], -curve.Tangents()[i][0],
                        curve.Tangents()[i][1], curve.Lengths()[i]}) {
      number(trt::FormatCurveNumber(value));
    }
  }
  number("}");
  curve.Parse(text);
}

// Owners that share what they hold: twelve levels, each holding the next in
// two places (`hold` puts `next` into a fresh owner twice).
template <typename Owner, typename Hold>
Bytes SharedOwners(Hold hold) {
  CPointer<CBase> inner(new Owner());
  inner->SetName(u"deepest");
  for (int level = 1; level < 12; ++level) {
    auto* owner = new Owner();
    hold(*owner, inner.Get());
    inner = owner;
  }
  CStream stream;
  CMemoryIo device;
  stream.SetDevice(&device);
  stream.AddRootObject(inner.Get());
  return Saved(stream, device);
}

// The slots that hold any scene object, in turn: twelve levels of a node
// attaching a geometry (a tri mesh without levels) sharing a tri mesh whose
// level list holds the next node.
Bytes SlotsInTurn() {
  CPointer<CBase> inner(new CNode());
  inner->SetName(u"deepest");
  for (int level = 1; level < 12; ++level) {
    CDorun* next = DynamicCast<CDorun>(inner.Get());
    if (level % 3 == 1) {
      CPointer<CTriMesh> mesh(new CTriMesh());
      CPointer<CTriMeshData> data(new CTriMeshData());
      if (Failed(mesh->SetSingleLod(data.Get())) || Failed(mesh->AddLodObject(0, next))) return {};
      inner = mesh.Get();
    } else if (level % 3 == 2) {
      CPointer<CTriMesh> geometry(new CTriMesh());  // files make no plain geometry
      if (Failed(geometry->SetSharedObject(next))) return {};
      inner = geometry.Get();
    } else {
      CPointer<CNode> node(new CNode());
      if (Failed(node->SetAttachment(next))) return {};
      inner = node.Get();
    }
  }
  CStream stream;
  CMemoryIo device;
  stream.SetDevice(&device);
  stream.AddRootObject(inner.Get());
  return Saved(stream, device);
}

// Gives `looker` a look-at control whose key aims at `target`; false when
// refused.
bool AimLookAt(CNode& looker, CNode& target) {
  CPointer<CLookAtControl> look(new CLookAtControl());
  CLookAtControl::CLookKey key;
  key.TargetObject.Set(&target);
  key.LookDir = {1.0f, 0.0f, 0.0f};
  key.UpDir = {0.0f, 1.0f, 0.0f};
  return Succeeded(look->EditKeys().SetKey(key)) && Succeeded(looker.AddControl(look.Get()));
}

// A looker aiming its look-at key at a sibling node.
Bytes LookAtTarget() {
  CPointer<CNode> root(new CNode());
  CPointer<CNode> looker(new CNode());
  CPointer<CNode> target(new CNode());
  looker->SetName(u"looker");
  target->SetName(u"target");
  if (!AimLookAt(*looker, *target) || Failed(root->AddChild(looker.Get())) || Failed(root->AddChild(target.Get()))) {
    return {};
  }
  CStream stream;
  CMemoryIo device;
  stream.SetDevice(&device);
  stream.AddRootObject(root.Get());
  return Saved(stream, device);
}

// `roots` saved as roots, then the "_Root" tag of the last taken out of
// the root tree (and the section's size): its record stays in the file, but
// no root owns it.
Bytes LastRootUntagged(std::initializer_list<CBase*> roots) {
  CStream stream;
  CMemoryIo device;
  stream.SetDevice(&device);
  for (CBase* root : roots) stream.AddRootObject(root);
  Bytes bytes = Saved(stream, device);
  const u8 tag[] = {5, 0, 0, 0, '_', 'R', 'o', 'o', 't'};
  const auto first = std::search(bytes.begin(), bytes.end(), std::begin(tag), std::end(tag));
  const auto last = std::find_end(bytes.begin(), bytes.end(), std::begin(tag), std::end(tag));
  if (first == bytes.end() || first == last || first - bytes.begin() < 4) return {};
  // The root tree's size sits right before its first tag.
  u8* size = &*(first - 4);
  const u32 shortened = (size[0] | size[1] << 8 | size[2] << 16 | static_cast<u32>(size[3]) << 24) - sizeof(tag);
  for (int i = 0; i < 4; ++i) size[i] = static_cast<u8>(shortened >> (8 * i));
  bytes.erase(last, last + sizeof(tag));
  return bytes;
}

// A controller saved as a root whose controlled object (a node holding it
// in its chain) is a record no root owns.
Bytes ControlledObjectOfNoRoot() {
  CPointer<CNode> node(new CNode());
  node->SetName(u"unowned");
  CPointer<CKeyframeControl> control(new CKeyframeControl());
  control->SetName(u"root control");
  if (Failed(node->AddControl(control.Get()))) return {};
  return LastRootUntagged({control.Get(), node.Get()});
}

// A root node "N" whose control chain holds a UVW map controller "U": the
// controller is bound to the node, an object it cannot drive, and the data
// pass fails there (0x80000005).
Bytes DataControlOfAnotherClass() {
  CPointer<CNode> node(new CNode());
  node->SetName(u"N");
  CPointer<CUvwMapControl> control(new CUvwMapControl());
  control->SetName(u"U");
  if (Failed(node->AddControl(control.Get()))) return {};
  CStream stream;
  CMemoryIo device;
  stream.SetDevice(&device);
  stream.AddRootObject(node.Get());
  return Saved(stream, device);
}

// A look-at key of a root node aiming at a node no root owns.
Bytes LookAtTargetOfNoRoot() {
  CPointer<CNode> looker(new CNode());
  CPointer<CNode> target(new CNode());
  looker->SetName(u"looker");
  target->SetName(u"unowned target");
  if (!AimLookAt(*looker, *target)) return {};
  return LastRootUntagged({looker.Get(), target.Get()});
}

// Switchers on two nodes that list the same controller (refused at link).
Bytes SwitchersShareAChild() {
  CPointer<CNode> n(new CNode());
  CPointer<CNode> m(new CNode());
  CPointer<CRTSSwitcherControl> onN(new CRTSSwitcherControl());
  CPointer<CRTSSwitcherControl> onM(new CRTSSwitcherControl());
  CPointer<CKeyframeControl> child(new CKeyframeControl());
  if (Failed(onN->AddChild(child.Get())) || Failed(onM->AddChild(child.Get())) || Failed(n->AddControl(onN.Get())) ||
      Failed(m->AddControl(onM.Get()))) {
    return {};
  }
  CStream stream;
  CMemoryIo device;
  stream.SetDevice(&device);
  stream.AddRootObject(n.Get());
  stream.AddRootObject(m.Get());
  return Saved(stream, device);
}

struct Seed {
  const char* name;
  std::function<Bytes()> make;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_seed_corpus FOLDER\n");
    return 1;
  }
  RegisterCustomDataClasses();
  ImageFactory::RegisterImageClasses();
  RegisterLibraryClasses();
  const std::filesystem::path folder = argv[1];
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) {
    std::fprintf(stderr, "make_seed_corpus: cannot create %s: %s\n", argv[1], error.message().c_str());
    return 1;
  }
  const Seed seeds[] = {
      {"custom_data_root.drn", OneCustomDataRoot},
      {"custom_chain_lists.drn", CustomChain},
      {"custom_chain_thumbnail.drn", CustomChainWithThumbnail},
      {"root_reached_twice.drn", RootReachedTwice},
      {"shared_tail.drn", SharedTail},
      {"non_root_first.drn", NonRootFirst},
      {"unresolved_next.drn", UnresolvedNext},
      {"unknown_class.drn", UnknownClass},
      {"raw_data_without_bytes.drn", RawDataWithoutBytes},
      {"version_data_201.drn", VersionDataPair201},
      {"legacy_100_header.drn", LegacyHeader100},
      {"legacy_250.drn", Legacy250},
      {"duplicate_id.drn", [] { return WithRoots({{7, 0}, {7, 0}}); }},
      {"owning_cycle.drn", [] { return WithRoots({{7, 8}, {8, 9}, {9, 7}}); }},
      {"sample_scene.drn", SampleScene},
      {"family_keyframed_arm.drn", [] { return SamplePart(u"UpperArm"); }},
      {"family_grouped_mesh.drn", [] { return SamplePart(u"Sibling"); }},
      {"family_selection.drn", [] { return SamplePart(u"Switch"); }},
      {"family_character.drn", [] { return SamplePart(u"Character"); }},
      {"family_path.drn", [] { return SamplePart(u"Track"); }},
      {"family_mirror.drn", [] { return SamplePart(u"Mirror"); }},
      {"family_billboards.drn", [] { return SamplePart(u"Billboards"); }},
      {"family_thumbnail.drn", [] { return SamplePart(nullptr); }},
      {"family_sound_source.drn", [] { return SamplePart(u"Speaker"); }},
      {"family_sound_instance.drn", [] { return SamplePart(u"Chime"); }},
      {"family_shapes.drn", [] { return SamplePart(u"Shapes"); }},
      {"family_grove.drn", [] { return SamplePart(u"Grove"); }},
      {"family_meadow.drn", [] { return SamplePart(u"Meadow"); }},
      {"family_scene_settings.drn", SampleSettingsSmallTerrain},
      {"family_lists.drn", SampleLists},
      {"claim_look_at_keys.drn", LookAtKeyClaim},
      {"claim_description_keys.drn", DescriptionKeyClaim},
      {"claim_post_effect_tracks.drn", PostEffectTrackClaim},
      {"claim_material_layer_weights.drn", MaterialLayerWeightClaim},
      {"claim_particle_capacity.drn", ParticleCapacityClaim},
      {"claim_older_mesh_triangles.drn", OlderMeshTriangleClaim},
      {"path_points_far_apart.drn", PathOfFarApartPoints},
      {"older_mesh_repeated_channels.drn", OlderMeshRepeatedChannels},
      {"older_clip_repeated_children.drn", OlderClipRepeatedChildren},
      {"seam_empty_lists.drn", SeamOfEmptyLists},
      {"wind_large_counts.drn", WindOfLargeCounts},
      {"older_material_uv_descending.drn", OlderMaterialUvDescending},
      {"older_point_light_descending.drn", OlderPointLightDescending},
      {"older_camera_switcher_descending.drn", OlderCameraSwitcherDescending},
      {"thumbnail_unknown_layout.drn", ThumbnailOfUnknownLayout},
      {"tree_frond_lods_100000.drn", [] { return HostileTree({{13009, 100000}}); }},
      {"tree_branch_lods_1024_of_a_large_trunk.drn",
       [] { return HostileTree({{6008, 300}, {6009, 300}, {9007, 1024}}); }},
      {"tree_flares_50000000.drn", [] { return HostileTree({{16003, 50000000}}); }},
      {"tree_cross_sections_int_min.drn", [] { return HostileTree({{6008, kTreeIntMin}}); }},
      {"tree_cross_sections_int_max.drn", [] { return HostileTree({{6008, kTreeIntMax}}); }},
      {"tree_cross_sections_one.drn", [] { return HostileTree({{6008, 1}}); }},
      {"tree_segments_int_max.drn", [] { return HostileTree({{6009, kTreeIntMax}}); }},
      {"tree_frond_segments_int_max.drn", [] { return HostileTree({{25006, kTreeIntMax}, {25007, 1, 1}}); }},
      {"tree_extrusion_frames_1e9.drn", [] { return HostileTree({{13003, 1}, {14007, 1000000000}}); }},
      {"tree_extrusion_floors_int_min_max.drn",
       [] { return HostileTree({{13003, 1}, {14007, kTreeIntMin}, {14008, kTreeIntMax}}); }},
      {"tree_extrusion_floors_int_max_min.drn",
       [] { return HostileTree({{13003, 1}, {14007, kTreeIntMax}, {14008, kTreeIntMin}}); }},
      {"tree_size_nan.drn", [] { return HostileTree({{2006, kTreeNaN}}); }},
      {"tree_segment_exponent_nan.drn", [] { return HostileTree({{16002, kTreeNaN}}); }},
      {"tree_wind_value_nan.drn", [] { return HostileTree({{5005, kTreeNaN}}); }},
      {"shared_scene_settings.drn", [] {
         return SharedOwners<CScene>([](CScene& owner, CBase* next) {
           owner.SetSubObject(1, next);
           owner.SetSubObject(2, next);
         });
       }},
      {"shared_multi_material.drn", [] {
         return SharedOwners<CMultiMaterial>([](CMultiMaterial& owner, CBase* next) {
           owner.AddSubMaterial(DynamicCast<CMaterial>(next));
           owner.AddSubMaterial(DynamicCast<CMaterial>(next));
         });
       }},
      {"shared_sound_attachments.drn", [] {
         return SharedOwners<CAudioSource>([](CAudioSource& owner, CBase* next) {
           owner.AddAttachment(next, 0, 1);
           owner.AddAttachment(next, 2, 3);
         });
       }},
      {"slot_attachment_chain.drn", [] {
         return SharedOwners<CNode>(
             [](CNode& owner, CBase* next) { owner.SetAttachment(DynamicCast<CDorun>(next)); });
       }},
      {"slot_shared_object_chain.drn", [] {
         return SharedOwners<CTriMesh>(
             [](CTriMesh& owner, CBase* next) { owner.SetSharedObject(DynamicCast<CDorun>(next)); });
       }},
      {"slot_level_objects_chain.drn", [] {
         return SharedOwners<CTriMesh>([](CTriMesh& owner, CBase* next) {
           owner.SetSingleLod(CPointer<CTriMeshData>(new CTriMeshData()).Get());
           owner.AddLodObject(0, DynamicCast<CDorun>(next));
           owner.AddLodObject(0, DynamicCast<CDorun>(next));
         });
       }},
      {"slots_in_turn.drn", SlotsInTurn},
      {"look_at_target.drn", LookAtTarget},
      {"controlled_object_of_no_root.drn", ControlledObjectOfNoRoot},
      {"look_at_target_of_no_root.drn", LookAtTargetOfNoRoot},
      {"switchers_share_a_child.drn", SwitchersShareAChild},
      // Parts shared by many owners, small: each is walked once per walk.
      {"roots_attach_one_chain.drn", [] { return test::sharing::RootsAttachingOneChain(40, 40, true); }},
      {"custom_data_heads_share_a_tail.drn", [] { return test::sharing::CustomDataSharingATail(40, 40, true); }},
      {"older_clips_share_one_child.drn", [] { return test::sharing::OlderClipsSharingOneChild(64, true); }},
      {"controller_of_many_owners.drn", [] { return test::sharing::ControllerOfManyOwners(64, true); }},
      {"records_linked_against_levels.drn", [] { return test::sharing::RecordsLinkedAgainstLevels(64, true); }},
      // Older records whose conversion stays in proportion, small: skins
      // bound to nothing naming a far vertex (the budget refuses them),
      // skins without bones on one mesh, meshes sharing one level, and one
      // vertex weighed by many pairs.
      {"older_skins_unbound_far_pair.drn", [] { return test::older::UnboundSkins(8, 3000, true); }},
      {"older_skins_on_one_mesh.drn", [] { return test::older::SkinsOnOneMesh(16, 500, true); }},
      {"older_meshes_share_a_level.drn", [] { return test::older::OlderMeshesOnOneLevel(16, 200, true); }},
      {"older_skin_many_pairs_on_one_vertex.drn", [] { return test::older::ManyPairsOnOneVertex(400); }},
      {"particles_share_a_level.drn", ParticlesSharingALevel},
      {"particles_resize_a_level_older_meshes_convert.drn", ParticlesResizeALevelOlderMeshesConvert},
      {"roots_bound_each_along_one_chain.drn",
       [] { return test::sharing::RootsSharingOneControlChain(40, 40, true, true); }},
      {"owners_listed_last_first.drn", [] { return test::sharing::ControllerListingItsOwners(64, true); }},
      // Records that say something twice and differently, in both
      // numberings of their ids: a child whose stored binding names its
      // container (and that lists itself as its owner), the containers of
      // two objects listing one child, a node that two nodes list, a shape
      // instance that two nodes list, a root that a node no root holds
      // lists, listings the load refuses (a node or containers that would
      // hold themselves, a container listing a child twice), and random
      // shapes of these.
      {"settle_child_binds_container_ascending.drn", [] { return test::settle::ThreeRecords(false); }},
      {"settle_child_binds_container_descending.drn", [] { return test::settle::ThreeRecords(true); }},
      {"settle_child_lists_itself_ascending.drn",
       [] { return test::settle::ThreeRecords(false, test::settle::ChildOwners::kItselfFirst); }},
      {"settle_child_lists_itself_descending.drn",
       [] { return test::settle::ThreeRecords(true, test::settle::ChildOwners::kItselfFirst); }},
      {"settle_containers_of_two_objects.drn", [] { return test::settle::ContainersOfTwoObjects(false); }},
      {"settle_node_listed_by_two_ascending.drn",
       [] { return test::settle::NodeListedByTwo(test::settle::TwoParents::kOneReached, false); }},
      {"settle_node_listed_by_two_descending.drn",
       [] { return test::settle::NodeListedByTwo(test::settle::TwoParents::kOneReached, true); }},
      {"settle_node_listed_by_two_unreached.drn",
       [] { return test::settle::NodeListedByTwo(test::settle::TwoParents::kNoneReached, false); }},
      {"settle_node_listed_by_two_loop.drn",
       [] { return test::settle::NodeListedByTwo(test::settle::TwoParents::kLoop, true); }},
      {"settle_instance_of_two_groups_ascending.drn",
       [] { return test::settle::InstanceListedByTwo(test::settle::InstanceListers::kTwoGroups, false); }},
      {"settle_instance_of_two_groups_descending.drn",
       [] { return test::settle::InstanceListedByTwo(test::settle::InstanceListers::kTwoGroups, true); }},
      {"settle_instance_of_node_and_group_ascending.drn",
       [] { return test::settle::InstanceListedByTwo(test::settle::InstanceListers::kNodeAndGroup, false); }},
      {"settle_instance_of_node_and_group_descending.drn",
       [] { return test::settle::InstanceListedByTwo(test::settle::InstanceListers::kNodeAndGroup, true); }},
      {"settle_root_listed_by_unheld_node_ascending.drn", [] { return test::settle::RootListedByUnheldNode(false); }},
      {"settle_root_listed_by_unheld_node_descending.drn", [] { return test::settle::RootListedByUnheldNode(true); }},
      {"settle_node_lists_itself_ascending.drn",
       [] { return test::settle::RefusedListing(test::settle::Refused::kNodeListsItself, false); }},
      {"settle_node_lists_itself_descending.drn",
       [] { return test::settle::RefusedListing(test::settle::Refused::kNodeListsItself, true); }},
      {"settle_nodes_list_each_other.drn",
       [] { return test::settle::RefusedListing(test::settle::Refused::kNodesListEachOther, false); }},
      {"settle_container_lists_child_twice_ascending.drn",
       [] { return test::settle::RefusedListing(test::settle::Refused::kContainerListsTwice, false); }},
      {"settle_container_lists_child_twice_descending.drn",
       [] { return test::settle::RefusedListing(test::settle::Refused::kContainerListsTwice, true); }},
      {"settle_containers_list_each_other.drn",
       [] { return test::settle::RefusedListing(test::settle::Refused::kContainersListEachOther, false); }},
      {"settle_nodes_list_each_other_descending.drn",
       [] { return test::settle::RefusedListing(test::settle::Refused::kNodesListEachOther, true); }},
      {"settle_containers_list_each_other_descending.drn",
       [] { return test::settle::RefusedListing(test::settle::Refused::kContainersListEachOther, true); }},
      {"settle_three_nodes_loop_ascending.drn",
       [] { return test::settle::RefusedListing(test::settle::Refused::kThreeNodesLoop, false); }},
      {"settle_three_nodes_loop_descending.drn",
       [] { return test::settle::RefusedListing(test::settle::Refused::kThreeNodesLoop, true); }},
      {"settle_loop_held_from_outside_ascending.drn",
       [] { return test::settle::RefusedListing(test::settle::Refused::kLoopHeldFromOutside, false); }},
      {"settle_loop_held_from_outside_descending.drn",
       [] { return test::settle::RefusedListing(test::settle::Refused::kLoopHeldFromOutside, true); }},
      {"settle_four_nodes_loop_held_from_outside_ascending.drn",
       [] { return test::settle::RefusedListing(test::settle::Refused::kFourNodesLoopHeldFromOutside, false); }},
      {"settle_four_nodes_loop_held_from_outside_descending.drn",
       [] { return test::settle::RefusedListing(test::settle::Refused::kFourNodesLoopHeldFromOutside, true); }},
      {"settle_two_nodes_list_themselves_ascending.drn",
       [] { return test::settle::RefusedListing(test::settle::Refused::kTwoNodesListThemselves, false); }},
      {"settle_two_nodes_list_themselves_descending.drn",
       [] { return test::settle::RefusedListing(test::settle::Refused::kTwoNodesListThemselves, true); }},
      {"settle_loop_before_repeated_child_ascending.drn",
       [] { return test::settle::RefusedListing(test::settle::Refused::kLoopBeforeRepeatedChild, false); }},
      {"settle_loop_before_repeated_child_descending.drn",
       [] { return test::settle::RefusedListing(test::settle::Refused::kLoopBeforeRepeatedChild, true); }},
      {"settle_repeated_child_before_loop_ascending.drn",
       [] { return test::settle::RefusedListing(test::settle::Refused::kRepeatedChildBeforeLoop, false); }},
      {"settle_repeated_child_before_loop_descending.drn",
       [] { return test::settle::RefusedListing(test::settle::Refused::kRepeatedChildBeforeLoop, true); }},
      {"settle_instance_fault_before_track_loop_ascending.drn",
       [] { return test::settle::RefusedListing(test::settle::Refused::kInstanceFaultBeforeTrackLoop, false); }},
      {"settle_instance_fault_before_track_loop_descending.drn",
       [] { return test::settle::RefusedListing(test::settle::Refused::kInstanceFaultBeforeTrackLoop, true); }},
      {"settle_track_loop_before_foreign_cue_ascending.drn",
       [] { return test::settle::RefusedListing(test::settle::Refused::kTrackLoopBeforeForeignCue, false); }},
      {"settle_track_loop_before_foreign_cue_descending.drn",
       [] { return test::settle::RefusedListing(test::settle::Refused::kTrackLoopBeforeForeignCue, true); }},
      {"settle_figure_eight_dc_ascending.drn",
       [] { return test::settle::RefusedListing(test::settle::Refused::kFigureEightDC, false); }},
      {"settle_figure_eight_dc_descending.drn",
       [] { return test::settle::RefusedListing(test::settle::Refused::kFigureEightDC, true); }},
      {"settle_figure_eight_cd_ascending.drn",
       [] { return test::settle::RefusedListing(test::settle::Refused::kFigureEightCD, false); }},
      {"settle_figure_eight_cd_descending.drn",
       [] { return test::settle::RefusedListing(test::settle::Refused::kFigureEightCD, true); }},
      {"settle_two_contested_children_ascending.drn",
       [] { return test::settle::RefusedListing(test::settle::Refused::kTwoContestedChildren, false); }},
      {"settle_two_contested_children_descending.drn",
       [] { return test::settle::RefusedListing(test::settle::Refused::kTwoContestedChildren, true); }},
      {"settle_two_older_skins_past_range_ascending.drn",
       [] { return test::settle::RefusedListing(test::settle::Refused::kTwoOlderSkinsPastRange, false); }},
      {"settle_two_older_skins_past_range_descending.drn",
       [] { return test::settle::RefusedListing(test::settle::Refused::kTwoOlderSkinsPastRange, true); }},
      {"settle_control_head_loop_before_next_ascending.drn",
       [] { return test::settle::RefusedListing(test::settle::Refused::kControlHeadLoopBeforeNext, false); }},
      {"settle_control_head_loop_before_next_descending.drn",
       [] { return test::settle::RefusedListing(test::settle::Refused::kControlHeadLoopBeforeNext, true); }},
      {"settle_camera_attachment_loop_before_target_ascending.drn",
       [] { return test::settle::RefusedListing(test::settle::Refused::kCameraAttachmentLoopBeforeTarget, false); }},
      {"settle_camera_attachment_loop_before_target_descending.drn",
       [] { return test::settle::RefusedListing(test::settle::Refused::kCameraAttachmentLoopBeforeTarget, true); }},
      {"settle_source_attachment_loop_before_list_ascending.drn",
       [] { return test::settle::RefusedListing(test::settle::Refused::kSourceAttachmentLoopBeforeList, false); }},
      {"settle_source_attachment_loop_before_list_descending.drn",
       [] { return test::settle::RefusedListing(test::settle::Refused::kSourceAttachmentLoopBeforeList, true); }},
      {"settle_mesh_attachment_loop_before_shared_ascending.drn",
       [] { return test::settle::RefusedListing(test::settle::Refused::kMeshAttachmentLoopBeforeShared, false); }},
      {"settle_mesh_attachment_loop_before_shared_descending.drn",
       [] { return test::settle::RefusedListing(test::settle::Refused::kMeshAttachmentLoopBeforeShared, true); }},
      // Many loops after a fault of the first records, small.
      {"settle_repeated_child_then_long_loops.drn",
       [] {
         return test::settle::RepeatedChildThenLoops(test::settle::Loops::kLong, 8, test::settle::Ids::kAscending, true);
       }},
      {"settle_repeated_child_then_many_loops.drn",
       [] {
         return test::settle::RepeatedChildThenLoops(test::settle::Loops::kMany, 8, test::settle::Ids::kFrontLast, true);
       }},
      // A cue that two audio tracks list, one of them held by nothing.
      {"settle_cue_of_two_tracks_ascending.drn", [] { return test::settle::CueOfTracks({{2}, {3}, {3}}, false); }},
      {"settle_cue_of_two_tracks_descending.drn", [] { return test::settle::CueOfTracks({{2}, {3}, {3}}, true); }},
      // Controllers that a node's update reaches bound to nothing (stored
      // so, or bound to a root that does not hold them, or following a
      // container bound so), and one bound to an object it cannot drive.
      {"chain_element_unbound_ascending.drn",
       [] { return test::settle::ChainElementUnbound(test::settle::ChainElementBinding::kStoredNothing, false); }},
      {"chain_element_unbound_descending.drn",
       [] { return test::settle::ChainElementUnbound(test::settle::ChainElementBinding::kStoredNothing, true); }},
      {"chain_element_of_other_root_ascending.drn",
       [] { return test::settle::ChainElementUnbound(test::settle::ChainElementBinding::kStoredOtherRoot, false); }},
      {"chain_element_of_other_root_descending.drn",
       [] { return test::settle::ChainElementUnbound(test::settle::ChainElementBinding::kStoredOtherRoot, true); }},
      {"chain_child_of_unbound_container_ascending.drn",
       [] {
         return test::settle::ChainChildOfUnboundContainer(test::settle::ChainElementBinding::kStoredNothing, false);
       }},
      {"chain_child_of_unbound_container_descending.drn",
       [] {
         return test::settle::ChainChildOfUnboundContainer(test::settle::ChainElementBinding::kStoredNothing, true);
       }},
      {"chain_child_of_other_root_container_ascending.drn",
       [] {
         return test::settle::ChainChildOfUnboundContainer(test::settle::ChainElementBinding::kStoredOtherRoot, false);
       }},
      {"chain_child_of_other_root_container_descending.drn",
       [] {
         return test::settle::ChainChildOfUnboundContainer(test::settle::ChainElementBinding::kStoredOtherRoot, true);
       }},
      {"chain_element_of_another_class.drn", DataControlOfAnotherClass},
      // Node children and track cues both contested: the spatial parents
      // settle first, whatever the ids.
      {"settle_cross_family_ascending.drn", [] { return test::settle::CrossFamilyOrder(false); }},
      {"settle_cross_family_descending.drn", [] { return test::settle::CrossFamilyOrder(true); }},
      {"settle_random_shape_7.drn", [] { return test::settle::RandomShape(7, false); }},
      {"settle_random_shape_19.drn", [] { return test::settle::RandomShape(19, false); }},
      {"settle_random_shape_42.drn", [] { return test::settle::RandomShape(42, true); }},
      // Numbers that are not finite, each refused at load naming its
      // object: skin weights (NaN in both record forms, two whose sum
      // leaves the float range), a level's vertex, a key's value and a
      // curve segment read as one block.
      {"nonfinite_skin_weight.drn",
       [] { return test::older::OneVertexSkin({0.5f, std::numeric_limits<f32>::quiet_NaN()}, false); }},
      {"nonfinite_skin_weight_older.drn",
       [] { return test::older::OneVertexSkin({0.5f, std::numeric_limits<f32>::quiet_NaN()}, true); }},
      {"nonfinite_skin_weight_sum.drn", [] { return test::older::OneVertexSkin({3.4e38f, 3.4e38f}, false); }},
      {"nonfinite_level_vertex.drn", LevelVertexNotFinite},
      {"nonfinite_keyframe_key.drn", SpeakerKeyNotFinite},
      {"nonfinite_edge_curve.drn", EdgeCurveNotFinite},
      {"nonfinite_path_line.drn", PathLinePastTheFloatRange},
      // Small trees whose compute finishes: the sample tree, and with its
      // trunk cut to four cross sections of two segments.
      {"flexi_body_of_many_controllers.drn", FlexiBodyOfManyControllers},
      {"tree_sample_computes.drn", [] { return HostileTree({}); }},
      {"tree_small_trunk_computes.drn", [] { return HostileTree({{6008, 4}, {6009, 2}}); }},
      // Every curve of every branch level running back along x (each table
      // made by the sweep), and many trees of one small trunk.
      {"tree_curves_run_back.drn",
       [] {
         return SampleTreesEdited(1, [](trt::CTreeEngine& engine) {
           for (std::size_t i = 0; i < engine.m_vBranchLevels.size(); ++i) {
             trt::STreeBranchInfo& level = engine.EditBranchLevel(i);
             for (trt::stBezierSpline* curve : {&level.m_sDisturbance, &level.m_sGravity, &level.m_sFlexibility,
                                                &level.m_sFlexibilityProfile, &level.m_sLength, &level.m_sRadius,
                                                &level.m_sRadiusProfile, &level.m_sStartAngle, &level.m_sGravityProfile}) {
               RunBack(*curve);
             }
           }
         });
       }},
      {"trees_many_small_trunks.drn",
       [] {
         return SampleTreesEdited(6, [](trt::CTreeEngine& engine) {
           // A trunk of three sides and one segment, bearing nothing.
           trt::STreeBranchInfo& trunk = engine.EditBranchLevel(0);
           trunk.m_nCrossSections = 3;
           trunk.m_nSegments = 1;
           trunk.m_fFrequency = 0.0f;
         });
       }},
  };
  for (const Seed& seed : seeds) {
    // The same ids on every run; every object of the previous seed is gone.
    ResetUniqueIDs(0x100);
    const Bytes bytes = seed.make();
    if (bytes.empty()) {
      std::fprintf(stderr, "make_seed_corpus: cannot build %s\n", seed.name);
      return 1;
    }
    std::ofstream out(folder / seed.name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
      std::fprintf(stderr, "make_seed_corpus: cannot write %s\n", seed.name);
      return 1;
    }
  }
  std::printf("wrote %zu seeds to %s\n", std::size(seeds), argv[1]);
  return 0;
}
