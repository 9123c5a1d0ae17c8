// The folders `drn export` makes on the way to OUT_FOLDER, and their taking
// back when the export writes nothing or is interrupted.
//
// OUT_FOLDER is reached through the writer's walk (path_walk.h), which
// makes each folder of OUT_FOLDER it finds missing on the way, through the
// descriptor of the folder it holds, and follows links under the writer's
// rules: another user's link in a shared sticky folder is not followed,
// also when it takes the name between the walk's look and the mkdirat (the
// name is then looked at as any name the walk finds), so no folder is ever
// made where it points. A name of a link's text is never made.
//
// What recording a folder takes (room in the record, the descriptors that
// open and record it) is had before its mkdirat: once made, nothing fails
// for want of it. A name whose mkdirat succeeded is the export's own, and
// leads on only to the folder made: opened at once without following a
// link, and found a folder of this process's user, empty, and born while
// the mkdirat ran. A folder made that cannot be recorded is removed only
// while its name still leads to it (device and inode of the folder
// opened); one that cannot be opened to tell is left, and named.
// What another process put in its place meanwhile (a link, a folder, a
// file) ends the making in one line (kMadeFolderTaken), nothing made or
// written beyond it. Only a name the mkdirat found taken (EEXIST: made
// by another process since the walk looked) is walked through, as a name
// that was there, under the walk's link rules, and never taken back; in a
// folder the walk has just made, a link there is not followed
// (kLinkInMadeFolder).
//
// The folders made are recorded by name, by device and inode, and by the
// device and inode of the folder each was made in. A run of them (a folder
// made, the folder made in it, and so on) keeps two descriptors: its base
// (the folder its first folder was made in) and its innermost folder. A
// run is taken back from those descriptors, up through "..", never walked
// down by name again: only while each of its folders is still under its
// name in the folder it was made in, up to the base; then innermost first,
// each folder only when, just before its removal, the folder above is the
// one recorded and the name there still leads to the folder made (the
// system removes only an empty one). A folder moved away, or swapped for
// another or for a link, stays, and so does every folder outside it. At most
// 16 runs are recorded (another process must put a folder in the way for
// each after the first): a path that would need more is refused (EMFILE).
//
// From the first folder made until the taking back, SIGINT, SIGTERM, SIGHUP,
// SIGQUIT, SIGPIPE and SIGXCPU (the safe writer's interruptions, one list) take back
// the folders recorded (after the safe writer's handler has removed its
// temporary files, which may lie in them), then end the process as the
// signal would have. Each signal is taken over only
// while the process does not ignore it. One export per process records its
// folders at a time.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/file_system.h"
#include "platform/path_walk.h"

namespace drn {

class MadeFolders {
 public:
  MadeFolders() = default;
  // Takes back what is still recorded.
  ~MadeFolders();
  MadeFolders(const MadeFolders&) = delete;
  MadeFolders& operator=(const MadeFolders&) = delete;

  // Walks to `out` (a path without "." or ".." past its leading "..", no
  // trailing separator) as a write walks to its folder, making each missing
  // folder of it on the way, outermost first, and recording those it made;
  // `reached` is the folder the walk ended in, and `held` a descriptor of
  // it (O_PATH), for the export to anchor `out` at (WalkAnchor,
  // path_walk.h): its writes then go into this folder, wherever its name
  // leads meanwhile. False with the error number
  // and `at`, the path of the folder at fault (a prefix of `out`, or `out`
  // itself): a folder that cannot be made, something on the way that is no
  // folder (ENOTDIR), a link the writer would not follow
  // (kLinkNotFollowed), a folder made whose name another process took
  // meanwhile (kMadeFolderTaken). The folders made before the failure stay
  // recorded.
  bool Make(const std::string& out, KT::Platform::FolderIdentity& reached, KT::Platform::UniqueDescriptor& held,
            int& error, std::string& at);

  // Removes the folders made that are still empty and still the same,
  // innermost first, and forgets them: a later interruption removes
  // nothing. Folders made that stay under their names for another cause
  // than what they hold (a file system made read-only meanwhile), those
  // the making could not look at, those that stay only for holding what is
  // named as left (such a folder, a temporary file of the writer that
  // could not be removed, with its error), and one another process moved
  // away just before its removal (an empty folder it put under the name
  // went instead: kMadeFolderSwapped), or at any time before (with the
  // folders made in it, and those made further out, where the way up then
  // stops), one gone from its name that no descriptor held reaches (as
  // gone: moved away or removed, nothing held tells which), and one another
  // process put an entry in once the folder made in it went (with the
  // removal's error) are named
  // in one line on standard error for each cause ("drn export: folders
  // made for the export and left: PATH, ...: ERROR"), outermost first.
  void TakeBack();

  // Sends the lines held for standard error so far (report.h) at once,
  // with the interruptions held, while folders are recorded: from here to
  // the take-back an interruption is the handler's to take back, and the
  // handler cannot send them.
  void SayHeldLines();

 private:
  bool recording_ = false;
  // The paths of the folders recorded, as given (main path only).
  std::vector<std::string> shown_;
  // Folders made that could not be taken back, and why: named in one line
  // by the take-back.
  std::vector<std::pair<std::string, int>> left_;
};

}  // namespace drn
