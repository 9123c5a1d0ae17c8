/*
 * Welds the seam between two triangle meshes. Once both meshes carry the same update stamp, Update
 * moves each seam vertex of the first mesh and its partners on the second to their average. It
 * also gives the normals listed for that vertex on both sides one shared direction. CNormalIdLists
 * keeps one side's per-vertex normal lists as a single block of ids and start offsets that handles
 * can share. StampMesh arms the weld and Update clears both stamps after running it. The remaining
 * methods carry the mesh references, vertex lists and normal lists through remapping, name
 * resolution, copying, loading, linking and saving.
 */
#include "controllers/keyed/connect_data.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <span>

#include "objectmodel/class_factory.h"
#include "objectmodel/member_visitor.h"
#include "objectmodel/nested_walk.h"
#include "objectmodel/stream.h"
#include "objectmodel/stream_fields.h"

namespace KT {

namespace {

using Vec3 = CVector3<float>;

// The length-normalised vector; a zero vector stays zero.
Vec3 Normalised(const Vec3& v) {
  // A zero-length input is returned as it is, so cancelling normals stay the zero vector instead
  // of dividing by zero.
  const f32 length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  return length > 0.0f ? Vec3(v.x / length, v.y / length, v.z / length) : v;
}

// The sum of the normals `list` names (indices outside `normals` skipped).
Vec3 SumNormals(std::span<const u32> list, const CBuffer<Vec3>& normals) {
  Vec3 sum(0.0f, 0.0f, 0.0f);
  const u32 count = normals.GetCount();
  for (const u32 n : list) {
    // Indices at or beyond the buffer's count are skipped, so a stray id adds nothing.
    if (n < count) sum += normals[n];
  }
  return sum;
}

void SetNormals(std::span<const u32> list, CBuffer<Vec3>& normals, const Vec3& value) {
  const u32 count = normals.GetCount();
  for (const u32 n : list) {
    // Same bounds rule as SumNormals: ids outside the buffer are never written.
    if (n < count) normals[n] = value;
  }
}

// True when the mesh shows its first level of detail.
bool ShowsLevelZero(const CTriMesh& mesh) {
  const u32 count = mesh.GetLodCount();
  // The current level is clamped to the last one before the test, so current level 5 of 3 counts
  // as 2. With no levels the current level is used as it is.
  const u32 level = count == 0 ? mesh.GetCurrentLod() : std::min(mesh.GetCurrentLod(), count - 1);
  return level == 0;
}

}  // namespace

CConnectData::~CConnectData() = default;

// --- normal-id lists -------------------------------------------------------------------------

std::span<const u32> CConnectData::CNormalIdLists::GetList(u32 i) const {
  // Any index outside 0 .. GetCount() - 1, including every index on an empty handle, gives an
  // empty span. With lists {5, 6}, {} and {7}, ids hold 5, 6, 7 and starts hold 0, 2, 2, 3, so
  // list 2 is the single id at offset 2.
  if (i >= GetCount()) return {};
  const std::vector<u32>& starts = block_->starts;
  return std::span<const u32>(block_->ids).subspan(starts[i], starts[i + 1] - starts[i]);
}

CConnectData::CNormalIdLists CConnectData::CNormalIdLists::Copy() const {
  CNormalIdLists copy;
  copy.block_ = block_.Copy();
  return copy;
}

CConnectData::CNormalIdLists CConnectData::CNormalIdLists::Make(const std::vector<std::vector<u32>>& lists) {
  // The block begins with its one 0 entry. Each list appends its ids and then its end offset,
  // which is also where the next list starts.
  Block block;
  block.starts.reserve(lists.size() + 1);
  for (const std::vector<u32>& list : lists) {
    block.ids.insert(block.ids.end(), list.begin(), list.end());
    block.starts.push_back(static_cast<u32>(block.ids.size()));
  }
  CNormalIdLists made;
  made.block_ = CSharePointer<Block>(std::move(block));
  return made;
}

Result CConnectData::CNormalIdLists::Read(CStream& stream) {
  u32 count = 0;
  Result r = ReadU32(stream, count);
  // Each list takes at least its count word: one start each in memory.
  if (Succeeded(r)) r = stream.CheckAvailable(count, 4);
  if (Failed(r)) return r;
  try {
    Block block;
    // The count is widened before adding one, so that a count of 0xFFFFFFFF cannot wrap the
    // reserve to 0.
    block.starts.reserve(static_cast<std::size_t>(count) + 1);
    for (u32 i = 0; i < count; ++i) {
      u32 n = 0;
      r = ReadU32(stream, n);
      if (Succeeded(r)) r = stream.CheckAvailable(n, 4);
      if (Failed(r)) return r;
      // The ids grow with the lists read, at most twice what they hold.
      const std::size_t at = block.ids.size();
      block.ids.resize(at + n);
      // Reads straight into the tail just made for this list; an empty list reads nothing.
      if (n > 0) r = stream.Read(block.ids.data() + at, 4 * n, 4 * n);
      if (Failed(r)) return r;
      block.starts.push_back(static_cast<u32>(block.ids.size()));
    }
    // Only a side read in full replaces block_. An early return or bad_alloc leaves the handle as
    // it was.
    block_ = CSharePointer<Block>(std::move(block));
  } catch (const std::bad_alloc&) {
    return kErrOutOfMemory;
  }
  return kOk;
}

Result CConnectData::CNormalIdLists::Write(CStream& stream) const {
  const u32 count = GetCount();
  Result r = WriteU32(stream, count);
  // Stops at the first failure and returns it. The layout is the one Read expects: list count,
  // then each list's length and ids.
  for (u32 i = 0; Succeeded(r) && i < count; ++i) {
    const std::span<const u32> list = GetList(i);
    r = WriteU32(stream, static_cast<u32>(list.size()));
    if (Succeeded(r) && !list.empty()) r = WriteElements(stream, list.data(), static_cast<u32>(list.size()));
  }
  return r;
}

u32 CConnectData::CNormalIdLists::GetSaveSize() const {
  // One count word, one length word per list and one word per id, so lists {5, 6}, {} and {7} take
  // 4 + 12 + 12 = 28 bytes. An empty handle takes only its zero count.
  return block_ ? static_cast<u32>(4 + 4 * (block_->starts.size() - 1) + 4 * block_->ids.size()) : 4;
}

std::size_t CConnectData::CNormalIdLists::GetMemorySize() const {
  return block_ ? 4 * (block_->starts.capacity() + block_->ids.capacity()) : 0;
}

Result CConnectData::SetSeam(const std::vector<u32>& xyzIds0, const std::vector<u32>& xyzIds1,
                             const std::vector<std::vector<u32>>& normalIds0,
                             const std::vector<std::vector<u32>>& normalIds1) {
  try {
    // All copies and new blocks are made before any member changes, and only swaps and moves
    // follow. A bad_alloc therefore leaves the old seam whole.
    std::vector<u32> a(xyzIds0), b(xyzIds1);
    CNormalIdLists n0 = CNormalIdLists::Make(normalIds0), n1 = CNormalIdLists::Make(normalIds1);
    xyzIds0_.swap(a);
    xyzIds1_.swap(b);
    normalIds0_ = std::move(n0);
    normalIds1_ = std::move(n1);
  } catch (const std::bad_alloc&) {
    return kErrOutOfMemory;
  }
  // The list sizes are not checked against each other here; Update skips whatever does not fit.
  SetModified();
  return kOk;
}

void CConnectData::StampMesh(const CDorun* mesh, i32 time) {
  if (mesh == nullptr) return;
  // Both tests run, so a mesh that is both Mesh0 and Mesh1 stamps both sides at once.
  if (mesh == mesh0_.Get()) timeState0_ = time;
  if (mesh == mesh1_.Get()) timeState1_ = time;
}

// --- the weld --------------------------------------------------------------------------------------

Result CConnectData::Update(i32 time) {
  CTriMesh* m0 = mesh0_.Get();
  CTriMesh* m1 = mesh1_.Get();
  if (m0 == nullptr || m1 == nullptr) return kErrInvalidArg;
  // A single stamp, or stamps from different times, are kept and the weld waits, so it runs only
  // after both meshes were stamped for this time.
  if (timeState0_ != time || timeState1_ != time) return kDone;
  if (!ShowsLevelZero(*m0) || !ShowsLevelZero(*m1)) return kDone;
  // An empty seam has nothing to move but still counts as a finished weld, so the stamps are
  // cleared.
  if (xyzIds0_.empty()) {
    ClearStamps();
    return kOk;
  }
  const std::size_t seam = xyzIds0_.size();
  // Integer division: 3 seam vertices and 7 partner ids give n = 2 and the last id is never used.
  // Fewer partner ids than seam vertices give n = 0, so each vertex is averaged with itself alone.
  const std::size_t n = xyzIds1_.size() / seam;
  // The world buffers are taken by reference and changed in place.
  CBuffer<Vec3>& p0 = m0->GetWorldXYZ();
  CBuffer<Vec3>& p1 = m1->GetWorldXYZ();
  CBuffer<Vec3>& n0 = m0->GetWorldNormal();
  CBuffer<Vec3>& n1 = m1->GetWorldNormal();
  for (std::size_t i = 0; i < seam; ++i) {
    // Positions: a seam vertex or partner outside its mesh's buffer skips
    // the whole group, so that no vertex moves to a partial average.
    const u32 v0 = xyzIds0_[i];
    bool inside = v0 < p0.GetCount() && (i + 1) * n <= xyzIds1_.size();
    for (std::size_t k = 0; inside && k < n; ++k) inside = xyzIds1_[i * n + k] < p1.GetCount();
    if (inside) {
      Vec3 sum = p0[v0];
      f32 count = 1.0f;
      for (std::size_t k = 0; k < n; ++k) {
        sum += p1[xyzIds1_[i * n + k]];
        count += 1.0f;
      }
      // A vertex at (0, 0, 0) with partners at (2, 0, 0) and (4, 0, 0) gives count 3, and all
      // three move to (2, 0, 0).
      const Vec3 p(sum.x / count, sum.y / count, sum.z / count);
      p0[v0] = p;
      for (std::size_t k = 0; k < n; ++k) p1[xyzIds1_[i * n + k]] = p;
    }
    // Normals: a seam vertex without a list on either side is left alone.
    if (i >= normalIds0_.GetCount() || i >= normalIds1_.GetCount()) continue;
    const std::span<const u32> list0 = normalIds0_.GetList(static_cast<u32>(i));
    const std::span<const u32> list1 = normalIds1_.GetList(static_cast<u32>(i));
    const Vec3 a = Normalised(SumNormals(list0, n0));
    const Vec3 b = Normalised(SumNormals(list1, n1));
    // With a = (1, 0, 0) and b = (0, 1, 0) the shared normal is about (0.707, 0.707, 0). Opposite
    // sides cancel, and the zero vector is what gets written.
    const Vec3 m = Normalised(a + b);
    SetNormals(list0, n0, m);
    SetNormals(list1, n1, m);
  }
  // After a weld both meshes must be stamped again before the next one.
  ClearStamps();
  return kOk;
}

// --- root protocol -----------------------------------------------------------------------------------

Result CConnectData::RemapReferences(const CloneMap& cloneMap) {
  mesh0_.Remap(cloneMap);
  mesh1_.Remap(cloneMap);
  return CDorun::RemapReferences(cloneMap);
}

Result CConnectData::ResolveReferences(CBase* root) {
  const CWalkVisit visit(WalkVisitKind::kResolve, this);
  // A repeated visit in the same walk answers kOk at once, before the root is checked.
  if (!visit.First()) return kOk;
  if (root == nullptr) return kErrInvalidArg;
  mesh0_.ResolveByName(root);
  mesh1_.ResolveByName(root);
  return CDorun::ResolveReferences(root);
}

Result CConnectData::CreateInstance(CPointer<CBase>& out) const {
  try {
    CPointer<CBase> copy;
    const Result r = CreateCopy(*this, copy);
    if (Failed(r)) return r;
    auto* data = static_cast<CConnectData*>(copy.Get());
    // Each side gets a block of its own, so editing one instance's lists never reaches the
    // other's.
    data->normalIds0_ = normalIds0_.Copy();
    data->normalIds1_ = normalIds1_.Copy();
    data->ClearStamps();
    // out is set only once the copy is complete, so a failure leaves it unchanged.
    out = copy;
  } catch (const std::bad_alloc&) {
    return kErrOutOfMemory;
  }
  return kOk;
}

Result CConnectData::CopyTo(CBase* target, DisplacedList& displaced, u32 flags) const {
  const Result r = CDorun::CopyTo(target, displaced, flags);
  if (Failed(r)) return r;
  CConnectData* other = DynamicCast<CConnectData>(target);
  if (other == nullptr) return kErrNotFound;
  if (other == this) return kOk;
  try {
    // The vectors are copied into locals and then swapped in, so a bad_alloc leaves the target's
    // seam as it was. The normal lists are shared by assigning the handles.
    std::vector<u32> a(xyzIds0_), b(xyzIds1_);
    other->xyzIds0_.swap(a);
    other->xyzIds1_.swap(b);
    other->normalIds0_ = normalIds0_;
    other->normalIds1_ = normalIds1_;
  } catch (const std::bad_alloc&) {
    return kErrOutOfMemory;
  }
  // Meshes and stamps are copied only after the seam, so after kErrOutOfMemory they are unchanged
  // too.
  other->mesh0_ = mesh0_;
  other->mesh1_ = mesh1_;
  other->timeState0_ = timeState0_;
  other->timeState1_ = timeState1_;
  return kOk;
}

Result CConnectData::Load(CStream& stream, CStreamLoadRecord& record, u32 flags) {
  Result r = CDorun::Load(stream, record, flags);
  if (Succeeded(r)) r = stream.ReadVersionBlock(StaticClassRecord());
  if (Failed(r)) return r;
  // Everything is reset before reading, so nothing from the earlier seam or stamps survives the
  // load.
  ClearStamps();
  xyzIds0_.clear();
  xyzIds1_.clear();
  normalIds0_ = CNormalIdLists();
  normalIds1_ = CNormalIdLists();
  // Records below 2.01 store each mesh as a 4-byte pending id; later ones go through the
  // reference's own Load.
  if (stream.GetStoredVersion(StaticClassRecord()) < static_cast<i32>(kVersionWideIds)) {
    u32 id0 = 0, id1 = 0;
    r = ReadU32(stream, id0);
    if (Succeeded(r)) r = ReadU32(stream, id1);
    mesh0_.SetPendingId(id0);
    mesh1_.SetPendingId(id1);
  } else {
    r = mesh0_.Load(stream);
    if (Succeeded(r)) r = mesh1_.Load(stream);
  }
  try {
    // Each read runs only when the one before it succeeded; a bad_alloc in them is answered as
    // kErrOutOfMemory.
    if (Succeeded(r)) r = ReadPodVector(stream, xyzIds0_);
    if (Succeeded(r)) r = ReadPodVector(stream, xyzIds1_);
    if (Succeeded(r)) r = normalIds0_.Read(stream);
    if (Succeeded(r)) r = normalIds1_.Read(stream);
  } catch (const std::bad_alloc&) {
    r = kErrOutOfMemory;
  }
  return r;
}

Result CConnectData::Link(CStream& stream, CStreamLoadRecord& record, u32 flags) {
  const Result r = CDorun::Link(stream, record, flags);
  if (Failed(r)) return r;
  mesh0_.Link(stream);
  mesh1_.Link(stream);
  if (mesh0_ || mesh1_) {
    // Deferred to a post-link step, because whether the loaded roots hold a mesh is known only
    // once the file is linked. The step is added only when a mesh is set, and it keeps this object
    // and the stream by reference until it runs.
    stream.AddPostLinkStep([this, &stream] {
      mesh0_.DropUnlessHeld(stream, this);
      mesh1_.DropUnlessHeld(stream, this);
      return kOk;
    });
  }
  return r;
}

Result CConnectData::Save(CStream& stream, u32 flags) {
  // Same order Load reads for 2.01 and above: base part, version, both meshes, both vertex lists,
  // then both sides' normal lists.
  Result r = CDorun::Save(stream, flags);
  if (Succeeded(r)) r = WriteVersion(stream, StaticClassRecord());
  if (Succeeded(r)) r = mesh0_.Save(stream);
  if (Succeeded(r)) r = mesh1_.Save(stream);
  if (Succeeded(r)) r = WritePodVector(stream, xyzIds0_);
  if (Succeeded(r)) r = WritePodVector(stream, xyzIds1_);
  if (Succeeded(r)) r = normalIds0_.Write(stream);
  if (Succeeded(r)) r = normalIds1_.Write(stream);
  return r;
}

void CConnectData::DescribeMembers(CMemberVisitor& visitor) {
  visitor.BeginGroup(u"CConnectData Member");
  visitor.OpenGroup();
  // One side is described as mesh, vertex ids, stamp and normal lists. Each normal list becomes
  // one record holding a "NormalIDs" array; an empty list passes a null pointer and 0.
  const auto describeSide = [&visitor](const char16_t* mesh, const CTriMesh* object, const char16_t* ids,
                                       const std::vector<u32>& xyz, const char16_t* state, const i32* time,
                                       const char16_t* normals, const CNormalIdLists& lists) {
    visitor.ObjectRef(mesh, object);
    visitor.UIntArray(ids, xyz.data(), static_cast<u32>(xyz.size()));
    visitor.Time(state, time);
    visitor.RecordArray(normals, lists.GetCount(), [&lists](u32 i, CMemberVisitor& v) {
      const std::span<const u32> list = lists.GetList(i);
      v.UIntArray(u"NormalIDs", list.empty() ? nullptr : list.data(), static_cast<u32>(list.size()));
    });
  };
  describeSide(u"Mesh0", mesh0_.Get(), u"XYZIDs0", xyzIds0_, u"TimeState0", &timeState0_, u"NormalIDs0",
               normalIds0_);
  describeSide(u"Mesh1", mesh1_.Get(), u"XYZIDs1", xyzIds1_, u"TimeState1", &timeState1_, u"NormalIDs1",
               normalIds1_);
  visitor.EndGroup();
  CDorun::DescribeMembers(visitor);
}

u32 CConnectData::GetMemorySize() const {
  // Adds to the base size the fields this class adds beyond CDorun, plus the capacity of both
  // vertex vectors and both normal-list blocks.
  const std::size_t bytes = sizeof(*this) - sizeof(CDorun) + 4 * (xyzIds0_.capacity() + xyzIds1_.capacity()) +
                            normalIds0_.GetMemorySize() + normalIds1_.GetMemorySize();
  return CDorun::GetMemorySize() + static_cast<u32>(bytes);
}

u32 CConnectData::GetSaveSize() const {
  // Adds up, after the base part, the size of each field Save writes.
  return CDorun::GetSaveSize() + 8 + 2 * CTargetRef<CTriMesh>::kSaveSize + PodVectorSaveSize(xyzIds0_) +
         PodVectorSaveSize(xyzIds1_) + normalIds0_.GetSaveSize() + normalIds1_.GetSaveSize();
}

bool CConnectData::HasSubObjects() const { return mesh0_ || mesh1_ || CDorun::HasSubObjects(); }

}  // namespace KT
