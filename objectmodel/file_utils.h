// Whole-file utilities: existence, whole-file read and modification time.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "objectmodel/buffer.h"
#include "objectmodel/types.h"
#include "platform/file_system.h"

namespace KT {

// True when a file or folder exists at `path`. One trailing '\' is removed
// first, so a folder written as C:\a\ is found.
bool PathExists(const WString& path);

// Reads the whole file at `path` into `out` (replacing its contents). The
// file is opened without waiting and judged by the opened descriptor
// (Platform::OpenForReading): only a regular file is read, as many bytes as
// the opened file's size, and it must end there (one that grew after the
// open, or tells a size of 0 and holds more, is refused as kErrTreeData).
// - kErrFileSize: nothing there to open (no such file, a link loop, a name
//   too long), or a size that does not fit 32 bits; nothing is allocated;
// - kErrOutOfMemory: the block cannot be allocated;
// - kErrTreeData (0x80000006): there but not a file that can be read (a
//   folder, no right to read, a FIFO, socket or device), or it delivers
//   fewer bytes than its size; `out` is left empty.
// An empty file answers kOk with an empty block.
Result ReadWholeFile(std::vector<u8>& out, const WString& path);
// The same into a buffer whose memory is not written before the read fills
// it (large files go on huge pages, objectmodel/large_block.h); an empty
// file leaves it empty.
Result ReadWholeFile(CBuffer<u8>& out, const WString& path);
// The same for a native path (bytes, as the system takes them).
Result ReadWholeNativeFile(CBuffer<u8>& out, const std::string& path);
// The same for a file already open for reading (Platform::OpenFileForReading)
// and the size it had when opened: the first `size` bytes, whatever the
// stream's position (which does not move), refused when more follow them;
// kErrInvalidArg for no file.
Result ReadWholeOpenFile(CBuffer<u8>& out, std::FILE* file, std::uint64_t size);
// The result a whole-file read answers for the error number of a failed
// open (Platform::OpenForReading): kErrFileSize for nothing there to open
// (ENOENT, ENOTDIR, ELOOP, ENAMETOOLONG), kErrTreeData otherwise.
Result ReadOpenFailureResult(int error);
// Opens the native `path` as every reader opens a file
// (Platform::OpenFileForReading), answers `read(file, size)` with the size
// the opened file has, and closes it; a failed open answers
// ReadOpenFailureResult, its error number in `openError` when given (0
// when the open succeeded). One open carries the whole read.
template <typename Read>
Result ReadOpenedFile(const std::string& path, Read&& read, int* openError = nullptr) {
  std::uint64_t size = 0;
  int error = 0;
  std::FILE* file = Platform::OpenFileForReading(path, size, error);
  if (openError != nullptr) *openError = file == nullptr ? error : 0;
  if (file == nullptr) return ReadOpenFailureResult(error);
  const Result r = read(file, size);
  Platform::CloseFile(file);
  return r;
}

// The file's last-modification time in seconds since 1970-01-01 UTC, or -1
// when the file cannot be opened.
i64 GetFileModifiedTime(const WString& path);

}  // namespace KT
