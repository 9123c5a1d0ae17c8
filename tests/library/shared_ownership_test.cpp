// Object graphs in which owners share what they hold, and very long chains
// of owners, over every kind of owner that can nest: each walk visits an
// object once (a chain of D owners each holding the next twice would cost
// 2^D visits otherwise) and in bounded stack (a chain far deeper than one
// stack frame per level could afford under the sanitizers).
//
// Each row builds, in memory, a chain whose every level is an owner of the
// row's kind holding the next level (in two of its places where it has
// two); the innermost level is named "deepest". The chain is saved, loaded
// back, and every walk, an update, a save, a clone and the release run on
// what the load delivered.
#include <gtest/gtest.h>

#include <cctype>
#include <cstddef>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_instance.h"
#include "audio/audio_source.h"
#include "environment/height_map.h"
#include "environment/scene.h"
#include "environment/tree.h"
#include "environment/tree_instance.h"
#include "render/effects/camera_switcher.h"
#include "render/effects/image_layer.h"
#include "render/effects/post_effect.h"
#include "render/materials/blend_texture.h"
#include "render/materials/compound_materials.h"
#include "scene/geometry.h"
#include "scene/node.h"
#include "scene/tri_mesh.h"
#include "scene/tri_mesh_data.h"
#include "shapes/bitmap_fill_style.h"
#include "shapes/edge.h"
#include "shapes/group_shape.h"
#include "shapes/shape.h"
#include "shapes/shape_instance.h"
#include "support/library_classes_test.h"

