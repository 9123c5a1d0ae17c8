// The host's bitmap file lookup: whether a path names a file, and the
// search of a bitmap's file through the host's map folders. The folders are
// those of the active host scene.
//
// A found file is known by its path in the file system's own bytes
// (NativeName) as well as by its code-page name: a scene in a folder whose
// name the code page cannot spell still finds its bitmaps, and a reader of
// the file takes the native path.
#pragma once

#include <cstddef>
#include <string>
#include <utility>

#include "platform/host/max_types.h"

class BitmapInfo {
 public:
  // A new name forgets the native path and the trouble of an earlier
  // lookup.
  void SetName(const TCHAR* name) {
    name_ = name != nullptr ? name : "";
    nativeName_.clear();
    trouble_.clear();
  }
  const TCHAR* Name() const { return name_.c_str(); }
  // The found file's path as the file system spells it (`/` separators; a
  // `\` of a folder's name is a character of it, and the bytes need not be
  // UTF-8); empty until BMMGetFullFilename finds the file. A reader of the
  // file takes these bytes, never a path made again from Name().
  const std::string& NativeName() const { return nativeName_; }
  void SetNativeName(std::string native) { nativeName_ = std::move(native); }
  // After a lookup that found no file: why the first place it looked at
  // that held an entry of the name cannot be used, in a user's words ("is a
  // folder", "is a FIFO", "Too many levels of symbolic links", "Permission
  // denied"), so that the bitmap is named as unreadable, not as missing;
  // empty when no place held one.
  const std::string& Trouble() const { return trouble_; }
  void SetTrouble(std::string trouble) { trouble_ = std::move(trouble); }

 private:
  std::string name_;
  std::string nativeName_;
  std::string trouble_;
};

// True when `name` names an existing file (`\` and `/` both separate
// folders).
BOOL BMMIsFile(const TCHAR* name);

// Looks for the file of bi's name: the name itself when it names a file
// (a relative name from the scene file's folder), otherwise its file name
// part in the first map folder, in order, that holds it (the map folders
// are listed once per scene: MapFolderIndex). When found, bi takes the
// file's native path and, when the code page can spell it, the full name
// (else its name stays as given), and the answer is true; otherwise bi
// keeps its name and Trouble tells why an entry of the name that stood at a
// place looked at cannot be used (the first such place: the name itself,
// then the map folders in order). Nothing is opened: the lookup takes each
// place's status only.
BOOL BMMGetFullFilename(BitmapInfo* bi);

// The status calls the lookups of this thread made on candidate files
// (BMMIsFile, BMMGetFullFilename and the map folders' index), for counting
// tests.
std::size_t BMMStatusCalls();
