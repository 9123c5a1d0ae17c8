// The whole export as the host runs it: the panel on a script, then the
// conversion, validation, thumbnail and save with the built data folder.
#include "exporter/plugin/export_road.h"

#include <gtest/gtest.h>

#include "support/numbered_name.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "content_file_reader.h"
#include "controllers/core/keyframe_control.h"
#include "exporter/plugin/ostrel_max_exp.h"
#include "exporter/plugin/plugin_paths.h"
#include "objectmodel/collectors.h"
#include "exporter/ui/ostrel_max_exp_dlg.h"
#include "platform/host/description_file.h"
#include "platform/host/host_scene.h"
#include "platform/host/scene_builder.h"
#include "platform/ui/ui_script.h"
#include "platform/unique_id.h"
#include "scene/finite_numbers.h"
#include "scene/member_text_writer.h"
#include "tests/exporter/convert/node_chains.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_folder.h"

namespace {

using KT::Host::SceneBuilder;

class ExportRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    UiScript::Current().Clear();
    ASSERT_TRUE(out_.Valid());
  }
  void TearDown() override {
    active_.reset();
    UiScript::Current().Clear();
  }
  KT::Host::HostScene& Open(SceneBuilder& b) {
    active_.reset();
    scene_ = b.Make();
    EXPECT_NE(scene_, nullptr);
    active_ = std::make_unique<KT::Host::ActiveHostScene>(*scene_);
    return *scene_;
  }
  KT::Host::HostScene& OpenExample(const std::string& file) {
    KT::Host::SceneDescription description;
    std::string error;
    EXPECT_TRUE(KT::Host::ReadDescriptionFile(std::string(KT_EXAMPLE_SCENES_DIR) + "/" + file, description, error))
        << error;
    description.hostFolder = KT_BUILT_HOST_FOLDER;
    active_.reset();
    scene_ = KT::Host::HostScene::Create(description, &error);
    EXPECT_NE(scene_, nullptr) << error;
    active_ = std::make_unique<KT::Host::ActiveHostScene>(*scene_);
    return *scene_;
  }
  // A scene of one bone with keys over ticks 0 to 16000 at 160 per frame.
  static SceneBuilder OneBone(const std::string& hostFolder = KT_BUILT_HOST_FOLDER) {
    SceneBuilder b;
    b.HostFolder(hostFolder).TicksPerFrame(160).Range(0, 16000);
    b.AddNode("Box").Bone().PositionKey(0, Point3(0, 0, 0)).PositionKey(16000, Point3(10, 0, 0));
    return b;
  }
  ExportChoices Choices(int type, int option, const std::string& name) const {
    ExportChoices c;
    c.contentType = type;
    c.exportOption = option;
    c.folder = out_.Native();
    c.extension = ExtensionForType(static_cast<unsigned>(type), static_cast<unsigned>(option), false);
    c.targetPath = out_.Native(name + c.extension);
    return c;
  }
  std::vector<std::string> Written() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(out_.Native())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  KT::Testing::TempFolder out_;
  std::unique_ptr<KT::Host::HostScene> scene_;
  std::unique_ptr<KT::Host::ActiveHostScene> active_;
};

TEST_F(ExportRoad, SuppressedPromptsOrACancelledPanelExportNothing) {
  const struct {
    const char* name;
    BOOL suppress;
    int button;
  } runs[] = {{"prompts suppressed, OK waiting", TRUE, IDOK}, {"the panel cancelled", FALSE, IDCANCEL}};
  for (const auto& run : runs) {
    UiScript::Current().Clear();
    SceneBuilder b = OneBone();
    KT::Host::HostScene& scene = Open(b);
    ExpInterface ei;
    ei.theScene = &scene;
    UiScript::Current().Click(run.button);
    OstrelMaxExp exporter;
    EXPECT_EQ(exporter.DoExport(out_.Native("Body.zAvatar").c_str(), &ei, &scene, run.suppress, 0), TRUE) << run.name;
    EXPECT_TRUE(Written().empty()) << run.name;
    EXPECT_TRUE(ShownBoxes().empty()) << run.name;
  }
}

TEST_F(ExportRoad, AMissingProfileBuildsNothing) {
  SceneBuilder b = OneBone(out_.Native("nohost") + "/");
  KT::Host::HostScene& scene = Open(b);
  const ExportOutcome outcome = RunExportRoad(Choices(13, 2, "Body"), &scene, &scene, false);
  EXPECT_EQ(outcome.stopped, ExportOutcome::Stop::kProfile);
  // The box names the file and why it could not be opened.
  EXPECT_EQ(ShownBoxes(), std::vector<std::string>{"Error: Failed to open conversion profile! " + out_.Native("nohost") +
                                                   "/plugins/KTMaxExp/Profile_HumanG5_Full.prf: No such file or directory"});
  EXPECT_TRUE(Written().empty());
}

TEST_F(ExportRoad, WithoutClipsOneClipNamedAfterTheFileCoversTheWholeRange) {
  SceneBuilder b = OneBone();
  KT::Host::HostScene& scene = Open(b);
  const ExportOutcome outcome = RunExportRoad(Choices(13, 2, "Body"), &scene, &scene, false);
  EXPECT_EQ(outcome.stopped, ExportOutcome::Stop::kNone);
  EXPECT_EQ(outcome.clips, (std::vector<ClipRecord>{{u"Body", 0, 100}}));
  EXPECT_TRUE(outcome.saved) << std::hex << outcome.saveResult;
  EXPECT_EQ(Written(), std::vector<std::string>{"Body.zMotion"});
  ContentFileReader file(out_.Wide("Body.zMotion"));
  ASSERT_EQ(file.result, KT::kOk);
  ASSERT_NE(file.Root(), nullptr);
  EXPECT_EQ(file.Root()->GetName(), u"KT_MotionRoot");
}

