#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/host/bitmap_manager.h"
#include "platform/host/host_materials.h"
#include "render/materials/texture_maps.h"
#include "tests/exporter/convert/export_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/numbered_name.h"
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
  EXPECT_EQ(s.Context().textureCache.count(folder.Native("maps/tex.bmp")), 1u);
  EXPECT_EQ(s.Context().textureCache.count(folder.Native("copy/tex.bmp")), 1u);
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
  EXPECT_EQ(s.Context().textureCache.begin()->first, folder.Native("maps/brick.bmp"));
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

// A scene in a folder named in a script the code page lacks, or whose name
// holds a `\` (a separator to the host) or bytes that are no UTF-8, keeps
// its relative texture and its map-folder texture and names neither: the
// file is read by the bytes the lookup found. A file that is there but does
// not decode is named as unreadable with why, not as missing.
TEST(LoadTexture, FoldersOfAnyNameKeepTheirTextures) {
  const std::string japanese = "\xE6\x97\xA5\xE6\x9C\xAC";                          // 日本
  const std::string russian = "\xD0\x94\xD0\xBE\xD0\xBA\xD1\x83\xD0\xBC\xD0\xB5\xD0\xBD\xD1\x82\xD1\x8B";  // Документы
  const struct {
    std::string scene;
    std::string maps;
  } folders[] = {
      {japanese, russian},
      {"scene\\v2", "scene\\v2/m\\f"},
      {"scene\xE9", "maps\xFF"},  // no UTF-8
  };
  const char* const notAPicture =
      "cannot be read: not a BMP image that can be decoded (damaged, truncated, too large or another format)";
  for (const auto& f : folders) {
    TempFolder folder;
    folder.WriteFile(f.scene + "/maps/skin.bmp", KT::Testing::SmallBmp());
    folder.WriteFile(f.maps + "/face.bmp", KT::Testing::SmallBmp());
    folder.WriteFile(f.scene + "/maps/broken.bmp", "BM");
    LookupScene s(folder.Native(f.maps), folder.Native(f.scene));
    const struct {
      const char* file;
      KT::Result result;
      const char* notice;  // empty: none
    } cases[] = {
        {"maps/skin.bmp", KT::kOk, ""},
        {"maps\\skin.bmp", KT::kOk, ""},
        {"C:\\old\\face.bmp", KT::kOk, ""},
        {"maps/broken.bmp", KT::kErrTreeData, notAPicture},
        {"maps/absent.bmp", KT::kErrFileSize, "is found neither from the scene file's folder nor on the map folders"},
    };
    for (const auto& c : cases) {
      const BitmapDesc desc = Bitmap(c.file);
      HostBitmapTex tex(desc);
      KT::CPointer<KT::CTextureMap> map(new KT::CTextureMap());
      s.Context().notices.clear();
      EXPECT_EQ(s.Context().LoadTexture(map.Get(), &tex), c.result) << f.scene << " " << c.file;
      ASSERT_EQ(map->GetImage() != nullptr, c.result == KT::kOk) << f.scene << " " << c.file;
      if (c.result == KT::kOk) {
        EXPECT_EQ(map->GetImage()->GetImage().Width, 2) << f.scene << " " << c.file;
      }
      const std::string expected = *c.notice == '\0' ? "" : std::string("material \"?\": the bitmap \"") + c.file + "\" " + c.notice + "; it is left out";
      EXPECT_EQ(s.Context().notices.empty() ? std::string() : s.Context().notices[0], expected) << f.scene << " " << c.file;
    }
    EXPECT_EQ(s.Context().textureCache.count(folder.Native(f.scene + "/maps/skin.bmp")), 1u) << f.scene;
    EXPECT_EQ(s.Context().textureCache.count(folder.Native(f.maps + "/face.bmp")), 1u) << f.scene;
  }
}

