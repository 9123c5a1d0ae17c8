#include "exporter/plugin/content_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "controllers/core/keyframe_control.h"
#include "controllers/core/morph_control.h"
#include "exporter/plugin/max_drn.h"
#include "objectmodel/custom_data.h"
#include "objectmodel/raw_data.h"
#include "objectmodel/stream_fields.h"
#include "objectmodel/stream.h"
#include "platform/host/scene_builder.h"
#include "render/images/image.h"
#include "render/images/pixel_buffer.h"
#include "render/materials/standard_material.h"
#include "render/materials/texture_maps.h"
#include "scene/tri_mesh.h"
#include "scene/tri_mesh_data.h"
#include "support/temp_folder.h"
#include "tests/exporter/plugin/content_file_reader.h"

namespace {

using KT::Testing::TempFolder;

// A node whose record cannot be written, as when the disk fills up.
class UnwritableNode : public KT::CNode {
 public:
  KT::Result Save(KT::CStream&, KT::u32) override { return KT::kErrStream; }
};

// A node whose copy cannot be made, as when memory runs short.
class UncopyableNode : public KT::CNode {
 public:
  KT::Result CreateInstance(KT::CPointer<KT::CBase>&) const override { return KT::kErrOutOfMemory; }
};

// A custom data record of a plug-in that stores three numbers it does not
// describe.
class CNumbersRecord : public KT::CCustomData {
 public:
  KT::f32 numbers[3] = {1.0f, 2.0f, 3.0f};
  KT::Result CreateInstance(KT::CPointer<KT::CBase>& out) const override { return CreateCopy(*this, out); }
  KT::Result Save(KT::CStream& stream, KT::u32 flags) override {
    const KT::Result r = KT::CCustomData::Save(stream, flags);
    return KT::Failed(r) ? r : KT::WriteFloats(stream, numbers, 3);
  }
  KT::u32 GetSaveSize() const override { return KT::CCustomData::GetSaveSize() + 12; }
};

KT::CPointer<KT::CNode> NamedNode(const char16_t* name) {
  KT::CPointer<KT::CNode> node(new KT::CNode());
  node->SetName(name);
  return node;
}

KT::CPointer<KT::CThumbnail> SmallThumbnail() {
  KT::KTImage picture;
  EXPECT_EQ(KT::PixelBuffer::Create(picture, KT::PixelLayout::kBgr8, 4, 3), KT::kOk);
  KT::CPointer<KT::CThumbnail> thumbnail(new KT::CThumbnail());
  EXPECT_EQ(thumbnail->SetImage(picture), KT::kOk);
  return thumbnail;
}

class ContentFile : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.Valid());
    UiScript::Current().Clear();
  }
  void TearDown() override { UiScript::Current().Clear(); }

  // Saves `root` where an older export lies and expects the refusal of a
  // number that is not finite, shown as `box` after the path: the older
  // file stays as it was, alone in its folder.
  void ExpectRefusedBesideAnOlderExport(KT::CNode* root, const std::string& box) {
    UiScript::Current().Clear();
    folder_.WriteFile("body.zAvatar", "an older export");
    CMaxDrn context(nullptr, nullptr, false);
    context.root = root;
    const std::string path = folder_.Native("body.zAvatar");
    KT::Result result = KT::kOk;
    context.SaveFile(result, path);
    EXPECT_EQ(result, KT::kErrInvalidArg);
    // One box names the file, the object and the member: no "Failed to
    // save" box repeats the file after it.
    EXPECT_EQ(ShownBoxes(), (std::vector<std::string>{"Error: \"" + path + "\" is not written: " + box}));
    std::ifstream kept(path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), std::istreambuf_iterator<char>()), "an older export");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_.Native()), {}), 1);
  }

  TempFolder folder_;
};