// Clips of one name repeated down a long list leave the later clip alone,
// found in one pass: two lookups a clip, whatever the list repeats.
TEST_F(ExportRoad, ALongListOfOneRepeatedClipNameIsDroppedInOnePass) {
  SceneBuilder b = OneBone();
  std::string value;
  for (int k = 0; k < 3000; ++k) value += "Walk&#%0 to 10*;@";
  value += "Run&#%5 to 6*;@Walk&#%20 to 30*;@";
  b.StringProperty(u"Ostrel_G5_Human_MClip", value);
  KT::Host::HostScene& scene = Open(b);
  const std::size_t before = ClipNameLookups();
  const ExportOutcome outcome = RunExportRoad(Choices(13, 2, "Body"), &scene, &scene, false);
  EXPECT_EQ(ClipNameLookups() - before, 2u * 3002u);
  EXPECT_EQ(outcome.clips, (std::vector<ClipRecord>{{u"Run", 5, 6}, {u"Walk", 20, 30}}));
  EXPECT_EQ(Written(), (std::vector<std::string>{"Run.zMotion", "Walk.zMotion"}));
}

TEST_F(ExportRoad, OnlyAModelIsValidated) {
  // One box is no character: as a model it stops on the rig checks, as a
  // motion it is written.
  {
    SceneBuilder b = OneBone();
    KT::Host::HostScene& scene = Open(b);
    const ExportOutcome outcome = RunExportRoad(Choices(13, 0, "Body"), &scene, &scene, false);
    EXPECT_EQ(outcome.stopped, ExportOutcome::Stop::kValidation);
    EXPECT_TRUE(Written().empty());
  }
  UiScript::Current().Clear();
  SceneBuilder b = OneBone();
  KT::Host::HostScene& scene = Open(b);
  const ExportOutcome outcome = RunExportRoad(Choices(13, 2, "Body"), &scene, &scene, false);
  EXPECT_EQ(outcome.stopped, ExportOutcome::Stop::kNone);
  EXPECT_EQ(Written(), std::vector<std::string>{"Body.zMotion"});
}

TEST_F(ExportRoad, ACharactersMotionTellsPerClipWhichKeyedBonesItLeavesOut) {
  // Each scene: KT_Hips keyed (or not) under the root or under a helper
  // that is no motion bone, KT_Neck > KT_NeckTwist01 (keyed or not), then
  // KT_Head under `headParent` (KT_Neck, a motion bone, or KT_NeckTwist01,
  // which is none), keyed or holding one key, and as many more heads beside
  // it as `moreHeads`. Clips: Walk over frames 0 to 30, and Pose, one frame.
  const Quat turn(0.0f, 0.0f, 0.0871557f, 0.9961947f);
  const struct {
    const char* name;
    bool hipsUnderHelper;
    bool hipsKeyed;
    bool twistKeyed;
    const char* headParent;
    bool headKeyed;
    int moreHeads;
    std::vector<MotionClipGap> gaps;
  } cases[] = {
      {"the head under the neck", false, true, false, "KT_Neck", true, 0, {}},
      {"a keyed head under a twist bone", false, true, false, "KT_NeckTwist01", true, 0,
       {{u"Walk", {u"KT_Head"}, false}, {u"Pose", {u"KT_Head"}, false}}},
      // A rig name on three nodes: a motion cannot say which it keys, so
      // the export refuses it before any work and writes nothing.
      {"three keyed heads under a twist bone: refused", false, true, false, "KT_NeckTwist01", true, 2, {}},
      // The keyed twist bone leaves for its own name: it is no motion bone.
      {"a keyed head under a keyed twist bone", false, true, true, "KT_NeckTwist01", true, 0,
       {{u"Walk", {u"KT_Head"}, false}, {u"Pose", {u"KT_Head"}, false}}},
      {"a head of one key under a twist bone", false, true, false, "KT_NeckTwist01", false, 0, {}},
      {"no keyed bone kept", false, false, false, "KT_NeckTwist01", true, 0,
       {{u"Walk", {u"KT_Head"}, true}, {u"Pose", {u"KT_Head"}, true}}},
      {"nothing keyed", false, false, false, "KT_Neck", false, 0, {{u"Walk", {}, true}, {u"Pose", {}, true}}},
      {"the hips under a helper", true, true, false, "KT_Neck", true, 0,
       {{u"Walk", {u"KT_Hips", u"KT_Head"}, true}, {u"Pose", {u"KT_Hips", u"KT_Head"}, true}}},
  };
  for (const auto& c : cases) {
    UiScript::Current().Clear();
    SceneBuilder b;
    b.HostFolder(KT_BUILT_HOST_FOLDER).TicksPerFrame(160).Range(0, 9600);
    b.StringProperty(u"Ostrel_G5_Human_MClip", "Walk&#%0 to 30*;@Pose&#%40 to 40*;@");
    const int helper = c.hipsUnderHelper ? b.AddNode("Bip01").Index() : -1;
    KT::Host::NodeBuilder hips = b.AddNode("KT_Hips", helper).Bone().Controller(KT::Host::ControllerKind::kPrs, 448);
    hips.PositionKey(0, Point3(0, 0, 95));
    if (c.hipsKeyed) hips.PositionKey(9600, Point3(0, 10, 95));
    const int neck = b.AddNode("KT_Neck", hips.Index()).Bone().Index();
    KT::Host::NodeBuilder twistNode = b.AddNode("KT_NeckTwist01", neck).Bone();
    if (c.twistKeyed) twistNode.RotationKey(0, Quat()).RotationKey(4800, turn);
    const int twist = twistNode.Index();
    for (int k = 0; k <= c.moreHeads; ++k) {
      KT::Host::NodeBuilder head =
          b.AddNode("KT_Head", std::string(c.headParent) == "KT_Neck" ? neck : twist).Bone().RotationKey(0, Quat());
      if (c.headKeyed) head.RotationKey(4800, turn);
    }
    KT::Host::HostScene& scene = Open(b);
    const ExportOutcome outcome = RunExportRoad(Choices(13, 2, "Body"), &scene, &scene, false);
    const bool refused = c.moreHeads != 0;
    EXPECT_EQ(outcome.stopped, refused ? ExportOutcome::Stop::kNames : ExportOutcome::Stop::kNone) << c.name;
    EXPECT_EQ(outcome.motionGaps, c.gaps) << c.name;
    // The files are written all the same, unless the names were refused.
    const std::vector<std::string> files =
        refused ? std::vector<std::string>() : std::vector<std::string>({"Pose.zMotion", "Walk.zMotion"});
    EXPECT_EQ(Written(), files) << c.name;
    for (const auto& e : std::filesystem::directory_iterator(out_.Native())) std::filesystem::remove(e.path());
  }
}

