// KT::Platform::WalkPath: follows a path one name at a time through
// descriptors, as the kernel does, so that every later step of a write can
// act through the descriptor of the folder found, and no name is resolved
// again.
//
// - Each folder on the way is opened (O_PATH) relative to the one before;
//   ".." is the opened folder's own parent, as for the kernel. Where no
//   link is on the way, the kernel opens the last folder in one call
//   (openat2, refusing to follow any link); the result is the same.
// - A symbolic link is read through a descriptor of the link itself and its
//   text followed from the folder that holds it (an absolute text from the
//   root), at most 40 links in all (ELOOP). In a world-writable sticky
//   folder a link is followed only when it belongs to the effective user or
//   to the folder's owner, whatever the machine's protected-symlink setting
//   says: otherwise kLinkNotFollowed (file_system.h).
// - Links of the proc file system (a process's folder, its descriptors, its
//   working folder) are followed by the kernel, which knows where they lead
//   (their text need not name it); no user can make one. The last name
//   being such a link is not followed: the caller decides what it stands for.
// - A trailing slash, or a link text ending in one, asks for a folder.
//
// Paths are native: bytes as the system takes them.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <string_view>

namespace KT::Platform {

// A descriptor closed when the object goes (-1: none).
class UniqueDescriptor {
 public:
  UniqueDescriptor() = default;
  explicit UniqueDescriptor(int fd) : fd_(fd) {}
  ~UniqueDescriptor() { Reset(); }
  UniqueDescriptor(UniqueDescriptor&& other) noexcept : fd_(other.Release()) {}
  UniqueDescriptor& operator=(UniqueDescriptor&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  UniqueDescriptor(const UniqueDescriptor&) = delete;
  UniqueDescriptor& operator=(const UniqueDescriptor&) = delete;

  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  // Closes what is held and holds `fd`.
  void Reset(int fd = -1);
  // Gives up the descriptor without closing it.
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

// Where a walk ended: the folder that holds the last name, and what the
// name holds there.
struct WalkedPath {
  // The folder (an O_PATH descriptor).
  UniqueDescriptor folder;
  // The last name, within `folder` ("." when the path asks for a folder).
  std::string name;
  // What `name` holds, not followed (an O_PATH descriptor), and its status;
  // invalid when nothing has that name.
  UniqueDescriptor object;
  struct stat status {};
  // `object` is a link of the proc file system (see above).
  bool procLink = false;
  // The path as a user reads it: the one given, with the links of its last
  // name followed as text.
  std::string shown;
};

// Makes the folders a walk finds missing on the way (FolderWalk::maker).
class FolderMaker {
 public:
  // Makes the folder `name` in `parent` (a descriptor of the folder the
  // walk holds): a descriptor (O_PATH) of the folder made, which the walk
  // goes on through; -1 with errno EEXIST when the name was taken before
  // the folder could be made (by another process since the walk looked),
  // which the walk then looks at as at any name it finds, under the same
  // link rules; -1 with another error number, which ends the walk (a
  // folder made whose name no longer leads to it is one: whatever holds
  // the name then was never there as the path reads). `shown` is the
  // folder's path as the walk was given it, for the maker's lines.
  virtual int MakeFolder(int parent, const std::string& name, const std::string& shown) = 0;

 protected:
  ~FolderMaker() = default;
};

// How a walk treats its names beyond the writer's rules.
struct WalkOptions {
  // Called after each folder on the way is opened (null: none).
  void (*folderOpened)() = nullptr;
  // The last name is taken itself, never followed: a link there is the
  // walk's `object` (a removal removes the name, a link as a link).
  bool lastItself = false;
  // Asked for each folder of the path as given that is missing on the way
  // (null: such a folder ends the walk with ENOENT). A name of a link's
  // text is never made: a link to nothing leads to no new folder. A link
  // the walk finds in a folder the maker has just made was put there by
  // another process since: not followed (kLinkInMadeFolder).
  FolderMaker* maker = nullptr;
  // The path is walked from the base by name even where a WalkAnchor holds
  // a folder for it: for the one question of where a name leads now (is
  // the anchored folder still under its name?), never to act on a name.
  bool byName = false;
};

// Holds the folder a program has reached for a path (made on the way, or
// found) as the folder that path leads to, for as long as the object
// lives: every walk (WalkPath, so every write, removal and look of the
// writer's) of that path or of a path under it starts from the held
// folder, never from the base by name again. A folder on the way that is
// moved, or swapped for a link, meanwhile changes nothing of where such a
// walk goes: it goes where the first walk went.
//
// Which paths are under it is told by their names, as given: the anchored
// path's names ("" and "." left out, absolute or not alike), then any
// names whose ".." never climbs above the anchored folder ("OUT/x",
// "OUT/sub/../x", "OUT/", and "OUT" itself, which is the held folder).
// "OUT/../x", "OUTx" or the same folder by another spelling are not: they
// are walked as ever. A link among the rest is followed from the held
// folder as the kernel would follow it from there.
//
// One anchor at a time in a process: one made while another is held holds
// nothing (Held() false). Walks on other threads see it as it is made and
// ended.
class WalkAnchor {
 public:
  // Anchors `path` (native) at `folder`, a descriptor of the folder its
  // walk reached (taken over; closed when the anchor ends).
  WalkAnchor(const std::string& path, UniqueDescriptor folder);
  ~WalkAnchor();
  WalkAnchor(const WalkAnchor&) = delete;
  WalkAnchor& operator=(const WalkAnchor&) = delete;

  bool Held() const { return held_; }

 private:
  bool held_ = false;
};

// Walks `path` (native) to its last name. 0, or the error number of the
// first step that fails (ENOENT for an empty path and a missing folder on
// the way, ENOTDIR, EACCES, ELOOP, ENAMETOOLONG, kLinkNotFollowed); on a
// failure `out.shown` is the path as given up to the name the failure was
// met at (a link's name for a failure within its text). A missing last name
// is no failure: `object` stays invalid. A path under a WalkAnchor is
// walked from the anchored folder (unless `options.byName`).
int WalkPath(const std::string& path, WalkedPath& out, const WalkOptions& options);
// The same with `folderOpened` alone (see WalkOptions).
int WalkPath(const std::string& path, WalkedPath& out, void (*folderOpened)() = nullptr);

// Whether `object` (its status), found in `folder` (its status), may have
// been put there by anyone: the folder is one every user may write whose
// sticky bit keeps their names apart (the system's temporary folder), and
// the object belongs to neither the effective user nor the folder's owner.
// A folder this process made (IsMadeFolder) counts as such a folder.
// The kernel's protected-symlink, -FIFO and -regular-file rules at their
// strictest refuse to follow or open such an object.
bool IsPlantedInSharedFolder(const struct stat& folder, const struct stat& object);

// Whether `folder` (its status) is one this process made through a walk's
// maker (WalkOptions::maker): every entry of another user's there was put
// there by another process since. Such a folder is taken for a shared
// sticky folder by the rules below, whatever its mode.
bool IsMadeFolder(const struct stat& folder);

// Whether `object` (its status) belongs to neither the effective user nor
// the owner of `folder` (its status), the folder it is in.
bool OwnedByAnother(const struct stat& folder, const struct stat& object);

// Whether `folder` (its status) is a shared sticky folder for the files in
// it: sticky, and writable by its group or by every user. The kernel's
// protected-FIFO and -regular-file rules at their strictest (2) guard a
// group-writable sticky folder as they guard a world-writable one; its
// protected-symlink rule guards only the latter (IsPlantedInSharedFolder).
// A folder this process made (IsMadeFolder) counts as one.
bool IsSharedStickyFolder(const struct stat& folder);

// Whether the FIFO, socket or file `object` (its status), found in
// `folder` (its status), may have been put there by another user to take
// what is written: the folder is a shared sticky folder
// (IsSharedStickyFolder) and the object belongs to neither the effective
// user nor the folder's owner.
bool IsPlantedFileInSharedFolder(const struct stat& folder, const struct stat& object);

// Whether `folder` is a process's descriptor folder of the proc file system
// (/proc/PID/fd or /proc/PID/task/TID/fd, however it was reached). When it
// is, `process` is the process that holds the descriptors (its thread-group
// id; 0 when it has ended).
bool IsDescriptorFolder(int folder, pid_t& process);

// The text of the link `link` (a descriptor of the link itself, opened
// with O_PATH | O_NOFOLLOW), read with a buffer that grows: a /proc link
// reports a size of 0 or 64 whatever its length. False with errno set.
bool ReadLinkText(int link, std::string& out);

// The path that leads to what `fd` is open on, through this process's own
// descriptor link: "/proc/self/fd/N". Calls that take only a path (the ACL
// and attribute readers, connect, an open for another access) reach the
// very file this way, not whatever a name leads to by then.
std::string ThroughDescriptor(int fd);

// A descriptor's number as a descriptor folder names it (decimal, without
// leading zeros); false for any other name.
bool ParseDescriptorNumber(std::string_view text, long& value);

}  // namespace KT::Platform
