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
};

template <typename T>
CPointer<CBase> Hold(T* object) {
  return CPointer<CBase>(object);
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
  };
  return rows;
}

class SharedOwnershipTest : public test::LibraryClassesTest {
 protected:
  // A chain of `levels` owners of the row's kind, the outermost answered.
  static CPointer<CBase> BuildChain(const SharedOwnerRow& row, u32 levels, bool twice) {
    CPointer<CBase> inner = row.make(nullptr, twice);
    inner->SetName(u"deepest");
    for (u32 i = 1; i < levels; ++i) inner = row.make(inner.Get(), twice);
    return inner;
  }

  // Runs every walk over the loaded chain of `levels` objects.
  static void WalkEverything(CBase* root, u32 levels) {
    CBase* deepest = root->Find(u"deepest", nullptr, false, false);
    ASSERT_NE(deepest, nullptr);
    EXPECT_EQ(root->Find(u"absent", nullptr, false, false), nullptr);

    std::vector<CBase*> all;
    root->Collect(all, nullptr, nullptr, false, false);
    EXPECT_EQ(all.size(), levels) << "each object listed once";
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
    EXPECT_EQ(map.size(), levels) << "each object cloned once";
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
    WalkEverything(root.Get(), levels);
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

TEST_F(SharedOwnershipTest, LongChainsAreWalkedInBoundedStack) {
  for (const SharedOwnerRow& row : SharedOwnerRows()) LoadAndWalk(row, row.chainLevels, false);
}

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
  };
  for (const SelfHoldingRow& row : rows) EXPECT_TRUE(row.refused()) << row.name;
}

}  // namespace
}  // namespace KT