TEST_F(ExportRoad, TheExampleCharacterIsWrittenWithTheExtensionOfItsType) {
  // The host's file type says face; the panel's content type decides.
  KT::Host::HostScene& scene = OpenExample("g5_character.xml");
  ExpInterface ei;
  ei.theScene = &scene;
  UiScript::Current().SetText(COstrelMaxExpDlg::kExportTo, out_.Native()).Click(IDOK);
  OstrelMaxExp exporter;
  EXPECT_EQ(exporter.DoExport(out_.Native("g5_character.zFace").c_str(), &ei, &scene, FALSE, 0), TRUE);
  EXPECT_EQ(ShownBoxes(), std::vector<std::string>{});
  ASSERT_EQ(Written(), std::vector<std::string>{"g5_character.zAvatar"});
  ContentFileReader file(out_.Wide("g5_character.zAvatar"));
  ASSERT_EQ(file.result, KT::kOk);
  ASSERT_NE(file.Root(), nullptr);
  EXPECT_EQ(file.Root()->GetName(), u"g5_character");
}

// The example character with KT_Pelvis's keys edited near the float
// limits, written as an avatar and as a motion: a sound result exists (the
// rotation made unit length, positions blended between the keys), so each
// file is written and holds only finite numbers (read back through the
// library). The positions go from 1.5e38 to -1.5e38: a mesh is skinned to
// the pelvis, whose bind pose carries a point 1.5e38 back and whose last
// key 1.5e38 further (3e38 each way would take it to 6e38, and the reader
// refuses that).
TEST_F(ExportRoad, KeysNearTheFloatLimitsWriteOnlyFiniteNumbers) {
  std::ifstream in(std::string(KT_EXAMPLE_SCENES_DIR) + "/g5_character.xml", std::ios::binary);
  const std::string character((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string pelvis =
      "<Node name=\"KT_Pelvis\" parent=\"KT_Hips\">\n"
      "    <Transform controller=\"prs\" inherit=\"448\">\n"
      "      <Position>\n"
      "        <Key t=\"0\" v=\"0 0 -3\" />\n"
      "      </Position>\n"
      "      <Rotation>\n"
      "        <Key t=\"0\" v=\"0 0 0 1\" />";
  ASSERT_NE(character.find(pelvis), std::string::npos);
  const struct {
    const char* what;
    std::string from;
    std::string to;
  } cases[] = {
      {"a rotation key component of -1e20", "<Key t=\"0\" v=\"0 0 0 1\" />", "<Key t=\"0\" v=\"0 -1e20 0 1\" />"},
      {"position keys of 1.5e38 and -1.5e38", "<Key t=\"0\" v=\"0 0 -3\" />",
       "<Key t=\"0\" v=\"1.5e38 0 -3\" /><Key t=\"9600\" v=\"-1.5e38 0 -3\" />"},
  };
  for (const auto& c : cases) {
    std::string edited = pelvis;
    edited.replace(edited.find(c.from), c.from.size(), c.to);
    std::string text = character;
    text.replace(text.find(pelvis), pelvis.size(), edited);
    for (const int option : {0, 2}) {
      SCOPED_TRACE(std::string(c.what) + (option == 0 ? ", avatar" : ", motion"));
      std::filesystem::remove_all(out_.Native());
      std::filesystem::create_directories(out_.Native());
      UiScript::Current().Clear();
      KT::Host::SceneDescription description;
      std::string error;
      ASSERT_TRUE(KT::Host::ParseDescription(text, KT_EXAMPLE_SCENES_DIR, description, error)) << error;
      description.hostFolder = KT_BUILT_HOST_FOLDER;
      active_.reset();
      scene_ = KT::Host::HostScene::Create(description, &error);
      ASSERT_NE(scene_, nullptr) << error;
      active_ = std::make_unique<KT::Host::ActiveHostScene>(*scene_);
      const ExportOutcome outcome = RunExportRoad(Choices(13, option, "g5_character"), scene_.get(), scene_.get(), false);
      EXPECT_TRUE(outcome.saved) << std::hex << outcome.saveResult;
      EXPECT_EQ(ShownBoxes(), std::vector<std::string>{});
      ASSERT_EQ(Written().size(), 1u);
      for (const std::string& name : Written()) {
        ContentFileReader file(out_.Wide(name));
        ASSERT_EQ(file.result, KT::kOk) << name;
        ASSERT_NE(file.Root(), nullptr) << name;
        std::u16string member;
        const KT::CBase* holder = KT::FindNonFiniteNumber(file.Root(), &member);
        EXPECT_EQ(holder, nullptr) << name << ": " << (holder != nullptr ? holder->GetClassRecord().name : "")
                                   << " " << ToNarrow(member);
      }
    }
  }
}

TEST_F(ExportRoad, TheExampleFaceIsWrittenAsAFace) {
  KT::Host::HostScene& scene = OpenExample("g5_face.xml");
  ExportChoices c = Choices(14, 0, "g5_face");
  const ExportOutcome outcome = RunExportRoad(c, &scene, &scene, false);
  EXPECT_EQ(outcome.stopped, ExportOutcome::Stop::kNone);
  EXPECT_EQ(Written(), std::vector<std::string>{"g5_face.zFace"});
}

TEST_F(ExportRoad, TheBrokenCharacterStopsOnValidation) {
  KT::Host::HostScene& scene = OpenExample("g5_character_broken.xml");
  const ExportOutcome outcome = RunExportRoad(Choices(13, 0, "g5_character_broken"), &scene, &scene, false);
  EXPECT_EQ(outcome.stopped, ExportOutcome::Stop::kValidation);
  EXPECT_TRUE(Written().empty());
}

TEST_F(ExportRoad, AMissingThumbnailImageIsReportedAndTheExportGoesOn) {
  SceneBuilder b = OneBone();
  KT::Host::HostScene& scene = Open(b);
  ExportChoices c = Choices(13, 2, "Body");
  c.thumbnailMode = 1;
  c.thumbnailFile = out_.Native("none.png");
  const ExportOutcome outcome = RunExportRoad(c, &scene, &scene, false);
  EXPECT_EQ(ShownBoxes(), std::vector<std::string>{"Error: Failed to open thumbnail file! " + out_.Native("none.png")});
  EXPECT_EQ(Written(), std::vector<std::string>{"Body.zMotion"});
}

TEST_F(ExportRoad, TheOutcomeSaysWhetherTheThumbnailImageWasDecoded) {
  // A program that decoded the image itself before the export (to check
  // it) learns from the outcome whether the export's decode ran too: it
  // did for a picture and for a file that is no image; it did not for a
  // file that is not there, nor when validation stopped the export first.
  KT::Testing::TempFolder pictures;
  ASSERT_TRUE(pictures.Valid());
  std::filesystem::copy_file(std::string(KT_EXAMPLE_SCENES_DIR) + "/maps/g5_upper_skin.png", pictures.Native("picture.png"));
  pictures.WriteFile("text.png", "not a picture");
  struct Case {
    const char* scene;  // an example (exported whole), or the one-bone scene's motion when null
    const char* image;
    bool decoded;
  };
  for (const Case& c : {Case{nullptr, "picture.png", true}, Case{nullptr, "text.png", true},
                        Case{nullptr, "none.png", false}, Case{"g5_character_broken.xml", "picture.png", false}}) {
    SceneBuilder b = OneBone();
    KT::Host::HostScene& scene = c.scene != nullptr ? OpenExample(c.scene) : Open(b);
    ExportChoices choices = Choices(13, c.scene != nullptr ? 0 : 2, "Body");
    choices.thumbnailMode = 1;
    choices.thumbnailFile = pictures.Native(c.image);
    const ExportOutcome outcome = RunExportRoad(choices, &scene, &scene, false);
    EXPECT_EQ(outcome.thumbnailRead, c.decoded) << (c.scene != nullptr ? c.scene : "one bone") << " " << c.image;
    EXPECT_EQ(LastExportOutcome().thumbnailRead, c.decoded) << c.image;
  }
}

TEST_F(ExportRoad, AThumbnailImageTooLargeToHoldIsNotTakenForDecoded) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator does not run under an address-space limit";
#else
  // Reading the file runs out of memory before its codec runs, so the
  // codec said nothing: the outcome must not say the image was decoded.
  KT::Testing::TempFolder pictures;
  ASSERT_TRUE(pictures.Valid());
  const std::string big = pictures.Native("big.png");
  { std::ofstream(big, std::ios::binary); }
  // Larger than any free memory the process may keep from earlier tests,
  // which a read could take without growing past the limit; a hole, so
  // nothing is written.
  std::filesystem::resize_file(big, std::uintmax_t{3} << 30);
  SceneBuilder b = OneBone();
  KT::Host::HostScene& scene = Open(b);
  ExportChoices choices = Choices(13, 2, "Body");
  choices.thumbnailMode = 1;
  choices.thumbnailFile = big;
  // A child whose address space is limited to what it holds plus 64 MB:
  // enough for the export, not for the 3 GB file read whole.
  const KT::Testing::ForkedEnd end = KT::Testing::RunForked([&] {
    if (!KT::Testing::LimitAddressSpaceToHeldPlus(rlim_t{64} << 20)) return 3;
    const ExportOutcome outcome = RunExportRoad(choices, &scene, &scene, false);
    if (outcome.stopped != ExportOutcome::Stop::kNone || outcome.thumbnailLeftOut.empty()) return 2;
    return outcome.thumbnailRead ? 1 : 0;
  });
  ASSERT_TRUE(end.exited);
  // 1: taken for decoded; 2: the export stopped, or read the file; 3: the
  // limit could not be set.
  EXPECT_EQ(end.status, 0);
#endif
}

TEST_F(ExportRoad, ASampleRateBelowOneSamplesEveryFrame) {
  // The stored rate comes from the scene's file properties; the road takes
  // at least 1, so the reduction still samples every frame, reports rate 1,
  // and writes the motion of rate 1. The bone (a bone of the motion
  // skeleton, which a motion keeps) turns a corner at frame 51: every frame
  // samples the corner itself, every second frame samples frames 50 and 52
  // around it, so rate 2 writes other keys than rate 1.
  struct MotionFile {
    std::string members;  // every object under the root as its members describe it (ids left out)
    std::string bytes;    // the file as written, ids numbered from one start
  };
  const auto motionAt = [this](int rate, int& ranWith) {
    UiScript::Current().Clear();
    std::filesystem::remove_all(out_.Native("Body.zMotion"));
    SceneBuilder b;
    b.HostFolder(KT_BUILT_HOST_FOLDER).TicksPerFrame(160).Range(0, 16000);
    b.AddNode("KT_Pelvis")
        .Bone()
        .PositionKey(0, Point3(0, 0, 0))
        .PositionKey(8160, Point3(10, 0, 0))
        .PositionKey(16000, Point3(10, 10, 0));
    KT::Host::HostScene& scene = Open(b);
    ExportChoices c = Choices(13, 2, "Body");
    c.optimise = true;
    c.sampleRate = rate;
    ResetUniqueIDs(0x5A00000001ull);
    const ExportOutcome outcome = RunExportRoad(c, &scene, &scene, false);
    ranWith = outcome.sampleRate;
    EXPECT_TRUE(outcome.saved) << rate;
    EXPECT_EQ(Written(), std::vector<std::string>{"Body.zMotion"}) << rate;
    MotionFile out;
    std::ifstream in(out_.Native("Body.zMotion"), std::ios::binary);
    out.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    ContentFileReader file(out_.Wide("Body.zMotion"));
    EXPECT_EQ(file.result, KT::kOk) << rate;
    EXPECT_NE(file.Node(u"KT_Pelvis"), nullptr) << rate;
    std::vector<KT::CBase*> objects;
    KT::CollectObjects(objects, file.stream.GetRootObject(0), nullptr, true, false);
    for (KT::CBase* object : objects) out.members += KT::DescribeObject(*object, true);
    return out;
  };
  int ranWith = 0;
  const MotionFile everyFrame = motionAt(1, ranWith);
  EXPECT_EQ(ranWith, 1);
  ASSERT_FALSE(everyFrame.members.empty());
  ASSERT_FALSE(everyFrame.bytes.empty());
  // The motion depends on the rate.
  const MotionFile everySecondFrame = motionAt(2, ranWith);
  EXPECT_EQ(ranWith, 2);
  EXPECT_NE(everySecondFrame.members, everyFrame.members);
  EXPECT_NE(everySecondFrame.bytes, everyFrame.bytes);
  for (const int rate : {0, -5}) {
    const MotionFile clamped = motionAt(rate, ranWith);
    EXPECT_EQ(ranWith, 1) << rate;
    EXPECT_EQ(clamped.members, everyFrame.members) << rate;
    EXPECT_EQ(clamped.bytes, everyFrame.bytes) << rate;
  }
}

TEST_F(ExportRoad, TypesWithoutANodeBuildFindNoRootAndWriteNothing) {
  // Only the node build, the base-bone scene and the gesture root make a
  // root: the other rows run their steps on nothing; accessories and the
  // environment types have no save at all.
  const struct {
    int type;
    int option;
    KT::Result save;
  } rows[] = {
      {1, 0, KT::kErrNotFound},     {3, 2, KT::kErrNotFound},
      {4, 0, KT::kErrNotAvailable}, {4, 2, KT::kErrNotAvailable}, {5, 1, KT::kErrNotFound},
      {6, 0, KT::kErrNotAvailable}, {7, 0, KT::kErrNotAvailable}, {8, 0, KT::kErrNotAvailable},
      {9, 0, KT::kErrNotFound},     {10, 0, KT::kErrNotFound},    {11, 0, KT::kErrNotFound},
  };
  for (const auto& row : rows) {
    UiScript::Current().Clear();
    SceneBuilder b = OneBone();
    KT::Host::HostScene& scene = Open(b);
    const ExportOutcome outcome = RunExportRoad(Choices(row.type, row.option, "Body"), &scene, &scene, false);
    EXPECT_EQ(outcome.stopped, ExportOutcome::Stop::kNone) << row.type;
    EXPECT_FALSE(outcome.saved) << row.type;
    EXPECT_EQ(outcome.saveResult, row.save) << row.type << " " << std::hex << outcome.saveResult;
    EXPECT_TRUE(Written().empty()) << row.type;
  }
}

TEST_F(ExportRoad, CheckedCharacterTypesWithoutARootStopOnValidation) {
  for (const int type : {0, 12}) {
    UiScript::Current().Clear();
    SceneBuilder b = OneBone();
    KT::Host::HostScene& scene = Open(b);
    const ExportOutcome outcome = RunExportRoad(Choices(type, 0, "Body"), &scene, &scene, false);
    EXPECT_EQ(outcome.stopped, ExportOutcome::Stop::kValidation) << type;
    EXPECT_TRUE(Written().empty()) << type;
  }
}

TEST_F(ExportRoad, AHandOnlyMotionWritesOneGestureFilePerClipWhateverTheOption) {
  for (const int option : {0, 1, 2}) {
    UiScript::Current().Clear();
    for (const auto& e : std::filesystem::directory_iterator(out_.Native())) std::filesystem::remove_all(e.path());
    SceneBuilder b = OneBone();
    b.StringProperty(u"Ostrel3_CharAnimation_MClip", "Walk&#%0 to 50*;@Run&#%51 to 100*;@");
    KT::Host::HostScene& scene = Open(b);
    ExportChoices c = Choices(2, option, "Body");
    c.handOnly = true;
    c.extension = ".zHand";
    const ExportOutcome outcome = RunExportRoad(c, &scene, &scene, false);
    EXPECT_TRUE(outcome.saved) << option << " " << std::hex << outcome.saveResult;
    ASSERT_EQ(Written(), (std::vector<std::string>{"Run.zHand", "Walk.zHand"})) << option;
    ContentFileReader file(out_.Wide("Walk.zHand"));
    ASSERT_EQ(file.result, KT::kOk);
    ASSERT_NE(file.Root(), nullptr);
    EXPECT_EQ(file.Root()->GetName(), u"GestureRoot") << "the motion's root keeps its name";
  }
}

TEST_F(ExportRoad, ABipedMotionIsKeyedOnTheFullBodyBaseBones) {
  KT::Host::HostScene& scene = OpenExample("biped_motion.xml");
  ExportChoices c = Choices(2, 0, "biped_motion");
  c.biped = true;
  const ExportOutcome outcome = RunExportRoad(c, &scene, &scene, false);
  EXPECT_EQ(ShownBoxes(), std::vector<std::string>{});
  EXPECT_TRUE(outcome.saved) << std::hex << outcome.saveResult;
  ASSERT_EQ(Written(), std::vector<std::string>{"biped_motion.zMotion"});
  ContentFileReader file(out_.Wide("biped_motion.zMotion"));
  ASSERT_EQ(file.result, KT::kOk);
  ASSERT_NE(file.Root(), nullptr);
  EXPECT_EQ(file.Root()->GetName(), u"KT_MotionRoot");
  for (const char16_t* bone : {u"LowerTorso", u"LThigh", u"RThigh", u"UpperTorso"}) {
    KT::CNode* node = file.Node(bone);
    ASSERT_NE(node, nullptr);
    auto* keys = dynamic_cast<KT::CKeyframeControl*>(node->GetFirstControl());
    ASSERT_NE(keys, nullptr);
    EXPECT_EQ(keys->GetName(), u"biped_motion");
  }
}

TEST_F(ExportRoad, AMissingBaseBoneSceneIsShownAndNothingIsWritten) {
  // A data folder with everything but the base-bone scenes.
  const std::filesystem::path host = out_.Native("host");
  std::filesystem::copy(KT_BUILT_HOST_FOLDER, host, std::filesystem::copy_options::recursive);
  for (const auto& e : std::filesystem::recursive_directory_iterator(host)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("KTBone", 0) == 0) std::filesystem::remove(e.path());
  }
  std::filesystem::create_directories(out_.Native("out"));
  SceneBuilder b = OneBone(host.string() + "/");
  KT::Host::HostScene& scene = Open(b);
  ExportChoices c = Choices(2, 0, "Body");
  c.biped = true;
  c.folder = out_.Native("out");
  c.targetPath = out_.Native("out/Body.zMotion");
  const ExportOutcome outcome = RunExportRoad(c, &scene, &scene, false);
  const std::vector<std::string> boxes = ShownBoxes();
  ASSERT_FALSE(boxes.empty());
  EXPECT_EQ(boxes.front(), "Error: Failed to open base bone file!");
  EXPECT_EQ(outcome.saveResult, KT::kErrNotFound);
  EXPECT_TRUE(std::filesystem::is_empty(out_.Native("out")));
}

