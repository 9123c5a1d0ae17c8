#include "exporter/convert/mesh_export.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>
#include <vector>

#include "exporter/convert/local_from_world.h"
#include "exporter/convert/node_conversion.h"
#include "exporter/plugin/max_drn.h"
#include "exporter/plugin/plugin_paths.h"
#include "objectmodel/collectors.h"
#include "objectmodel/large_block.h"
#include "platform/host/control.h"
#include "platform/host/inode.h"
#include "platform/host/modifier.h"
#include "platform/host/mtl.h"
#include "render/materials/compound_materials.h"
#include "render/materials/standard_material.h"
#include "scene/tri_mesh.h"
#include "scene/tri_mesh_data.h"
#include "scene/uvw_map.h"

namespace {

using MeshExportVec3 = KT::CGeometryData::Vec3;

// Objects that report this class or super class are bone-like (helpers).
constexpr Class_ID kHelperClassID(0x50, 0);
constexpr std::size_t kMessageSize = 260;
const char16_t* const kDefaultMaterialName = u"Default Material";
// Material ids below this are ranked through a table, larger ones by sorting.
constexpr KT::u32 kRankTableLimit = 1u << 20;
constexpr KT::u32 kUnused = 0xFFFFFFFFu;

// Formats a step message with the node's name and shows it.
void StepMessage(CMaxDrn& context, int amount, const char* format, const char* name) {
  char message[kMessageSize];
  std::snprintf(message, sizeof(message), format, name);
  context.StepProgress(amount, message);
}

bool IsBoneLike(INode* node, Object* evaluated) {
  if (Control* tm = node->GetTMController()) {
    const Class_ID id = tm->ClassID();
    if (id == BIPED_SLAVE_CONTROL_CLASS_ID || id == BIPED_BODY_CONTROL_CLASS_ID || id == FOOTSTEP_CONTROL_CLASS_ID) {
      return true;
    }
  }
  return evaluated->CanConvertToType(kHelperClassID) != 0 || evaluated->SuperClassID() == SUPER_HELPER;
}

// The channels the mesh writes: channel 0 holds vertex colours, and a
// channel needs coordinates and faces.
bool IsWrittenMapChannel(const Mesh& mesh, int m) {
  return m >= 1 && mesh.Map(m).getNumVerts() >= 1 && mesh.Map(m).getNumFaces() >= 1;
}

bool InRange(const TVFace& face, std::size_t count) {
  return face.t[0] < count && face.t[1] < count && face.t[2] < count;
}

// The host mesh comes from a scene file, so its indices are input: every
// index the export follows must name an element of its array, and every
// written channel (colours, maps, explicit normals) must cover every face.
// A mesh that fails is exported as a mesh without data.
bool HasValidIndices(const Mesh& mesh, const MeshNormalSpec* explicitNormals) {
  const std::size_t faceCount = mesh.faces.size();
  // Corner numbers 3f + k must fit the library's 32-bit indices.
  if (faceCount > 0x7FFFFFFFu / 3) return false;
  const std::size_t vertexCount = mesh.verts.size();
  for (const Face& face : mesh.faces) {
    if (face.v[0] >= vertexCount || face.v[1] >= vertexCount || face.v[2] >= vertexCount) return false;
  }
  if (!mesh.vertCol.empty() && !mesh.vcFace.empty()) {
    if (mesh.vcFace.size() < faceCount) return false;
    for (std::size_t f = 0; f < faceCount; ++f) {
      if (!InRange(mesh.vcFace[f], mesh.vertCol.size())) return false;
    }
  }
  for (int m = 0; m < mesh.getNumMaps(); ++m) {
    if (!IsWrittenMapChannel(mesh, m)) continue;
    const MeshMap& map = mesh.Map(m);
    if (map.tf.size() != faceCount) return false;
    for (const TVFace& face : map.tf) {
      if (!InRange(face, map.tv.size())) return false;
    }
  }
  if (explicitNormals != nullptr) {
    if (static_cast<std::size_t>(explicitNormals->GetNumFaces()) < faceCount) return false;
    const int normalCount = explicitNormals->GetNumNormals();
    for (std::size_t f = 0; f < faceCount; ++f) {
      if (mesh.faces[f].smGroup == 0) continue;  // its ids are never read
      const MeshNormalFace& ids = explicitNormals->Face(static_cast<int>(f));
      for (int c = 0; c < 3; ++c) {
        const int id = ids.GetNormalID(c);
        if (id < 0 || id >= normalCount) return false;
      }
    }
  }
  return true;
}

// Positions and colours (the vertex streams) and the triangle count.
// False when an allocation failed.
//
// Each array the export fills in full is made without being cleared first
// (CreateUnset) and filled right after it is made, so that no failure
// leaves an array unfilled: a mesh of a million triangles would otherwise
// have every page of it written twice. The level is marked modified once
// its arrays are there.
bool FillVertexData(KT::CTriMesh& mesh, KT::CTriMeshData& data, const Mesh& host) {
  const auto vertexCount = static_cast<KT::u32>(host.verts.size());
  const auto faceCount = static_cast<KT::u32>(host.faces.size());
  // The triangle count first: the level has no positions yet, so it makes
  // no corner array (FillCorners makes them).
  if (faceCount != 0 && KT::Failed(data.SetTriangleQuantity(faceCount))) return false;
  if (KT::Failed(data.GetXYZ().CreateUnset(vertexCount)) || KT::Failed(mesh.AllocateWorldXYZ(vertexCount))) return false;
  if (!host.vertCol.empty() && KT::Failed(data.GetColor().CreateUnset(static_cast<KT::u32>(host.vertCol.size())))) {
    return false;
  }
  data.SetModified();
  // Normal and WorldNormal are not allocated here: Normal gets one vector
  // per distinct normal once the sharing is known, and the mesh's update
  // resizes WorldNormal to Normal, so 3 x faces vectors made now would
  // only be zeroed and thrown away. WorldNormal is made once the normals
  // are known.
  MeshExportVec3* xyz = data.GetXYZ().GetData();
  for (KT::u32 i = 0; i < vertexCount; ++i) xyz[i] = {host.verts[i].x, host.verts[i].y, host.verts[i].z};
  MeshExportVec3* color = data.GetColor().GetData();
  for (std::size_t i = 0; i < host.vertCol.size(); ++i) color[i] = {host.vertCol[i].x, host.vertCol[i].y, host.vertCol[i].z};
  return true;
}

// The place of each host face among the exported triangles, which are
// stored grouped by material (as SortByMaterial would order them): face
// f's id is (its material index & 0xFFFF) modulo the material count, and
// the faces of one id keep the host's order.
//
// TriangleMtlID, sorted, is one run of faces per id, so it needs nothing
// but the count of each id: until those runs are written (Finish, or the
// destructor at the latest) the buffer holds the places themselves, which
// spares a table of one entry per face.
class MaterialPlaces {
 public:
  MaterialPlaces(KT::CTriMeshData& data, const Mesh& host, KT::u32 materialCount) : data_(data) {
    const auto faceCount = static_cast<KT::u32>(host.faces.size());
    if (faceCount == 0) return;
    // Every face's id is written below or by Finish.
    if (KT::Failed(data.GetTriangleMtlID().CreateUnset(faceCount))) return;
    data.SetModified();
    KT::u32* ids = data.GetTriangleMtlID().GetData();
    // An id at or above the count is the rarer case: most are taken as
    // they are, without a division.
    auto idOf = [&](KT::u32 f) {
      const KT::u32 index = host.getFaceMtlIndex(static_cast<int>(f)) & 0xFFFFu;
      return index < materialCount ? index : index % materialCount;
    };
    try {
      // The counts start at zero. The ids are below 65536.
      start_.assign(static_cast<std::size_t>(std::min<KT::u32>(materialCount, 0x10000u)) + 1, 0);
    } catch (const std::bad_alloc&) {
      // The faces keep the host's order.
      for (KT::u32 f = 0; f < faceCount; ++f) ids[f] = idOf(f);
      return;
    }
    // A counting sort: the buffer holds each face's id until it holds its
    // place.
    bool sorted = true;
    for (KT::u32 f = 0; f < faceCount; ++f) {
      ids[f] = idOf(f);
      ++start_[ids[f] + 1];
      sorted = sorted && (f == 0 || ids[f - 1] <= ids[f]);
    }
    if (sorted) {
      // Every face keeps its place and the ids are final.
      start_.clear();
      return;
    }
    for (std::size_t id = 0; id + 1 < start_.size(); ++id) start_[id + 1] += start_[id];
    std::vector<KT::u32> next(start_.begin(), start_.end() - 1);
    for (KT::u32 f = 0; f < faceCount; ++f) ids[f] = next[ids[f]]++;
    place_ = ids;
  }
  ~MaterialPlaces() { Finish(); }
  MaterialPlaces(const MaterialPlaces&) = delete;
  MaterialPlaces& operator=(const MaterialPlaces&) = delete;