namespace KT {
namespace {

// One kind of owner: `make` answers a new owner holding `next` (null: an
// owner holding nothing), in two places when `twice` and the kind has two.
// The owner is filled before anything holds it, so its setters need not
// search what `next` holds.
struct SharedOwnerRow {
  const char* name;
  std::function<CPointer<CBase>(CBase* next, bool twice)> make;
  // Levels of the long chain (a height map takes some 3 KB, and a tree
  // 3 KB of runtime data and a model computed at every load, so their
  // chains are shorter; past 64 levels every walk already runs the steps
  // it defers, which is what keeps the stack bounded).
  u32 chainLevels = 100000;
  // False where a loaded object saves a record of another size than the
  // one it was loaded from: a new tree's runtime block grows once its
  // model has been computed, which a load does.
  bool savesAsLoaded = true;
  // Objects that every level holds besides the next level, one for the
  // whole chain (shared by all levels).
  u32 sharedObjects = 0;
};

template <typename T>
CPointer<CBase> Hold(T* object) {
  return CPointer<CBase>(object);
}

// The slots that hold any scene object (a spatial's attachment, a
// geometry's shared object, a tri mesh's level objects) nest as deep as a
// file allows; their chains are the longest.
constexpr u32 kSlotChainLevels = 200000;

CPointer<CBase> AttachingNode(CBase* next) {
  auto* node = new CNode();  // held by nothing yet: no search
  EXPECT_EQ(node->SetAttachment(DynamicCast<CDorun>(next)), kOk);
  return Hold(node);
}

// A tri mesh without levels stands for the geometry (the plain geometry is
// not a class files make).
CPointer<CBase> SharingGeometry(CBase* next) {
  auto* geometry = new CTriMesh();  // held by nothing yet: no search
  EXPECT_EQ(geometry->SetSharedObject(DynamicCast<CDorun>(next)), kOk);
  return Hold(geometry);
}

// The shared level below, made afresh in each test (SharedOwnershipTest::
// SetUp): a test's ids start over, and a level kept from an earlier test
// could carry the id of an object the next test makes.
CPointer<CTriMeshData>& SharedLevelSlot() {
  static CPointer<CTriMeshData> level;
  return level;
}

// The one level of vertex data of every mesh with level objects (vertex
// data may be shared between geometries): a chain of such meshes holds
// one object more than its levels.
CTriMeshData* SharedLevel() {
  CPointer<CTriMeshData>& level = SharedLevelSlot();
  if (!level) level = CPointer<CTriMeshData>(new CTriMeshData());
  return level.Get();
}

CPointer<CBase> MeshWithLevelObject(CBase* next, bool twice) {
  auto* mesh = new CTriMesh();  // held by nothing yet: no search
  EXPECT_EQ(mesh->SetSingleLod(SharedLevel()), kOk);
  if (next != nullptr) {
    EXPECT_EQ(mesh->AddLodObject(0, DynamicCast<CDorun>(next)), kOk);
    if (twice) {
      EXPECT_EQ(mesh->AddLodObject(0, DynamicCast<CDorun>(next)), kOk);
    }
  }
  return Hold(mesh);
}

const std::vector<SharedOwnerRow>& SharedOwnerRows() {
  static const std::vector<SharedOwnerRow> rows = {
      {"scene settings slots",
       [](CBase* next, bool twice) {
         auto* scene = new CScene();  // held by nothing yet: no search
         if (next != nullptr) {
           EXPECT_EQ(scene->SetSubObject(1, next), kOk);
           if (twice) {
             EXPECT_EQ(scene->SetSubObject(2, next), kOk);
           }
         }
         return Hold(scene);
       }},
      {"height map list",
       [](CBase* next, bool twice) {
         auto* map = new CHeightMap();  // held by nothing yet: no search
         if (next != nullptr) {
           EXPECT_EQ(map->AddListObject(next), kOk);
           if (twice) {
             EXPECT_EQ(map->SetSubObject(next), kOk);
           }
         }
         return Hold(map);
       },
       50000},
      {"tree references",
       [](CBase* next, bool twice) {
         auto* tree = new CTree();  // held by nothing yet: no search
         if (next != nullptr) {
           EXPECT_EQ(tree->SetReference(0, next), kOk);
           if (twice) {
             EXPECT_EQ(tree->SetReference(1, next), kOk);
           }
         }
         return Hold(tree);
       },
       3000, false},
      {"post effect objects",
       [](CBase* next, bool twice) {
         auto* effect = new CPostEffect();  // held by nothing yet: no search
         if (next != nullptr) {
           EXPECT_EQ(effect->AddObjectEntry(next, {1, 2, 3, 4}, CPostEffect::Float4{}), kOk);
           if (twice) {
             EXPECT_EQ(effect->AddObjectEntry(next, {5, 6, 7, 8}, CPostEffect::Float4{}), kOk);
           }
         }
         return Hold(effect);
       }},
      {"camera switcher object",
       [](CBase* next, bool) {
         auto* switcher = new CCameraSwitcher();  // held by nothing yet: no search
         if (next != nullptr) {
           EXPECT_EQ(switcher->SetOwnedObject(next), kOk);
         }
         return Hold(switcher);
       }},
      {"sound source attachments",
       [](CBase* next, bool twice) {
         auto* source = new CAudioSource();  // held by nothing yet: no search
         if (next != nullptr) {
           source->AddAttachment(next, 1, 2);
           if (twice) source->AddAttachment(next, 3, 4);
         }
         return Hold(source);
       }},
      {"sound instance data",
       [](CBase* next, bool) {
         auto* instance = new CAudioInstance();  // held by nothing yet: no search
         instance->SetData(next);
         return Hold(instance);
       }},
      {"placed tree aux object",
       [](CBase* next, bool) {
         auto* placed = new CTreeInstance();  // held by nothing yet: no search
         placed->SetAuxObject(next);
         return Hold(placed);
       }},
      {"image layer content",
       [](CBase* next, bool) {
         auto* layer = new CImageLayer();  // held by nothing yet: no search
         EXPECT_EQ(layer->SetContent(DynamicCast<CDorun>(next)), kOk);
         return Hold(layer);
       }},
      {"multi material",
       [](CBase* next, bool twice) {
         auto* multi = new CMultiMaterial();  // held by nothing yet: no search
         multi->AddSubMaterial(DynamicCast<CMaterial>(next));
         if (twice) multi->AddSubMaterial(DynamicCast<CMaterial>(next));
         return Hold(multi);
       }},
      {"blend material",
       [](CBase* next, bool twice) {
         auto* blend = new CBlendMaterial();  // held by nothing yet: no search
         blend->SetMaterial(0, DynamicCast<CMaterial>(next));
         if (twice) blend->SetMaterial(1, DynamicCast<CMaterial>(next));
         return Hold(blend);
       }},
      {"blend texture",
       [](CBase* next, bool twice) {
         auto* blend = new CBlendTex();  // held by nothing yet: no search
         blend->SetTexture(0, DynamicCast<CTexture>(next));
         if (twice) blend->SetTexture(1, DynamicCast<CTexture>(next));
         return Hold(blend);
       }},
      {"spatial attachment", [](CBase* next, bool) { return AttachingNode(next); }, kSlotChainLevels},
      {"geometry shared object", [](CBase* next, bool) { return SharingGeometry(next); }, kSlotChainLevels},
      {"tri mesh level objects", [](CBase* next, bool twice) { return MeshWithLevelObject(next, twice); },
       kSlotChainLevels, true, 1},
      {"the three slots in turn",
       [](CBase* next, bool twice) {
         // What `next` is tells the level below: a node above a mesh with
         // level objects, a geometry above a node, a mesh with level
         // objects above a geometry (a mesh without levels).
         const CTriMesh* mesh = DynamicCast<CTriMesh>(next);
         if (mesh != nullptr && mesh->GetLodCount() != 0) return AttachingNode(next);
         if (DynamicCast<CNode>(next) != nullptr) return SharingGeometry(next);
         return MeshWithLevelObject(next, twice);
       },
       kSlotChainLevels, true, 1},
  };
  return rows;
}

class SharedOwnershipTest : public test::LibraryClassesTest {
 protected:
  void SetUp() override {
    test::LibraryClassesTest::SetUp();
    SharedLevelSlot() = nullptr;
  }