// Clips whose frames lie past the host's signed 32-bit ticks, a clip that
// ends before it starts, a clip of more samples than one grid holds, and
// more keys than one export holds: each refused before sampling, in an
// "Error" box naming it; nothing saved.
TEST_F(ExportRoad, SamplingPastItsBoundsOrBackwardIsRefusedAndNothingIsSaved) {
  // 51 clips of 100,000 samples on two motion bones: 10,200,000 keys.
  std::string manyClips;
  for (int k = 0; k < 51; ++k) manyClips += test::NumberedName("C", k) + "&#%0 to 99999*;@";
  const struct {
    std::string clips;
    const char* box;
  } rows[] = {
      {"Walk&#%0 to 20000000*;@", "Error: clip \"Walk\" runs from tick 0 to tick 3200000000, outside the host's tick range"},
      {"Back&#%-20000000 to 0*;@",
       "Error: clip \"Back\" runs from tick -3200000000 to tick 0, outside the host's tick range"},
      {"Walk&#%0 to 30*;@Back&#%30 to 10*;@", "Error: clip \"Back\" ends before it starts (frame 30 to frame 10)"},
      {"Long&#%0 to 100000*;@", "Error: clip \"Long\" asks for 100001 samples; one clip or range holds at most 100000"},
      {manyClips, "Error: the export asks for 10200000 sampled keys; one export holds at most 10000000"},
  };
  for (const auto& row : rows) {
    UiScript::Current().Clear();
    SceneBuilder b = OneBone();
    b.AddNode("KT_Hips").Bone().PositionKey(0, Point3(0, 0, 0));
    b.AddNode("KT_Pelvis").Bone().PositionKey(0, Point3(0, 0, 0));
    b.StringProperty(u"Ostrel_G5_Human_MClip", row.clips);
    KT::Host::HostScene& scene = Open(b);
    const ExportOutcome outcome = RunExportRoad(Choices(13, 2, "Body"), &scene, &scene, false);
    EXPECT_EQ(outcome.stopped, ExportOutcome::Stop::kSampling) << row.clips;
    EXPECT_EQ(ShownBoxes(), std::vector<std::string>{row.box}) << row.clips;
    EXPECT_TRUE(Written().empty()) << row.clips;
  }
}

