#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/host/bitmap_manager.h"
#include "platform/host/host_materials.h"
#include "render/materials/texture_maps.h"
#include "tests/exporter/convert/export_fixture.h"
#include "tests/support/temp_folder.h"

namespace {

using KT::Host::BitmapDesc;
using KT::Host::HostBitmapTex;
using KT::Host::SceneBuilder;
using KT::Testing::ExportScene;
using KT::Testing::TempFolder;

BitmapDesc Bitmap(const std::string& file, int channel = 1, int source = 0) {
  BitmapDesc desc;
  desc.file = file;
  desc.channel = channel;
  desc.uvwSource = source;
  return desc;
}

struct LookupScene {
  explicit LookupScene(const std::string& mapFolder = "", const std::string& sceneFolder = "")
      : scene(Builder(mapFolder, sceneFolder)) {}
  static SceneBuilder Builder(const std::string& mapFolder, const std::string& sceneFolder) {
    SceneBuilder b;
    if (!mapFolder.empty()) b.MapFolder(mapFolder);
    if (!sceneFolder.empty()) b.SceneFolder(sceneFolder);
    b.AddNode("A");
    return b;
  }
  CMaxDrn& Context() { return scene.Context(); }
  ExportScene scene;
};

TEST(LoadTexture, OnePathGivesOneImageNamedAfterTheFileTitle) {
  TempFolder folder;
  folder.WriteFile("wood.grain.bmp", KT::Testing::SmallBmp());
  LookupScene s;
  const BitmapDesc desc = Bitmap(folder.Native("wood.grain.bmp"));
  HostBitmapTex first(desc);
  HostBitmapTex second(desc);
  KT::CPointer<KT::CTextureMap> a(new KT::CTextureMap());
  KT::CPointer<KT::CTextureMap> b(new KT::CTextureMap());
  ASSERT_EQ(s.Context().LoadTexture(a.Get(), &first), KT::kOk);
  ASSERT_EQ(s.Context().LoadTexture(b.Get(), &second), KT::kOk);
  ASSERT_NE(a->GetImage(), nullptr);
  EXPECT_EQ(a->GetImage(), b->GetImage());
  EXPECT_EQ(a->GetImage()->GetName(), u"wood.grain");
  EXPECT_EQ(s.Context().textureCache.size(), 1u);
}

// Every spelling of one file takes the image of the first: a scene that
// names one bitmap in many spellings holds one decoded copy, not one per
// spelling. Two files of equal bytes stay two images.
TEST(LoadTexture, SpellingsOfOneFileShareItsImage) {
  TempFolder folder;
  folder.WriteFile("maps/tex.bmp", KT::Testing::SmallBmp());
  folder.WriteFile("copy/tex.bmp", KT::Testing::SmallBmp());
  LookupScene s(folder.Native("maps"));
  // The maps refer to their descriptions: each is kept alive beside it.
  const std::vector<BitmapDesc> descs = {Bitmap(folder.Native("maps/tex.bmp")), Bitmap(folder.Native("maps/./tex.bmp")),
                                         Bitmap(folder.Native("copy/../maps/tex.bmp")), Bitmap("C:\\elsewhere\\tex.bmp"),
                                         Bitmap(folder.Native("copy/tex.bmp"))};
  std::vector<KT::CPointer<KT::CTextureMap>> maps;
  for (const BitmapDesc& desc : descs) {
    HostBitmapTex tex(desc);
    maps.emplace_back(new KT::CTextureMap());
    ASSERT_EQ(s.Context().LoadTexture(maps.back().Get(), &tex), KT::kOk) << desc.file;
    ASSERT_NE(maps.back()->GetImage(), nullptr) << desc.file;
  }
  for (std::size_t k = 1; k < 4; ++k) EXPECT_EQ(maps[k]->GetImage(), maps[0]->GetImage()) << descs[k].file;
  EXPECT_NE(maps[4]->GetImage(), maps[0]->GetImage());
  ASSERT_EQ(s.Context().textureCache.size(), 2u);
  EXPECT_EQ(s.Context().textureCache.count(folder.Wide("maps/tex.bmp")), 1u);
  EXPECT_EQ(s.Context().textureCache.count(folder.Wide("copy/tex.bmp")), 1u);
}

TEST(LoadTexture, AFileFoundOnTheMapFoldersIsCachedUnderItsFullPath) {
  TempFolder folder;
  folder.WriteFile("maps/brick.bmp", KT::Testing::SmallBmp());
  LookupScene s(folder.Native("maps"));
  const BitmapDesc desc = Bitmap("C:\\art\\old\\brick.bmp");
  HostBitmapTex tex(desc);
  KT::CPointer<KT::CTextureMap> map(new KT::CTextureMap());
  ASSERT_EQ(s.Context().LoadTexture(map.Get(), &tex), KT::kOk);
  ASSERT_EQ(s.Context().textureCache.size(), 1u);
  EXPECT_EQ(s.Context().textureCache.begin()->first, folder.Wide("maps/brick.bmp"));
  EXPECT_EQ(map->GetImage()->GetName(), u"brick");
}

TEST(LoadTexture, APathFoundNowhereFailsAndLeavesNoCacheEntry) {
  TempFolder folder;
  LookupScene s(folder.Native());
  const BitmapDesc desc = Bitmap(folder.Native("late.bmp"), 2);
  HostBitmapTex tex(desc);
  s.Context().uvChannels = {-1, 0, 1};
  KT::CPointer<KT::CTextureMap> map(new KT::CTextureMap());
  EXPECT_EQ(s.Context().LoadTexture(map.Get(), &tex), KT::kErrFileSize);
  EXPECT_EQ(map->GetImage(), nullptr);
  EXPECT_EQ(map->GetUvwChannel(), 0u) << "a failed lookup changes nothing";
  EXPECT_TRUE(s.Context().textureCache.empty());
  // The name was looked up once for this export: a file that appears
  // later is found by the next export, not by a later map of this one.
  folder.WriteFile("late.bmp", KT::Testing::SmallBmp());
  EXPECT_EQ(s.Context().LoadTexture(map.Get(), &tex), KT::kErrFileSize);
  LookupScene next(folder.Native());
  next.Context().uvChannels = {-1, 0, 1};
  EXPECT_EQ(next.Context().LoadTexture(map.Get(), &tex), KT::kOk);
  EXPECT_NE(map->GetImage(), nullptr);
  EXPECT_EQ(map->GetUvwChannel(), 1u);
}

// A scene in a folder named in a script the code page lacks keeps its
// relative texture and its map-folder texture, and names neither as
// missing; a file that is there but does not decode is named as unreadable,
// not as missing.
TEST(LoadTexture, FoldersTheCodePageCannotSpellKeepTheirTextures) {
  TempFolder folder;
  const std::string japanese = "\xE6\x97\xA5\xE6\x9C\xAC";                          // 日本
  const std::string russian = "\xD0\x94\xD0\xBE\xD0\xBA\xD1\x83\xD0\xBC\xD0\xB5\xD0\xBD\xD1\x82\xD1\x8B";  // Документы
  folder.WriteFile(japanese + "/maps/skin.bmp", KT::Testing::SmallBmp());
  folder.WriteFile(russian + "/face.bmp", KT::Testing::SmallBmp());
  folder.WriteFile(japanese + "/maps/broken.bmp", "BM");
  LookupScene s(folder.Native(russian), folder.Native(japanese));
  const struct {
    const char* file;
    KT::Result result;
    const char* notice;  // empty: none
  } cases[] = {
      {"maps/skin.bmp", KT::kOk, ""},
      {"C:\\old\\face.bmp", KT::kOk, ""},
      // Two bytes are no picture: the decoder's 0x80000006.
      {"maps/broken.bmp", KT::kErrTreeData, "cannot be read (0x80000006)"},
      {"maps/absent.bmp", KT::kErrFileSize, "is found neither from the scene file's folder nor on the map folders"},
  };
  for (const auto& c : cases) {
    const BitmapDesc desc = Bitmap(c.file);
    HostBitmapTex tex(desc);
    KT::CPointer<KT::CTextureMap> map(new KT::CTextureMap());
    s.Context().notices.clear();
    EXPECT_EQ(s.Context().LoadTexture(map.Get(), &tex), c.result) << c.file;
    EXPECT_EQ(map->GetImage() != nullptr, c.result == KT::kOk) << c.file;
    const std::string expected = *c.notice == '\0' ? "" : std::string("material \"?\": the bitmap \"") + c.file + "\" " + c.notice + "; it is left out";
    EXPECT_EQ(s.Context().notices.empty() ? std::string() : s.Context().notices[0], expected) << c.file;
  }
}

// A bitmap name that leads to a folder or a FIFO, from the scene's folder
// or on a map folder, is there but unreadable: named so, never as missing,
// and the FIFO is never opened (the lookup would wait for a writer).
TEST(LoadTexture, AFolderOrFifoOfTheNameIsNoFileAndNotMissing) {
  TempFolder folder;
  folder.MakeFolder("scene/dir.bmp");
  folder.MakeFolder("maps/mapdir.bmp");
  ASSERT_EQ(mkfifo(folder.Native("scene/pipe.bmp").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo(folder.Native("maps/mappipe.bmp").c_str(), 0600), 0);
  LookupScene s(folder.Native("maps"), folder.Native("scene"));
  const char* const notAFile = "is there but is no file that can be read (a folder or a special file)";
  const struct {
    const char* file;
    const char* notice;
  } cases[] = {
      {"dir.bmp", notAFile},
      {"pipe.bmp", notAFile},
      {"C:\\old\\mapdir.bmp", notAFile},
      {"C:\\old\\mappipe.bmp", notAFile},
      {"gone.bmp", "is found neither from the scene file's folder nor on the map folders"},
  };
  for (const auto& c : cases) {
    const BitmapDesc desc = Bitmap(c.file);
    HostBitmapTex tex(desc);
    KT::CPointer<KT::CTextureMap> map(new KT::CTextureMap());
    s.Context().notices.clear();
    EXPECT_EQ(s.Context().LoadTexture(map.Get(), &tex), KT::kErrFileSize) << c.file;
    EXPECT_EQ(map->GetImage(), nullptr) << c.file;
    ASSERT_EQ(s.Context().notices.size(), 1u) << c.file;
    EXPECT_EQ(s.Context().notices[0], std::string("material \"?\": the bitmap \"") + c.file + "\" " + c.notice + "; it is left out");
  }
}

// Each bitmap name is looked up once per export, found or not: forty maps
// of one missing name over twenty map folders cost one status call, and
// each map still names its material.
TEST(LoadTexture, ANameIsLookedUpOncePerExport) {
  TempFolder folder;
  SceneBuilder b;
  for (int k = 0; k < 20; ++k) b.MapFolder(folder.Native("maps" + std::to_string(k)));
  folder.WriteFile("maps7/tile.bmp", KT::Testing::SmallBmp());
  b.AddNode("A");
  ExportScene scene(b);
  const std::size_t before = BMMStatusCalls();
  for (const char* file : {"lost.bmp", "tile.bmp"}) {
    const BitmapDesc desc = Bitmap(file);
    for (int k = 0; k < 40; ++k) {
      HostBitmapTex tex(desc);
      KT::CPointer<KT::CTextureMap> map(new KT::CTextureMap());
      scene.Context().LoadTexture(map.Get(), &tex);
    }
  }
  // lost.bmp: the name itself; tile.bmp: the name and its map folder.
  EXPECT_EQ(BMMStatusCalls() - before, 3u);
  EXPECT_EQ(scene.Context().notices.size(), 40u);
  EXPECT_EQ(scene.Context().textureCache.size(), 1u);
}

TEST(LoadTexture, UvChannelComesFromTheTableOfTheLastMesh) {
  TempFolder folder;
  folder.WriteFile("tex.bmp", KT::Testing::SmallBmp());
  LookupScene s;
  s.Context().uvChannels = {-1, 0, -1, 1};
  struct Case {
    int channel;
    int source;
    KT::u32 expected;
  };
  const Case cases[] = {
      {1, 0, 0u},
      {3, 0, 1u},
      {2, 0, 0xFFFFFFFFu},  // a channel the mesh did not write
      {7, 0, 0u},           // outside the table: kept
      {3, 1, 0u},           // not an explicit map channel: kept
  };
  for (const Case& c : cases) {
    const BitmapDesc desc = Bitmap(folder.Native("tex.bmp"), c.channel, c.source);
    HostBitmapTex tex(desc);
    KT::CPointer<KT::CTextureMap> map(new KT::CTextureMap());
    ASSERT_EQ(s.Context().LoadTexture(map.Get(), &tex), KT::kOk);
    EXPECT_EQ(map->GetUvwChannel(), c.expected) << c.channel << " " << c.source;
  }
}

TEST(LoadTexture, NullArgumentsAreRefused) {
  LookupScene s;
  const BitmapDesc desc = Bitmap("x.bmp");
  HostBitmapTex tex(desc);
  KT::CPointer<KT::CTextureMap> map(new KT::CTextureMap());
  EXPECT_EQ(s.Context().LoadTexture(nullptr, &tex), KT::kErrInvalidArg);
  EXPECT_EQ(s.Context().LoadTexture(map.Get(), nullptr), KT::kErrInvalidArg);
}

}  // namespace
