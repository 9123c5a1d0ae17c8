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

#include "platform/host/max_types.h"

class BitmapInfo {
 public:
  // A new name forgets the native path of an earlier lookup.
  void SetName(const TCHAR* name) {
    name_ = name != nullptr ? name : "";
    nativeName_.clear();
    notAFile_ = false;
  }
  const TCHAR* Name() const { return name_.c_str(); }
  // The found file's path as the file system spells it (UTF-8 here, `/`
  // separators); empty until BMMGetFullFilename finds the file.
  const std::string& NativeName() const { return nativeName_; }
  void SetNativeName(std::string native) { nativeName_ = std::move(native); }
  // After a lookup that found no file: whether a place it looked held an
  // entry of the name that is there but is no regular file (a folder, a
  // FIFO, a device), so that the bitmap is not missing but unreadable.
  bool NotAFile() const { return notAFile_; }
  void SetNotAFile(bool notAFile) { notAFile_ = notAFile; }

 private:
  std::string name_;
  std::string nativeName_;
  bool notAFile_ = false;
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
// keeps its name and NotAFile tells whether something that is no regular
// file stood at a place looked at. Nothing but regular files is opened.
BOOL BMMGetFullFilename(BitmapInfo* bi);

// The status calls the lookups of this thread made on candidate files
// (BMMIsFile, BMMGetFullFilename and the map folders' index), for counting
// tests.
std::size_t BMMStatusCalls();
