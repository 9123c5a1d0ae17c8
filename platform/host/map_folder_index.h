// The host's map folders as one index of the file names they hold: each
// folder is listed once, at the first lookup that reaches the map folders,
// so that finding a bitmap's file costs a look in the index and a status
// call for the folder that holds the name, however many folders the scene
// lists and however many bitmaps ask.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

namespace KT::Host {

class MapFolderIndex {
 public:
  // The folders (native paths) in the order they are searched. A folder
  // listed again, in any spelling, is searched at its first place only.
  explicit MapFolderIndex(std::vector<std::string> folders) : folders_(std::move(folders)) {}

  // The path of the first folder, in order, holding a regular file named
  // `fileName` (native bytes, no separator). False when none does (a
  // folder that cannot be listed holds nothing). The listing is made by the
  // first call and kept for the index's life: a file added to a map folder
  // later is not seen. `notAFile`, when given, is set when a folder holds
  // an entry of the name that is there but is no regular file (a folder, a
  // FIFO); it is never opened.
  bool Find(const std::string& fileName, std::string& path, bool* notAFile = nullptr);

  // What the lookups have asked of the file system: folders listed, and
  // status calls on candidate files.
  std::size_t Listings() const { return listings_; }
  std::size_t StatusCalls() const { return statusCalls_; }

 private:
  void List();

  std::vector<std::string> folders_;
  bool listed_ = false;
  // File name -> the indices in folders_ of the folders holding an entry
  // of that name, in search order.
  std::unordered_map<std::string, std::vector<std::size_t>> entries_;
  std::size_t listings_ = 0;
  std::size_t statusCalls_ = 0;
};

}  // namespace KT::Host
