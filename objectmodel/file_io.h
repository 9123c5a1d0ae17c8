// KT::CFileIo: the byte device over one file, opened either for reading or
// for writing.
#pragma once

#include <cstdio>
#include <string>

#include "objectmodel/io_buffer.h"
#include "platform/atomic_file_writer.h"

namespace KT {

class CFileIo final : public CIoBuffer {
 public:
  // No file; size, position and written 0; empty path.
  CFileIo();
  // Closes an open file.
  ~CFileIo() override;
  CFileIo(const CFileIo&) = delete;
  CFileIo& operator=(const CFileIo&) = delete;

  // Opens `path` for reading from its start. A file already open is closed
  // first; the path is stored even when opening fails (GetFolder still
  // answers its folder). The file is opened without waiting and judged by
  // the opened descriptor (Platform::OpenForReading): only a regular file
  // is read, and its size is the opened file's.
  // - kErrInvalidArg: empty path;
  // - kErrFileSize (0x80000007): nothing there to open (no such file, a
  //   link loop, a name too long), or a size that does not fit 32 bits;
  // - kErrTreeData (0x80000006): there but not a file that can be read: a
  //   folder, no right to read, a FIFO, socket or device.
  // GetReadError says why in the system's terms.
  Result OpenRead(const WString& path);
  // Starts writing `path`. A file already open is closed first; the path is
  // stored. The bytes go to a temporary file beside the target, which Close
  // puts in the target's place only when every byte reached the device: a
  // failed or interrupted write leaves an existing file as it was (see
  // Platform::AtomicFileWriter, also for links and devices).
  // - kErrInvalidArg: empty path;
  // - kErrTreeData (0x80000006): the file cannot be created (GetWriteError
  //   says why).
  Result OpenWrite(const WString& path);
  // The same two for a native path: its bytes go to the system as they are
  // (a `\` stays a character of a name, bytes that are not UTF-8 stay as
  // they are). The stored path is its UTF-16 reading, for GetFolder.
  Result OpenReadNative(const std::string& path);
  Result OpenWriteNative(const std::string& path);
  // Closes an open file; size, position and written become 0. A file open
  // for writing is completed and replaces its target; when the flush, sync,
  // close or rename fails the target stays as it was and the answer is
  // kErrStream (GetWriteError says why). Otherwise kOk.
  Result Close();
  // Closes a file open for writing without keeping what was written: the
  // target stays as it was. A file open for reading is closed as by Close.
  void Discard();

  bool IsOpen() const { return file_ != nullptr; }
  bool IsOpenForReading() const { return file_ != nullptr && reading_; }
  // Bytes read or skipped since OpenRead.
  u32 GetPosition() const { return position_; }
  // Bytes written since OpenWrite.
  u32 GetWritten() const { return written_; }
  // The path given to the last open.
  const WString& GetPath() const { return path_; }
  // The system's error number of the last failed open for writing, write or
  // close (0 when none).
  int GetWriteError() const { return writer_.Error(); }
  // The error number of the last failed open for reading: EISDIR for a
  // folder, Platform::kNotRegularFile for a FIFO, socket or device, the
  // system's otherwise (0 when the open succeeded, also for a file refused
  // for its size).
  int GetReadError() const { return readError_; }
  // Copies the first min(count, size) bytes of the file open for reading
  // into `destination` without moving the read position; answers the bytes
  // copied (0 when nothing is open for reading or the read fails).
  u32 PeekStart(void* destination, u32 count) const;

  // position >= size (at once for an empty file, and when nothing is open).
  bool IsEof() const override;
  // KT::PathExists of `path`.
  bool Exists(WString path) const override;
  // KT::GetFolder of the stored path; kOk.
  Result GetFolder(WString& folder) const override;
  // Files need no reservation: does nothing, kOk.
  Result PrepareSize(u32 totalBytes, u32 largestItem) override;
  // Size of the file opened for reading (0 otherwise).
  u32 GetSize() const override;
  // size - position, never below 0.
  u32 GetRemaining() const override;
  // Reads exactly `count` bytes. count 0: kOk. count > capacity or a null
  // destination: kErrInvalidArg. Nothing open, not open for reading, or
  // fewer bytes available: kErrStream (the bytes that did arrive still
  // count towards the position).
  Result Read(void* destination, u32 capacity, u32 count, u32 context) override;
  // Writes exactly `count` bytes. count 0: kOk. A null source:
  // kErrInvalidArg. Nothing open, not open for writing, or a short write:
  // kErrStream.
  Result Write(const void* source, u32 count, u32 context) override;
  // Moves the read position of a file opened for reading. A target before
  // the start or past the size, or no file open for reading: kErrStream,
  // position unchanged.
  Result Skip(i32 offset) override;

 private:
  Result StartRead(const std::string& native);

  std::FILE* file_ = nullptr;
  Platform::AtomicFileWriter writer_;
  bool reading_ = false;
  u32 size_ = 0;
  u32 position_ = 0;
  u32 written_ = 0;
  int readError_ = 0;
  WString path_;
};

}  // namespace KT
