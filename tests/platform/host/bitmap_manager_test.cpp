#include "platform/host/bitmap_manager.h"

#include <gtest/gtest.h>

#include "platform/host/scene_builder.h"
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

TEST(BitmapManager, WithoutAnActiveSceneOnlyExistingPathsAreFound) {
  BitmapInfo info;
  info.SetName("brick.png");
  EXPECT_FALSE(BMMGetFullFilename(&info));
}

}  // namespace
}  // namespace KT::Host