  // A chain of `levels` owners of the row's kind, the outermost answered.
  static CPointer<CBase> BuildChain(const SharedOwnerRow& row, u32 levels, bool twice) {
    CPointer<CBase> inner = row.make(nullptr, twice);
    inner->SetName(u"deepest");
    for (u32 i = 1; i < levels; ++i) inner = row.make(inner.Get(), twice);
    return inner;
  }

  // Runs every walk over the loaded chain, which holds `objects` objects.
  static void WalkEverything(CBase* root, u32 objects) {
    CBase* deepest = root->Find(u"deepest", nullptr, false, false);
    ASSERT_NE(deepest, nullptr);
    EXPECT_EQ(root->Find(u"absent", nullptr, false, false), nullptr);

    std::vector<CBase*> all;
    root->Collect(all, nullptr, nullptr, false, false);
    EXPECT_EQ(all.size(), objects) << "each object listed once";
    EXPECT_EQ(std::set<CBase*>(all.begin(), all.end()).size(), all.size());

    const ObjectSet set{deepest};
    EXPECT_TRUE(root->UpdateMarked(set));
    EXPECT_TRUE(root->IsMarked());
    EXPECT_TRUE(deepest->IsMarked());
    root->ClearMarked();
    EXPECT_FALSE(root->IsMarked());
    EXPECT_FALSE(deepest->IsMarked());

    EXPECT_EQ(root->ResolveReferences(root), kOk);
    if (CDorun* content = DynamicCast<CDorun>(root)) {
      std::vector<CDorun*> animated;
      EXPECT_FALSE(Failed(content->CollectAnimated(animated)));
      EXPECT_EQ(std::set<CDorun*>(animated.begin(), animated.end()).size(), animated.size());
    }
    if (CSpatial* spatial = DynamicCast<CSpatial>(root)) {
      EXPECT_FALSE(Failed(spatial->UpdateScene(0, 0, 0.0f, true, nullptr, false)));
      EXPECT_FALSE(Failed(spatial->UpdateScene(500, 0, 0.0f, true, nullptr, false)));
    }
    if (CMaterial* material = DynamicCast<CMaterial>(root)) {
      material->Invalidate();
      material->Validate();
      EXPECT_TRUE(material->IsValid());
    }

    CloneMap map;
    CPointer<CBase> clone;
    EXPECT_EQ(root->Clone(clone, map, 0), kOk);
    EXPECT_EQ(map.size(), objects) << "each object cloned once";
    ASSERT_TRUE(clone);
  }