TEST_F(ContentFile, CarriesTheSceneTheMarkerAndTheVersionRecords) {
  const struct {
    bool gesture;
    bool thumbnail;
  } cases[] = {{false, false}, {false, true}, {true, false}, {true, true}};
  for (const auto& c : cases) {
    CMaxDrn context(nullptr, nullptr, false);
    if (c.thumbnail) context.thumbnail = SmallThumbnail();
    KT::CPointer<KT::CNode> scene = NamedNode(u"Body");
    scene->AddChild(NamedNode(u"Hip").Get());
    KT::Result result = KT::kErrMissingObject;
    context.SaveContentFile(result, folder_.Wide("body.zAvatar"), scene.Get(), c.gesture);
    ASSERT_EQ(result, KT::kOk);

    ContentFileReader file(folder_.Wide("body.zAvatar"));
    ASSERT_EQ(file.result, KT::kOk);
    ASSERT_EQ(file.stream.GetRootObjectCount(), 2u);
    auto* body = KT::DynamicCast<KT::CNode>(file.stream.GetRootObject(0));
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(body->GetName(), u"Body");
    ASSERT_EQ(body->GetChildCount(), 1u);
    auto* marker = KT::DynamicCast<KT::CRawData>(file.stream.GetRootObject(1));
    ASSERT_NE(marker, nullptr);
    EXPECT_EQ(marker->GetClassRecord().name, std::string("CRawData"));
    EXPECT_EQ(marker->GetName(), u"OstrelMaxExp_500");
    EXPECT_EQ(marker->GetByteSize(), 0u);

    // Gesture files: DataVersion 0 first, then -1; other files only -1.
    const std::vector<KT::u32> dataVersions =
        c.gesture ? std::vector<KT::u32>{0u, 0xFFFFFFFFu} : std::vector<KT::u32>{0xFFFFFFFFu};
    ASSERT_EQ(file.stream.GetExtendInfoCount(), dataVersions.size());
    for (KT::u32 i = 0; i < dataVersions.size(); ++i) {
      KT::CVersionData* version = file.Version(i);
      ASSERT_NE(version, nullptr);
      EXPECT_EQ(version->GetName(), u"FileAppVersion");
      EXPECT_EQ(version->GetAppName(), u"Ostrel");
      EXPECT_EQ(version->GetAppVersion(), 5000100u);
      EXPECT_EQ(version->GetDataVersion(), dataVersions[i]);
    }

    auto* thumbnail = KT::DynamicCast<KT::CThumbnail>(file.stream.GetThumbnail());
    if (c.thumbnail) {
      ASSERT_NE(thumbnail, nullptr);
      EXPECT_EQ(thumbnail->GetImage().Width, 4);
      EXPECT_EQ(thumbnail->GetImage().Height, 3);
    } else {
      EXPECT_EQ(thumbnail, nullptr);
    }
  }
}

TEST_F(ContentFile, AFileThatCannotBeOpenedIsNotWritten) {
  CMaxDrn context(nullptr, nullptr, false);
  KT::CPointer<KT::CNode> scene = NamedNode(u"Body");
  KT::Result result = KT::kOk;
  context.SaveContentFile(result, folder_.Wide("missing/body.zAvatar"), scene.Get(), false);
  EXPECT_EQ(result, KT::kErrTreeData);
  EXPECT_FALSE(std::filesystem::exists(folder_.Native("missing")));
}

// The tree is checked on a copy before it is written; a tree that cannot be
// copied is not written unchecked.
TEST_F(ContentFile, ATreeThatCannotBeCheckedIsNotWritten) {
  folder_.WriteFile("body.zAvatar", "an older export");
  CMaxDrn context(nullptr, nullptr, false);
  KT::CPointer<KT::CNode> scene(new UncopyableNode());
  KT::Result result = KT::kOk;
  context.SaveContentFile(result, folder_.Wide("body.zAvatar"), scene.Get(), false);
  EXPECT_EQ(result, KT::kErrOutOfMemory);
  std::ifstream kept(folder_.Native("body.zAvatar"), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "an older export");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_.Native()), {}), 1);
}