  // place[f] = the triangle of host face f; null when every face keeps its
  // place. Valid until Finish.
  const KT::u32* Get() const { return place_; }
  // Writes the sorted ids over the places.
  void Finish() {
    if (place_ == nullptr) return;
    KT::u32* ids = data_.GetTriangleMtlID().GetData();
    for (std::size_t id = 0; id + 1 < start_.size(); ++id) {
      std::fill(ids + start_[id], ids + start_[id + 1], static_cast<KT::u32>(id));
    }
    place_ = nullptr;
  }

 private:
  KT::CTriMeshData& data_;
  // The first triangle of each id, then the face count.
  std::vector<KT::u32> start_;
  const KT::u32* place_ = nullptr;
};

// The triangles' position and colour corners, face f at triangle place[f]
// (f without places). False when an allocation failed.
bool FillCorners(KT::CTriMeshData& data, const Mesh& host, const int (&order)[3], const KT::u32* place) {
  const auto faceCount = static_cast<KT::u32>(host.faces.size());
  if (faceCount == 0) return true;
  const KT::u32 corners = 3 * faceCount;
  if (KT::Failed(data.GetXYZTriIndex().CreateUnset(corners))) return false;
  KT::u32* positions = data.GetXYZTriIndex().GetData();
  for (KT::u32 f = 0; f < faceCount; ++f) {
    const Face& face = host.faces[f];
    KT::u32* triangle = positions + 3 * static_cast<std::size_t>(place != nullptr ? place[f] : f);
    for (int k = 0; k < 3; ++k) triangle[k] = face.v[order[k]];
  }
  if (host.vertCol.empty()) return true;
  // Colours without colour faces keep corner 0 everywhere.
  if (host.vcFace.empty()) return KT::Succeeded(data.GetColorTriIndex().Create(corners));
  if (KT::Failed(data.GetColorTriIndex().CreateUnset(corners))) return false;
  KT::u32* colourCorners = data.GetColorTriIndex().GetData();
  for (KT::u32 f = 0; f < faceCount; ++f) {
    KT::u32* triangle = colourCorners + 3 * static_cast<std::size_t>(place != nullptr ? place[f] : f);
    for (int k = 0; k < 3; ++k) triangle[k] = host.vcFace[f].t[order[k]];
  }
  return true;
}

// The smoothing-group normal lists of all host vertices (the rules of
// KT::CVNormal) in two flat arrays. A vertex whose list holds one entry
// (corners of one group, or of groups that share bits) keeps it in a table
// of one 8-byte entry per vertex; a vertex where groups that share no bit
// meet has its list moved to one pool, chained by position, and its table
// entry names the first pool entry. Nothing is allocated per vertex.
class NormalLists {
 public:
  // Every list empty. False when the table cannot be allocated.
  bool Reset(std::size_t vertices) {
    // An entry of mask 0 is an empty list: the zeros are relied on.
    heads_ = KT::NewZeroedBlock<Head>(vertices);
    pool_.clear();
    return heads_ != nullptr;
  }
  // The normal of a corner of group `mask` (not 0) at `vertex`: that of
  // the first entry of the vertex's list whose mask shares a bit with
  // `mask`; when none does, an entry {fresh, mask} is appended and `fresh`
  // answered, with `added` set. Normals and the pool stay below 2^31 (the
  // corner numbers of the faces an export takes). False when memory ran
  // out.
  bool Join(KT::u32 vertex, KT::u32 mask, KT::u32 fresh, KT::u32& normal, bool& added) {
    added = false;
    Head& head = heads_[vertex];
    if ((head.normal & kInPool) == 0) {
      if (head.mask == 0) {
        head = {fresh, mask};
        normal = fresh;
        added = true;
        return true;
      }
      if ((head.mask & mask) != 0) {
        normal = head.normal;
        return true;
      }
      // A second entry: the list moves to the pool, in its order.
      const auto first = static_cast<KT::u32>(pool_.size());
      try {
        pool_.push_back({head.normal, head.mask, first + 1});
        pool_.push_back({fresh, mask, kEnd});
      } catch (const std::bad_alloc&) {
        return false;
      }
      head = {kInPool | first, 0};
      normal = fresh;
      added = true;
      return true;
    }
    KT::u32 at = head.normal & ~kInPool;
    for (;;) {
      if ((pool_[at].mask & mask) != 0) {
        normal = pool_[at].normal;
        return true;
      }
      if (pool_[at].next == kEnd) break;
      at = pool_[at].next;
    }
    const auto position = static_cast<KT::u32>(pool_.size());
    try {
      pool_.push_back({fresh, mask, kEnd});
    } catch (const std::bad_alloc&) {
      return false;
    }
    pool_[at].next = position;
    normal = fresh;
    added = true;
    return true;
  }

