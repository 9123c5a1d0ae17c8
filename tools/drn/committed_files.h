// The files one export has written whole, as the writers told them at each
// commit, and which of them a later write of the same export took the place
// of (a content file whose name links to a name written after it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "platform/atomic_file_writer.h"

namespace drn {

// What one committed write went into, and its place among the commits of
// the run (1 for the first).
struct CommittedFile {
  KT::Platform::AtomicFileWriter::Committed identity;
  std::uint64_t order = 0;
};

// The committed files by the path the writer was given (native).
using CommittedFiles = std::map<std::string, CommittedFile>;

// For each path of `files` whose file a write committed after it took the
// place of (the later write replaced the very file, its device and file
// number, that the earlier one went into), the path of that later write;
// when several did, the first of their paths in path order. Only later
// commits count: a file number freed by an earlier replace may be given
// again to a file written after it. Sorts once and searches once per file:
// O(n log n) in the number of files. `comparisons`, when given, is raised
// by every comparison of two files' identities made on the way.
std::map<std::string, std::string> FilesReplacedLater(const CommittedFiles& files,
                                                      std::size_t* comparisons = nullptr);

}  // namespace drn
