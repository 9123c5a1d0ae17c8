// Typed collectors: every object of one class under a root, once each, in
// first-met order.
#include "objectmodel/collectors.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "objectmodel/version_data.h"
#include "test_objects.h"

namespace KT {
namespace {

using test::CHolder;
using test::Make;

// root (holder)
//   children: rawA, xml, shared, version, inner, shared
//   inner.children: shared, rawB
struct Scene {
  // rawA and rawB share the name "a", so a filter by that name yields two objects.
  CPointer<CHolder> root = Make<CHolder>(u"root");
  CPointer<CRawData> rawA = Make<CRawData>(u"a");
  // The XML record counts as CRawData only when subclasses are included.
  CPointer<CXmlRawData> xml = Make<CXmlRawData>(u"xml");
  // shared is reached three times: twice under root and once under inner.
  CPointer<CRawData> shared = Make<CRawData>(u"shared");
  CPointer<CVersionData> version = Make<CVersionData>(u"version");
  CPointer<CHolder> inner = Make<CHolder>(u"inner");
  CPointer<CRawData> rawB = Make<CRawData>(u"a");

  Scene() {
    inner->children = {shared, rawB};
    // Walk order for CRawData is rawA, xml, shared, then inner's shared (a repeat) and rawB, which
    // fixes the first-met order in the expectations.
    root->children = {rawA, xml, shared, version, inner, shared};
  }
};

TEST(CollectObjects, NullRootLeavesTheOutputAlone) {
  Scene scene;
  std::vector<CRawData*> out = {scene.rawA.Get()};
  // With a null root the output keeps its existing entry and gains nothing.
  CollectObjects<CRawData>(out, nullptr, nullptr, true, false);
  EXPECT_EQ(out, (std::vector<CRawData*>{scene.rawA.Get()}));
  std::vector<CPointer<CRawData>> pointers;
  CollectPointers<CRawData>(pointers, nullptr, nullptr, true, false);
  EXPECT_TRUE(pointers.empty());
}

TEST(CollectObjects, FiltersListEachObjectOnceInFirstMetOrder) {
  Scene scene;
  CRawData* a = scene.rawA.Get();
  CRawData* b = scene.rawB.Get();
  CRawData* shared = scene.shared.Get();
  CRawData* xml = scene.xml.Get();
  struct Row {
    const char* what;
    const char16_t* name;
    bool includeDerived;
    std::vector<CRawData*> expected;
  };
  // Exact class drops xml; the name filter "u\"xml\"" with exact class finds nothing because the
  // only object of that name is a subclass object.
  const std::vector<Row> rows = {
      {"exact class", nullptr, false, {a, shared, b}},
      {"class and subclasses", nullptr, true, {a, xml, shared, b}},
      {"by name", u"a", true, {a, b}},
      {"name of a subclass object, exact class", u"xml", false, {}},
      {"no such name", u"none", true, {}},
  };
  for (const Row& row : rows) {
    std::vector<CRawData*> out;
    CollectObjects<CRawData>(out, scene.root.Get(), row.name, row.includeDerived, false);
    EXPECT_EQ(out, row.expected) << row.what;
  }
}

TEST(CollectObjects, SecondCallAppendsNothingAndEarlierEntriesStayFirst) {
  Scene scene;
  CPointer<CRawData> before = Make<CRawData>(u"before");
  // shared is already listed, so the walk skips it and appends only rawA and rawB behind the two
  // given entries.
  std::vector<CRawData*> out = {before.Get(), scene.shared.Get()};
  CollectObjects<CRawData>(out, scene.root.Get(), nullptr, false, false);
  EXPECT_EQ(out, (std::vector<CRawData*>{before.Get(), scene.shared.Get(), scene.rawA.Get(), scene.rawB.Get()}));
  const std::vector<CRawData*> first = out;
  // Every object found is already listed, so the second call changes nothing.
  CollectObjects<CRawData>(out, scene.root.Get(), nullptr, false, false);
  EXPECT_EQ(out, first);
}

TEST(CollectObjects, OnlyMarkedObjects) {
  Scene scene;
  scene.root->UpdateMarked({scene.rawB.Get(), scene.xml.Get()});
  std::vector<CRawData*> out;
  CollectObjects<CRawData>(out, scene.root.Get(), nullptr, true, true);
  // Only rawB and xml were marked; xml comes first because the walk meets it before inner's
  // children.
  EXPECT_EQ(out, (std::vector<CRawData*>{scene.xml.Get(), scene.rawB.Get()}));
  // Containers on the way are marked too, and count as their own class.
  std::vector<CCustomData*> holders;
  CollectObjects<CCustomData>(holders, scene.root.Get(), nullptr, false, true);
  EXPECT_EQ(holders, (std::vector<CCustomData*>{scene.root.Get(), scene.inner.Get()}));
}

TEST(CollectObjects, ManyDuplicatesKeepFirstMetOrder) {
  // A wide graph that reports each of its objects many times.
  CPointer<CHolder> root = Make<CHolder>(u"root");
  std::vector<CPointer<CRawData>> objects;
  // 2000 distinct objects, each placed five times, give 10000 children.
  for (int i = 0; i < 2000; ++i) objects.push_back(Make<CRawData>(u"o"));
  for (int round = 0; round < 5; ++round) {
    for (std::size_t i = 0; i < objects.size(); ++i) {
      // Each round visits the objects in a different rotation.
      root->children.push_back(objects[(i + static_cast<std::size_t>(round) * 7) % objects.size()]);
    }
  }
  std::vector<CRawData*> out;
  CollectObjects<CRawData>(out, root.Get(), nullptr, false, false);
  ASSERT_EQ(out.size(), objects.size());
  for (std::size_t i = 0; i < objects.size(); ++i) EXPECT_EQ(out[i], objects[i].Get()) << i;
}

TEST(CollectPointers, AppendedObjectsGainOneCountEach) {
  Scene scene;
  CPointer<CRawData> before = Make<CRawData>(u"before");
  // out holds counted pointers, so every appended object gains one reference.
  std::vector<CPointer<CRawData>> out = {before, scene.shared};
  const u32 sharedCount = scene.shared->GetReferences();
  const u32 aCount = scene.rawA->GetReferences();
  CollectPointers<CRawData>(out, scene.root.Get(), nullptr, true, false);
  ASSERT_EQ(out.size(), 5u);
  EXPECT_EQ(out[0], before.Get());
  EXPECT_EQ(out[1], scene.shared.Get());
  EXPECT_EQ(out[2], scene.rawA.Get());
  EXPECT_EQ(out[3], static_cast<CRawData*>(scene.xml.Get()));
  EXPECT_EQ(out[4], scene.rawB.Get());
  EXPECT_EQ(scene.shared->GetReferences(), sharedCount);  // already listed: no new count
  // rawA is appended once, taking one count.
  EXPECT_EQ(scene.rawA->GetReferences(), aCount + 1);

  // Nothing is appended and no count is taken on the second call.
  CollectPointers<CRawData>(out, scene.root.Get(), nullptr, true, false);
  EXPECT_EQ(out.size(), 5u);
  EXPECT_EQ(scene.rawA->GetReferences(), aCount + 1);
}

TEST(CollectPointers, KeepTheObjectsAliveAfterTheGraphIsGone) {
  std::vector<CPointer<CRawData>> out;
  {
    Scene scene;
    // Exact CRawData named "a": rawA and rawB.
    CollectPointers<CRawData>(out, scene.root.Get(), u"a", false, false);
  }
  ASSERT_EQ(out.size(), 2u);
  for (const CPointer<CRawData>& p : out) {
    // The scene is gone, so out is the only holder of each object.
    EXPECT_EQ(p->GetReferences(), 1u);
    EXPECT_EQ(p->GetName(), u"a");
  }
}

TEST(CollectedObjects, EachClassComesOutAsItsOwnCollectListsIt) {
  Scene scene;
  // The objects under root are gathered once; each Collect then picks the class of its output
  // vector from that list.
  const CCollectedObjects collected(scene.root.Get());
  CRawData* a = scene.rawA.Get();
  CRawData* b = scene.rawB.Get();
  CRawData* shared = scene.shared.Get();
  CRawData* xml = scene.xml.Get();
  std::vector<CRawData*> exact;
  collected.Collect(exact, false);
  EXPECT_EQ(exact, (std::vector<CRawData*>{a, shared, b}));
  std::vector<CRawData*> derived;
  collected.Collect(derived, true);
  EXPECT_EQ(derived, (std::vector<CRawData*>{a, xml, shared, b}));
  std::vector<CCustomData*> holders;
  collected.Collect(holders, false);
  EXPECT_EQ(holders, (std::vector<CCustomData*>{scene.root.Get(), scene.inner.Get()}));
  // Objects already listed stay first and are not listed again.
  CPointer<CRawData> before = Make<CRawData>(u"before");
  std::vector<CPointer<CRawData>> pointers = {before, scene.shared};
  // before and shared are already listed, so only rawA and rawB are appended.
  collected.Collect(pointers, false);
  ASSERT_EQ(pointers.size(), 4u);
  EXPECT_EQ(pointers[0], before.Get());
  EXPECT_EQ(pointers[1], shared);
  EXPECT_EQ(pointers[2], a);
  EXPECT_EQ(pointers[3], b);
}

TEST(CollectedObjects, AfterForgetEachCollectWalksTheTreeAsItStands) {
  Scene scene;
  CCollectedObjects collected(scene.root.Get());
  CPointer<CRawData> added = Make<CRawData>(u"added");
  // Added after gathering, so the stale Collect below does not see it.
  scene.inner->children.push_back(added);
  std::vector<CRawData*> stale;
  collected.Collect(stale, false);
  EXPECT_EQ(stale, (std::vector<CRawData*>{scene.rawA.Get(), scene.shared.Get(), scene.rawB.Get()}));
  // Forget drops the gathered list, so the next Collect walks the tree again and finds the added
  // record.
  collected.Forget();
  std::vector<CRawData*> fresh;
  collected.Collect(fresh, false);
  EXPECT_EQ(fresh, (std::vector<CRawData*>{scene.rawA.Get(), scene.shared.Get(), scene.rawB.Get(), added.Get()}));
}

TEST(CollectedObjects, NullRootCollectsNothing) {
  // A null root collects nothing, before and after Forget.
  CCollectedObjects collected(nullptr);
  std::vector<CRawData*> out;
  collected.Collect(out, true);
  EXPECT_TRUE(out.empty());
  collected.Forget();
  collected.Collect(out, true);
  EXPECT_TRUE(out.empty());
}

TEST(CollectedObjects, TakenOnlyUnderTheRootTheyWereGatheredUnder) {
  Scene scene;
  const CCollectedObjects atInner(scene.inner.Get());
  std::vector<CRawData*> fromRoot;
  // atInner was gathered under inner, so collecting under root does not use it and walks root:
  // three objects.
  CollectObjects(fromRoot, scene.root.Get(), false, &atInner);
  EXPECT_EQ(fromRoot, (std::vector<CRawData*>{scene.rawA.Get(), scene.shared.Get(), scene.rawB.Get()}));
  std::vector<CPointer<CRawData>> fromInner;
  // The same root it was gathered under: inner's shared and rawB.
  CollectPointers(fromInner, scene.inner.Get(), false, &atInner);
  ASSERT_EQ(fromInner.size(), 2u);
  EXPECT_EQ(fromInner[0], scene.shared.Get());
  EXPECT_EQ(fromInner[1], scene.rawB.Get());
  std::vector<CRawData*> walked;
  // A null gathered list walks inner directly and gives the same two objects.
  CollectObjects(walked, scene.inner.Get(), true, nullptr);
  EXPECT_EQ(walked, (std::vector<CRawData*>{scene.shared.Get(), scene.rawB.Get()}));
}

}  // namespace
}  // namespace KT