 private:
  static constexpr KT::u32 kInPool = 0x80000000u;
  static constexpr KT::u32 kEnd = 0xFFFFFFFFu;
  struct Head {
    KT::u32 normal = 0;  // or kInPool | the position of the first pool entry
    KT::u32 mask = 0;
  };
  struct Entry {
    KT::u32 normal;
    KT::u32 mask;
    KT::u32 next;  // position in the pool, or kEnd
  };
  KT::LargeBlock<Head> heads_;
  std::vector<Entry> pool_;
};

// Which corners share a normal: corners of overlapping smoothing groups
// around a vertex, or, with explicit normals, corners of equal normal ids.
// A face of group 0 keeps its own three normals. Fills Smooth and
// NormalTriIndex.
//
// Without explicit normals the indices are written dense, as
// CompactNormalIndices would leave them, and `normalCount` is their count
// (0 otherwise: the caller compacts). A shared normal is numbered by the
// host corner that opened it (3f + c, the corner of the lowest number
// whose group around the vertex it stands for), a group-0 corner by its
// own number 3f + k; the dense index is the rank of that number among all
// of them. Every number face f brings lies above those of the faces
// before it, so numbering the new ones of each face in ascending order as
// they come gives each its rank without ranking anything.
bool ShareNormals(KT::CTriMeshData& data, const Mesh& host, const MeshNormalSpec* explicitNormals,
                  const int (&order)[3], const KT::u32* place, KT::u32& normalCount) {
  normalCount = 0;
  const auto faceCount = static_cast<KT::u32>(host.faces.size());
  if (faceCount == 0) return true;
  // Every face's group and every corner's normal is written below (when
  // memory runs out on the way, both arrays are emptied).
  if (KT::Failed(data.GetSmooth().CreateUnset(faceCount)) ||
      KT::Failed(data.GetNormalTriIndex().CreateUnset(3 * faceCount))) {
    data.GetSmooth().Free();
    return false;
  }
  data.SetModified();
  // The lists are made after the arrays that stay, so that the memory they
  // give back can serve the next ones (Normal).
  NormalLists lists;
  if (explicitNormals == nullptr && !lists.Reset(host.verts.size())) {
    data.GetSmooth().Free();
    data.GetNormalTriIndex().Free();
    return false;
  }
  KT::u32* smooth = data.GetSmooth().GetData();
  KT::u32* normals = data.GetNormalTriIndex().GetData();
  auto at = [place](KT::u32 f) { return place != nullptr ? place[f] : f; };
  if (explicitNormals != nullptr) {
    // A face of group 0 keeps its own corner numbers 3f + k. Explicit ids
    // are numbered from 0 as well, so those numbers move past the last id:
    // otherwise a group-0 corner would share the normal of whichever
    // explicit id happens to equal its number.
    // The numbers are those of the host's order, wherever the triangle
    // is stored.
    const auto ownBase = static_cast<KT::u32>(explicitNormals->GetNumNormals());
    for (KT::u32 f = 0; f < faceCount; ++f) {
      const Face& face = host.faces[f];
      const KT::u32 t = at(f);
      smooth[t] = face.smGroup;
      const MeshNormalFace& ids = explicitNormals->Face(static_cast<int>(f));
      for (int k = 0; k < 3; ++k) {
        normals[3 * t + static_cast<KT::u32>(k)] = face.smGroup == 0 ? 3 * f + static_cast<KT::u32>(k) + ownBase
                                                                       : static_cast<KT::u32>(ids.GetNormalID(order[k]));
      }
    }
    return true;
  }
  // The faces are walked in the host's order, which the numbering follows.
  KT::u32 next = 0;
  for (KT::u32 f = 0; f < faceCount; ++f) {
    const Face& face = host.faces[f];
    const KT::u32 t = at(f);
    smooth[t] = face.smGroup;
    KT::u32* corners = normals + 3 * static_cast<std::size_t>(t);
    if (face.smGroup == 0) {
      for (KT::u32 k = 0; k < 3; ++k) corners[k] = next++;
      continue;
    }
    KT::u32 ofHostCorner[3];
    for (int c = 0; c < 3; ++c) {
      bool added = false;
      if (!lists.Join(face.v[c], face.smGroup, next, ofHostCorner[c], added)) {
        data.GetSmooth().Free();
        data.GetNormalTriIndex().Free();
        return false;
      }
      if (added) ++next;
    }
    for (int k = 0; k < 3; ++k) corners[k] = ofHostCorner[order[k]];
  }
  normalCount = next;
  return true;
}

// Numbers the written map channels into `table` and appends one UV channel
// per written channel to the data, with its coordinates (FillUvCorners
// gives it its corners). False when an allocation failed.
bool AddUvChannels(KT::CTriMeshData& data, const Mesh& host, std::vector<KT::i32>& table) {
  table.assign(static_cast<std::size_t>(host.getNumMaps()), 0);
  KT::i32 next = 0;
  for (int m = 0; m < host.getNumMaps(); ++m) table[static_cast<std::size_t>(m)] = IsWrittenMapChannel(host, m) ? next++ : -1;
  for (int m = 0; m < host.getNumMaps(); ++m) {
    if (table[static_cast<std::size_t>(m)] < 0) continue;
    const MeshMap& map = host.Map(m);
    KT::CPointer<KT::CUvwMap> uvw;
    KT::CPointer<KT::CUvwMapData> uvwData;
    if (KT::Failed(KT::CUvwMap::Create(uvw)) || KT::Failed(KT::CUvwMapData::Create(uvwData))) return false;
    uvw->SetUvwMapData(uvwData.Get());
    // Filled in full below.
    if (KT::Failed(uvw->GetUVW().CreateUnset(static_cast<KT::u32>(map.tv.size())))) return false;
    uvw->SetModified();
    MeshExportVec3* coords = uvw->GetUVW().GetData();
    for (std::size_t i = 0; i < map.tv.size(); ++i) coords[i] = {map.tv[i].x, map.tv[i].y, map.tv[i].z};
    data.AddUvwMap(uvw.Get());
  }
  return true;
}

// The corners of the UV channels AddUvChannels appended (in the same
// order), face f at triangle place[f] (f without places). False when an
// allocation failed.
bool FillUvCorners(KT::CTriMeshData& data, const Mesh& host, const std::vector<KT::i32>& table, const int (&order)[3],
                   const KT::u32* place) {
  KT::u32 channel = 0;
  for (int m = 0; m < host.getNumMaps(); ++m) {
    if (table[static_cast<std::size_t>(m)] < 0) continue;
    const MeshMap& map = host.Map(m);
    KT::CUvwMap* uvw = data.GetUvwChannel(channel++);
    KT::CUvwMapData* uvwData = uvw != nullptr ? uvw->GetUvwMapData() : nullptr;
    if (uvwData == nullptr) return false;
    // Filled in full below.
    if (KT::Failed(uvwData->GetUVWTriIndex().CreateUnset(3 * static_cast<KT::u32>(map.tf.size())))) return false;
    uvwData->SetModified();
    KT::u32* corners = uvwData->GetUVWTriIndex().GetData();
    for (std::size_t f = 0; f < map.tf.size(); ++f) {
      KT::u32* triangle = corners + 3 * static_cast<std::size_t>(place != nullptr ? place[f] : f);
      for (int k = 0; k < 3; ++k) triangle[k] = map.tf[f].t[order[k]];
    }
  }
  return true;
}

KT::CPointer<KT::CMaterial> DefaultMaterial(INode* node) {
  KT::CPointer<KT::CStandardMaterial> material(new (std::nothrow) KT::CStandardMaterial());
  if (!material) return nullptr;
  material->SetName(kDefaultMaterialName);
  const COLORREF wire = node->GetWireColor();
  material->Diffuse = {GetRValue(wire) / 255.0f, GetGValue(wire) / 255.0f, GetBValue(wire) / 255.0f};
  material->SetModified();
  return KT::CPointer<KT::CMaterial>(material.Get());
}

// Deletes the triangle object a conversion made, unless it is the
// evaluated object itself.
class ConvertedObject {
 public:
  ConvertedObject(Object* converted, Object* evaluated) : converted_(converted), evaluated_(evaluated) {}
  ~ConvertedObject() {
    if (converted_ != nullptr && converted_ != evaluated_) converted_->DeleteMe();
  }
  ConvertedObject(const ConvertedObject&) = delete;
  ConvertedObject& operator=(const ConvertedObject&) = delete;

