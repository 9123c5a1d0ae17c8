#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "controllers/core/data_clip_control.h"
#include "controllers/core/keyframe_control.h"
#include "controllers/core/rts_clip_control.h"
#include "controllers/core/uvw_map_control.h"
#include "exporter/plugin/content_file.h"
#include "exporter/plugin/max_drn.h"
#include "objectmodel/collectors.h"
#include "platform/host/scene_builder.h"
#include "platform/ui/ui_script.h"
#include "scene/member_text_writer.h"
#include "support/temp_folder.h"
#include "tests/exporter/plugin/content_file_reader.h"

namespace {

using KT::Host::HostScene;
using KT::Host::SceneBuilder;
using KT::Testing::TempFolder;

// The names of the controllers of `object`'s chain, in order.
std::vector<std::u16string> ChainNames(const KT::CDorun* object) {
  std::vector<std::u16string> out;
  for (KT::CDorun* c = object->GetFirstControl(); c != nullptr; c = c->GetChainNext()) out.push_back(c->GetName());
  return out;
}

template <typename Container>
std::vector<std::u16string> ChildNames(const Container& container) {
  std::vector<std::u16string> out;
  for (KT::u32 i = 0; i < container.GetChildCount(); ++i) out.push_back(container.GetChild(i)->GetName());
  return out;
}

// Hip > Spine, both keyed over frames 0 to 60; with `slidingUvw`, Spine
// also holds a quad whose UVW channel 1 slides one unit in u over the same
// frames under a UVW Map modifier.
std::unique_ptr<HostScene> KeyedSkeleton(bool slidingUvw = false) {
  SceneBuilder b;
  b.RootName("Scene").TicksPerFrame(160).Range(0, 60 * 160);
  const int hip = b.AddNode("Hip")
                      .Controller(KT::Host::ControllerKind::kPrs, 0x1C0)
                      .PositionKey(0, Point3(0.0f, 0.0f, 0.0f))
                      .PositionKey(60 * 160, Point3(6.0f, 0.0f, 0.0f))
                      .Index();
  KT::Host::NodeBuilder spine = b.AddNode("Spine", hip)
                                    .Controller(KT::Host::ControllerKind::kPrs, 0x1C0)
                                    .PositionKey(0, Point3(0.0f, 0.0f, 1.0f))
                                    .PositionKey(60 * 160, Point3(0.0f, 0.0f, 2.0f));
  if (slidingUvw) {
    KT::Host::MeshDesc mesh;
    mesh.verts = {Point3(0, 0, 0), Point3(1, 0, 0), Point3(1, 1, 0), Point3(0, 1, 0)};
    mesh.faces = {KT::Host::FaceDesc{{0, 1, 2}, 1, 0}, KT::Host::FaceDesc{{0, 2, 3}, 1, 0}};
    KT::Host::MapChannelDesc uv;
    uv.verts = mesh.verts;
    uv.faces = {{0, 1, 2}, {0, 2, 3}};
    uv.keys = {{0, uv.verts}, {60 * 160, {Point3(1, 0, 0), Point3(2, 0, 0), Point3(2, 1, 0), Point3(1, 1, 0)}}};
    mesh.maps = {uv};
    KT::Host::ModifierDesc uvw;
    uvw.kind = KT::Host::ModifierKind::kUvwMap;
    uvw.channel = 1;
    spine.Mesh(mesh).Modifier(uvw);
  }
  return b.Make();
}

// A UVW clip container on `node` with one child per name.
KT::CUvwMapClipControl* AddUvwClips(KT::CNode& node, const std::vector<const char16_t*>& names) {
  KT::CPointer<KT::CUvwMapClipControl> container(new KT::CUvwMapClipControl());
  EXPECT_EQ(node.AddControl(container.Get()), KT::kOk);
  for (const char16_t* name : names) {
    KT::CPointer<KT::CUvwMapControl> child(new KT::CUvwMapControl());
    child->SetName(name);
    EXPECT_EQ(container->AddChild(child.Get()), KT::kOk);
  }
  return container.Get();
}

class ClipFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.Valid());
    UiScript::Current().Clear();
    host_ = KeyedSkeleton();
    ASSERT_NE(host_, nullptr);
  }
  void TearDown() override { UiScript::Current().Clear(); }

  // The motion of a character: per bone one keyframe controller per clip.
  std::unique_ptr<CMaxDrn> MotionContext(const std::vector<ClipRecord>& clips) {
    auto context = std::make_unique<CMaxDrn>(host_.get(), host_.get(), false);
    context->BuildNodes(0);
    context->clips = clips;
    context->BuildHierarchyKeyframes(160);
    context->SetRootName(u"KT_MotionRoot");
    return context;
  }

  TempFolder folder_;
  std::unique_ptr<HostScene> host_;
};