// A bitmap that is there but cannot be used is named with the system's
// reason or the decoder's, in words, from the scene's folder or on a map
// folder, never as missing and never by a bare code; a FIFO is never
// opened (the lookup would wait for a writer).
TEST(LoadTexture, ABitmapThatCannotBeReadIsNamedWithWhy) {
  TempFolder folder;
  folder.MakeFolder("scene/dir.bmp");
  folder.MakeFolder("maps/mapdir.bmp");
  ASSERT_EQ(mkfifo(folder.Native("scene/pipe.bmp").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo(folder.Native("maps/mappipe.bmp").c_str(), 0600), 0);
  ASSERT_EQ(symlink("loop.bmp", folder.Native("scene/loop.bmp").c_str()), 0);
  ASSERT_EQ(symlink("maploop.bmp", folder.Native("maps/maploop.bmp").c_str()), 0);
  folder.WriteFile("scene/empty.bmp", "");
  folder.WriteFile("scene/empty.png", "");
  folder.WriteFile("scene/text.png", "not a picture");
  folder.WriteFile("scene/notes.txt", "not a picture");
  LookupScene s(folder.Native("maps"), folder.Native("scene"));
  const char* const loop = "cannot be read: Too many levels of symbolic links";
  const struct {
    const char* file;
    KT::Result result;
    const char* notice;
  } cases[] = {
      {"dir.bmp", KT::kErrFileSize, "cannot be read: is a folder"},
      {"pipe.bmp", KT::kErrFileSize, "cannot be read: is a FIFO"},
      {"C:\\old\\mapdir.bmp", KT::kErrFileSize, "cannot be read: is a folder"},
      {"C:\\old\\mappipe.bmp", KT::kErrFileSize, "cannot be read: is a FIFO"},
      {"loop.bmp", KT::kErrFileSize, loop},
      {"C:\\old\\maploop.bmp", KT::kErrFileSize, loop},
      {"empty.bmp", KT::kErrTreeData, "cannot be read: empty file"},
      {"empty.png", KT::kErrMissingObject, "cannot be read: empty file"},
      {"text.png", KT::kErrMissingObject,
       "cannot be read: not a PNG image that can be decoded (damaged, truncated, too large or another format)"},
      {"notes.txt", KT::kErrImageFormat,
       "cannot be read: its extension names no image format (bmp, dib, jpg, jpeg, png, tga, gif, tif, tiff, hdr)"},
      {"gone.bmp", KT::kErrFileSize, "is found neither from the scene file's folder nor on the map folders"},
  };
  for (const auto& c : cases) {
    const BitmapDesc desc = Bitmap(c.file);
    HostBitmapTex tex(desc);
    KT::CPointer<KT::CTextureMap> map(new KT::CTextureMap());
    s.Context().notices.clear();
    EXPECT_EQ(s.Context().LoadTexture(map.Get(), &tex), c.result) << c.file;
    EXPECT_EQ(map->GetImage(), nullptr) << c.file;
    ASSERT_EQ(s.Context().notices.size(), 1u) << c.file;
    EXPECT_EQ(s.Context().notices[0], std::string("material \"?\": the bitmap \"") + c.file + "\" " + c.notice + "; it is left out");
  }
}

// A bitmap the user may not read is named so: the lookup finds it (its
// status can be taken), the read is refused. Run as an unprivileged user.
TEST(LoadTexture, ABitmapTheUserMayNotReadIsNamedSo) {
  TempFolder folder;
  folder.WriteFile("scene/secret.bmp", KT::Testing::SmallBmp());
  ASSERT_EQ(chmod(folder.Native().c_str(), 0755), 0);
  ASSERT_EQ(chmod(folder.Native("scene").c_str(), 0755), 0);
  ASSERT_EQ(chmod(folder.Native("scene/secret.bmp").c_str(), 0), 0);
  const KT::Testing::ForkedEnd end = KT::Testing::RunForked([&] {
    if (!KT::Testing::DropRootPrivileges()) return 3;
    LookupScene s("", folder.Native("scene"));
    const BitmapDesc desc = Bitmap("secret.bmp");
    HostBitmapTex tex(desc);
    KT::CPointer<KT::CTextureMap> map(new KT::CTextureMap());
    if (s.Context().LoadTexture(map.Get(), &tex) != KT::kErrTreeData) return 4;
    const std::string expected = "material \"?\": the bitmap \"secret.bmp\" cannot be read: Permission denied; it is left out";
    return s.Context().notices.size() == 1 && s.Context().notices[0] == expected ? 0 : 5;
  });
  ASSERT_TRUE(end.exited);
  EXPECT_EQ(end.status, 0) << "3: still root; 4: another result; 5: another notice";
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

// One file name in many spellings, each map folder holding a folder of that
// name: each spelling is looked up once (one status call, from the scene's
// folder) and the map folders' entries of the name once for them all, so
// the calls grow with the spellings plus the folders, not their product.
TEST(LoadTexture, OneFileNameInManySpellingsIsResolvedOnce) {
  TempFolder folder;
  constexpr int kCount = 40;
  SceneBuilder b;
  b.SceneFolder(folder.Native("scene"));
  for (int k = 0; k < kCount; ++k) {
    folder.MakeFolder(test::NumberedName("d", k).append("/x.bmp"));
    b.MapFolder(folder.Native(test::NumberedName("d", k)));
  }
  b.AddNode("A");
  ExportScene scene(b);
  const std::size_t before = BMMStatusCalls();
  for (int k = 0; k < kCount; ++k) {
    const BitmapDesc desc = Bitmap(test::NumberedName("d", k).append("/x.bmp"));
    HostBitmapTex tex(desc);
    KT::CPointer<KT::CTextureMap> map(new KT::CTextureMap());
    EXPECT_EQ(scene.Context().LoadTexture(map.Get(), &tex), KT::kErrFileSize) << k;
  }
  EXPECT_EQ(BMMStatusCalls() - before, 2u * kCount);
  ASSERT_EQ(scene.Context().notices.size(), std::size_t{kCount});
  EXPECT_EQ(scene.Context().notices.back(),
            "material \"?\": the bitmap \"d39/x.bmp\" cannot be read: is a folder; it is left out");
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