 private:
  Object* converted_;
  Object* evaluated_;
};

// Lends a pass's node index to the context's lookups while the pass runs.
class MeshExportNodeIndexScope {
 public:
  MeshExportNodeIndexScope(CMaxDrn& context, const ConvertedNodeIndex& index) : context_(context) {
    context_.nodeIndex = &index;
  }
  ~MeshExportNodeIndexScope() { context_.nodeIndex = nullptr; }
  MeshExportNodeIndexScope(const MeshExportNodeIndexScope&) = delete;
  MeshExportNodeIndexScope& operator=(const MeshExportNodeIndexScope&) = delete;

 private:
  CMaxDrn& context_;
};

}  // namespace

KT::Result CompactSubMaterials(KT::CGeometryData* data, KT::CMaterial* material) {
  if (data == nullptr) return KT::kErrInvalidArg;
  auto* mesh = KT::DynamicCast<KT::CTriMeshData>(data);
  auto* multi = KT::DynamicCast<KT::CMultiMaterial>(material);
  if (mesh == nullptr || multi == nullptr) return KT::kErrNotFound;
  const KT::u32 count = multi->GetSubMaterialCount();
  // An empty multi-material has nothing to keep or drop.
  if (count == 0) return KT::kDone;
  KT::CBuffer<KT::u32>& ids = mesh->GetTriangleMtlID();

  // The distinct ids in ascending order. The ids of an export are below
  // 65536, so a table of flags finds them in one pass; other ids are sorted.
  KT::u32 largest = 0;
  for (const KT::u32 id : ids) largest = std::max(largest, id);
  const bool small = largest < kRankTableLimit;
  std::vector<KT::u32> rank;
  std::vector<KT::u32> distinct;
  if (small) {
    rank.assign(static_cast<std::size_t>(largest) + 1, kUnused);
    for (const KT::u32 id : ids) rank[id] = 0;
    for (KT::u32 id = 0; id <= largest; ++id) {
      if (rank[id] == kUnused) continue;
      rank[id] = static_cast<KT::u32>(distinct.size());
      distinct.push_back(id);
    }
  } else {
    distinct.assign(ids.begin(), ids.end());
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  }
  if (distinct.size() == count) return KT::kDone;

  std::vector<KT::CPointer<KT::CMaterial>> kept;
  kept.reserve(distinct.size());
  for (const KT::u32 id : distinct) kept.emplace_back(multi->GetSubMaterial(id % count));
  multi->ClearSubMaterials();
  for (const auto& sub : kept) multi->AddSubMaterial(sub.Get());
  for (KT::u32& id : ids) {
    id = small ? rank[id]
               : static_cast<KT::u32>(std::lower_bound(distinct.begin(), distinct.end(), id) - distinct.begin());
  }
  mesh->SetModified();
  return KT::kOk;
}