TEST_F(ClipFiles, EachClipFileKeepsTheKeyframesOfItsClip) {
  std::unique_ptr<CMaxDrn> context = MotionContext({{u"Walk", 0, 30}, {u"Run", 31, 60}});
  ASSERT_TRUE(context->root);
  folder_.MakeFolder("out");
  KT::Result result = KT::kErrMissingObject;
  // A folder without a trailing separator, as the folder browser gives it.
  context->SaveClipFiles(result, folder_.Native("out"), ".zMotion");
  EXPECT_EQ(result, KT::kOk);
  EXPECT_TRUE(ShownBoxes().empty());
  EXPECT_FALSE(std::filesystem::exists(folder_.Native("outWalk.zMotion")));

  for (const char16_t* clip : {u"Walk", u"Run"}) {
    const std::u16string name(clip);
    ContentFileReader file(folder_.Wide("out/" + std::string(name.begin(), name.end()) + ".zMotion"));
    ASSERT_EQ(file.result, KT::kOk) << std::string(name.begin(), name.end());
    ASSERT_NE(file.Root(), nullptr);
    EXPECT_EQ(file.Root()->GetName(), u"KT_MotionRoot");
    for (const char16_t* bone : {u"Hip", u"Spine"}) {
      KT::CNode* node = file.Node(bone);
      ASSERT_NE(node, nullptr);
      EXPECT_EQ(ChainNames(node), std::vector<std::u16string>{name});
      auto* keys = dynamic_cast<KT::CKeyframeControl*>(node->GetFirstControl());
      ASSERT_NE(keys, nullptr);
      EXPECT_FALSE(keys->GetRtsKeys().empty());
    }
    ASSERT_EQ(file.stream.GetExtendInfoCount(), 1u) << "not a gesture file";
    EXPECT_EQ(KT::DynamicCast<KT::CVersionData>(file.stream.GetExtendInfo(0))->GetDataVersion(), 0xFFFFFFFFu);
  }
  // The converted scene itself is not filtered.
  auto* hip = static_cast<KT::CNode*>(context->root->Find(u"Hip", &KT::CNode::StaticClassRecord(), false, false));
  ASSERT_NE(hip, nullptr);
  EXPECT_EQ(ChainNames(hip), (std::vector<std::u16string>{u"Walk", u"Run"}));
}

TEST_F(ClipFiles, ProgressAndTheFolderWithItsSeparator) {
  std::unique_ptr<CMaxDrn> context = MotionContext({{u"Walk", 0, 30}});
  context->StartProgress("Exporting...");
  context->StepProgress(30, "Building Keyframes");
  KT::Result result = KT::kErrMissingObject;
  context->SaveClipFiles(result, folder_.Native() + "/", ".zMotion");
  EXPECT_EQ(result, KT::kOk);
  EXPECT_TRUE(std::filesystem::exists(folder_.Native("Walk.zMotion")));
  ASSERT_FALSE(host_->ProgressLog().empty());
  EXPECT_EQ(host_->ProgressLog().back().text, "Save Animation Clip Files...");
  EXPECT_EQ(host_->ProgressLog().back().percent, 30);
}