// A model samples nothing but its materials' animation: a range to the
// last tick asks the material pass for 13,421,773 samples, refused before
// any is taken.
TEST_F(ExportRoad, AMaterialOverARangeToTheLastTickIsRefusedAndNothingIsSaved) {
  SceneBuilder b;
  b.HostFolder(KT_BUILT_HOST_FOLDER).TicksPerFrame(160).Range(0, 2147483647);
  b.AddMaterial("m", "Paint").Set("diffuse", {0.5f, 0.5f, 0.5f});
  KT::Host::MeshDesc triangle;
  triangle.verts = {Point3(0, 0, 0), Point3(1, 0, 0), Point3(0, 1, 0)};
  triangle.faces = {{{0, 1, 2}, 0, 0}};
  b.AddNode("Box").Mesh(triangle).Material("m");
  KT::Host::HostScene& scene = Open(b);
  const ExportOutcome outcome = RunExportRoad(Choices(13, 0, "Box"), &scene, &scene, false);
  EXPECT_EQ(outcome.stopped, ExportOutcome::Stop::kSampling);
  EXPECT_FALSE(outcome.saved);
  EXPECT_EQ(ShownBoxes(), std::vector<std::string>{"Error: the animation range asks for 13421773 samples; one clip or "
                                                   "range holds at most 100000"});
  EXPECT_TRUE(Written().empty());
}