void CMaxDrn::CreateMeshes(KT::CCollectedObjects* collected) {
  StepProgress(14, "Create Mesh");
  if (!root || nodes.empty()) return;
  // Meshes go under nodes and no node is added, removed or moved, so one
  // index serves the pass and the skin's bone lookups of its steps.
  const ConvertedNodeIndex index(*this, collected);
  if (collected != nullptr) collected->Forget();
  const MeshExportNodeIndexScope scope(*this, index);
  for (INode* node : nodes) {
    if (KT::CNode* parent = index.Find(node)) CreateMesh(parent, node, 0);
  }
}

void CMaxDrn::CreateMesh(KT::CNode* parent, INode* node, TimeValue t) {
  if (parent == nullptr || node == nullptr) return;
  Object* evaluated = node->EvalWorldState(t).obj;
  if (evaluated == nullptr || evaluated->CanConvertToType(TRIOBJ_CLASS_ID) == 0) return;
  if (evaluated->ClassID() == BONE_OBJECT_CLASS_ID) return;
  Object* convertedObject = evaluated->ConvertToType(t, TRIOBJ_CLASS_ID);
  if (convertedObject == nullptr) return;
  const ConvertedObject deleteLater(convertedObject, evaluated);
  auto* triObject = dynamic_cast<TriObject*>(convertedObject);
  if (triObject == nullptr) return;

  const char* name = node->GetName() != nullptr ? node->GetName() : "";
  StepMessage(*this, 1, "Create Mesh: %s", name);
  // The host's mesh is only read (the evaluated object stays as it is) and
  // its face normals are not used: the normals come from the positions
  // below, so the mesh is read in place rather than copied.
  const Mesh& host = triObject->GetMesh();

  KT::CPointer<KT::CTriMesh> mesh;
  if (KT::Failed(KT::CTriMesh::Create(mesh))) return;
  mesh->SetName(ToWide(name));
  parent->AddChild(mesh.Get());
  if (IsBoneLike(node, evaluated)) {
    mesh->SetBone(true);
    mesh->SetActive(false);
  }
  const Matrix3 objectTM = node->GetObjectTM(t);
  const Matrix3 offset = PlacedLocal(objectTM, node->GetNodeTM(t));
  static constexpr int kPlainOrder[3] = {0, 1, 2};
  static constexpr int kMirroredOrder[3] = {0, 2, 1};
  const int(&order)[3] = IsMirrored(objectTM) ? kMirroredOrder : kPlainOrder;
  SetBasis(mesh.Get(), DecomposeHostMatrix(offset));

  const MeshNormalSpec* explicitNormals = triObject->GetMesh().GetSpecifiedNormals();
  if (explicitNormals != nullptr && explicitNormals->GetNumNormals() == 0) explicitNormals = nullptr;
  // A mesh without vertices, or with indices outside their arrays, stays
  // the named mesh without data.
  if (host.getNumVerts() < 1 || !HasValidIndices(host, explicitNormals)) return;

  KT::CPointer<KT::CTriMeshData> data;
  if (KT::Failed(KT::CTriMeshData::Create(data)) || KT::Failed(mesh->SetSingleLod(data.Get()))) return;
  if (!FillVertexData(*mesh, *data, host)) return;

  // The triangles are stored grouped by material from the start: their
  // places follow from the material, so every per-triangle array is
  // filled once the material is known (after the UV channels and the
  // material are made, in the order the objects were always made), each
  // triangle at its final place. The builders then take the host's order
  // where it decides a result (the sums of the normals, the first triangle
  // of a vertex), and SortByMaterial finds nothing to move.
  StepMessage(*this, 0, "Create Normal: %s", name);
  StepMessage(*this, 0, "Optimize Normal: %s", name);
  StepMessage(*this, 0, "Create UVWMap: %s", name);
  if (!AddUvChannels(*data, host, uvChannels)) return;

  StepMessage(*this, 0, "Create Material: %s", name);
  KT::CPointer<KT::CMaterial> material = ConvertMaterial(node->GetMtl(), t);
  if (!material) material = DefaultMaterial(node);
  if (material) mesh->SetMaterial(material.Get());
  mesh->SetModified();

  StepMessage(*this, 0, "Optimize: %s", name);
  auto* multi = KT::DynamicCast<KT::CMultiMaterial>(material.Get());
  // A multi-material left without entries still gives every face id 0.
  const KT::u32 materialCount = multi != nullptr ? std::max<KT::u32>(1, multi->GetSubMaterialCount()) : 1;
  {
    MaterialPlaces places(*data, host, materialCount);
    const KT::u32* place = places.Get();
    if (!FillCorners(*data, host, order, place) || !FillUvCorners(*data, host, uvChannels, order, place)) return;
    KT::u32 normalCount = 0;
    if (!ShareNormals(*data, host, explicitNormals, order, place, normalCount)) return;
    // The vectors always come from the positions: explicit normals decide
    // only which corners share one. Indices already dense need no
    // compaction, only their Normal, which ComputeVertexNormals clears and
    // fills in full.
    if (normalCount == 0) {
      data->CompactNormalIndices();
    } else if (KT::Succeeded(data->GetNormal().CreateUnset(normalCount))) {
      data->SetModified();
    }
    data->ComputeVertexNormals(place);
    if (!data->GetNormal().IsEmpty()) mesh->AllocateWorldNormal(data->GetNormal().GetCount());
    data->BuildVertexTriIndex(place);
  }
  if (multi != nullptr) CompactSubMaterials(data.Get(), multi);
  data->SortByMaterial();

  StepMessage(*this, 0, "Control data: %s", name);
  ExportModifierData(mesh.Get(), node, 0);
  EnsureKeyframeControl(mesh.Get());
}