TEST_F(ClipFiles, HandOnlyMotionsAreGestureFiles) {
  std::unique_ptr<CMaxDrn> context = MotionContext({{u"Wave", 0, 10}});
  context->SetRootName(u"GestureRoot");
  KT::Result result = KT::kErrMissingObject;
  context->SaveClipFiles(result, folder_.Native(), ".zMotion");
  EXPECT_EQ(result, KT::kOk);
  ContentFileReader file(folder_.Wide("Wave.zMotion"));
  ASSERT_EQ(file.result, KT::kOk);
  ASSERT_EQ(file.stream.GetExtendInfoCount(), 2u);
  EXPECT_EQ(KT::DynamicCast<KT::CVersionData>(file.stream.GetExtendInfo(0))->GetDataVersion(), 0u);
  EXPECT_EQ(KT::DynamicCast<KT::CVersionData>(file.stream.GetExtendInfo(1))->GetDataVersion(), 0xFFFFFFFFu);
}

TEST_F(ClipFiles, ClipContainersKeepTheChildOfTheClip) {
  // The default build mode: keyframe controllers as children of a clip
  // container, which keeps one child, the last when none has the name.
  const struct {
    const char16_t* clip;
    std::vector<std::u16string> kept;
  } cases[] = {
      {u"Walk", {u"Walk"}},
      {u"Run", {u"Run"}},
      {u"Jump", {u"Jump"}},
      {u"Swim", {u"Jump"}},
  };
  auto context = std::make_unique<CMaxDrn>(host_.get(), host_.get(), false);
  context->BuildNodes(6);
  ASSERT_EQ(context->nodeBuildMode, 6);
  context->clips = {{u"Walk", 0, 20}, {u"Run", 21, 40}, {u"Jump", 41, 60}};
  context->BuildPropKeyframes(160);
  context->clips.clear();
  for (const auto& c : cases) context->clips.push_back({c.clip, 0, 60});
  KT::Result result = KT::kErrMissingObject;
  context->SaveClipFiles(result, folder_.Native(), ".Drn");
  EXPECT_EQ(result, KT::kOk);
  for (const auto& c : cases) {
    const std::u16string clip(c.clip);
    ContentFileReader file(folder_.Wide(std::string(clip.begin(), clip.end()) + ".Drn"));
    ASSERT_EQ(file.result, KT::kOk);
    KT::CNode* spine = file.Node(u"Spine");
    ASSERT_NE(spine, nullptr);
    auto* container = dynamic_cast<KT::CRTSClipControl*>(spine->GetFirstControl());
    ASSERT_NE(container, nullptr);
    EXPECT_EQ(ChildNames(*container), c.kept) << std::string(clip.begin(), clip.end());
  }
}

TEST_F(ClipFiles, WithoutANodeBuildPlainKeyframeControlsOfOtherClipsGo) {
  // A biped motion hangs one plain keyframe control per clip on every node
  // and keeps the build mode 6: each clip file still holds only its clip.
  auto context = std::make_unique<CMaxDrn>(host_.get(), host_.get(), false);
  context->BuildNodes(6);
  ASSERT_EQ(context->nodeBuildMode, 6);
  ASSERT_TRUE(context->root);
  auto* hip = static_cast<KT::CNode*>(context->root->Find(u"Hip", &KT::CNode::StaticClassRecord(), false, false));
  ASSERT_NE(hip, nullptr);
  for (const char16_t* name : {u"Walk", u"", u"Run", u"Pose"}) {
    KT::CPointer<KT::CKeyframeControl> keys(new KT::CKeyframeControl());
    keys->SetName(name);
    ASSERT_EQ(hip->AddControl(keys.Get()), KT::kOk);
  }
  context->clips = {{u"Walk", 0, 30}, {u"Run", 31, 60}};
  KT::Result result = KT::kErrMissingObject;
  context->SaveClipFiles(result, folder_.Native(), ".zMotion");
  EXPECT_EQ(result, KT::kOk);
  const struct {
    const char* file;
    std::vector<std::u16string> chain;
  } cases[] = {
      // The build's own unnamed clip container leads the chain.
      {"Walk.zMotion", {u"", u"Walk", u"", u"Pose"}},
      {"Run.zMotion", {u"", u"", u"Run", u"Pose"}},
  };
  for (const auto& c : cases) {
    ContentFileReader file(folder_.Wide(c.file));
    ASSERT_EQ(file.result, KT::kOk) << c.file;
    KT::CNode* node = file.Node(u"Hip");
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(ChainNames(node), c.chain) << c.file;
  }
  EXPECT_EQ(ChainNames(hip), (std::vector<std::u16string>{u"", u"Walk", u"", u"Run", u"Pose"}));
}

