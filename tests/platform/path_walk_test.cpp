#include "platform/path_walk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/atomic_file_writer.h"
#include "platform/file_system.h"
#include "support/folder_contents.h"
#include "support/temp_folder.h"

namespace KT::Platform {
namespace {

using KT::Testing::FileBytes;
using KT::Testing::TempFolder;

// A descriptor of the folder `path` leads to, as a walk reaches it.
UniqueDescriptor Reached(const std::string& path) {
  WalkedPath walked;
  if (WalkPath(path + "/", walked) != 0) return UniqueDescriptor();
  return std::move(walked.folder);
}

FileIdentity IdentityOf(const std::string& path) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) return FileIdentity{};
  return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

// pub/out is anchored where its walk reached it, then moved to pub/moved
// and a link to the folder elsewhere put under its name. A path under the
// anchor (its names, however spelt, then names that stay inside) is
// written, removed and looked at in the folder moved; one that is not
// (a sibling whose name begins with the anchored one's, a ".." that climbs
// out) is walked by name as ever. Where the name leads now is told by
// name. Once the anchor ends, the path leads where its name does.
TEST(WalkAnchor, PathsUnderItLeadToTheFolderHeldWhereverTheNameLeads) {
  TempFolder dir;
  ASSERT_TRUE(dir.Valid());
  dir.MakeFolder("pub/out/sub");
  dir.MakeFolder("pub/outx");
  dir.MakeFolder("elsewhere/sub");
  dir.WriteFile("pub/out/old.txt", "earlier");
  dir.WriteFile("elsewhere/old.txt", "elsewhere's");
  const std::string out = dir.Native("pub/out");
  {
    const WalkAnchor anchor(out, Reached(out));
    ASSERT_TRUE(anchor.Held());
    EXPECT_FALSE(WalkAnchor(dir.Native("pub/outx"), Reached(dir.Native("pub/outx"))).Held()) << "one at a time";
    ASSERT_EQ(rename(out.c_str(), dir.Native("pub/moved").c_str()), 0);
    ASSERT_EQ(symlink(dir.Native("elsewhere").c_str(), out.c_str()), 0);

    const struct {
      std::string path;
      const char* landed;  // where its bytes are, under dir
    } cases[] = {
        {out + "/a.txt", "pub/moved/a.txt"},
        {dir.Native("pub//./out/b.txt"), "pub/moved/b.txt"},
        {out + "/sub/../c.txt", "pub/moved/c.txt"},
        {out + "/sub/d.txt", "pub/moved/sub/d.txt"},
        {dir.Native("pub/outx/e.txt"), "pub/outx/e.txt"},
        // Out of the anchored path: its ".." is that of where the name
        // leads now, the link's folder elsewhere.
        {out + "/../f.txt", "f.txt"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.path);
      int error = 0;
      ASSERT_TRUE(WriteWholeFileAtomically(c.path, "new", 3, &error)) << DescribeFileError(error);
      EXPECT_EQ(FileBytes(dir.Native(c.landed)), "new");
    }
    EXPECT_FALSE(std::filesystem::exists(dir.Native("elsewhere/a.txt")));
    EXPECT_FALSE(std::filesystem::exists(dir.Native("elsewhere/sub/d.txt")));

    WrittenState found;
    bool throughDescriptor = true;
    ASSERT_EQ(GetWrittenState(out + "/a.txt", found, throughDescriptor), 0);
    const FileIdentity written = IdentityOf(dir.Native("pub/moved/a.txt"));
    EXPECT_EQ(found.identity.device, written.device);
    EXPECT_EQ(found.identity.file, written.file);
    EXPECT_EQ(found.size, 3u);
    EXPECT_FALSE(throughDescriptor);

    EXPECT_EQ(RemoveNativeFile(out + "/old.txt"), 0);
    EXPECT_FALSE(std::filesystem::exists(dir.Native("pub/moved/old.txt")));
    EXPECT_EQ(FileBytes(dir.Native("elsewhere/old.txt")), "elsewhere's");

    FolderIdentity named;
    ASSERT_TRUE(GetNativeFolderIdentity(out, named));
    const FileIdentity elsewhere = IdentityOf(dir.Native("elsewhere"));
    EXPECT_EQ(named.device, elsewhere.device);
    EXPECT_EQ(named.file, elsewhere.file);
  }
  ASSERT_TRUE(WriteWholeFileAtomically(out + "/g.txt", "after", 5));
  EXPECT_EQ(FileBytes(dir.Native("elsewhere/g.txt")), "after");
  EXPECT_FALSE(std::filesystem::exists(dir.Native("pub/moved/g.txt")));
}

}  // namespace
}  // namespace KT::Platform