TEST_F(ExportRoad, ABipedClipPastTheTickRangeOrBackwardIsRefused) {
  const struct {
    std::string clips;
    const char* box;
  } rows[] = {
      {"Walk&#%0 to 20000000*;@", "Error: clip \"Walk\" runs from tick 0 to tick 3200000000, outside the host's tick range"},
      {"Back&#%30 to 10*;@", "Error: clip \"Back\" ends before it starts (frame 30 to frame 10)"},
  };
  for (const auto& row : rows) {
    UiScript::Current().Clear();
    KT::Host::HostScene& scene = OpenExample("biped_motion.xml");
    PROPSPEC name;
    std::u16string key = u"Ostrel3_CharAnimation_MClip";
    name.lpwstr = key.data();
    std::string clips = row.clips;
    PROPVARIANT value;
    value.vt = VT_LPSTR;
    value.pszVal = clips.data();
    scene.AddProperty(PROPSET_USERDEFINED, &name, &value);
    ExportChoices c = Choices(2, 0, "biped_motion");
    c.biped = true;
    const ExportOutcome outcome = RunExportRoad(c, &scene, &scene, false);
    EXPECT_EQ(outcome.stopped, ExportOutcome::Stop::kSampling) << row.clips;
    EXPECT_EQ(ShownBoxes(), std::vector<std::string>{row.box}) << row.clips;
    EXPECT_TRUE(Written().empty()) << row.clips;
  }
}