TEST_F(ClipFiles, UvwClipContainersAreFilteredInEveryMode) {
  for (int mode : {0, 6}) {
    const TempFolder out;
    auto context = std::make_unique<CMaxDrn>(host_.get(), host_.get(), false);
    context->BuildNodes(mode);
    auto* spine = static_cast<KT::CNode*>(context->root->Find(u"Spine", &KT::CNode::StaticClassRecord(), false, false));
    ASSERT_NE(spine, nullptr);
    AddUvwClips(*spine, {u"Walk", u"Run"});
    context->clips = {{u"Run", 0, 10}, {u"Swim", 0, 10}};
    KT::Result result = KT::kErrMissingObject;
    context->SaveClipFiles(result, out.Native(), ".zMotion");
    EXPECT_EQ(result, KT::kOk);
    const struct {
      const char* file;
      std::vector<std::u16string> kept;
    } files[] = {{"Run.zMotion", {u"Run"}}, {"Swim.zMotion", {u"Run"}}};
    for (const auto& f : files) {
      ContentFileReader file(out.Wide(f.file));
      ASSERT_EQ(file.result, KT::kOk) << f.file;
      std::vector<KT::CUvwMapClipControl*> containers;
      KT::CollectObjects(containers, file.Root(), nullptr, false, false);
      ASSERT_EQ(containers.size(), 1u);
      EXPECT_EQ(ChildNames(*containers[0]), f.kept) << "mode " << mode << " " << f.file;
    }
  }
}

TEST_F(ClipFiles, ClipChildrenKeptScanFromTheFirstChild) {
  const KT::WString walk = u"Walk", run = u"Run", jump = u"Jump", swim = u"Swim";
  const struct {
    std::vector<const KT::WString*> children;  // null: an empty slot of a loaded list
    const char16_t* clip;
    std::vector<KT::u32> kept;
  } cases[] = {
      {{}, u"Walk", {}},
      {{&run}, u"Walk", {0}},  // the only child stays
      {{&walk, &run, &walk}, u"Walk", {0, 2}},
      {{&run, &jump, &swim}, u"Walk", {2}},  // none has the name: the last stays
      {{&walk, &run}, u"Run", {1}},
      // An empty slot cannot be removed: it stays and counts as kept.
      {{nullptr, &run, &jump}, u"Walk", {0}},
      {{&run, nullptr, &walk}, u"Walk", {1, 2}},
      {{&run, &jump, nullptr}, u"Walk", {2}},
  };
  for (const auto& c : cases) {
    std::vector<KT::u32> kept{99};
    ClipChildrenKept(c.children).Find(c.clip, kept);
    EXPECT_EQ(kept, c.kept) << c.children.size() << " children";
  }
}

// Clips at 0, 100, ... 500 ms naming children 1, 0, none, 2, past the list
// (7) and 3 of `container`.
void AddSixClips(KT::CUvwMapClipControl& container) {
  const KT::i32 ids[] = {1, 0, -1, 2, 7, 3};
  for (KT::i32 i = 0; i < 6; ++i) ASSERT_EQ(container.AddClipKey(KT::CClipKey(100 * i, ids[i]), 1000.0f), KT::kOk);
}

