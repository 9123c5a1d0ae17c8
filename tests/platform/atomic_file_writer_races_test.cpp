// The writer facing what other users and processes do to its path: links
// planted in a shared sticky folder, a folder swapped for a link between
// any two of the writer's steps, and a lock held on a file it must write
// in place.
#include <acl/libacl.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <signal.h>
#include <stdio.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "platform/atomic_file_writer.h"
#include "platform/file_rights.h"
#include "platform/file_system.h"
#include "support/child_process.h"
#include "support/folder_contents.h"
#include "support/temp_folder.h"

namespace KT::Platform {
namespace {

using KT::Testing::FileBytes;
using KT::Testing::ForkedEnd;
using KT::Testing::NamesIn;
using KT::Testing::RunForked;
using KT::Testing::TempFolder;

constexpr uid_t kRoot = 0;
constexpr uid_t kNobody = KT::Testing::kUnprivilegedUser;
// A user with no name and no other rights: a second user beside nobody.
constexpr uid_t kOtherUser = 1234;

uid_t OwnerOf(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
}

// A link of a world-writable sticky folder (the system's temporary folder
// is one) is followed only when it is the writer's own or the folder
// owner's, whatever the machine's protected-symlink setting; elsewhere
// links are followed. A refused link writes nothing and names the reason.
TEST(AtomicFileWriterRaces, LinkInASharedStickyFolderIsFollowedAsTheKernelWould) {
  if (geteuid() != 0) GTEST_SKIP() << "the links of other users can only be made by root";
  const struct {
    const char* what;
    mode_t folderMode;  // the folder that holds the link (root's)
    uid_t linkOwner;
    uid_t writer;
    bool throughFolder;  // the link is a folder on the way, not the file
    bool followed;
  } cases[] = {
      {"nobody's link, root writes", 01777, kNobody, kRoot, false, false},
      {"nobody's link, another user writes", 01777, kNobody, kOtherUser, false, false},
      {"nobody's link to a folder on the way, root writes", 01777, kNobody, kRoot, true, false},
      {"the folder owner's link, nobody writes", 01777, kRoot, kNobody, false, true},
      {"the writer's own link", 01777, kNobody, kNobody, false, true},
      {"nobody's link in a folder that is not sticky", 0777, kNobody, kRoot, false, true},
      {"nobody's link in a sticky folder others cannot write", 01775, kNobody, kRoot, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder dir;
    ASSERT_TRUE(dir.Valid());
    ASSERT_EQ(chmod(dir.Native().c_str(), 0755), 0);
    // The writer's own file, where no one else may write.
    dir.WriteFile("victims/victim", "precious");
    const std::string victim = dir.Native("victims/victim");
    ASSERT_EQ(chown(dir.Native("victims").c_str(), c.writer, c.writer), 0);
    ASSERT_EQ(chown(victim.c_str(), c.writer, c.writer), 0);
    ASSERT_EQ(chmod(victim.c_str(), 0600), 0);
    dir.MakeFolder("shared");
    ASSERT_EQ(chmod(dir.Native("shared").c_str(), c.folderMode), 0);
    const std::string link = dir.Native("shared/out");
    ASSERT_EQ(symlink(c.throughFolder ? dir.Native("victims").c_str() : victim.c_str(), link.c_str()), 0);
    ASSERT_EQ(lchown(link.c_str(), c.linkOwner, c.linkOwner), 0);
    const std::string target = c.throughFolder ? link + "/victim" : link;
    const ForkedEnd end = RunForked([&] {
      if (!KT::Testing::BecomeUser(c.writer)) return 90;
      int error = 0;
      if (WriteWholeFileAtomically(target, "new", 3, &error)) return 0;
      return error == kLinkNotFollowed ? 1 : 2;
    });
    EXPECT_TRUE(end.exited);
    EXPECT_EQ(end.status, c.followed ? 0 : 1);
    EXPECT_EQ(FileBytes(victim), c.followed ? "new" : "precious");
    EXPECT_EQ(OwnerOf(victim), c.writer);
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(NamesIn(dir.Native("shared")), std::set<std::string>{"out"});
    EXPECT_EQ(NamesIn(dir.Native("victims")), std::set<std::string>{"victim"});
  }
  EXPECT_EQ(DescribeFileError(kLinkNotFollowed),
            "a link in a shared sticky folder whose owner is neither this user nor the folder's: not followed");
}

// The folders of the swap: tw/nb (nobody's, holding nobody's f.drn) and
// rootonly (root's alone, holding root's f.drn, which alone carries an ACL
// entry for nobody and a user attribute); tw/swap is a link to rootonly.
// Exchanging tw/nb and tw/swap makes tw/nb/f.drn lead to root's file, as a
// user who owns tw could do at any moment.
struct SwapScene {
  TempFolder dir;
  std::string nobodys;  // tw/nb/f.drn, by the name it has before the swap
  std::string roots;    // rootonly/f.drn

  bool Make() {
    if (!dir.Valid() || chmod(dir.Native().c_str(), 0755) != 0) return false;
    dir.WriteFile("tw/nb/f.drn", "nobody's");
    dir.WriteFile("rootonly/f.drn", "root's");
    nobodys = dir.Native("tw/nb/f.drn");
    roots = dir.Native("rootonly/f.drn");
    for (const char* path : {"tw", "tw/nb", "tw/nb/f.drn"}) {
      if (chown(dir.Native(path).c_str(), kNobody, kNobody) != 0) return false;
    }
    return chmod(dir.Native("rootonly").c_str(), 0700) == 0 && chmod(roots.c_str(), 0644) == 0 &&
           chmod(nobodys.c_str(), 0644) == 0 && KT::Testing::SetAcl(roots, "u::rw-,u:65534:rw-,g::r--,m::rw-,o::r--") &&
           setxattr(roots.c_str(), "user.swapped", "root's", 6, 0) == 0 &&
           symlink(dir.Native("rootonly").c_str(), dir.Native("tw/swap").c_str()) == 0;
  }
  // Whether the file at `path` carries root's file's ACL entry or attribute.
  static bool CarriesRootsRights(const std::string& path) {
    return acl_extended_file(path.c_str()) == 1 || getxattr(path.c_str(), "user.swapped", nullptr, 0) >= 0;
  }
  // nobody's folder, wherever the swap has put it.
  std::string NobodysFolder() const {
    return std::filesystem::is_symlink(dir.Native("tw/nb")) ? dir.Native("tw/swap") : dir.Native("tw/nb");
  }
  bool Swap() const {
    return renameat2(AT_FDCWD, dir.Native("tw/nb").c_str(), AT_FDCWD, dir.Native("tw/swap").c_str(),
                     RENAME_EXCHANGE) == 0;
  }
};

// The hook's count of steps, and the step at which it swaps (0: never).
int g_stepCount = 0;
int g_swapAtStep = 0;
const SwapScene* g_swapScene = nullptr;
bool g_swapDone = false;

std::set<AtomicFileWriter::Step> g_stepsSeen;

void SwapAtOneStep(AtomicFileWriter::Step step, const std::string&) {
  g_stepsSeen.insert(step);
  if (++g_stepCount == g_swapAtStep) g_swapDone = g_swapScene->Swap();
}

// A child of nobody's that holds `path` open for reading until killed.
pid_t NobodyHolding(const std::string& path, int& fd) {
  fd = 5;
  std::fflush(nullptr);
  const pid_t holder = fork();
  if (holder == 0) {
    const int opened = open(path.c_str(), O_RDONLY);
    if (opened < 0 || dup2(opened, fd) != fd || !KT::Testing::DropRootPrivileges()) _exit(1);
    pause();
    _exit(0);
  }
  // Open once the child has its descriptor.
  const std::string link = "/proc/" + std::to_string(holder) + "/fd/" + std::to_string(fd);
  for (int tries = 0; tries < 2000 && access(link.c_str(), F_OK) != 0; ++tries) usleep(1000);
  return holder;
}

// Root writes nobody's tw/nb/f.drn, by its name and through the descriptor
// of a process of nobody's that reads it, while tw/nb is swapped for a
// link to root's folder before the write and after each of its steps in
// turn. The new file lands in one folder, and is that folder's file's
// owner's: never is root's file rewritten or handed to nobody. A write
// through the descriptor whose name leads to root's file by then is
// refused (the name no longer leads to the file the descriptor holds).
TEST(AtomicFileWriterRaces, FolderSwappedForALinkAtAnyStepCannotRedirectTheWrite) {
  if (geteuid() != 0) GTEST_SKIP() << "the folders of two users can only be made by root";
  for (const bool throughDescriptor : {false, true}) {
    for (int swapAt = 0;; ++swapAt) {
      SCOPED_TRACE(std::string(throughDescriptor ? "through nobody's descriptor" : "by name") + ", swapped at step " +
                   std::to_string(swapAt));
      SwapScene scene;
      ASSERT_TRUE(scene.Make());
      int fd = -1;
      const pid_t holder = throughDescriptor ? NobodyHolding(scene.nobodys, fd) : 0;
      const std::string target =
          throughDescriptor ? "/proc/" + std::to_string(holder) + "/fd/" + std::to_string(fd) : scene.nobodys;
      g_swapScene = &scene;
      g_stepCount = 0;
      g_swapAtStep = swapAt;
      g_swapDone = false;
      g_stepsSeen.clear();
      if (swapAt == 0) {
        ASSERT_TRUE(scene.Swap());
      }
      AtomicFileWriter::SetStepHook(SwapAtOneStep);
      int error = 0;
      const bool written = WriteWholeFileAtomically(target, "new", 3, &error);
      AtomicFileWriter::SetStepHook(nullptr);
      if (holder > 0) {
        kill(holder, SIGKILL);
        waitpid(holder, nullptr, 0);
      }
      const std::string nobodys = scene.NobodysFolder() + "/f.drn";
      const bool nobodysNew = FileBytes(nobodys) == "new";
      const bool rootsNew = FileBytes(scene.roots) == "new";
      EXPECT_EQ(OwnerOf(scene.roots), kRoot);
      EXPECT_EQ(OwnerOf(nobodys), kNobody);
      EXPECT_TRUE(FileBytes(scene.roots) == "root's" || rootsNew) << FileBytes(scene.roots);
      EXPECT_TRUE(FileBytes(nobodys) == "nobody's" || nobodysNew) << FileBytes(nobodys);
      // The old file's ACL and attributes are taken from the file looked
      // at, never from what its name leads to by then: nobody's file never
      // carries root's file's, and root's keeps them.
      EXPECT_FALSE(SwapScene::CarriesRootsRights(nobodys));
      EXPECT_EQ(acl_extended_file(scene.roots.c_str()), 1);
      EXPECT_GE(getxattr(scene.roots.c_str(), "user.swapped", nullptr, 0), 0);
      if (written) {
        EXPECT_NE(nobodysNew, rootsNew);
      } else {
        EXPECT_TRUE(throughDescriptor) << DescribeFileError(error);
        EXPECT_EQ(error, kNoNameToReplace) << DescribeFileError(error);
        EXPECT_FALSE(nobodysNew || rootsNew);
      }
      // Root's own write by the name that leads to root's folder is the
      // only way root's file changes.
      if (rootsNew) {
        EXPECT_TRUE(swapAt == 0 || g_swapDone);
      }
      EXPECT_EQ(NamesIn(scene.dir.Native("rootonly")), std::set<std::string>{"f.drn"});
      EXPECT_EQ(NamesIn(scene.NobodysFolder()), std::set<std::string>{"f.drn"});
      // Past the last step: every step has been tried, those of a whole
      // replacement among them.
      if (swapAt > 0 && !g_swapDone) {
        using S = AtomicFileWriter::Step;
        EXPECT_TRUE(written);
        EXPECT_EQ(g_stepsSeen, (std::set<S>{S::kFolderOpened, S::kTargetExamined, S::kAccessChecked, S::kSwept,
                                       S::kTemporaryMade, S::kOwnersTaken, S::kAclTaken, S::kAttributesTaken,
                                       S::kWrote, S::kModeTaken, S::kSynced, S::kRenamed, S::kFolderSynced}));
        break;
      }
    }
  }
}

// A write in place (nobody writing root's file of mode 0666, whose owner
// it cannot keep) waits for another process's lock on the file only so
// long: then it fails, the file unchanged, and says that another process
// holds the lock and how long it waited (the bound made short here).
TEST(AtomicFileWriterRaces, WriteInPlaceFailsOnALockHeldLongerThanItWaits) {
  if (geteuid() != 0) GTEST_SKIP() << "a file whose owner the writer cannot keep needs a second user";
  TempFolder dir;
  ASSERT_TRUE(dir.Valid());
  ASSERT_EQ(chmod(dir.Native().c_str(), 0777), 0);
  dir.WriteFile("f.drn", "old");
  const std::string path = dir.Native("f.drn");
  ASSERT_EQ(chmod(path.c_str(), 0666), 0);
  const int held = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  const ForkedEnd end = RunForked([&] {
    if (!KT::Testing::BecomeUser(kNobody)) return 90;
    SetLockWaitMillisecondsForTesting(200);
    int error = 0;
    if (WriteWholeFileAtomically(path, "new", 3, &error)) return 0;
    if (error != kLockedByAnother) return 2;
    return DescribeFileError(error) == "locked by another process (waited 0.2 s)" ? 1 : 3;
  });
  close(held);
  EXPECT_TRUE(end.exited);
  EXPECT_EQ(end.status, 1);
  EXPECT_EQ(FileBytes(path), "old");
  EXPECT_EQ(NamesIn(dir.Native()), std::set<std::string>{"f.drn"});
  EXPECT_EQ(DescribeFileError(kLockedByAnother), "locked by another process (waited 30 s)");
}

// An existing file in a shared sticky folder (world-writable, or writable
// by its group: the kernel's protected-regular rule at 2 guards both) is
// written only where no other user could have put it there to take the
// bytes: another user's file is never written; the folder owner's, which a
// user writes in place, not when it has a second name (anyone may link
// root's file of mode 0666 there, and its other names would get the
// bytes). The writer's own files, folders no one else may write and
// folders that are not sticky are written as anywhere.
TEST(AtomicFileWriterRaces, FileInASharedStickyFolderIsWrittenOnlyWhereNoOneElsePutIt) {
  if (geteuid() != 0) GTEST_SKIP() << "the files of other users can only be made by root";
  enum Answer { kWritten, kPlanted, kLinked };
  const struct {
    const char* what;
    mode_t folderMode;  // the folder (root's, of nobody's group)
    uid_t fileOwner;    // the file, of mode 0666
    bool secondName;    // the file has a second link outside the folder
    uid_t writer;
    Answer answer;
  } cases[] = {
      {"nobody's file in a group-writable sticky folder, root writes", 01775, kNobody, false, kRoot, kPlanted},
      {"nobody's file in a group-writable sticky folder, another user writes", 01775, kNobody, false, kOtherUser,
       kPlanted},
      {"nobody's file in a world-writable sticky folder, root writes", 01777, kNobody, false, kRoot, kPlanted},
      {"nobody's file in a sticky folder no one else may write, root writes", 01755, kNobody, false, kRoot, kWritten},
      {"nobody's file in a group-writable folder that is not sticky, root writes", 0775, kNobody, false, kRoot,
       kWritten},
      {"root's file linked into a world-writable sticky folder, nobody writes", 01777, kRoot, true, kNobody, kLinked},
      {"root's file linked into a group-writable sticky folder, nobody writes", 01775, kRoot, true, kNobody, kLinked},
      {"root's file of one name in a world-writable sticky folder, nobody writes", 01777, kRoot, false, kNobody,
       kWritten},
      {"root's file with a second name, in a folder that is not sticky, nobody writes", 0777, kRoot, true, kNobody,
       kWritten},
      {"nobody's own file with a second name in a world-writable sticky folder", 01777, kNobody, true, kNobody,
       kWritten},
      {"root's own file with a second name in a world-writable sticky folder", 01777, kRoot, true, kRoot, kWritten},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder dir;
    ASSERT_TRUE(dir.Valid());
    ASSERT_EQ(chmod(dir.Native().c_str(), 0755), 0);
    dir.MakeFolder("shared");
    const std::string shared = dir.Native("shared");
    ASSERT_EQ(chown(shared.c_str(), kRoot, KT::Testing::kUnprivilegedGroup), 0);
    ASSERT_EQ(chmod(shared.c_str(), c.folderMode), 0);
    dir.WriteFile("shared/f.drn", "old");
    const std::string path = dir.Native("shared/f.drn");
    ASSERT_EQ(chown(path.c_str(), c.fileOwner, c.fileOwner), 0);
    ASSERT_EQ(chmod(path.c_str(), 0666), 0);
    const std::string other = dir.Native("other.drn");
    if (c.secondName) {
      ASSERT_EQ(link(path.c_str(), other.c_str()), 0);
    }
    const ForkedEnd end = RunForked([&] {
      // Another user is in nobody's group, as a member of a shared
      // folder's group would be.
      if (c.writer == kOtherUser) {
        const gid_t group = KT::Testing::kUnprivilegedGroup;
        if (setgroups(1, &group) != 0 || setgid(kOtherUser) != 0 || setuid(kOtherUser) != 0) return 90;
      } else if (!KT::Testing::BecomeUser(c.writer)) {
        return 90;
      }
      int error = 0;
      if (WriteWholeFileAtomically(path, "new", 3, &error)) return 0;
      if (error == kPlantedNotWritten) return 1;
      return error == kLinkedNotRewritten ? 2 : 3;
    });
    EXPECT_TRUE(end.exited);
    EXPECT_EQ(end.status, static_cast<int>(c.answer));
    EXPECT_EQ(FileBytes(path), c.answer == kWritten ? "new" : "old");
    EXPECT_EQ(OwnerOf(path), c.fileOwner);
    // A second name gets the new bytes only when the file was written in
    // place, as the other user's file it is.
    if (c.secondName) {
      EXPECT_EQ(FileBytes(other), c.answer == kWritten && c.writer != c.fileOwner ? "new" : "old");
    }
    EXPECT_EQ(NamesIn(shared), std::set<std::string>{"f.drn"});
  }
  EXPECT_EQ(DescribeFileError(kLinkedNotRewritten),
            "another user's file with more than one link in a shared sticky folder: not written in place");
}

}  // namespace
}  // namespace KT::Platform
