#include "objectmodel/file_utils.h"

#include <cstdint>
#include <limits>
#include <new>
#include <stdexcept>

#include "objectmodel/path_helpers.h"
#include "platform/file_system.h"

namespace KT {

bool PathExists(const WString& path) { return Platform::Exists(StripTrailingBackslash(path)); }

namespace {

// The steps of both ReadWholeFile forms. `allocate(size, data)` makes the
// block (false: no memory) and points `data` at it; `release()` empties it
// again after a failed read.
template <typename Allocate, typename Release>
Result ReadWholeFileInto(const std::string& path, Allocate&& allocate, Release&& release) {
  std::uint64_t size = 0;
  // Sizes travel as u32 everywhere in the format; a larger file is refused
  // rather than read in part.
  if (!Platform::GetNativeFileSize(path, size) || size > std::numeric_limits<u32>::max()) return kErrFileSize;
  u8* data = nullptr;
  if (!allocate(static_cast<std::size_t>(size), data)) return kErrOutOfMemory;
  std::FILE* file = Platform::OpenNativeFile(path, Platform::FileMode::kRead);
  if (file == nullptr) {
    release();
    return kErrTreeData;
  }
  const std::size_t got = Platform::ReadFile(file, data, static_cast<std::size_t>(size));
  Platform::CloseFile(file);
  if (got != size) {
    release();
    return kErrTreeData;
  }
  return kOk;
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
  return ReadWholeFileInto(
      path,
      [&out](std::size_t size, u8*& data) {
        // Unset memory: the read writes every byte of it.
        if (size != 0 && Failed(out.CreateUnset(static_cast<u32>(size)))) return false;
        data = out.GetData();
        return true;
      },
      [&out] { out.Free(); });
}

i64 GetFileModifiedTime(const WString& path) {
  std::int64_t seconds = -1;
  return Platform::GetModifiedTime(path, seconds) ? seconds : -1;
}

}  // namespace KT