TEST_F(ClipFiles, AClipFileKeepsTheClipsAndFlagsOfItsChildrenRenumbered) {
  auto context = std::make_unique<CMaxDrn>(host_.get(), host_.get(), false);
  context->BuildNodes(6);
  auto* spine = static_cast<KT::CNode*>(context->root->Find(u"Spine", &KT::CNode::StaticClassRecord(), false, false));
  ASSERT_NE(spine, nullptr);
  KT::CUvwMapClipControl* container = AddUvwClips(*spine, {u"Walk", u"Run", u"Walk", u"Jump"});
  ASSERT_EQ(container->SetStatic(0, true), KT::kOk);
  ASSERT_EQ(container->SetStatic(3, true), KT::kOk);
  AddSixClips(*container);
  context->clips = {{u"Walk", 0, 10}, {u"Run", 0, 10}, {u"Swim", 0, 10}};
  KT::Result result = KT::kErrMissingObject;
  context->SaveClipFiles(result, folder_.Native(), ".zMotion");
  EXPECT_EQ(result, KT::kOk);
  const struct {
    const char* file;
    std::vector<std::u16string> children;
    std::vector<bool> flags;
    std::vector<KT::i32> times;
    std::vector<KT::i32> ids;
  } files[] = {
      // The clip past the list moves down by the children left out.
      {"Walk.zMotion", {u"Walk", u"Walk"}, {true, false}, {100, 200, 300, 400}, {0, -1, 1, 5}},
      {"Run.zMotion", {u"Run"}, {false}, {0, 200, 400}, {0, -1, 4}},
      {"Swim.zMotion", {u"Jump"}, {true}, {200, 400, 500}, {-1, 4, 0}},
  };
  for (const auto& f : files) {
    ContentFileReader file(folder_.Wide(f.file));
    ASSERT_EQ(file.result, KT::kOk) << f.file;
    std::vector<KT::CUvwMapClipControl*> containers;
    KT::CollectObjects(containers, file.Root(), nullptr, false, false);
    ASSERT_EQ(containers.size(), 1u) << f.file;
    EXPECT_EQ(ChildNames(*containers[0]), f.children) << f.file;
    EXPECT_EQ(containers[0]->GetStatic(), f.flags) << f.file;
    std::vector<KT::i32> times;
    std::vector<KT::i32> ids;
    for (const KT::CClipKey& clip : containers[0]->GetClips()) {
      times.push_back(clip.Time);
      ids.push_back(clip.ClipID);
    }
    EXPECT_EQ(times, f.times) << f.file;
    EXPECT_EQ(ids, f.ids) << f.file;
  }
  // The converted scene keeps every child and clip.
  EXPECT_EQ(container->GetChildCount(), 4u);
  EXPECT_EQ(container->GetClips().size(), 6u);
}

// What a clip file held when each copy was the whole tree filtered in
// place: with the keyframe filter, every keyframe control named otherwise
// than the clip leaves its chain and the copy is baked; without it, every
// transform clip container loses, scanning from the first child, each
// child named otherwise than the clip while more than one child is left;
// then the UVW clip containers lose theirs the same way.
template <typename Container>
void TrimWholeCopy(KT::CBase* copy, const std::u16string& clip) {
  std::vector<Container*> containers;
  KT::CollectObjects(containers, copy, nullptr, false, false);
  for (Container* container : containers) {
    KT::u32 k = 0;
    while (container->GetChildCount() > 1 && k < container->GetChildCount()) {
      auto* child = container->GetChild(k);
      if (child->GetName() == clip || KT::Failed(container->RemoveChild(child))) ++k;
    }
  }
}

void FilterWholeCopy(CMaxDrn& context, KT::CBase* copy, const std::u16string& clip, bool keyframeFilter) {
  if (keyframeFilter) {
    std::vector<KT::CKeyframeControl*> controls;
    KT::CollectObjects(controls, copy, nullptr, false, false);
    for (KT::CKeyframeControl* control : controls) {
      if (control->GetName() != clip && control->GetObject() != nullptr) control->GetObject()->RemoveControl(control);
    }
    context.BakeProfileIntoKeys(KT::DynamicCast<KT::CNode>(copy));
  } else {
    TrimWholeCopy<KT::CRTSClipControl>(copy, clip);
  }
  TrimWholeCopy<KT::CUvwMapClipControl>(copy, clip);
}

