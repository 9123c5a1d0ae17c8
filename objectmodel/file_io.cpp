#include "objectmodel/file_io.h"

#include <cerrno>
#include <cstdint>
#include <limits>

#include "objectmodel/file_utils.h"
#include "objectmodel/path_helpers.h"
#include "platform/file_system.h"
#include "platform/text_encoding.h"

namespace KT {

CFileIo::CFileIo() = default;

CFileIo::~CFileIo() { Close(); }

Result CFileIo::OpenRead(const WString& path) {
  Close();
  readError_ = 0;
  if (path.empty()) {
    readError_ = ENOENT;
    return kErrInvalidArg;
  }
  path_ = path;
  std::string native;
  // A path that names no file has no size to read either.
  if (!Platform::ToNativePath(path, native)) {
    readError_ = ENOENT;
    return kErrFileSize;
  }
  return StartRead(native);
}

Result CFileIo::OpenReadNative(const std::string& path) {
  Close();
  readError_ = 0;
  if (path.empty()) {
    readError_ = ENOENT;
    return kErrInvalidArg;
  }
  path_ = Platform::Utf8ToUtf16Lossy(path);
  return StartRead(path);
}

Result CFileIo::StartRead(const std::string& native) {
  // The size is the opened file's: a status of the name taken before the
  // open could belong to another file than the one read.
  std::uint64_t size = 0;
  std::FILE* file = Platform::OpenFileForReading(native, size, readError_);
  if (file == nullptr) return ReadOpenFailureResult(readError_);
  // The format measures everything in u32; a file beyond that cannot be one
  // of ours, and keeping only the low 32 bits would read a wrong length.
  if (size > std::numeric_limits<u32>::max()) {
    Platform::CloseFile(file);
    return kErrFileSize;
  }
  file_ = file;
  reading_ = true;
  size_ = static_cast<u32>(size);
  return kOk;
}

u32 CFileIo::PeekStart(void* destination, u32 count) const {
  if (!IsOpenForReading() || destination == nullptr) return 0;
  const u32 wanted = count < size_ ? count : size_;
  const Platform::FileSpan span{0, destination, wanted};
  return Platform::ReadFileSpans(file_, &span, 1) ? wanted : 0;
}

Result CFileIo::OpenWrite(const WString& path) {
  Close();
  if (path.empty()) return kErrInvalidArg;
  path_ = path;
  if (!writer_.Open(std::u16string_view(path))) return kErrTreeData;
  file_ = writer_.Stream();
  reading_ = false;
  return kOk;
}

Result CFileIo::OpenWriteNative(const std::string& path) {
  Close();
  if (path.empty()) return kErrInvalidArg;
  path_ = Platform::Utf8ToUtf16Lossy(path);
  if (!writer_.Open(path)) return kErrTreeData;
  file_ = writer_.Stream();
  reading_ = false;
  return kOk;
}

Result CFileIo::Close() {
  Result result = kOk;
  if (reading_) {
    Platform::CloseFile(file_);
  } else if (file_ != nullptr && !writer_.Commit()) {
    // The bytes that did not reach the device make the file incomplete; the
    // writer has kept the old target, and the caller must hear of it.
    result = kErrStream;
  }
  file_ = nullptr;
  reading_ = false;
  size_ = 0;
  position_ = 0;
  written_ = 0;
  return result;
}

void CFileIo::Discard() {
  if (file_ != nullptr && !reading_) {
    writer_.Abandon();
    file_ = nullptr;
  }
  Close();
}

bool CFileIo::IsEof() const { return position_ >= size_; }

bool CFileIo::Exists(WString path) const { return PathExists(path); }

Result CFileIo::GetFolder(WString& folder) const {
  folder = KT::GetFolder(path_);
  return kOk;
}

Result CFileIo::PrepareSize(u32 /*totalBytes*/, u32 /*largestItem*/) { return kOk; }

u32 CFileIo::GetSize() const { return size_; }

u32 CFileIo::GetRemaining() const { return size_ >= position_ ? size_ - position_ : 0; }

Result CFileIo::Read(void* destination, u32 capacity, u32 count, u32 /*context*/) {
  if (count == 0) return kOk;
  if (destination == nullptr || count > capacity) return kErrInvalidArg;
  if (!IsOpenForReading()) return kErrStream;
  const std::size_t got = Platform::ReadFile(file_, destination, count);
  position_ += static_cast<u32>(got);
  return got == count ? kOk : kErrStream;
}

Result CFileIo::Write(const void* source, u32 count, u32 /*context*/) {
  if (count == 0) return kOk;
  if (source == nullptr) return kErrInvalidArg;
  if (file_ == nullptr || reading_) return kErrStream;
  const std::size_t put = writer_.Write(source, count);
  written_ += static_cast<u32>(put);
  return put == count ? kOk : kErrStream;
}

Result CFileIo::Skip(i32 offset) {
  if (!IsOpenForReading()) return kErrStream;
  const i64 target = static_cast<i64>(position_) + offset;
  // Skipping past the end would succeed on the file system and leave the
  // device claiming data it does not have; a truncated file must fail here.
  if (target < 0 || target > static_cast<i64>(size_)) return kErrStream;
  if (!Platform::SeekRelative(file_, offset)) return kErrStream;
  position_ = static_cast<u32>(target);
  return kOk;
}

}  // namespace KT
