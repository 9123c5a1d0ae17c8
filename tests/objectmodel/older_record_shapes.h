// Scene files of older record forms whose conversion at load must stay in
// proportion to the file, each with its reference (the same objects in the
// current form, or nothing shared): written byte by byte with the tests'
// byte writer, at any size, for the tests, the growth benchmark's inputs
// (bench/write_growth_input.cpp) and, small, the scene fuzzer's seeds
// (fuzz/make_seed_corpus.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/objectmodel/byte_writer.h"
#include "tests/objectmodel/sharing_shapes.h"

namespace KT::test::older {

constexpr u64 kBoneNode = 0x10;
constexpr u64 kMesh = 0x20;
constexpr u64 kLevel = 0x30;
constexpr u64 kFirst = 0x1000;

// A skin controller's record up to its own part: base and dorun parts, the
// controller part (pair 2, 4: bound to `object`, followed by `next`) and
// the data-control part (pair 2, 0).
inline void SkinHead(ByteWriter& w, u64 id, u64 object, u64 next) {
  sharing::ObjectHead(w, id);
  w.Pair(2, 4).U32(0).F32(0).F32(1).F32(1).U8(1).U64(object).U64(next).U32(0);
  w.Pair(2, 0);
}

inline void Identity(ByteWriter& w) {
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) w.F32(r == c ? 1.0f : 0.0f);
  }
}

// The older per-bone skin part (pair 2, 0): one bone per (bone id, pairs)
// entry, with the identity as bind matrix.
struct OlderBone {
  u32 id;
  std::vector<std::pair<u32, f32>> pairs;  // (vertex, weight)
};
inline void OlderSkinPart(ByteWriter& w, const std::vector<OlderBone>& bones) {
  w.Pair(2, 0).U32(static_cast<u32>(bones.size()));
  for (const OlderBone& bone : bones) {
    w.U32(bone.id);
    older::Identity(w);
    w.U32(static_cast<u32>(bone.pairs.size()));
    for (const auto& [vertex, weight] : bone.pairs) w.U32(vertex).F32(weight);
  }
}

// The current skin part (pair 2, 2) of one list: with `bone` (not 0) one
// bind matrix, one entry of weight 1 on it and its id; without it nothing
// but an empty list.
inline void TableSkinPart(ByteWriter& w, u64 bone) {
  w.Pair(2, 2).U32(bone != 0 ? 1 : 0);
  if (bone != 0) older::Identity(w);
  w.U32(1);
  if (bone != 0) {
    w.U32(1).U32(1).F32(1.0f).U8(0).U32(1).U64(bone);
  } else {
    w.U32(0).U32(0);
  }
}

// One root skin bound to nothing whose bone (a root node) weighs vertex 0
// by `weights`: a current record of one list of one entry, or an older
// per-bone record (each weight a bone of its own).
inline std::vector<u8> OneVertexSkin(const std::vector<f32>& weights, bool older) {
  SceneImage image;
  sharing::Node(image, kBoneNode, 0, {}, true);
  ByteWriter w;
  SkinHead(w, kFirst, 0, 0);
  if (older) {
    std::vector<OlderBone> bones;
    for (const f32 weight : weights) bones.push_back({static_cast<u32>(kBoneNode), {{0, weight}}});
    OlderSkinPart(w, bones);
  } else {
    w.Pair(2, 2).U32(1);
    Identity(w);
    w.U32(1).U32(1).U32(static_cast<u32>(weights.size()));
    for (const f32 weight : weights) w.F32(weight);
    for (std::size_t k = 0; k < weights.size(); ++k) w.U8(0);
    w.U32(1).U64(kBoneNode);
  }
  image.Record("CBoneSkinControl", w, true);
  return image.Data();
}

// `skins` root skin controllers bound to nothing and one root node (their
// bone). With `older` each is an older per-bone record whose bone weighs
// vertex `far` only; without it (the reference) a current record of one
// entry, as many records of about the same size.
inline std::vector<u8> UnboundSkins(u64 skins, u32 far, bool older) {
  SceneImage image;
  sharing::Node(image, kBoneNode, 0, {}, true);
  for (u64 i = 0; i < skins; ++i) {
    ByteWriter w;
    older::SkinHead(w, kFirst + i, 0, 0);
    if (older) {
      older::OlderSkinPart(w, {{static_cast<u32>(kBoneNode), {{far, 1.0f}}}});
    } else {
      older::TableSkinPart(w, kBoneNode);
    }
    image.Record("CBoneSkinControl", w, true);
  }
  return image.Data();
}

// One root skin of the older per-bone form, bound to nothing, whose one
// bone weighs vertex 0 `pairs` times, the weights in a few runs of equal
// values out of order (pair k: (k % 5) / 4): an entry whose sort meets
// long runs of ties.
inline std::vector<u8> ManyPairsOnOneVertex(u32 pairs) {
  SceneImage image;
  sharing::Node(image, kBoneNode, 0, {}, true);
  std::vector<std::pair<u32, f32>> weights;
  for (u32 k = 0; k < pairs; ++k) weights.emplace_back(0, static_cast<f32>(k % 5) / 4.0f);
  ByteWriter w;
  older::SkinHead(w, kFirst, 0, 0);
  older::OlderSkinPart(w, {{static_cast<u32>(kBoneNode), weights}});
  image.Record("CBoneSkinControl", w, true);
  return image.Data();
}