  static void LoadAndWalk(const SharedOwnerRow& row, u32 levels, bool twice) {
    SCOPED_TRACE(row.name);
    CPointer<CBase> built = BuildChain(row, levels, twice);
    const test::Bytes bytes = test::SaveRoots({built.Get()});
    ASSERT_FALSE(bytes.empty());
    built = nullptr;
    CPointer<CBase> root;
    {
      CStream stream;
      CMemoryIo device;
      ASSERT_EQ(test::LoadScene(bytes, stream, device), kOk);
      root = stream.GetRootObject(0);
    }
    ASSERT_TRUE(root);
    WalkEverything(root.Get(), levels + row.sharedObjects);
    const test::Bytes again = test::SaveRoots({root.Get()});
    ASSERT_FALSE(again.empty());
    if (row.savesAsLoaded) {
      EXPECT_EQ(again.size(), bytes.size()) << "the loaded chain saves as it was saved";
    }
    root = nullptr;  // released level by level in bounded stack
  }
};

TEST_F(SharedOwnershipTest, FortyLevelsEachHoldingTheNextTwiceAreWalkedOnce) {
  for (const SharedOwnerRow& row : SharedOwnerRows()) LoadAndWalk(row, 40, true);
}

// One case per kind of owner: each chain takes seconds under the
// sanitizers, and cases of their own run side by side.
class SharedOwnershipLongChainTest : public SharedOwnershipTest, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(SharedOwnershipLongChainTest, IsWalkedInBoundedStack) {
  const SharedOwnerRow& row = SharedOwnerRows()[GetParam()];
  LoadAndWalk(row, row.chainLevels, false);
}

// The row's name in words run together ("height map list": HeightMapList).
std::string RowCaseName(const ::testing::TestParamInfo<std::size_t>& info) {
  std::string name;
  bool upper = true;
  for (const char c : std::string(SharedOwnerRows()[info.param].name)) {
    if (std::isalnum(static_cast<unsigned char>(c)) == 0) {
      upper = true;
      continue;
    }
    name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    upper = false;
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(EveryOwnerKind, SharedOwnershipLongChainTest,
                         ::testing::Range<std::size_t>(0, SharedOwnerRows().size()), RowCaseName);

// --- release at exit ---------------------------------------------------------------------------

// The multi-material row: owners whose walks and releases use the object
// model's per-thread state.
const SharedOwnerRow& MultiMaterialRow() {
  for (const SharedOwnerRow& row : SharedOwnerRows()) {
    if (std::string(row.name) == "multi material") return row;
  }
  return SharedOwnerRows().front();
}

TEST_F(SharedOwnershipTest, ObjectsHeldByAThreadLocalAndByAStaticAreReleasedAsTheyGo) {
  // The thread_local is made before the thread's walk and release state,
  // so it is destroyed after that state's thread_locals would be.
  std::thread worker([] {
    thread_local CPointer<CBase> held;
    held = nullptr;
    CPointer<CBase> chain = BuildChain(MultiMaterialRow(), 200, true);
    std::vector<CBase*> all;
    chain->Collect(all, nullptr, nullptr, false, false);
    EXPECT_EQ(all.size(), 200u);
    held = chain;
  });
  worker.join();
  // Released after every thread_local of the main thread, at exit.
  static CPointer<CBase> kept;
  kept = BuildChain(MultiMaterialRow(), 200, true);
  std::vector<CBase*> all;
  kept->Collect(all, nullptr, nullptr, false, false);
  EXPECT_EQ(all.size(), 200u);
}

// --- nothing comes to hold itself -----------------------------------------------------------

// Each row offers an owner a candidate that holds the owner (through the
// same kind of slot) and answers whether the owner refused it and stayed as
// it was.
struct SelfHoldingRow {
  const char* name;
  std::function<bool()> refused;
};

// An owner of class T whose slot `set` fills (answering its result) and
// `held` reads: holding `former`, the owner refuses itself and an object
// that holds it, directly or two levels down, with kErrInvalidArg and the
// slot unchanged; it takes an object that does not hold it.
template <typename T>
bool SlotRefusesWhatHoldsItsOwner(const std::function<CPointer<T>()>& make,
                                  const std::function<Result(T* owner, T* object)>& set,
                                  const std::function<std::vector<CBase*>(T* owner)>& held) {
  CPointer<T> owner = make();
  CPointer<T> former = make();
  CPointer<T> holder = make();
  CPointer<T> outer = make();
  CPointer<T> unrelated = make();
  EXPECT_EQ(set(owner.Get(), former.Get()), kOk);
  EXPECT_EQ(set(holder.Get(), owner.Get()), kOk);
  EXPECT_EQ(set(outer.Get(), holder.Get()), kOk);
  const std::vector<CBase*> before{former.Get()};
  bool refused = true;
  for (T* candidate : {owner.Get(), holder.Get(), outer.Get()}) {
    refused = set(owner.Get(), candidate) == kErrInvalidArg && held(owner.Get()) == before && refused;
  }
  return refused && set(owner.Get(), unrelated.Get()) == kOk;
}

// A `T` holding another through `hold` refuses to be copied onto it:
// kErrInvalidArg, nothing displaced, and the other still holds nothing
// (`holdsNothing`).
template <typename T>
bool CopyOntoWhatItHoldsIsRefused(const std::function<void(T& source, T* entry)>& hold,
                                  const std::function<bool(const T& entry)>& holdsNothing) {
  CPointer<T> source(new T());
  CPointer<T> entry(new T());
  hold(*source, entry.Get());
  DisplacedList displaced;
  return source->CopyTo(entry.Get(), displaced, 0) == kErrInvalidArg && displaced.empty() && holdsNothing(*entry);
}

TEST_F(SharedOwnershipTest, SettersAndCopiesRefuseWhatHoldsTheOwner) {
  const std::vector<SelfHoldingRow> rows = {
      {"tree reference",
       [] {
         CPointer<CTree> owner(new CTree());
         CPointer<CTree> holder(new CTree());
         EXPECT_EQ(holder->SetReference(0, owner.Get()), kOk);
         return owner->SetReference(1, holder.Get()) == kErrInvalidArg && owner->GetReference(1) == nullptr;
       }},
      {"placed tree aux object",
       [] {
         CPointer<CTreeInstance> owner(new CTreeInstance());
         CPointer<CTreeInstance> holder(new CTreeInstance());
         holder->SetAuxObject(owner.Get());
         owner->SetAuxObject(holder.Get());
         return owner->GetAuxObject() == nullptr;
       }},
      {"placed tree tree",
       [] {
         CPointer<CTreeInstance> owner(new CTreeInstance());
         CPointer<CTree> holder(new CTree());
         EXPECT_EQ(holder->SetReference(0, owner.Get()), kOk);
         owner->SetTree(holder.Get());
         return owner->GetTree() == nullptr;
       }},
      {"sound instance data",
       [] {
         CPointer<CAudioInstance> owner(new CAudioInstance());
         CPointer<CAudioInstance> holder(new CAudioInstance());
         holder->SetData(owner.Get());
         owner->SetData(holder.Get());
         return owner->GetData() == nullptr;
       }},
      {"sound source attachment",
       [] {
         CPointer<CAudioSource> owner(new CAudioSource());
         CPointer<CAudioSource> holder(new CAudioSource());
         holder->AddAttachment(owner.Get(), 0, 0);
         owner->AddAttachment(holder.Get(), 0, 0);
         return owner->GetAttachments().empty();
       }},
      {"multi material entry",
       [] {
         CPointer<CMultiMaterial> owner(new CMultiMaterial());
         CPointer<CMultiMaterial> holder(new CMultiMaterial());
         holder->AddSubMaterial(owner.Get());
         owner->AddSubMaterial(holder.Get());
         return owner->GetSubMaterialCount() == 0;
       }},
      {"blend material entry",
       [] {
         CPointer<CBlendMaterial> owner(new CBlendMaterial());
         CPointer<CBlendMaterial> holder(new CBlendMaterial());
         holder->SetMaterial(1, owner.Get());
         owner->SetMaterial(0, holder.Get());
         return owner->GetMaterial(0) == nullptr;
       }},
      {"blend texture entry",
       [] {
         CPointer<CBlendTex> owner(new CBlendTex());
         CPointer<CBlendTex> holder(new CBlendTex());
         holder->SetTexture(1, owner.Get());
         owner->SetTexture(0, holder.Get());
         return owner->GetTexture(0) == nullptr;
       }},
      {"sound source copied onto its attachment",
       [] {
         CPointer<CAudioSource> source(new CAudioSource());
         CPointer<CAudioSource> attachment(new CAudioSource());
         source->AddAttachment(attachment.Get(), 1, 2);
         DisplacedList displaced;
         return source->CopyTo(attachment.Get(), displaced, 0) == kErrInvalidArg &&
                attachment->GetAttachments().empty() && displaced.empty();
       }},
      {"multi material copied onto its entry",
       [] {
         CPointer<CMultiMaterial> source(new CMultiMaterial());
         CPointer<CMultiMaterial> entry(new CMultiMaterial());
         source->AddSubMaterial(entry.Get());
         DisplacedList displaced;
         return source->CopyTo(entry.Get(), displaced, 0) == kErrInvalidArg && entry->GetSubMaterialCount() == 0;
       }},
      {"tree copied onto a tree its reference holds",
       [] {
         CPointer<CTree> source(new CTree());
         CPointer<CScene> settings(new CScene());
         CPointer<CTree> target(new CTree());
         EXPECT_EQ(settings->SetSubObject(1, target.Get()), kOk);
         EXPECT_EQ(source->SetReference(0, settings.Get()), kOk);
         DisplacedList displaced;
         return source->CopyTo(target.Get(), displaced, 0) == kErrInvalidArg && target->GetReference(0) == nullptr;
       }},
      {"image layer copied onto its content",
       [] {
         CPointer<CImageLayer> source(new CImageLayer());
         CPointer<CImageLayer> content(new CImageLayer());
         EXPECT_EQ(source->SetContent(content.Get()), kOk);
         DisplacedList displaced;
         return source->CopyTo(content.Get(), displaced, 0) == kErrInvalidArg && content->GetContent() == nullptr;
       }},

      {"spatial attachment",
       [] {
         return SlotRefusesWhatHoldsItsOwner<CNode>(
             [] { return CPointer<CNode>(new CNode()); },
             [](CNode* owner, CNode* object) { return owner->SetAttachment(object); },
             [](CNode* owner) { return std::vector<CBase*>{owner->GetAttachment()}; });
       }},
      {"geometry shared object",
       [] {
         return SlotRefusesWhatHoldsItsOwner<CGeometry>(
             [] { return CPointer<CGeometry>(new CGeometry()); },
             [](CGeometry* owner, CGeometry* object) { return owner->SetSharedObject(object); },
             [](CGeometry* owner) { return std::vector<CBase*>{owner->GetSharedObject()}; });
       }},
      {"tri mesh level object",
       [] {
         return SlotRefusesWhatHoldsItsOwner<CTriMesh>(
             [] { return CPointer<CTriMesh>(DynamicCast<CTriMesh>(MeshWithLevelObject(nullptr, false).Get())); },
             [](CTriMesh* owner, CTriMesh* object) { return owner->AddLodObject(0, object); },
             [](CTriMesh* owner) {
               std::vector<CBase*> held;
               for (const CPointer<CDorun>& object : owner->GetLodObjects()[0]) held.push_back(object.Get());
               return held;
             });
       }},
      {"spatial copied onto a spatial its attachment holds",
       [] {
         CPointer<CNode> source(new CNode());
         CPointer<CNode> attached(new CNode());
         CPointer<CNode> target(new CNode());
         EXPECT_EQ(attached->SetAttachment(target.Get()), kOk);
         EXPECT_EQ(source->SetAttachment(attached.Get()), kOk);
         DisplacedList displaced;
         return source->CopyTo(target.Get(), displaced, 0) == kErrInvalidArg && target->GetAttachment() == nullptr;
       }},
      {"geometry copied onto its shared object",
       [] {
         return CopyOntoWhatItHoldsIsRefused<CGeometry>(
             [](auto& source, auto* entry) { EXPECT_EQ(source.SetSharedObject(entry), kOk); },
             [](const auto& entry) { return entry.GetSharedObject() == nullptr; });
       }},
      {"tri mesh copied onto its level object",
       [] {
         CPointer<CBase> source = MeshWithLevelObject(nullptr, false);
         CPointer<CBase> entry = MeshWithLevelObject(nullptr, false);
         EXPECT_EQ(DynamicCast<CTriMesh>(source.Get())->AddLodObject(0, DynamicCast<CTriMesh>(entry.Get())), kOk);
         DisplacedList displaced;
         return source->CopyTo(entry.Get(), displaced, 0) == kErrInvalidArg &&
                DynamicCast<CTriMesh>(entry.Get())->GetLodObjects()[0].empty();
       }},
      {"post effect copied onto its object",
       [] {
         return CopyOntoWhatItHoldsIsRefused<CPostEffect>(
             [](auto& source, auto* entry) { EXPECT_EQ(source.AddObjectEntry(entry, {1, 2, 3, 4}, CPostEffect::Float4{}), kOk); },
             [](const auto& entry) { return entry.GetObjectEntries().empty(); });
       }},
      {"sound instance copied onto its data",
       [] {
         return CopyOntoWhatItHoldsIsRefused<CAudioInstance>(
             [](auto& source, auto* entry) { source.SetData(entry); },
             [](const auto& entry) { return entry.GetData() == nullptr; });
       }},
      {"placed tree copied onto its aux object",
       [] {
         return CopyOntoWhatItHoldsIsRefused<CTreeInstance>(
             [](auto& source, auto* entry) { source.SetAuxObject(entry); },
             [](const auto& entry) { return entry.GetAuxObject() == nullptr; });
       }},
      {"scene settings copied onto a slot's object",
       [] {
         return CopyOntoWhatItHoldsIsRefused<CScene>(
             [](auto& source, auto* entry) { EXPECT_EQ(source.SetSubObject(3, entry), kOk); },
             [](const auto& entry) { return entry.GetSubObject(3) == nullptr; });
       }},
      {"height map copied onto a listed object",
       [] {
         return CopyOntoWhatItHoldsIsRefused<CHeightMap>(
             [](auto& source, auto* entry) { EXPECT_EQ(source.AddListObject(entry), kOk); },
             [](const auto& entry) { return entry.GetSubObjectList().empty(); });
       }},
      {"blend texture copied onto its entry",
       [] {
         return CopyOntoWhatItHoldsIsRefused<CBlendTex>(
             [](auto& source, auto* entry) { source.SetTexture(1, entry); },
             [](const auto& entry) { return entry.GetTexture(1) == nullptr; });
       }},
      {"blend material copied onto its entry",
       [] {
         return CopyOntoWhatItHoldsIsRefused<CBlendMaterial>(
             [](auto& source, auto* entry) { source.SetMaterial(1, entry); },
             [](const auto& entry) { return entry.GetMaterial(1) == nullptr; });
       }},
      {"shape copied onto the bitmap of its fill style",
       [] {
         CPointer<CShape> source(new CShape());
         CPointer<CShape> target(new CShape());
         CPointer<CBitmapFillStyle> fill(new CBitmapFillStyle());
         fill->SetBitmap(target.Get());
         source->AddFillStyle(fill.Get());
         DisplacedList displaced;
         return source->CopyTo(target.Get(), displaced, 0) == kErrInvalidArg && target->GetFillStyles().empty();
       }},
      {"group shape copied onto the attachment of its instance",
       [] {
         CPointer<CGroupShape> source(new CGroupShape());
         CPointer<CGroupShape> target(new CGroupShape());
         CPointer<CShapeInstance> instance(new CShapeInstance());
         EXPECT_EQ(instance->SetAttachment(target.Get()), kOk);
         EXPECT_EQ(source->AddShapeInstance(instance.Get()), kOk);
         DisplacedList displaced;
         return source->CopyTo(target.Get(), displaced, 0) == kErrInvalidArg && target->GetShapeInstances().empty();
       }},
  };
  for (const SelfHoldingRow& row : rows) EXPECT_TRUE(row.refused()) << row.name;
}

// --- objects held twice inside shapes ---------------------------------------------------------

// An object that one owner holds once is not recorded by the walks (it
// cannot be met twice through that owner), so its owner must itself be
// walked once when it is held twice: each row holds a shape element's
// owner in two places, and Collect lists every object once.
TEST_F(SharedOwnershipTest, ShapesHeldTwiceListWhatTheyHoldOnce) {
  struct Row {
    const char* name;
    std::function<CPointer<CBase>()> build;
    std::size_t objects;
  };
  const std::vector<Row> rows = {
      {"shape held twice by a group shape",
       [] {
         CPointer<CShape> shape(new CShape());
         shape->AddEdge(CPointer<CEdge>(new CEdge()).Get());
         CPointer<CGroupShape> group(new CGroupShape());
         group->AddShape(shape.Get());
         group->AddShape(shape.Get());
         return CPointer<CBase>(group.Get());
       },
       3},
      {"group shape held twice by scene settings",
       [] {
         CPointer<CShape> shape(new CShape());
         CPointer<CGroupShape> group(new CGroupShape());
         group->AddShape(shape.Get());
         EXPECT_EQ(group->AddShapeInstance(CPointer<CShapeInstance>(new CShapeInstance()).Get()), kOk);
         CPointer<CScene> scene(new CScene());
         EXPECT_EQ(scene->SetSubObject(1, group.Get()), kOk);
         EXPECT_EQ(scene->SetSubObject(2, group.Get()), kOk);
         return CPointer<CBase>(scene.Get());
       },
       4},
  };
  for (const Row& row : rows) {
    const CPointer<CBase> root = row.build();
    std::vector<CBase*> all;
    root->Collect(all, nullptr, nullptr, false, false);
    EXPECT_EQ(all.size(), row.objects) << row.name;
    EXPECT_EQ(std::set<CBase*>(all.begin(), all.end()).size(), row.objects) << row.name;
  }
}

}  // namespace
}  // namespace KT