// Without a clip list the animation range is the clip: one that ends
// before it starts is refused by that name before anything is built.
TEST_F(ExportRoad, ABackwardAnimationRangeIsRefusedWithoutClips) {
  SceneBuilder b = OneBone();
  b.Range(16000, 0);
  KT::Host::HostScene& scene = Open(b);
  const ExportOutcome outcome = RunExportRoad(Choices(13, 2, "Body"), &scene, &scene, false);
  EXPECT_EQ(outcome.stopped, ExportOutcome::Stop::kSampling);
  EXPECT_EQ(ShownBoxes(), std::vector<std::string>{"Error: the animation range ends before it starts (frame 100 to frame 0)"});
  EXPECT_TRUE(Written().empty());
}

// The conversion profile belongs to the panel's types: a biped motion is
// written without one.
TEST_F(ExportRoad, ABipedMotionNeedsNoConversionProfile) {
  const std::filesystem::path host = out_.Native("host");
  std::filesystem::copy(KT_BUILT_HOST_FOLDER, host, std::filesystem::copy_options::recursive);
  for (const auto& e : std::filesystem::recursive_directory_iterator(host)) {
    if (e.path().extension() == ".prf") std::filesystem::remove(e.path());
  }
  std::filesystem::create_directories(out_.Native("out"));
  KT::Host::SceneDescription description;
  std::string error;
  ASSERT_TRUE(KT::Host::ReadDescriptionFile(std::string(KT_EXAMPLE_SCENES_DIR) + "/biped_motion.xml", description, error))
      << error;
  description.hostFolder = host.string() + "/";
  scene_ = KT::Host::HostScene::Create(description, &error);
  ASSERT_NE(scene_, nullptr) << error;
  active_ = std::make_unique<KT::Host::ActiveHostScene>(*scene_);
  ExportChoices c = Choices(2, 0, "biped_motion");
  c.biped = true;
  c.folder = out_.Native("out");
  c.targetPath = out_.Native("out/biped_motion.zMotion");
  const ExportOutcome outcome = RunExportRoad(c, scene_.get(), scene_.get(), false);
  EXPECT_EQ(outcome.stopped, ExportOutcome::Stop::kNone);
  EXPECT_TRUE(outcome.saved) << std::hex << outcome.saveResult;
  EXPECT_TRUE(std::filesystem::exists(out_.Native("out/biped_motion.zMotion")));
}