// The text of every object of a file in file order, without the fields
// that differ between copies by design (unique ids among them).
std::string StableText(const ContentFileReader& file) {
  std::string text;
  for (const KT::CPointer<KT::CBase>& object : file.stream.GetLoadedObjects()) {
    if (object) text += KT::DescribeObject(*object, true);
  }
  return text;
}

TEST_F(ClipFiles, EachClipFileIsTheWholeCopyFilteredToItsClip) {
  // Keyframes per clip in chains (mode 0, baked) or in transform clip
  // containers (mode 6); a UVW clip container of sampled coordinates, whose
  // one clip plays the first clip's child: the bake evaluates it, so the
  // channel a file holds is what that child wrote. In mode 6 a hand-made
  // UVW container beside it, and in both a clip that names no child.
  host_ = KeyedSkeleton(true);
  ASSERT_NE(host_, nullptr);
  const KT::Host::ActiveHostScene active(*host_);
  for (const int mode : {0, 6}) {
    auto context = std::make_unique<CMaxDrn>(host_.get(), host_.get(), false);
    context->BuildNodes(mode);
    context->clips = {{u"Walk", 0, 20}, {u"Run", 21, 40}, {u"Jump", 41, 60}};
    if (mode == 0) {
      context->BuildHierarchyKeyframes(160);
    } else {
      context->BuildPropKeyframes(160);
    }
    context->BuildUvwAnimation(160);
    std::vector<KT::CUvwMapClipControl*> sampled;
    KT::CollectObjects(sampled, context->root.Get(), nullptr, false, false);
    ASSERT_EQ(sampled.size(), 1u) << "mode " << mode;
    if (mode == 6) {
      auto* spine = static_cast<KT::CNode*>(context->root->Find(u"Spine", &KT::CNode::StaticClassRecord(), false, false));
      ASSERT_NE(spine, nullptr);
      KT::CUvwMapClipControl* uvw = AddUvwClips(*spine, {u"Run", u"Walk", u"Run", u"Jump"});
      ASSERT_EQ(uvw->SetStatic(2, true), KT::kOk);
      AddSixClips(*uvw);
    }
    context->clips.push_back({u"Swim", 0, 60});
    const TempFolder written;
    const TempFolder reference;
    KT::Result result = KT::kErrMissingObject;
    context->SaveClipFiles(result, written.Native(), ".Drn");
    ASSERT_EQ(result, KT::kOk) << "mode " << mode;

    for (const ClipRecord& clip : context->clips) {
      const std::string name(clip.Name.begin(), clip.Name.end());
      const std::string where = "mode " + std::to_string(mode) + " " + name;
      KT::CloneMap map;
      KT::CPointer<KT::CBase> copy;
      ASSERT_EQ(KT::CloneObject(copy, map, context->root.Get(), 0), KT::kOk);
      ASSERT_EQ(copy->RemapAllReferences(map), KT::kOk);
      FilterWholeCopy(*context, copy.Get(), clip.Name, mode == 0);
      KT::Result saved = KT::kErrMissingObject;
      context->SaveContentFile(saved, reference.Wide(name + ".Drn"), copy.Get(), false);
      ASSERT_EQ(saved, KT::kOk) << where;

      EXPECT_EQ(std::filesystem::file_size(written.Native(name + ".Drn")),
                std::filesystem::file_size(reference.Native(name + ".Drn")))
          << where;
      const ContentFileReader file(written.Wide(name + ".Drn"));
      const ContentFileReader expected(reference.Wide(name + ".Drn"));
      ASSERT_EQ(file.result, KT::kOk) << where;
      ASSERT_EQ(expected.result, KT::kOk) << where;
      EXPECT_EQ(StableText(file), StableText(expected)) << where;
    }
  }
}