// Vertex data (pair 1, 0) of `vertices` positions (vertex k at (k, 0, 0))
// and nothing else.
inline void Level(SceneImage& image, u64 id, u32 vertices) {
  ByteWriter w;
  sharing::ObjectHead(w, id);
  w.Pair(1, 0).U32(vertices);
  for (u32 k = 0; k < vertices; ++k) w.F32(static_cast<f32>(k)).F32(0).F32(0);
  for (int i = 0; i < 9; ++i) w.U32(0);
  image.Record("CGeometryData", w);
}

// One root triangle mesh (current form) of one level of `vertices`
// positions, whose control chain is `skins` skins bound to it, each without
// bones. With `older` the skins are older per-bone records; without it (the
// reference) current records of one empty list.
inline std::vector<u8> SkinsOnOneMesh(u64 skins, u32 vertices, bool older) {
  SceneImage image;
  ByteWriter mesh;
  // Base part and dorun part, the control chain's head the first skin.
  mesh.Pair(2, 1).U64(kMesh).WStr(u"mesh").Pair(2, 1).U64(skins != 0 ? kFirst : 0).U64(0).U64(0);
  sharing::SpatialPart(mesh);
  mesh.Pair(2, 4).U64(0).U32(1).U64(kLevel).U8(0).U8(0).U32(0);
  mesh.Pair(2, 5).F32(0.3f).F32(0.05f).F32(0.1f).F32(0.025f).U32(1).U32(0);
  image.Record("CTriMesh", mesh, true);
  older::Level(image, kLevel, vertices);
  for (u64 i = 0; i < skins; ++i) {
    ByteWriter w;
    older::SkinHead(w, kFirst + i, kMesh, i + 1 < skins ? kFirst + i + 1 : 0);
    if (older) {
      older::OlderSkinPart(w, {});
    } else {
      older::TableSkinPart(w, 0);
    }
    image.Record("CBoneSkinControl", w);
  }
  return image.Data();
}

// An older triangle mesh (geometry pair 2, 2; mesh pair 2, 1) naming
// `level` (0: none) as its level 0, with `triangles` triangles over
// vertices 0 to 3 (triangle t: 0, 1 + t % 2, 2 + t % 2) stored in the
// mesh, and one UV channel naming the map `channel` (0: no channel).
inline void OlderMesh(SceneImage& image, u64 id, u64 level, u32 triangles, bool root, u64 channel = 0) {
  ByteWriter w;
  sharing::ObjectHead(w, id);
  sharing::SpatialPart(w);
  w.Pair(2, 2).U64(0).U64(level).U8(0);
  w.Pair(2, 1).U32(triangles);
  w.U32(triangles != 0 ? 1 : 0);
  for (u32 t = 0; t < triangles; ++t) w.U32(0).U32(1 + t % 2).U32(2 + t % 2);
  for (int i = 0; i < 5; ++i) w.U32(0);  // no normal, colour or vertex corners, material ids, smoothing
  if (channel != 0) {
    w.U32(1).U64(channel);
  } else {
    w.U32(0);
  }
  w.U32(0);  // no attribute range
  image.Record("CTriMesh", w, root);
}

// `meshes` root older meshes of two triangles each and one level of
// `vertices` positions. With `shared` every mesh names the level; without
// it (the reference) none does, and the level is the same record.
inline std::vector<u8> OlderMeshesOnOneLevel(u64 meshes, u32 vertices, bool shared) {
  SceneImage image;
  older::Level(image, kLevel, vertices);
  for (u64 i = 0; i < meshes; ++i) older::OlderMesh(image, kFirst + i, shared ? kLevel : 0, 2, true);
  return image.Data();
}

// `meshes` root triangle meshes of the current form (geometry pair 2, 4;
// mesh pair 2, 5) and one level of `vertices` positions. With `shared`
// every mesh names the level; without it (the reference) none does, in as
// many bytes, and the level is the same record.
inline std::vector<u8> MeshesOnOneLevel(u64 meshes, u32 vertices, bool shared) {
  SceneImage image;
  older::Level(image, kLevel, vertices);
  for (u64 i = 0; i < meshes; ++i) {
    ByteWriter w;
    sharing::ObjectHead(w, kFirst + i);
    sharing::SpatialPart(w);
    w.Pair(2, 4).U64(0).U32(1).U64(shared ? kLevel : 0).U8(0).U8(0).U32(0);
    w.Pair(2, 5).F32(0.3f).F32(0.05f).F32(0.1f).F32(0.025f).U32(1).U32(0);
    image.Record("CTriMesh", w, true);
  }
  return image.Data();
}

}  // namespace KT::test::older
