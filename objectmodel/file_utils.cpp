#include "objectmodel/file_utils.h"

#include <cerrno>
#include <cstdint>
#include <limits>
#include <new>
#include <stdexcept>

#include "objectmodel/path_helpers.h"
#include "platform/file_system.h"

namespace KT {

bool PathExists(const WString& path) { return Platform::Exists(StripTrailingBackslash(path)); }

Result ReadOpenFailureResult(int error) {
  // Nothing there to open has no size either; what is there but cannot be
  // opened as a file (a folder, no right to read, a FIFO, socket or device)
  // is a file that cannot be read.
  return error == ENOENT || error == ENOTDIR || error == ELOOP || error == ENAMETOOLONG ? kErrFileSize : kErrTreeData;
}

namespace {

// The steps of every whole-file read of an open file. `allocate(size,
// data)` makes the block (false: no memory) and points `data` at it;
// `release()` empties it again after a failed read.
template <typename Allocate, typename Release>
Result ReadOpenFileInto(std::FILE* file, std::uint64_t size, Allocate&& allocate, Release&& release) {
  // Sizes travel as u32 everywhere in the format; a larger file is refused
  // rather than read in part.
  if (size > std::numeric_limits<u32>::max()) return kErrFileSize;
  u8* data = nullptr;
  if (!allocate(static_cast<std::size_t>(size), data)) return kErrOutOfMemory;
  // Read from the start whatever the stream's position, then make sure the
  // file ends there: a file that grew after it was opened (or one of the
  // system's that tells a size of 0) is not taken cut at the size it told.
  const Platform::FileSpan span{0, data, static_cast<std::size_t>(size)};
  unsigned char past = 0;
  const Platform::FileSpan beyond{size, &past, 1};
  if (!Platform::ReadFileSpans(file, &span, 1) || Platform::ReadFileSpans(file, &beyond, 1)) {
    release();
    return kErrTreeData;
  }
  return kOk;
}

// The same for a path, opened as every reader opens a file: the size is
// the opened file's.
template <typename Allocate, typename Release>
Result ReadWholeFileInto(const std::string& path, Allocate&& allocate, Release&& release) {
  return ReadOpenedFile(path, [&](std::FILE* file, std::uint64_t size) { return ReadOpenFileInto(file, size, allocate, release); });
}

// Allocation into a buffer whose memory the read writes whole.
auto UnsetBlockOf(CBuffer<u8>& out) {
  return [&out](std::size_t size, u8*& data) {
    // Unset memory: the read writes every byte of it.
    if (size != 0 && Failed(out.CreateUnset(static_cast<u32>(size)))) return false;
    data = out.GetData();
    return true;
  };
}

}  // namespace

Result ReadWholeFile(std::vector<u8>& out, const WString& path) {
  out.clear();
  std::string native;
  // A path that names no file has no size.
  if (!Platform::ToNativePath(path, native)) return kErrFileSize;
  return ReadWholeFileInto(
      native,
      [&out](std::size_t size, u8*& data) {
        try {
          out.resize(size);
        } catch (const std::bad_alloc&) {
          return false;
        } catch (const std::length_error&) {
          return false;
        }
        data = out.data();
        return true;
      },
      [&out] {
        out.clear();
        out.shrink_to_fit();
      });
}

Result ReadWholeFile(CBuffer<u8>& out, const WString& path) {
  out.Free();
  std::string native;
  if (!Platform::ToNativePath(path, native)) return kErrFileSize;
  return ReadWholeNativeFile(out, native);
}

Result ReadWholeNativeFile(CBuffer<u8>& out, const std::string& path) {
  out.Free();
  return ReadWholeFileInto(path, UnsetBlockOf(out), [&out] { out.Free(); });
}

Result ReadWholeOpenFile(CBuffer<u8>& out, std::FILE* file, std::uint64_t size) {
  out.Free();
  if (file == nullptr) return kErrInvalidArg;
  return ReadOpenFileInto(file, size, UnsetBlockOf(out), [&out] { out.Free(); });
}

i64 GetFileModifiedTime(const WString& path) {
  std::int64_t seconds = -1;
  return Platform::GetModifiedTime(path, seconds) ? seconds : -1;
}

}  // namespace KT
