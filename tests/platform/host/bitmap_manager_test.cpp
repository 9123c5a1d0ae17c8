#include "platform/host/bitmap_manager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "platform/host/scene_builder.h"
#include "support/child_process.h"
#include "support/numbered_name.h"
#include "support/temp_folder.h"

namespace KT::Host {
namespace {

TEST(BitmapManager, FindsAMapInAListedFolder) {
  KT::Testing::TempFolder folder;
  ASSERT_TRUE(folder.Valid());
  folder.WriteFile("second/brick.png", "png");
  folder.WriteFile("third/brick.png", "png");
  SceneBuilder b;
  b.MapFolder(folder.Native("first")).MapFolder(folder.Native("second")).MapFolder(folder.Native("third"));
  std::unique_ptr<HostScene> scene = b.Make();
  const ActiveHostScene active(*scene);

  BitmapInfo info;
  info.SetName("C:\\old project\\maps\\brick.png");
  EXPECT_FALSE(BMMIsFile(info.Name()));
  ASSERT_TRUE(BMMGetFullFilename(&info));
  EXPECT_EQ(std::string(info.Name()), folder.Native("second/brick.png"));
  EXPECT_TRUE(BMMIsFile(info.Name()));

  info.SetName("maps/brick.png");  // forward slashes separate folders too
  ASSERT_TRUE(BMMGetFullFilename(&info));
  EXPECT_EQ(std::string(info.Name()), folder.Native("second/brick.png"));
}

TEST(BitmapManager, AnExistingPathStandsAndAMissingFileLeavesTheNameAlone) {
  KT::Testing::TempFolder folder;
  ASSERT_TRUE(folder.Valid());
  folder.WriteFile("here.tga", "tga");
  SceneBuilder b;
  b.MapFolder(folder.Native());
  std::unique_ptr<HostScene> scene = b.Make();
  const ActiveHostScene active(*scene);

  BitmapInfo info;
  info.SetName(folder.Native("here.tga").c_str());
  EXPECT_TRUE(BMMGetFullFilename(&info));
  EXPECT_EQ(std::string(info.Name()), folder.Native("here.tga"));

  info.SetName("textures\\absent.tga");
  EXPECT_FALSE(BMMGetFullFilename(&info));
  EXPECT_EQ(std::string(info.Name()), "textures\\absent.tga");
  EXPECT_FALSE(BMMIsFile(folder.Native().c_str()));  // a folder is no file
  EXPECT_FALSE(BMMIsFile(""));
  EXPECT_FALSE(BMMGetFullFilename(nullptr));
}

// A relative name is the scene file's: found from its folder whatever the
// current folder (a file of that name there is not taken), then by its
// file name on the map folders.
TEST(BitmapManager, ARelativeNameIsFoundFromTheScenesFolderFirst) {
  KT::Testing::TempFolder folder;
  ASSERT_TRUE(folder.Valid());
  folder.WriteFile("scene/maps/skin.png", "png");
  folder.WriteFile("library/face.png", "png");
  SceneBuilder b;
  b.SceneFolder(folder.Native("scene")).MapFolder(folder.Native("library"));
  std::unique_ptr<HostScene> scene = b.Make();
  const ActiveHostScene active(*scene);
  const struct {
    const char* name;
    bool found;
    std::string full;
  } cases[] = {
      {"maps/skin.png", true, folder.Native("scene") + "/maps/skin.png"},
      {"maps\\skin.png", true, folder.Native("scene") + "/maps/skin.png"},
      {"maps/face.png", true, folder.Native("library/face.png")},
      {"maps/absent.png", false, "maps/absent.png"},
  };
  for (const auto& c : cases) {
    BitmapInfo info;
    info.SetName(c.name);
    EXPECT_EQ(BMMGetFullFilename(&info) != FALSE, c.found) << c.name;
    EXPECT_EQ(std::string(info.Name()), c.full) << c.name;
  }
  EXPECT_TRUE(BMMIsFile("maps/skin.png"));
}

// Folders named in scripts the code page lacks are looked up by the file
// system's own bytes: the file is found and known by its native path; its
// code-page name stays as given, since the code page cannot spell the
// full one.
TEST(BitmapManager, FoldersTheCodePageCannotSpellAreSearchedByTheirOwnBytes) {
  KT::Testing::TempFolder folder;
  ASSERT_TRUE(folder.Valid());
  folder.WriteFile("\xE6\x97\xA5\xE6\x9C\xAC/maps/skin.png", "png");  // 日本
  folder.WriteFile("\xD0\x94\xD0\xBE\xD0\xBA/face.png", "png");       // Док
  SceneBuilder b;
  b.SceneFolder(folder.Native("\xE6\x97\xA5\xE6\x9C\xAC")).MapFolder(folder.Native("\xD0\x94\xD0\xBE\xD0\xBA"));
  std::unique_ptr<HostScene> scene = b.Make();
  const ActiveHostScene active(*scene);
  const struct {
    const char* name;
    std::string native;
  } cases[] = {
      {"maps/skin.png", folder.Native("\xE6\x97\xA5\xE6\x9C\xAC") + "/maps/skin.png"},
      {"C:\\art\\face.png", folder.Native("\xD0\x94\xD0\xBE\xD0\xBA") + "/face.png"},
  };
  for (const auto& c : cases) {
    BitmapInfo info;
    info.SetName(c.name);
    EXPECT_TRUE(BMMGetFullFilename(&info)) << c.name;
    EXPECT_EQ(info.NativeName(), c.native) << c.name;
    EXPECT_EQ(std::string(info.Name()), c.name) << "the code page cannot spell the full name";
  }
  BitmapInfo again;
  again.SetName("maps/skin.png");
  ASSERT_TRUE(BMMGetFullFilename(&again));
  again.SetName("maps/absent.png");
  EXPECT_EQ(again.NativeName(), "") << "a new name forgets the native path";
  EXPECT_FALSE(BMMGetFullFilename(&again));
}

// The map folders are listed once per scene: a name missing from all of
// them costs the one status call on the name itself, however many folders
// the scene lists (one each before), and a found name one more.
TEST(BitmapManager, MapFoldersAreListedOnceNotStatedPerLookup) {
  KT::Testing::TempFolder folder;
  ASSERT_TRUE(folder.Valid());
  folder.WriteFile("f39/wood.png", "png");
  SceneBuilder b;
  b.SceneFolder(folder.Native("scene"));
  for (int k = 0; k < 40; ++k) b.MapFolder(folder.Native(std::string(1, 'f').append(std::to_string(k))));
  b.MapFolder(folder.Native("f39"));  // listed again: searched at its first place
  std::unique_ptr<HostScene> scene = b.Make();
  const ActiveHostScene active(*scene);
  const std::size_t before = BMMStatusCalls();
  for (int k = 0; k < 25; ++k) {
    std::string name = "missing";
    name.append(std::to_string(k)).append(".png");
    BitmapInfo info;
    info.SetName(name.c_str());
    EXPECT_FALSE(BMMGetFullFilename(&info));
  }
  EXPECT_EQ(BMMStatusCalls() - before, 25u);
  BitmapInfo wood;
  wood.SetName("wood.png");
  EXPECT_TRUE(BMMGetFullFilename(&wood));
  EXPECT_EQ(wood.NativeName(), folder.Native("f39/wood.png"));
  EXPECT_EQ(BMMStatusCalls() - before, 27u);
  EXPECT_EQ(scene->MapFolders().Listings(), 40u);
}

// One folder named in several spellings (a trailing separator, a "./" or
// "x/..", a link to it) is listed once and found at its first place.
TEST(BitmapManager, AFolderListedUnderOtherSpellingsIsListedOnce) {
  KT::Testing::TempFolder folder;
  ASSERT_TRUE(folder.Valid());
  folder.WriteFile("maps/wood.png", "png");
  folder.WriteFile("other/stone.png", "png");
  std::error_code error;
  std::filesystem::create_directory_symlink(folder.Native("maps"), folder.Native("link"), error);
  ASSERT_FALSE(error);
  SceneBuilder b;
  for (const char* spelling : {"maps", "maps/", "./maps", "other/../maps", "link", "maps/."})
    b.MapFolder(folder.Native(spelling));
  b.MapFolder(folder.Native("other"));
  std::unique_ptr<HostScene> scene = b.Make();
  const ActiveHostScene active(*scene);
  BitmapInfo wood;
  wood.SetName("wood.png");
  ASSERT_TRUE(BMMGetFullFilename(&wood));
  EXPECT_EQ(wood.NativeName(), folder.Native("maps/wood.png"));
  BitmapInfo stone;
  stone.SetName("stone.png");
  ASSERT_TRUE(BMMGetFullFilename(&stone));
  EXPECT_EQ(stone.NativeName(), folder.Native("other/stone.png"));
  EXPECT_EQ(scene->MapFolders().Listings(), 2u);
}

// A found file is known by the bytes the lookup found it by: a scene or map
// folder whose name holds a `\` (a separator to the host, a character here)
// or bytes that are no UTF-8 gives the path of those very bytes.
TEST(BitmapManager, AFoundFileKeepsTheBytesOfItsFolders) {
  KT::Testing::TempFolder folder;
  ASSERT_TRUE(folder.Valid());
  const std::string backslash = "scene\\v2";
  const std::string latin1 = "maps\xE9";  // "mapsé" in Windows-1252, no UTF-8
  folder.WriteFile(backslash + "/maps/skin.png", "png");
  folder.WriteFile(backslash + "/m\\f/face.png", "png");
  folder.WriteFile(latin1 + "/hair.png", "png");
  SceneBuilder b;
  b.SceneFolder(folder.Native(backslash)).MapFolder(folder.Native(backslash + "/m\\f")).MapFolder(folder.Native(latin1));
  std::unique_ptr<HostScene> scene = b.Make();
  const ActiveHostScene active(*scene);
  const struct {
    const char* name;
    std::string native;
  } cases[] = {
      {"maps/skin.png", folder.Native(backslash + "/maps/skin.png")},
      {"maps\\skin.png", folder.Native(backslash + "/maps/skin.png")},
      {"C:\\art\\face.png", folder.Native(backslash + "/m\\f/face.png")},
      {"hair.png", folder.Native(latin1 + "/hair.png")},
  };
  for (const auto& c : cases) {
    BitmapInfo info;
    info.SetName(c.name);
    EXPECT_TRUE(BMMGetFullFilename(&info)) << c.name;
    EXPECT_EQ(info.NativeName(), c.native) << c.name;
    EXPECT_EQ(info.Trouble(), "") << c.name;
  }
}

// An entry of the name that is there but cannot be used is named with why,
// from the scene's folder and on the map folders alike: the first place
// looked at gives the reason; a later place holding the file still finds
// it; a link to nothing is nothing there.
TEST(BitmapManager, AnEntryThatCannotBeUsedGivesItsReason) {
  KT::Testing::TempFolder folder;
  ASSERT_TRUE(folder.Valid());
  folder.MakeFolder("scene/dir.png");
  folder.MakeFolder("maps/mapdir.png");
  folder.MakeFolder("maps/both.png");
  folder.WriteFile("more/both.png", "png");
  ASSERT_EQ(mkfifo(folder.Native("scene/pipe.png").c_str(), 0600), 0);
  std::error_code error;
  std::filesystem::create_symlink("loop.png", folder.Native("scene/loop.png"), error);
  ASSERT_FALSE(error);
  std::filesystem::create_symlink("maploop.png", folder.Native("maps/maploop.png"), error);
  ASSERT_FALSE(error);
  std::filesystem::create_symlink("nowhere.png", folder.Native("maps/dangling.png"), error);
  ASSERT_FALSE(error);
  SceneBuilder b;
  b.SceneFolder(folder.Native("scene")).MapFolder(folder.Native("maps")).MapFolder(folder.Native("more"));
  std::unique_ptr<HostScene> scene = b.Make();
  const ActiveHostScene active(*scene);
  const char* const loop = "Too many levels of symbolic links";
  const struct {
    const char* name;
    bool found;
    const char* trouble;
  } cases[] = {
      {"dir.png", false, "is a folder"},
      {"pipe.png", false, "is a FIFO"},
      {"loop.png", false, loop},
      {"loop.png/x.png", false, loop},  // a loop on the way
      {"C:\\old\\mapdir.png", false, "is a folder"},
      {"C:\\old\\maploop.png", false, loop},
      {"C:\\old\\dangling.png", false, ""},
      {"C:\\old\\both.png", true, ""},
      {"dir.png/../absent.png", false, ""},
  };
  for (const auto& c : cases) {
    BitmapInfo info;
    info.SetName(c.name);
    EXPECT_EQ(BMMGetFullFilename(&info) != FALSE, c.found) << c.name;
    EXPECT_EQ(info.Trouble(), c.trouble) << c.name;
  }
  BitmapInfo again;
  again.SetName("dir.png");
  EXPECT_FALSE(BMMGetFullFilename(&again));
  again.SetName("other.png");
  EXPECT_EQ(again.Trouble(), "") << "a new name forgets the trouble";
}

// A map folder its user may search but not list (mode 0711) still holds
// the files in it: a name is looked for there by its path, at the folder's
// place in the search order. One the user may not search (0700) tells
// nothing of its names, which stay missing. Run as a user who owns neither.
TEST(BitmapManager, AFolderThatCanBeSearchedButNotListedHoldsItsFiles) {
  KT::Testing::TempFolder folder;
  ASSERT_TRUE(folder.Valid());
  ASSERT_EQ(chmod(folder.Native().c_str(), 0755), 0);
  folder.WriteFile("hidden/brick.png", "png");
  folder.WriteFile("hidden/only.png", "png");
  folder.MakeFolder("hidden/dir.png");
  folder.WriteFile("open/brick.png", "png");
  folder.WriteFile("open/open.png", "png");
  folder.WriteFile("closed/closed.png", "png");
  ASSERT_EQ(chmod(folder.Native("hidden").c_str(), 0711), 0);
  ASSERT_EQ(chmod(folder.Native("closed").c_str(), 0700), 0);
  const struct {
    const char* name;
    std::string found;
    const char* trouble;
  } cases[] = {
      {"C:\\old\\brick.png", folder.Native("hidden/brick.png"), ""},  // the hidden folder comes first
      {"C:\\old\\only.png", folder.Native("hidden/only.png"), ""},
      {"C:\\old\\open.png", folder.Native("open/open.png"), ""},
      {"C:\\old\\dir.png", "", "is a folder"},
      {"C:\\old\\closed.png", "", ""},
      {"C:\\old\\absent.png", "", ""},
  };
  const KT::Testing::ForkedEnd end = KT::Testing::RunForked([&] {
    if (!KT::Testing::DropRootPrivileges()) return 2;
    SceneBuilder b;
    b.MapFolder(folder.Native("hidden")).MapFolder(folder.Native("open")).MapFolder(folder.Native("closed"));
    std::unique_ptr<HostScene> scene = b.Make();
    const ActiveHostScene active(*scene);
    int k = 0;
    for (const auto& c : cases) {
      ++k;
      BitmapInfo info;
      info.SetName(c.name);
      const bool found = BMMGetFullFilename(&info) != FALSE;
      if (found != !c.found.empty() || (found && info.NativeName() != c.found) || info.Trouble() != c.trouble)
        return 10 + k;  // the case that failed, counted from 11
    }
    return 0;
  });
  EXPECT_TRUE(end.exited);
  EXPECT_EQ(end.status, 0);
}

// What the map folders hold for a file name is settled once: one name in
// as many spellings as there are folders, every folder holding a folder of
// that name, costs one status call for each spelling (the spelling itself,
// from the scene's folder) and one for each folder's entry, once; searched
// again for every spelling, it would cost one per folder per spelling. A
// last folder that can be searched but not listed (mode 0711, run as a user
// who does not own it) is looked in by the name's path once as well, not
// once per spelling.
TEST(BitmapManager, AFileNameIsSettledOnceWhateverItsSpellings) {
  KT::Testing::TempFolder folder;
  ASSERT_TRUE(folder.Valid());
  ASSERT_EQ(chmod(folder.Native().c_str(), 0755), 0);
  constexpr int kFolders = 30;
  for (int k = 0; k < kFolders; ++k) folder.MakeFolder(test::NumberedName("d", k) + "/x.png");
  folder.MakeFolder("hidden/x.png");
  ASSERT_EQ(chmod(folder.Native("hidden").c_str(), 0711), 0);
  const KT::Testing::ForkedEnd end = KT::Testing::RunForked([&] {
    if (!KT::Testing::DropRootPrivileges()) return 2;
    SceneBuilder b;
    b.SceneFolder(folder.Native("scene"));
    for (int k = 0; k < kFolders; ++k) b.MapFolder(folder.Native(test::NumberedName("d", k)));
    b.MapFolder(folder.Native("hidden"));
    std::unique_ptr<HostScene> scene = b.Make();
    const ActiveHostScene active(*scene);
    const std::size_t before = BMMStatusCalls();
    for (int round = 0; round < 2; ++round) {
      for (int k = 0; k < kFolders; ++k) {
        const std::string spelling = test::NumberedName("d", k).append("/x.png");
        BitmapInfo info;
        info.SetName(spelling.c_str());
        if (BMMGetFullFilename(&info)) return 3;
        if (info.Trouble() != "is a folder") return 4;
      }
    }
    if (BMMStatusCalls() - before != 2u * kFolders + kFolders + 1) return 5;
    if (scene->MapFolders().StatusCalls() != std::size_t{kFolders} + 1) return 6;
    if (scene->MapFolders().Listings() != std::size_t{kFolders} + 1) return 7;
    return 0;
  });
  EXPECT_TRUE(end.exited);
  EXPECT_EQ(end.status, 0) << "2: no other user; 3, 4: an answer; 5, 6: the status calls; 7: the listings";
}

TEST(BitmapManager, WithoutAnActiveSceneOnlyExistingPathsAreFound) {
  BitmapInfo info;
  info.SetName("brick.png");
  EXPECT_FALSE(BMMGetFullFilename(&info));
}

}  // namespace
}  // namespace KT::Host
