// The host's map folders as one index of the file names they hold: each
// folder is listed once, at the first lookup that reaches the map folders,
// and what they hold for a file name is settled once, at the first lookup
// of that name, so that finding a bitmap's file costs a look in the index,
// however many folders the scene lists, however many bitmaps ask and in
// however many spellings (`d1/x.png`, `d2/x.png`) they name one file name.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

namespace KT::Host {

// One status call on `native` (links followed): true for a regular file.
// Otherwise, when an entry is there but is no regular file or cannot be
// followed, `trouble` takes why ("is a folder", "is a FIFO", "is a socket",
// "is a device", or the system's reason: "Too many levels of symbolic
// links", "Permission denied"), unless it already holds an earlier one;
// nothing there (or a link to nothing) leaves it as it is. Nothing is
// opened.
bool StatRegularFile(const std::string& native, std::string& trouble);

class MapFolderIndex {
 public:
  // The folders (native paths) in the order they are searched. A folder
  // listed again, in any spelling, is searched at its first place only.
  explicit MapFolderIndex(std::vector<std::string> folders) : folders_(std::move(folders)) {}

  // The path of the first folder, in order, holding a regular file named
  // `fileName` (native bytes, no separator). False when none does (a
  // folder that cannot be listed holds nothing). The listing is made by the
  // first call and kept for the index's life, and so is the answer for
  // each name: a file added to a map folder later is not seen. `trouble`,
  // when given, empty and no folder holds a file of the name, takes why the
  // first entry of the name that is there cannot be used, as
  // StatRegularFile words it; it stays empty when no folder holds an entry
  // of the name (a link to nothing counts as none). Nothing is opened.
  bool Find(const std::string& fileName, std::string& path, std::string* trouble = nullptr);

  // What the lookups have asked of the file system: folders listed, and
  // status calls on candidate files (at most one for each entry of each
  // listed name, whatever the number of lookups).
  std::size_t Listings() const { return listings_; }
  std::size_t StatusCalls() const { return statusCalls_; }

 private:
  // What the folders hold for one file name.
  struct Entry {
    std::vector<std::size_t> folders;  // indices in folders_ holding the name, in search order
    bool settled = false;              // path and trouble are the answer
    std::string path;                  // the first regular file; empty: none
    std::string trouble;               // without one: why the first entry cannot be used
  };

  void List();
  void Settle(const std::string& fileName, Entry& entry);

  std::vector<std::string> folders_;
  bool listed_ = false;
  std::unordered_map<std::string, Entry> entries_;
  std::size_t listings_ = 0;
  std::size_t statusCalls_ = 0;
};

}  // namespace KT::Host
