// The folders `drn export` makes on the way to OUT_FOLDER, and their taking
// back when the export writes nothing or is interrupted.
//
// A folder is the export's own only when it is the one its mkdirat made:
// opened at once without following a link, and found a folder of this
// process's user, empty, and born while the mkdirat ran. What another
// process put in its place, or made at the same moment, is walked through
// as a folder that was there, and never taken back.
//
// The folders are recorded by name and by device and inode, beside a
// descriptor of the nearest folder on the way that existed (the base). They
// are taken back from the base, one name at a time without following a
// link, each only while its name still leads to the folder made and it is
// empty, innermost first; a folder moved away, or swapped for another or
// for a link, stays, and so does every folder outside it. The taking back
// holds at most three descriptors, whatever the depth.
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

namespace drn {

class MadeFolders {
 public:
  MadeFolders() = default;
  // Takes back what is still recorded.
  ~MadeFolders();
  MadeFolders(const MadeFolders&) = delete;
  MadeFolders& operator=(const MadeFolders&) = delete;

  // Makes `out` (a path without "." or ".." past its leading "..", no
  // trailing separator) and each missing folder on the way, outermost
  // first, recording those it made. False with the system's error number
  // and `at`, the path of the folder at fault (a prefix of `out`, or `out`
  // itself): a folder that cannot be made, or something on the way that is
  // no folder (ENOTDIR). The folders made before the failure stay recorded.
  bool Make(const std::string& out, int& error, std::string& at);

  // Removes the folders made that are still empty and still the same,
  // innermost first, and forgets them: a later interruption removes
  // nothing.
  void TakeBack();

 private:
  bool recording_ = false;
};

}  // namespace drn