TEST_F(ContentFile, AFailedSaveLeavesTheEarlierExportAsItWasAndIsShown) {
  folder_.WriteFile("body.zAvatar", "an older export");
  CMaxDrn context(nullptr, nullptr, false);
  context.root = new UnwritableNode();
  const std::string path = folder_.Native("body.zAvatar");
  KT::Result result = KT::kOk;
  context.SaveFile(result, path);
  EXPECT_EQ(result, KT::kErrStream);
  // Neither the part that was written nor an empty folder: the file of the
  // earlier export stays, alone.
  std::ifstream kept(path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "an older export");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_.Native()), {}), 1);
  EXPECT_EQ(ShownBoxes(), std::vector<std::string>{"Error: Failed to save \"" + path + "\" (0x8000000C)."});
}

TEST_F(ContentFile, ContentHoldingANumberThatIsNotFiniteIsNotWritten) {
  // A NaN in the basis of a node two levels down, or an infinity in a key
  // of its keyframe control: refused as the stream writes it, so an older
  // file of the same name stays.
  const struct {
    const char* what;
    float value;
    bool inKey;
    const char* box;
  } cases[] = {
      {"a NaN translation", std::nanf(""), false, "CNode \"Hand\" holds a number that is not finite (Basis)."},
      {"an infinite key", -INFINITY, true, "CKeyframeControl \"\" holds a number that is not finite (Rts Keys 0: Translate)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    KT::CPointer<KT::CNode> body = NamedNode(u"Body");
    KT::CPointer<KT::CNode> arm = NamedNode(u"Arm");
    KT::CPointer<KT::CNode> hand = NamedNode(u"Hand");
    ASSERT_EQ(body->AddChild(arm.Get()), KT::kOk);
    ASSERT_EQ(arm->AddChild(hand.Get()), KT::kOk);
    KT::CRtsTransform basis = hand->GetBasis();
    KT::CRtsTransform key = basis;
    (c.inKey ? key : basis).Translate.x = c.value;
    hand->SetBasis(basis);
    KT::CPointer<KT::CKeyframeControl> keys(new KT::CKeyframeControl());
    keys->AddRtsKey(0, 1000.0f, key, KT::TT_LINEAR, 50.0f);
    hand->AddControl(keys.Get());
    ExpectRefusedBesideAnOlderExport(body.Get(), c.box);
  }
}

TEST_F(ContentFile, AWorldPastTheFloatRangeIsNotWrittenAndTheBoxSaysWhatAndWhen) {
  // Body holds Hand, Hand holds Finger; the avatar is evaluated at 0 ms.
  // Still rows: Hand keyed once to a scale of `handScale`, Finger once to
  // `fingerX` along x under it. Keyed rows: Hand keyed from scale `big` at 0 ms to 1 at 1000 ms,
  // Finger keyed from offset 1 to `big`: at 0 ms and at 1000 ms the finger
  // sits at `big`, half-way at big^2 / 4. A world matrix that is not
  // finite at 0 ms, one that is finite but past half the float range
  // (1.7e38) there, and one that only the keys' blend between 0 and
  // 1000 ms can take past it are each refused as what they are; 1e10 keys
  // stay far inside the range (written).
  const struct {
    const char* what;
    bool keyed;
    float handScale;  // still rows
    float fingerX;    // still rows
    float big;        // keyed rows
    const char* box;  // null: written
  } cases[] = {
      {"not finite at a key time", false, 1e30f, 1e30f, 0.0f,
       "CNode \"Finger\" holds a number that is not finite (its world matrix at 0 ms)."},
      {"past half the range at a key time", false, 1.0f, 3.3e38f, 0.0f,
       "CNode \"Finger\" holds a number at or past half the float range (its world matrix at 0 ms)."},
      {"past it only between two keys", true, 0.0f, 0.0f, 1e30f,
       "CNode \"Finger\" can reach half the float range (its world matrix between 0 and 1000 ms)."},
      {"inside it between the keys", true, 0.0f, 0.0f, 1e10f, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    KT::CPointer<KT::CNode> body = NamedNode(u"Body");
    KT::CPointer<KT::CNode> hand = NamedNode(u"Hand");
    KT::CPointer<KT::CNode> finger = NamedNode(u"Finger");
    ASSERT_EQ(body->AddChild(hand.Get()), KT::kOk);
    ASSERT_EQ(hand->AddChild(finger.Get()), KT::kOk);
    if (c.keyed) {
      KT::CRtsTransform scaled = KT::kIdentityTransform;
      scaled.Scale = {c.big, c.big, c.big};
      KT::CRtsTransform near = KT::kIdentityTransform;
      near.Translate.x = 1.0f;
      KT::CRtsTransform far = KT::kIdentityTransform;
      far.Translate.x = c.big;
      KT::CPointer<KT::CKeyframeControl> handKeys(new KT::CKeyframeControl());
      ASSERT_EQ(handKeys->SetRtsKeys({{0, scaled}, {1000, KT::kIdentityTransform}}), KT::kOk);
      ASSERT_EQ(hand->AddControl(handKeys.Get()), KT::kOk);
      KT::CPointer<KT::CKeyframeControl> fingerKeys(new KT::CKeyframeControl());
      ASSERT_EQ(fingerKeys->SetRtsKeys({{0, near}, {1000, far}}), KT::kOk);
      ASSERT_EQ(finger->AddControl(fingerKeys.Get()), KT::kOk);
    } else {
      KT::CRtsTransform scaled = KT::kIdentityTransform;
      scaled.Scale = {c.handScale, c.handScale, c.handScale};
      KT::CPointer<KT::CKeyframeControl> handKeys(new KT::CKeyframeControl());
      ASSERT_EQ(handKeys->SetRtsKeys({{0, scaled}}), KT::kOk);
      ASSERT_EQ(hand->AddControl(handKeys.Get()), KT::kOk);
      KT::CRtsTransform along = KT::kIdentityTransform;
      along.Translate.x = c.fingerX;
      KT::CPointer<KT::CKeyframeControl> fingerKeys(new KT::CKeyframeControl());
      ASSERT_EQ(fingerKeys->SetRtsKeys({{0, along}}), KT::kOk);
      ASSERT_EQ(finger->AddControl(fingerKeys.Get()), KT::kOk);
    }
    if (c.box != nullptr) {
      ExpectRefusedBesideAnOlderExport(body.Get(), c.box);
      continue;
    }
    UiScript::Current().Clear();
    CMaxDrn context(nullptr, nullptr, false);
    context.root = body.Get();
    KT::Result result = KT::kErrNotAvailable;
    context.SaveFile(result, folder_.Native("body.zAvatar"));
    EXPECT_EQ(result, KT::kOk);
    EXPECT_TRUE(ShownBoxes().empty());
  }
}

TEST_F(ContentFile, ANumberThatIsNotFiniteIsRefusedWhereverTheStreamWritesIt) {
  // Numbers no class description lists: a morph target's offset and the
  // numbers of a plug-in's custom data record. The save stops at the first,
  // names its record and byte, and leaves nothing beside the older file.
  const struct {
    const char* what;
    bool inMorph;
    const char* box;
  } cases[] = {
      // CMorphControl "Smile": the y of target 1, before target 1's z, the
      // empty weight list and the empty key times (16 bytes from the end).
      {"an infinite morph target", true, "CMorphControl \"Smile\" holds a number that is not finite (the number at byte "},
      // CCustomData "Extra": the class name (4 + 11), the body size (4), the
      // version pair (8), the id (8), the name (4 + 10), the custom data's
      // pair (8) and next id (8), then the second number: byte 69.
      {"a NaN in custom data", false,
       "CCustomData \"Extra\" holds a number that is not finite (the number at byte 69 of its record)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    KT::CPointer<KT::CNode> body = NamedNode(u"Body");
    KT::CPointer<KT::CNode> face = NamedNode(u"Face");
    ASSERT_EQ(body->AddChild(face.Get()), KT::kOk);
    std::string box = c.box;
    if (c.inMorph) {
      KT::CPointer<KT::CMorphControl> morph(new KT::CMorphControl());
      morph->SetName(u"Smile");
      ASSERT_EQ(morph->SetTargetCount(2), KT::kOk);
      ASSERT_EQ(morph->SetTarget(1, {0.5f, INFINITY, 0.0f}), KT::kOk);
      ASSERT_EQ(face->AddControl(morph.Get()), KT::kOk);
      box += std::to_string(morph->GetSaveSize() - 16) + " of its record).";
    } else {
      KT::CPointer<CNumbersRecord> record(new CNumbersRecord());
      record->SetName(u"Extra");
      record->numbers[1] = std::nanf("");
      ASSERT_EQ(face->AddCustomData(record.Get()), KT::kOk);
    }
    ExpectRefusedBesideAnOlderExport(body.Get(), box);
  }
}

TEST_F(ContentFile, SaveFileWritesTheRootAtTheTargetPath) {
  std::unique_ptr<KT::Host::HostScene> host = KT::Host::SceneBuilder().Make();
  CMaxDrn context(host.get(), host.get(), false);
  context.StartProgress("Exporting...");
  context.StepProgress(40, "Create Mesh: Body");
  context.root = NamedNode(u"Avatar");
  KT::Result result = KT::kErrMissingObject;
  context.SaveFile(result, folder_.Native("Avatar.zAvatar"));
  EXPECT_EQ(result, KT::kOk);
  EXPECT_TRUE(ShownBoxes().empty());
  const auto& log = host->ProgressLog();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().text, "Save File...");
  EXPECT_EQ(log.back().percent, 40) << "the save adds nothing to the percentage";

  ContentFileReader file(folder_.Wide("Avatar.zAvatar"));
  ASSERT_EQ(file.result, KT::kOk);
  ASSERT_EQ(file.stream.GetRootObjectCount(), 2u);
  EXPECT_EQ(file.stream.GetRootObject(0)->GetName(), u"Avatar");
  ASSERT_EQ(file.stream.GetExtendInfoCount(), 1u) << "a one-file save is never a gesture file";
  EXPECT_EQ(file.Version(0)->GetDataVersion(), 0xFFFFFFFFu);
}

TEST_F(ContentFile, SaveFileWithoutRootWritesNothing) {
  CMaxDrn context(nullptr, nullptr, false);
  const std::string path = folder_.Native("Avatar.zAvatar");
  KT::Result result = KT::kOk;
  context.SaveFile(result, path);
  EXPECT_EQ(result, KT::kErrNotFound);
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(ShownBoxes(), std::vector<std::string>{"Error: Failed to save \"" + path + "\" (0x80000005)."});
}

TEST_F(ContentFile, UnsupportedTypesWriteNothing) {
  CMaxDrn context(nullptr, nullptr, false);
  context.root = NamedNode(u"Terrain");
  KT::Result result = KT::kOk;
  context.SaveUnsupportedFile(result, folder_.Native("Terrain.Drn"));
  EXPECT_EQ(static_cast<KT::u32>(result), 0x80000001u);
  EXPECT_TRUE(std::filesystem::is_empty(folder_.Native()));
}

// A mesh under the root whose material's diffuse map holds an image of
// `width` x `height`.
KT::CImage* AddTexturedMesh(KT::CNode& root, KT::i32 width, KT::i32 height) {
  KT::CPointer<KT::CImage> image(new KT::CImage());
  EXPECT_EQ(KT::PixelBuffer::Create(image->EditImage(), KT::PixelLayout::kBgr8, width, height), KT::kOk);
  KT::CPointer<KT::CTextureMap> map(new KT::CTextureMap());
  map->SetImage(image.Get());
  KT::CPointer<KT::CStandardMaterial> material(new KT::CStandardMaterial());
  material->SetTexture(KT::CStandardMaterial::kDiffuse, map.Get());
  KT::CPointer<KT::CTriMesh> mesh(new KT::CTriMesh());
  EXPECT_EQ(mesh->SetSingleLod(KT::CPointer<KT::CTriMeshData>(new KT::CTriMeshData()).Get()), KT::kOk);
  EXPECT_EQ(mesh->AddLodObject(0, material.Get()), KT::kOk);
  root.AddChild(mesh.Get());
  return image.Get();
}

TEST_F(ContentFile, PrepareForSaveLimitsEachSideAlone) {
  const struct {
    bool limit;
    int maxSize;
    KT::i32 width, height;
    KT::i32 widthAfter, heightAfter;
    KT::Result result;
  } cases[] = {
      {true, 1024, 2048, 512, 1024, 512, KT::kOk},  // the proportions are not kept
      {true, 1024, 600, 300, 600, 300, KT::kOk},
      {true, 256, 300, 4096, 256, 256, KT::kOk},
      {true, 512, 512, 513, 512, 512, KT::kOk},
      {true, 256, 200, 100, 200, 100, KT::kOk},  // not rounded to a power of two
      {false, 256, 2048, 512, 2048, 512, KT::kDone},
  };
  for (const auto& c : cases) {
    CMaxDrn context(nullptr, nullptr, false);
    context.root = NamedNode(u"Avatar");
    KT::CImage* image = AddTexturedMesh(*context.root, c.width, c.height);
    context.limitTextures = c.limit;
    context.maxTextureSize = c.maxSize;
    KT::Result result = KT::kErrMissingObject;
    context.PrepareForSave(result);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(image->GetImage().Width, c.widthAfter) << c.width << " x " << c.height << " at " << c.maxSize;
    EXPECT_EQ(image->GetImage().Height, c.heightAfter) << c.width << " x " << c.height << " at " << c.maxSize;
  }
}

TEST_F(ContentFile, SaveFileAppliesTheTextureLimit) {
  CMaxDrn context(nullptr, nullptr, false);
  context.root = NamedNode(u"Avatar");
  KT::CImage* image = AddTexturedMesh(*context.root, 2048, 512);
  context.limitTextures = true;
  context.maxTextureSize = 1024;
  KT::Result result = KT::kErrMissingObject;
  context.SaveFile(result, folder_.Native("Avatar.zAvatar"));
  EXPECT_EQ(result, KT::kOk);
  EXPECT_EQ(image->GetImage().Width, 1024);
  EXPECT_EQ(image->GetImage().Height, 512);
}

TEST(ContentFilePaths, ClipFilesGoInsideTheFolder) {
  const struct {
    std::string folder;
    std::u16string path;
  } cases[] = {
      {"C:\\out", u"C:\\out\\Walk.zMotion"},  // as the folder browser gives it
      {"C:\\out\\", u"C:\\out\\Walk.zMotion"},
      {"/tmp/out/", u"/tmp/out/Walk.zMotion"},
      {"/tmp/out", u"/tmp/out\\Walk.zMotion"},
      {"", u"\\Walk.zMotion"},  // the rule of the one-file target path
      {"Caf\xE9", u"Caf\u00E9\\Walk.zMotion"},
  };
  for (const auto& c : cases) EXPECT_EQ(ClipFilePath(c.folder, u"Walk", ".zMotion"), c.path) << c.folder;
}

TEST(ContentFilePaths, ClipNamesThatNameNoFileInTheFolder) {
  for (const char16_t* bad : {u"", u".", u"..", u"..\\Walk", u"../Walk", u"a/b", u"a\\b", u"/", u"\\"})
    EXPECT_FALSE(IsUsableClipName(bad)) << std::string(bad, bad + std::char_traits<char16_t>::length(bad));
  for (const char16_t* good : {u"Walk", u"Walk.Fast", u"...", u".hidden", u"Run 2", u"Caf\u00E9"})
    EXPECT_TRUE(IsUsableClipName(good));
}

TEST(ContentFilePaths, FailedSaveMessage) {
  EXPECT_EQ(FailedSaveMessage("C:\\out\\Walk.zMotion", KT::kErrTreeData),
            "Failed to save \"C:\\out\\Walk.zMotion\" (0x80000006).");
  // A folder the user gave with '/' and the plug-in's '\' read as one path.
  EXPECT_EQ(FailedSaveMessage("out/clips\\Walk.zMotion", KT::kErrTreeData),
            "Failed to save \"out/clips/Walk.zMotion\" (0x80000006).");
  // With the system's error number the line gives its reason too.
  const struct {
    int error;
    const char* expected;
  } reasons[] = {
      {EISDIR, "Failed to save \"out/Walk.zMotion\": is a folder (0x80000006)."},
      {ENOSPC, "Failed to save \"out/Walk.zMotion\": No space left on device (0x80000006)."},
      {EFBIG, "Failed to save \"out/Walk.zMotion\": File too large (0x80000006)."},
      {ENAMETOOLONG, "Failed to save \"out/Walk.zMotion\": File name too long (0x80000006)."},
  };
  for (const auto& r : reasons) EXPECT_EQ(FailedSaveMessage("out/Walk.zMotion", KT::kErrTreeData, r.error), r.expected);
}

TEST(ContentFilePaths, TheRefusalOfANumberThatIsNotFiniteIsToldFromOtherBoxes) {
  // drn ends a refused export on this box alone: it must know it from the
  // failed save's box and from the other boxes of an export.
  const struct {
    const char* text;
    bool nonFinite;
  } cases[] = {
      {"\"out/body.zAvatar\" is not written: CNode \"Hand\" holds a number that is not finite (Basis).", true},
      {"\"out/Walk.zMotion\" is not written: CMorphControl \"Smile\" holds a number that is not finite (the number "
       "at byte 164 of its record).",
       true},
      {"\"out/body.zAvatar\" is not written: CNode \"Hand\" holds a number at or past half the float range (its world "
       "matrix at 0 ms).",
       true},
      {"\"out/body.zAvatar\" is not written: CNode \"Hand\" can reach half the float range (its world matrix between 0 "
       "and 33 ms).",
       true},
      {"Failed to save \"out/body.zAvatar\" (0x80000003).", false},
      {"Failed to open thumbnail file! thumb-dir", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsNonFiniteContentMessage(c.text), c.nonFinite) << c.text;
}

TEST(ContentFilePaths, TheRefusalOfANumberThatIsNotFiniteStaysOneLine) {
  // A name holding a line end would otherwise end drn's line early and
  // print the rest as a line of its own.
  const KT::CPointer<KT::CNode> node = NamedNode(u"Hand\r\ndrn export: done");
  const std::string text = NonFiniteContentMessage("out/body.zAvatar", *node, "Basis");
  EXPECT_EQ(text,
            "\"out/body.zAvatar\" is not written: CNode \"Hand\\x0D\\x0Adrn export: done\" holds a number that is not "
            "finite (Basis).");
  EXPECT_TRUE(IsNonFiniteContentMessage(text));
}

TEST(ContentFilePaths, TheRefusalOfANumberThatIsNotFiniteKeepsCodePageText) {
  // The message is code-page text: C2 85 there is "\u00C2\u2026", no line end.
  const KT::CPointer<KT::CNode> node = NamedNode(u"Hand\u00C2\u2026");
  const std::string text = NonFiniteContentMessage("out/\xE2\x80\xA8.zAvatar", *node, "Basis");
  EXPECT_EQ(text,
            "\"out/\xE2\x80\xA8.zAvatar\" is not written: CNode \"Hand\xC2\x85\" holds a number that is not "
            "finite (Basis).");
}

}  // namespace