TEST_F(ClipFiles, EveryClipIsWrittenAndTheFirstFailureAnswered) {
  // A Name from the file properties that would leave the folder, one that
  // names the folder itself and one whose file cannot be made: each is
  // shown and written nowhere, and the good clips are written all the same.
  folder_.MakeFolder("out/Taken.zMotion");
  std::unique_ptr<CMaxDrn> context = MotionContext(
      {{u"../Escape", 0, 10}, {u"Walk", 0, 10}, {u"..", 0, 10}, {u"Taken", 0, 10}, {u"", 0, 10}, {u"Run", 11, 20}});
  const std::string out = folder_.Native("out");
  KT::Result result = KT::kOk;
  context->SaveClipFiles(result, out, ".zMotion");
  EXPECT_EQ(result, KT::kErrInvalidArg) << "the first failure";
  EXPECT_TRUE(std::filesystem::exists(folder_.Native("out/Walk.zMotion")));
  EXPECT_TRUE(std::filesystem::exists(folder_.Native("out/Run.zMotion")));
  EXPECT_FALSE(std::filesystem::exists(folder_.Native("Escape.zMotion")));
  EXPECT_FALSE(std::filesystem::exists(folder_.Native("out.zMotion")));
  EXPECT_FALSE(std::filesystem::exists(folder_.Native("out/.zMotion")));
  EXPECT_TRUE(std::filesystem::is_directory(folder_.Native("out/Taken.zMotion")));
  EXPECT_EQ(ShownBoxes(), (std::vector<std::string>{
                         "Error: Failed to save \"" + out + "/../Escape.zMotion\" (0x80000003).",
                         "Error: Failed to save \"" + out + "/...zMotion\" (0x80000003).",
                         "Error: Failed to save \"" + out + "/Taken.zMotion\": is a folder (0x80000006).",
                         "Error: Failed to save \"" + out + "/.zMotion\" (0x80000003).",
                     }));
}

TEST_F(ClipFiles, AFileThatFailsFirstIsTheAnswer) {
  folder_.MakeFolder("Taken.zMotion");
  std::unique_ptr<CMaxDrn> context = MotionContext({{u"Taken", 0, 10}, {u"Walk", 0, 10}});
  KT::Result result = KT::kOk;
  context->SaveClipFiles(result, folder_.Native(), ".zMotion");
  EXPECT_EQ(result, KT::kErrTreeData);
  EXPECT_TRUE(std::filesystem::exists(folder_.Native("Walk.zMotion")));
}

TEST_F(ClipFiles, TwoClipsOfOneNameWriteOneFile) {
  std::unique_ptr<CMaxDrn> context = MotionContext({{u"Walk", 0, 10}, {u"Walk", 20, 30}});
  KT::Result result = KT::kErrMissingObject;
  context->SaveClipFiles(result, folder_.Native(), ".zMotion");
  EXPECT_EQ(result, KT::kOk);
  ContentFileReader file(folder_.Wide("Walk.zMotion"));
  ASSERT_EQ(file.result, KT::kOk);
  // Both keyframe controllers carry the name, so both stay.
  EXPECT_EQ(ChainNames(file.Node(u"Hip")), (std::vector<std::u16string>{u"Walk", u"Walk"}));
}

TEST_F(ClipFiles, WithoutRootOrNodesNothingIsWritten) {
  CMaxDrn context(host_.get(), host_.get(), false);
  context.clips = {{u"Walk", 0, 10}};
  KT::Result result = KT::kOk;
  context.SaveClipFiles(result, folder_.Native(), ".zMotion");
  EXPECT_EQ(result, KT::kErrNotFound);
  EXPECT_TRUE(std::filesystem::is_empty(folder_.Native()));
  EXPECT_EQ(ShownBoxes(), std::vector<std::string>{"Error: Failed to save \"" + folder_.Native() +
                                              "/Walk.zMotion\" (0x80000005)."});
}

}  // namespace