void CMaxDrn::ExportModifierData(KT::CTriMesh* mesh, INode* node, TimeValue t) {
  if (node == nullptr) return;
  Object* object = node->GetObjectRef();
  while (object != nullptr && object->SuperClassID() == SUPER_DERIVED_OBJECT) {
    auto* derived = dynamic_cast<IDerivedObject*>(object);
    if (derived == nullptr) break;
    for (int i = 0; i < derived->NumModifiers(); ++i) {
      Modifier* mod = derived->GetModifier(i);
      if (mod == nullptr) continue;
      const Class_ID id = mod->ClassID();
      if (id == PHYSIQUE_CLASS_ID) {
        ExportPhysique(mesh, node, t, mod);
      } else if (id == SKIN_CLASS_ID) {
        ExportSkinModifier(mesh, node, t, mod);
      } else if (id == MORPHER_CLASS_ID) {
        ExportMorph(mesh, node, t, mod);
      } else if (id == MESH_SELECT_CLASS_ID || id == UVW_MAP_CLASS_ID || id == UNWRAP_UVW_CLASS_ID) {
        // These answer the exclusion query when they must be passed over.
        if (mod->GetInterface(MODIFIER_EXCLUDED_INTERFACE) != nullptr) continue;
        if (id == MESH_SELECT_CLASS_ID) {
          ExportSelectionSets(mesh, node, t, mod, derived->GetModContext(i));
        } else {
          ExportUvwAnimation(mesh, node, t, mod, derived->GetModContext(i));
        }
      }
    }
    object = derived->GetObjRef();
  }
}