// A host whose calls run out of memory part-way through the export.
class OutOfMemoryHost : public Interface {
 public:
  explicit OutOfMemoryHost(KT::Host::HostScene& scene) : scene_(scene) {}
  Interval GetAnimRange() override { throw std::bad_alloc(); }
  BOOL ProgressStart(const TCHAR* title, BOOL bar, LPFNPROGRESS fn, LPVOID arg) override {
    return scene_.ProgressStart(title, bar, fn, arg);
  }
  void ProgressUpdate(int pct, BOOL showPct, const TCHAR* title) override { scene_.ProgressUpdate(pct, showPct, title); }
  void ProgressEnd() override { scene_.ProgressEnd(); }
  int FindProperty(int set, const PROPSPEC* key) override { return scene_.FindProperty(set, key); }
  const PROPVARIANT* GetPropertyVariant(int set, int index) override { return scene_.GetPropertyVariant(set, index); }
  void AddProperty(int set, const PROPSPEC* key, const PROPVARIANT* var) override { scene_.AddProperty(set, key, var); }
  INode* GetINodeByName(const TCHAR* name) override { return scene_.GetINodeByName(name); }

 private:
  KT::Host::HostScene& scene_;
};

TEST_F(ExportRoad, AnAllocationFailureEndsTheExportInAnErrorBox) {
  SceneBuilder b = OneBone();
  KT::Host::HostScene& scene = Open(b);
  OutOfMemoryHost host(scene);
  ExportOutcome outcome;
  EXPECT_NO_THROW(outcome = RunExportRoad(Choices(13, 2, "Body"), &scene, &host, false));
  EXPECT_EQ(outcome.stopped, ExportOutcome::Stop::kOutOfMemory);
  EXPECT_EQ(outcome.saveResult, KT::kErrOutOfMemory);
  EXPECT_EQ(ShownBoxes(), std::vector<std::string>{"Error: Not enough memory to export the scene (0x80000002)."});
  EXPECT_TRUE(Written().empty());
  EXPECT_EQ(LastExportOutcome().stopped, ExportOutcome::Stop::kOutOfMemory);
  ASSERT_FALSE(scene.ProgressLog().empty());
  EXPECT_EQ(scene.ProgressLog().back().kind, KT::Host::ProgressEvent::Kind::kEnd);
}

TEST_F(ExportRoad, DeepChainsOfLightsCamerasAndFootstepNodesLeaveTheExampleFace) {
  // The example face with 20,000 lights, 20,000 cameras and 20,000 nodes
  // with a footstep controller, each kind chained one under the other below
  // a helper. The face's passes look every node up by name (its meshes, the
  // lights and cameras it drops before validation, the footstep nodes it
  // drops after), each pass in one index that follows the nodes it takes
  // out, so the export costs time in proportion to the nodes.
  constexpr int kDepth = 20000;
  KT::Host::SceneDescription description;
  std::string error;
  ASSERT_TRUE(KT::Host::ReadDescriptionFile(std::string(KT_EXAMPLE_SCENES_DIR) + "/g5_face.xml", description, error))
      << error;
  description.hostFolder = KT_BUILT_HOST_FOLDER;
  SceneBuilder b;
  b.Description() = description;
  KT::Testing::AddNodeChain(b, "Lamps", "L", kDepth, KT::Testing::ChainObject::kLight);
  KT::Testing::AddNodeChain(b, "Cams", "C", kDepth, KT::Testing::ChainObject::kCamera);
  KT::Testing::AddNodeChain(b, "Steps", "S", kDepth, KT::Testing::ChainObject::kFootstep);
  KT::Host::HostScene& scene = Open(b);
  const ExportOutcome outcome = RunExportRoad(Choices(14, 0, "Face"), &scene, &scene, false);
  EXPECT_EQ(outcome.stopped, ExportOutcome::Stop::kNone);
  EXPECT_TRUE(outcome.saved) << std::hex << outcome.saveResult;
  ASSERT_EQ(Written(), std::vector<std::string>{"Face.zFace"});
  ContentFileReader file(out_.Wide("Face.zFace"));
  ASSERT_EQ(file.result, KT::kOk);
  ASSERT_NE(file.Root(), nullptr);
  // The three helpers stay, emptied; no node of the chains is left.
  for (const char16_t* helper : {u"Lamps", u"Cams", u"Steps"}) {
    const KT::CNode* node = file.Node(helper);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->GetParent(), file.Root());
    EXPECT_EQ(node->GetChildCount(), 0u);
  }
  for (const char16_t* first : {u"L0", u"C0", u"S0", u"L19999", u"C19999", u"S19999"})
    EXPECT_EQ(file.Node(first), nullptr);
}

TEST(ExportRoadNames, BaseNameDropsFolderAndExtension) {
  const struct {
    std::string path, base;
  } cases[] = {{"/out/Body.zAvatar", "Body"}, {"C:\\out\\Hero.zFace", "Hero"}, {"Body", "Body"}, {"/a.b/c", "c"}};
  for (const auto& c : cases) EXPECT_EQ(BaseNameOf(c.path), c.base) << c.path;
}

}  // namespace
