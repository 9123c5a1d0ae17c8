#include "platform/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/statfs.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <unistd.h>

#include <climits>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

#include "platform/file_digest.h"
#include "platform/path_walk.h"
#include "platform/text_encoding.h"

namespace KT::Platform {

bool ToNativePath(std::u16string_view path, std::string& out) {
  // A zero unit would end the path early at the system call and name a
  // different file; refuse it instead.
  if (path.find(u'\0') != std::u16string_view::npos || !Utf16ToUtf8(path, out)) {
    out.clear();
    return false;
  }
  std::replace(out.begin(), out.end(), '\\', '/');
  return true;
}

std::FILE* OpenFile(std::u16string_view path, FileMode mode) {
  std::string native;
  if (!ToNativePath(path, native)) return nullptr;
  return OpenNativeFile(native, mode);
}

std::FILE* OpenNativeFile(const std::string& native, FileMode mode) {
  if (native.empty()) return nullptr;
  if (mode == FileMode::kRead) {
    std::uint64_t size = 0;
    int error = 0;
    // The reason stays in errno for the caller to name.
    std::FILE* const opened = OpenFileForReading(native, size, error);
    if (opened == nullptr) errno = error;
    return opened;
  }
  return std::fopen(native.c_str(), "wb");
}

namespace {

// Whether the pipe or FIFO `status` (opened as `opened`) is one of this
// process's own descriptors open for reading (the standard input, or a pipe
// the shell passed as /dev/fd/N), and whether one of them holds it open for
// writing; one opened to read and write counts as both. Without /proc only
// the standard descriptors are looked at.
struct OwnPipe {
  bool read = false;
  bool written = false;
};
// Calls `look` with each descriptor of this process (the standard ones
// alone where /proc cannot tell them).
template <typename Look>
void ForEachOwnDescriptor(Look look) {
  DIR* folder = opendir("/proc/self/fd");
  if (folder == nullptr) {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) look(fd);
    return;
  }
  while (const dirent* entry = readdir(folder)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || fd < 0 || fd > INT_MAX || fd == dirfd(folder)) continue;
    look(static_cast<int>(fd));
  }
  closedir(folder);
}

OwnPipe LookForOwnPipe(int opened, const struct stat& status) {
  OwnPipe own;
  ForEachOwnDescriptor([&](int fd) {
    struct stat held {};
    const int flags = fcntl(fd, F_GETFL);
    // A descriptor that only names the pipe (O_PATH: a walk's) neither
    // reads nor writes it.
    if (fd == opened || flags < 0 || (flags & O_PATH) != 0 || fstat(fd, &held) != 0 || !S_ISFIFO(held.st_mode) ||
        held.st_dev != status.st_dev || held.st_ino != status.st_ino) {
      return;
    }
    // A descriptor opened to read and write (`3<>fifo`) is both ends.
    if ((flags & O_ACCMODE) != O_WRONLY) own.read = true;
    if ((flags & O_ACCMODE) != O_RDONLY) own.written = true;
  });
  return own;
}

// The pseudo-terminal multiplexer's device (/dev/ptmx, /dev/pts/ptmx: 5,2),
// which every master opened through it shows, the majors of the masters
// otherwise, and those of pseudo-terminals (/dev/pts/N: N is the major's
// offset times 256 plus the minor).
constexpr unsigned kTerminalMultiplexerMajor = 5;
constexpr unsigned kTerminalMultiplexerMinor = 2;
constexpr unsigned kFirstTerminalMasterMajor = 128;
constexpr unsigned kLastTerminalMasterMajor = 135;
constexpr unsigned kFirstTerminalMajor = 136;
constexpr unsigned kLastTerminalMajor = 143;

// The stand-ins HoldClosedStandardDescriptors put in, one bit each.
std::atomic<unsigned> g_heldClosed{0};

// The standard descriptor `path` names when it is one of this process's
// descriptors held by such a stand-in (/dev/stdin, /proc/self/fd/0, a link
// to one), walked as a write walks it; -1 otherwise.
int HeldClosedDescriptorNamedBy(const std::string& path) {
  if (g_heldClosed.load() == 0) return -1;
  WalkedPath walked;
  pid_t holder = 0;
  long number = -1;
  if (WalkPath(path, walked) != 0 || !IsDescriptorFolder(walked.folder.Get(), holder) || holder != getpid() ||
      !ParseDescriptorNumber(walked.name, number) || number > STDERR_FILENO ||
      (g_heldClosed.load() & (1u << number)) == 0) {
    return -1;
  }
  return static_cast<int>(number);
}

// Whether a read of `fd` would find data at once, as the system's poll
// tells it: a disk file, and a file of the system's that holds text
// (/proc/self/status), always would; the kernel's log only once a message
// waits.
bool HasDataToRead(int fd) {
  pollfd asked{fd, POLLIN, 0};
  for (;;) {
    const int ready = poll(&asked, 1, 0);
    if (ready < 0 && errno == EINTR) continue;
    return ready != 0;
  }
}

}  // namespace

OpenedForReading OpenForReading(const std::string& path, bool ownPipes) {
  OpenedForReading opened;
  if (path.empty()) {
    opened.error = ENOENT;
    return opened;
  }
  // Without O_NONBLOCK, opening a FIFO waits until a writer comes; with it
  // the open answers at once, and the descriptor says what it is.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    // A socket cannot be opened at all; the system says "No such device
    // or address" of it, as of a device without its driver.
    opened.error = errno == ENXIO ? kNotRegularFile : errno;
    return opened;
  }
  struct stat status {};
  int error = 0;
  if (fstat(fd, &status) != 0) {
    error = errno;
  } else if (S_ISDIR(status.st_mode)) {
    // The C library on this system opens folders for reading, where the
    // original platform refuses them; reading one would only fail later.
    error = EISDIR;
  } else if (S_ISFIFO(status.st_mode) && ownPipes) {
    // A pipe of the process's own is read to its end; one the process
    // itself may write would never end.
    const OwnPipe own = LookForOwnPipe(fd, status);
    if (!own.read) {
      error = kNotRegularFile;
    } else if (own.written) {
      error = kOwnPipeWriteEnd;
    } else {
      opened.pipe = true;
    }
  } else if (!S_ISREG(status.st_mode)) {
    // A FIFO no one may be writing, a device that may never end (/dev/zero)
    // or a socket: the readers take what they can size. A standard
    // descriptor the program was started without is named as what it is,
    // closed, not as its stand-in.
    const int closed = S_ISCHR(status.st_mode) ? HeldClosedDescriptorNamedBy(path) : -1;
    error = closed >= 0 ? kClosedStandardDescriptor + closed : kNotRegularFile;
  }
  if (error == 0 && S_ISREG(status.st_mode) && status.st_size == 0 && !HasDataToRead(fd)) {
    // A file of the system's that tells no size and has nothing to read
    // (the kernel's log): its read would wait until data comes.
    error = kWaitsForData;
  }
  // A pipe's reads wait for their bytes again, as a pipe's reader must. A
  // regular file's stay non-blocking: a disk file's read never waits
  // anyway, and a file of the system's whose read would wait answers
  // EAGAIN instead of holding the reader.
  const int flags = error == 0 && opened.pipe ? fcntl(fd, F_GETFL) : 0;
  if (error == 0 && opened.pipe && (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)) error = errno;
  if (error != 0) {
    close(fd);
    opened.error = error;
    opened.pipe = false;
    return opened;
  }
  opened.fd = fd;
  opened.size = opened.pipe ? 0 : static_cast<std::uint64_t>(status.st_size);
  return opened;
}

namespace {

// Whether `fd` is a file of the kernel's own file systems (proc, sys and
// their kin), whose files tell a size of 0 whatever they hold and may wait
// for data at any read.
bool OnSystemFileSystem(int fd) {
  struct statfs system {};
  if (fstatfs(fd, &system) != 0) return false;
  switch (static_cast<unsigned long>(system.f_type)) {
    case 0x9fa0UL:      // proc
    case 0x62656572UL:  // sysfs
    case 0x64626720UL:  // debugfs
    case 0x74726163UL:  // tracefs
    case 0x73636673UL:  // securityfs
    case 0x27e0ebUL:    // cgroup
    case 0x63677270UL:  // cgroup2
    case 0x62656570UL:  // configfs
    case 0xcafe4a11UL:  // bpf
    case 0x6165676cUL:  // pstore
    case 0xde5e81e4UL:  // efivarfs
      return true;
    default:
      return false;
  }
}

}  // namespace

std::FILE* OpenFileForReading(const std::string& path, std::uint64_t& size, int& error) {
  size = 0;
  OpenedForReading opened = OpenForReading(path);
  // A stream reader takes a file at its size or reads it to its end; a
  // file of the kernel's that tells a size of 0 would be read as empty, or
  // cut where a read would wait (the kernel's log once a message waits,
  // the stream taking EAGAIN for the end). Refused, as one that waits.
  if (opened.fd >= 0 && !opened.pipe && opened.size == 0 && OnSystemFileSystem(opened.fd)) {
    close(opened.fd);
    opened.fd = -1;
    opened.error = kWaitsForData;
  }
  error = opened.error;
  if (opened.fd < 0) return nullptr;
  std::FILE* file = fdopen(opened.fd, "rb");
  if (file == nullptr) {
    error = errno;
    close(opened.fd);
    return nullptr;
  }
  size = opened.size;
  return file;
}

std::size_t ReadFile(std::FILE* file, void* destination, std::size_t count) {
  if (file == nullptr || count == 0) return 0;
  return std::fread(destination, 1, count, file);
}

bool ReadFileSpans(std::FILE* file, const FileSpan* spans, std::size_t count) {
  if (file == nullptr || (spans == nullptr && count != 0)) return false;
  const int fd = fileno(file);
  constexpr std::uint64_t kMaxGap = 64;
  constexpr int kMaxVectors = IOV_MAX < 1024 ? IOV_MAX : 1024;
  unsigned char gap[kMaxGap];  // what lies between two spans, dropped
  iovec vectors[kMaxVectors];
  std::size_t i = 0;
  while (i < count) {
    // One call's spans: each starts where the one before ends, or a short
    // gap after it.
    const std::uint64_t start = spans[i].offset;
    std::uint64_t end = start;
    int n = 0;
    while (i < count) {
      const FileSpan& span = spans[i];
      if (span.offset < end || span.offset - end > kMaxGap || n + 2 > kMaxVectors) break;
      if (span.count > std::numeric_limits<std::uint64_t>::max() - span.offset) return false;
      if (span.offset > end) vectors[n++] = {gap, static_cast<std::size_t>(span.offset - end)};
      if (span.count > 0) vectors[n++] = {span.destination, span.count};
      end = span.offset + span.count;
      ++i;
    }
    iovec* next = vectors;
    int left = n;
    for (std::uint64_t at = start; at < end;) {
      if (at > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return false;
      const ssize_t got = preadv(fd, next, left, static_cast<off_t>(at));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;  // a failure, or the file ends early
      at += static_cast<std::uint64_t>(got);
      std::size_t taken = static_cast<std::size_t>(got);
      while (left > 0 && taken >= next->iov_len) {
        taken -= next->iov_len;
        ++next;
        --left;
      }
      if (taken > 0) {
        next->iov_base = static_cast<unsigned char*>(next->iov_base) + taken;
        next->iov_len -= taken;
      }
    }
  }
  return true;
}

std::size_t WriteFile(std::FILE* file, const void* source, std::size_t count) {
  if (file == nullptr || count == 0) return 0;
  return std::fwrite(source, 1, count, file);
}

bool SeekRelative(std::FILE* file, std::int64_t offset) {
  if (file == nullptr) return false;
  return fseeko(file, static_cast<off_t>(offset), SEEK_CUR) == 0;
}

bool CloseFile(std::FILE* file) { return file == nullptr || std::fclose(file) == 0; }

bool Exists(std::u16string_view path) {
  std::string native;
  if (!ToNativePath(path, native) || native.empty()) return false;
  struct stat st {};
  return stat(native.c_str(), &st) == 0;
}

bool RemoveFile(std::u16string_view path) {
  std::string native;
  if (!ToNativePath(path, native) || native.empty()) return false;
  return RemoveNativeFile(native) == 0;
}

int RemoveNativeFile(const std::string& path, const FolderIdentity* folder, const std::vector<FileIdentity>* kept) {
  WalkOptions itself;
  itself.lastItself = true;
  WalkedPath walked;
  if (const int error = WalkPath(path, walked, itself)) return error;
  if (!walked.object.Valid()) return ENOENT;
  if (S_ISDIR(walked.status.st_mode)) return EISDIR;
  struct stat st {};
  if (fstat(walked.folder.Get(), &st) != 0) return errno;
  if (folder != nullptr && (st.st_dev != folder->device || st.st_ino != folder->file)) return ESTALE;
  // Another user's file or link in a shared sticky folder is left alone,
  // as a write leaves it: root may remove it, but it is none of this
  // program's.
  if (IsPlantedFileInSharedFolder(st, walked.status)) {
    return S_ISLNK(walked.status.st_mode) ? kPlantedLinkNotRemoved : kPlantedNotRemoved;
  }
  if (kept != nullptr) {
    for (const FileIdentity& file : *kept) {
      if (file.device == static_cast<std::uint64_t>(walked.status.st_dev) &&
          file.file == static_cast<std::uint64_t>(walked.status.st_ino)) {
        return kWrittenNotRemoved;
      }
    }
  }
  return unlinkat(walked.folder.Get(), walked.name.c_str(), 0) == 0 ? 0 : errno;
}

bool GetNativeFolderIdentity(const std::string& path, FolderIdentity& out) {
  WalkOptions byName;
  byName.byName = true;
  WalkedPath walked;
  struct stat st {};
  if (const int error = WalkPath(path + "/", walked, byName)) {
    errno = error;
    return false;
  }
  if (fstat(walked.folder.Get(), &st) != 0) return false;
  out = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  return true;
}

// The process's umask, read without changing it where the system tells it
// (changing it, even back, races with other threads that create files).
unsigned CurrentUmask() {
  if (std::FILE* status = std::fopen("/proc/self/status", "re")) {
    char line[128];
    unsigned value = 0;
    bool found = false;
    while (!found && std::fgets(line, sizeof line, status) != nullptr) found = std::sscanf(line, "Umask: %o", &value) == 1;
    std::fclose(status);
    if (found) return value & 0777;
  }
  static std::mutex changing;
  const std::lock_guard<std::mutex> lock(changing);
  const mode_t mask = umask(022);
  umask(mask);
  return static_cast<unsigned>(mask);
}

WrittenState StateOf(const struct stat& status) { return StateOf(status, status); }

WrittenState StateOf(const struct stat& bytes, const struct stat& settled) {
  WrittenState state;
  state.identity = {static_cast<std::uint64_t>(bytes.st_dev), static_cast<std::uint64_t>(bytes.st_ino)};
  state.regular = S_ISREG(bytes.st_mode);
  state.owner = static_cast<std::uint32_t>(settled.st_uid);
  state.rights = static_cast<std::uint32_t>(settled.st_mode & 07777);
  if (state.regular) {
    state.size = static_cast<std::uint64_t>(bytes.st_size);
    state.modifiedSeconds = static_cast<std::int64_t>(bytes.st_mtim.tv_sec);
    state.modifiedNanoseconds = static_cast<std::int64_t>(bytes.st_mtim.tv_nsec);
    state.changedSeconds = static_cast<std::int64_t>(settled.st_ctim.tv_sec);
    state.changedNanoseconds = static_cast<std::int64_t>(settled.st_ctim.tv_nsec);
  }
  return state;
}

std::string DepartureFromWritten(const WrittenState& written, const WrittenState& found) {
  if (written.identity.device != found.identity.device || written.identity.file != found.identity.file) {
    return "its name leads to another file since it was written";
  }
  if (written.regular != found.regular || written.owner != found.owner) return "it is no longer the file written";
  if (written.size != found.size || written.modifiedSeconds != found.modifiedSeconds ||
      written.modifiedNanoseconds != found.modifiedNanoseconds) {
    return "its bytes were changed since it was written";
  }
  if (written.changedSeconds != found.changedSeconds || written.changedNanoseconds != found.changedNanoseconds) {
    return "it was changed or replaced since it was written";
  }
  if (written.rights != found.rights) return "its rights were changed since it was written";
  if (written.digested && found.digested && written.digest != found.digest) {
    return "its bytes were changed since it was written";
  }
  if (written.digested && found.readError != 0) {
    return "its bytes could not be read to check them: " + DescribeFileError(found.readError);
  }
  return std::string();
}

namespace {

// The digest of the first `size` bytes of the regular file `examined` (a
// descriptor the walk looked at, opened again for reading without
// blocking): 0, or the error that kept it from being read. At most one
// byte past `size` is read: a file that holds it has grown since it was
// looked at, and `longer` says so (whatever another process makes its
// size, the reading costs what was written, and so does its buffer).
int DigestOf(int examined, int folder, const std::string& name, std::uint64_t size, std::uint64_t& digest,
             bool& longer) {
  longer = false;
  const UniqueDescriptor file(OpenAgainForReading(examined, folder, name));
  if (!file.Valid()) return errno;
  struct stat st {};
  if (fstat(file.Get(), &st) != 0) return errno;
  if (!S_ISREG(st.st_mode)) return EINVAL;
  constexpr std::uint64_t kChunk = 1 << 20;
  std::vector<char> chunk;
  try {
    chunk.resize(static_cast<std::size_t>(std::min<std::uint64_t>(size + 1, kChunk)));
  } catch (const std::bad_alloc&) {
    return ENOMEM;
  }
  FileDigest sum;
  std::uint64_t at = 0;
  while (at <= size) {
    const std::uint64_t want = std::min<std::uint64_t>(chunk.size(), size + 1 - at);
    const ssize_t got = pread(file.Get(), chunk.data(), static_cast<std::size_t>(want), static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    if (got == 0) break;
    const std::uint64_t taken = std::min<std::uint64_t>(static_cast<std::uint64_t>(got), size - std::min(size, at));
    sum.Add(chunk.data(), static_cast<std::size_t>(taken));
    at += static_cast<std::uint64_t>(got);
  }
  longer = at > size;
  digest = sum.Value();
  return 0;
}

// `out`'s digest, read through `examined` (found as `name` in `folder`),
// when `written` carries one and every cheaper mark of `out` agrees with
// it (another file, size, time or rights is named without reading a
// byte). A file this user may not read and could not read as its writer
// left it was made so by its writer: its other marks decide. Any other
// failure to read it, a refusal where it could be read when written
// among them (another user's ACL entry or group change within the tick),
// is kept, for the check to name.
void DigestWhenAlike(int examined, int folder, const std::string& name, const WrittenState* written,
                     WrittenState& out) {
  if (written == nullptr || !written->digested || !out.regular || !DepartureFromWritten(*written, out).empty()) return;
  bool longer = false;
  if (const int error = DigestOf(examined, folder, name, written->size, out.digest, longer)) {
    if ((error != EACCES && error != EPERM) || !written->unreadable) out.readError = error;
    return;
  }
  out.digested = true;
  // Grown since it was looked at: its bytes are not those written.
  if (longer) out.digest = ~written->digest;
}

}  // namespace

int GetWrittenState(const std::string& path, WrittenState& out, bool& throughDescriptor, const WrittenState* written) {
  out = WrittenState{};
  throughDescriptor = false;
  WalkedPath walked;
  if (const int error = WalkPath(path, walked)) return error;
  if (!walked.object.Valid()) return ENOENT;
  struct stat st = walked.status;
  if (walked.procLink) {
    throughDescriptor = true;
    // What the kernel follows it to (its text need not name it).
    const UniqueDescriptor followed(openat(walked.folder.Get(), walked.name.c_str(), O_PATH | O_CLOEXEC));
    if (!followed.Valid() || fstat(followed.Get(), &st) != 0) return errno;
    out = StateOf(st);
    DigestWhenAlike(followed.Get(), -1, std::string(), written, out);
    return 0;
  }
  out = StateOf(st);
  DigestWhenAlike(walked.object.Get(), walked.folder.Get(), walked.name, written, out);
  return 0;
}

namespace {

// The readers KeepOwnReader keeps, with the file each reads.
struct OwnReader {
  dev_t device = 0;
  ino_t file = 0;
  UniqueDescriptor reader;
};
constexpr std::size_t kMaxOwnReaders = 256;
// The descriptors left free below which no reader is kept: what one write
// and its check hold at once (the walk's folder and object, the old file,
// the temporary file and its copy, the reading again), with room to spare.
constexpr std::size_t kFreeDescriptorsKept = 16;
std::mutex g_ownReadersLock;
std::vector<OwnReader>& OwnReaders() {
  static std::vector<OwnReader>* const readers = new std::vector<OwnReader>();
  return *readers;
}
// The files whose reader could not be kept, or was given back, for want
// of descriptors, with that error: a refused reading of one of them is
// named with it (the refusal is only what is left once the reader is
// gone). As many as readers may be kept; past them, the refusal.
struct LostReader {
  dev_t device = 0;
  ino_t file = 0;
  int error = 0;
};
std::vector<LostReader>& LostReaders() {
  static std::vector<LostReader>* const lost = new std::vector<LostReader>();
  return *lost;
}

// Remembers that the reader of the file `device`/`file` is gone for
// `error`. Called with g_ownReadersLock held.
void LoseReader(dev_t device, ino_t file, int error) {
  std::vector<LostReader>& lost = LostReaders();
  for (LostReader& known : lost) {
    if (known.device == device && known.file == file) {
      known.error = error;
      return;
    }
  }
  if (lost.size() >= kMaxOwnReaders) return;
  try {
    lost.push_back(LostReader{device, file, error});
  } catch (const std::bad_alloc&) {
  }
}

// Whether at least `wanted` (at most kFreeDescriptorsKept + 1) more
// descriptors may be opened now: asked of the system itself, by taking
// that many copies of `reader` and giving them back (a cost in proportion
// to `wanted`, whatever the limit, with or without /proc).
bool DescriptorsFree(int reader, std::size_t wanted) {
  int taken[kFreeDescriptorsKept + 1];
  wanted = std::min(wanted, sizeof taken / sizeof taken[0]);
  std::size_t count = 0;
  while (count < wanted) {
    const int copy = fcntl(reader, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) break;
    taken[count++] = copy;
  }
  for (std::size_t k = 0; k < count; ++k) close(taken[k]);
  return count == wanted;
}

// A new descriptor of the reader kept for the file `examined` stands for,
// or -1: errno 0 when none is kept, else why no copy could be had
// (EMFILE: no descriptor for it, even once the other readers kept were
// given back for it).
int OwnReaderOf(int examined) {
  struct stat file {};
  if (fstat(examined, &file) != 0) return -1;
  errno = 0;
  const std::lock_guard<std::mutex> lock(g_ownReadersLock);
  std::vector<OwnReader>& readers = OwnReaders();
  for (OwnReader& kept : readers) {
    if (kept.device != file.st_dev || kept.file != file.st_ino) continue;
    const int copy = fcntl(kept.reader.Get(), F_DUPFD_CLOEXEC, 0);
    const int error = errno;
    if (copy >= 0 || (error != EMFILE && error != ENFILE) || readers.size() == 1) return copy;
    // As OpenWithRoom does for an open: the other readers are given back,
    // and the copy tried once more.
    OwnReader mine = std::move(kept);
    for (const OwnReader& other : readers) {
      if (other.reader.Valid()) LoseReader(other.device, other.file, error);
    }
    readers.clear();
    readers.push_back(std::move(mine));
    return fcntl(readers.front().reader.Get(), F_DUPFD_CLOEXEC, 0);
  }
  return -1;
}

// The error that took the reader of the file `examined` stands for (or
// kept one from being kept), or 0.
int LostReaderError(int examined) {
  struct stat file {};
  if (fstat(examined, &file) != 0) return 0;
  const std::lock_guard<std::mutex> lock(g_ownReadersLock);
  for (const LostReader& lost : LostReaders()) {
    if (lost.device == file.st_dev && lost.file == file.st_ino) return lost.error;
  }
  return 0;
}

int OpenAgainForReadingAsThisUser(int examined, int folder, const std::string& name);

}  // namespace

bool KeepOwnReader(int reader) {
  struct stat file {};
  if (fstat(reader, &file) != 0) return false;
  const std::lock_guard<std::mutex> lock(g_ownReadersLock);
  std::vector<OwnReader>& readers = OwnReaders();
  for (const OwnReader& kept : readers) {
    if (kept.device == file.st_dev && kept.file == file.st_ino) return true;
  }
  // The kept readers take at most a quarter of the process's descriptor
  // limit, and one is kept only while the descriptors actually free stay
  // at least kFreeDescriptorsKept after it: the writes and checks still to
  // come need them (under a low limit the process's own descriptors leave
  // too few for any reader). A reader not kept for want of them is
  // remembered so.
  std::size_t most = kMaxOwnReaders;
  struct rlimit limit {};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    most = std::min<std::size_t>(most, static_cast<std::size_t>(limit.rlim_cur / 4));
    if (readers.size() < most && !DescriptorsFree(reader, kFreeDescriptorsKept + 1)) most = 0;
  }
  if (readers.size() >= most) {
    LoseReader(file.st_dev, file.st_ino, EMFILE);
    errno = EMFILE;
    return false;
  }
  UniqueDescriptor copy(fcntl(reader, F_DUPFD_CLOEXEC, 0));
  if (!copy.Valid()) {
    if (errno == EMFILE || errno == ENFILE) LoseReader(file.st_dev, file.st_ino, errno);
    return false;
  }
  try {
    readers.push_back(OwnReader{file.st_dev, file.st_ino, std::move(copy)});
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

void KeepNoOwnReader(std::uint64_t device, std::uint64_t file, int error) {
  if (error != EMFILE && error != ENFILE) return;
  const std::lock_guard<std::mutex> lock(g_ownReadersLock);
  LoseReader(static_cast<dev_t>(device), static_cast<ino_t>(file), error);
}

bool GiveBackOwnReaders(int error) {
  if (error != EMFILE && error != ENFILE) return false;
  const std::lock_guard<std::mutex> lock(g_ownReadersLock);
  std::vector<OwnReader>& readers = OwnReaders();
  if (readers.empty()) {
    errno = error;
    return false;
  }
  for (const OwnReader& kept : readers) LoseReader(kept.device, kept.file, error);
  readers.clear();
  return true;
}

int OpenAgainForReading(int examined, int folder, const std::string& name) {
  int opened = OpenAgainForReadingAsThisUser(examined, folder, name);
  if (opened >= 0) return opened;
  int error = errno;
  if (error == EMFILE || error == ENFILE) {
    // The file's own reader, when one is kept, takes the descriptor the
    // open could not have: copied (the other readers given back for it).
    const int own = OwnReaderOf(examined);
    if (own >= 0 || errno != 0) return own;
    // None kept for it: the others are given back, and the open is tried
    // once more (OpenWithRoom).
    if (!GiveBackOwnReaders(error)) return -1;
    opened = OpenAgainForReadingAsThisUser(examined, folder, name);
    if (opened >= 0) return opened;
    error = errno;
  }
  if (error != EACCES && error != EPERM) {
    errno = error;
    return -1;
  }
  const int own = OwnReaderOf(examined);
  if (own >= 0) return own;
  // A kept reader that could not be copied for want of descriptors says
  // so; so does one that could not be kept, or was given back, for want
  // of them: the refusal is only what is left without it.
  if (errno == 0) {
    const int lost = LostReaderError(examined);
    errno = lost != 0 ? lost : error;
  }
  return -1;
}

namespace {

int OpenAgainForReadingAsThisUser(int examined, int folder, const std::string& name) {
  constexpr int kFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  const int opened = open(ThroughDescriptor(examined).c_str(), kFlags);
  struct stat file {};
  // ENOENT for a descriptor that is open: no /proc to open it through.
  if (opened >= 0 || errno != ENOENT || folder < 0 || name.empty()) return opened;
  if (fstat(examined, &file) != 0) return -1;
  const auto same = [&file](const struct stat& found) {
    return found.st_dev == file.st_dev && found.st_ino == file.st_ino;
  };
  struct stat named {};
  if (fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) return -1;
  if (!same(named)) {
    errno = ESTALE;
    return -1;
  }
  UniqueDescriptor byName(openat(folder, name.c_str(), kFlags | O_NOFOLLOW));
  if (!byName.Valid()) return -1;
  if (fstat(byName.Get(), &named) != 0) return -1;
  if (!same(named)) {
    errno = ESTALE;
    return -1;
  }
  return byName.Release();
}

}  // namespace

bool GetFileSize(std::u16string_view path, std::uint64_t& size) {
  size = 0;
  std::string native;
  return ToNativePath(path, native) && GetNativeFileSize(native, size);
}

bool GetNativeFileSize(const std::string& native, std::uint64_t& size) {
  size = 0;
  if (native.empty()) return false;
  struct stat st {};
  if (stat(native.c_str(), &st) != 0) return false;
  if (S_ISREG(st.st_mode)) size = static_cast<std::uint64_t>(st.st_size);
  return true;
}

bool GetNativeFileIdentity(const std::string& path, std::uint64_t& device, std::uint64_t& file) {
  struct stat st {};
  if (path.empty() || stat(path.c_str(), &st) != 0) return false;
  device = static_cast<std::uint64_t>(st.st_dev);
  file = static_cast<std::uint64_t>(st.st_ino);
  return true;
}

bool GetModifiedTime(std::u16string_view path, std::int64_t& seconds) {
  seconds = -1;
  std::string native;
  if (!ToNativePath(path, native) || native.empty()) return false;
  // Nothing is read: a FIFO or a device answers its time too, at once.
  const int fd = open(native.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  const bool ok = fstat(fd, &st) == 0;
  close(fd);
  if (!ok) return false;
  seconds = static_cast<std::int64_t>(st.st_mtime);
  return true;
}

int CheckReadableFile(const std::string& path) {
  const OpenedForReading opened = OpenForReading(path);
  if (opened.fd >= 0) close(opened.fd);
  return opened.error;
}

bool ReadWholeFile(const std::string& path, std::size_t limit, bool ownPipes, std::string& out, int& error) {
  out.clear();
  const OpenedForReading opened = OpenForReading(path, ownPipes);
  error = opened.error;
  if (opened.fd < 0) return false;
  try {
    if (opened.size > limit) {
      error = kBeyondReadLimit;
    } else {
      // Read to the end, whatever the size said at the open: a file that
      // grows meanwhile is read whole or refused at the limit, never cut
      // at its old size, and a file of the system's that answers a size
      // of 0 (/proc) is read for what it holds. A pipe likewise.
      out.reserve(static_cast<std::size_t>(opened.size));
      char chunk[65536];
      while (error == 0) {
        const ssize_t got = read(opened.fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        // EAGAIN: a file of the system's (a regular one: a pipe's reads
        // wait) whose read would wait for more data.
        if (got < 0) error = errno == EAGAIN && !opened.pipe ? kWaitsForData : errno;
        if (got <= 0) break;
        if (static_cast<std::size_t>(got) > limit - out.size()) {
          error = kBeyondReadLimit;
        } else {
          out.append(chunk, static_cast<std::size_t>(got));
        }
      }
    }
  } catch (const std::bad_alloc&) {
    error = ENOMEM;
  } catch (const std::length_error&) {
    error = ENOMEM;
  }
  close(opened.fd);
  if (error != 0) {
    out.clear();
    out.shrink_to_fit();
  }
  return error == 0;
}

bool IsFolder(const std::string& path) {
  struct stat st {};
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int LookUpError(const std::string& path) {
  struct stat st {};
  if (path.empty() || stat(path.c_str(), &st) == 0) return 0;
  const int error = errno;
  return error == EACCES || error == ELOOP || error == ENAMETOOLONG ? error : 0;
}

std::string NativeFolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

namespace {
std::atomic<int> g_lockWaitMilliseconds{30000};
}  // namespace

int LockWaitMilliseconds() { return g_lockWaitMilliseconds.load(); }

void SetLockWaitMillisecondsForTesting(int milliseconds) { g_lockWaitMilliseconds.store(milliseconds); }

std::string DescribeFileError(int error) {
  if ((error & kPartlyRewritten) != 0 && (error & ~kPartlyRewritten) != 0) {
    return DescribeFileError(error & ~kPartlyRewritten) +
           " (written in place: the file now holds part of the new content; the whole of it is kept in the temporary file beside it)";
  }
  if (error == kLinkNotFollowed) return "a link in a shared sticky folder whose owner is neither this user nor the folder's: not followed";
  if (error == kReplacedMeanwhile) return "replaced by another file while this write waited: not written";
  if (error == kLockedByAnother) {
    char waited[64];
    std::snprintf(waited, sizeof waited, "locked by another process (waited %g s)", LockWaitMilliseconds() / 1000.0);
    return waited;
  }
  if (error == kPlantedLinkNotRemoved) {
    return "a link in a shared sticky folder whose owner is neither this user nor the folder's: not removed";
  }
  if (error == kWrittenNotRemoved) return "a file this program wrote: not removed";
  if (error == kMadeFolderTaken) return "a folder this program had just made, moved away or replaced since by another process: not followed";
  if (error == kMadeFolderSwapped) {
    return "moved away by another process, which put a folder under its name: that folder was removed in its place";
  }
  if (error == kMadeFolderMoved) return "moved away by another process: left where it went";
  if (error == kLinkInMadeFolder) return "a link put by another process in a folder this program had just made: not followed";
  if (error == kPlantedNotWritten || error == kPlantedNotRemoved) {
    return std::string("a FIFO, socket or file in a shared sticky folder whose owner is neither this user nor the folder's: ") +
           (error == kPlantedNotWritten ? "not written" : "not removed");
  }
  if (error == kLinkedNotRewritten) return "another user's file with more than one link in a shared sticky folder: not written in place";
  if (error == EISDIR) return "is a folder";
  if (error == ENOTDIR) return "not a folder";
  if (error == kFolderNotWritable) return "its folder is not writable";
  if (error == kOpenedReadOnly) return "opened read-only";
  if (error == kNoNameToReplace) return "another process's file that has no name to replace it by";
  if (error == kNotRegularFile) return "not a regular file (a pipe, socket or device)";
  if (error == kBeyondReadLimit) return "larger than the reader takes";
  if (error == kWaitsForData) return "a file of the system's that waits for data (size 0): not read";
  if (error == kOwnPipeWriteEnd) return "a pipe this program also holds open for writing: its end would never come";
  if (error == kOwnPipeReadEnd) return "a pipe this program also holds open for reading: its bytes would never be taken";
  if (error == kNoReaderPossible) return "a new pseudo-terminal whose other end no one can open: its bytes would never be taken";
  if (error == kOwnTerminalMaster) return "a terminal whose master this program holds: its bytes would never be taken";
  if (error >= kClosedStandardDescriptor && error <= kClosedStandardDescriptor + STDERR_FILENO) {
    static const char* const kNames[] = {"input", "output", "error"};
    return std::string("standard ") + kNames[error - kClosedStandardDescriptor] + " is closed";
  }
  return std::strerror(error);
}

void HoldClosedStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    const int held = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (held < 0) continue;
    // The lowest free number: `fd` itself, unless a lower one was closed
    // too and is held by now.
    if (held != fd) {
      dup2(held, fd);
      close(held);
    }
    g_heldClosed.fetch_or(1u << fd);
  }
}

bool IsHeldClosedStandardDescriptor(int fd) {
  return fd >= STDIN_FILENO && fd <= STDERR_FILENO && (g_heldClosed.load() & (1u << fd)) != 0;
}

namespace {

// The descriptors the program was started with, once NoteCallerDescriptors
// has listed them (sorted).
std::vector<int> g_callerDescriptors;
std::atomic<bool> g_callerDescriptorsNoted{false};

}  // namespace

void NoteCallerDescriptors() {
  DIR* folder = opendir("/proc/self/fd");
  // Without /proc every open descriptor counts as the caller's.
  if (folder == nullptr) return;
  std::vector<int> found;
  while (const dirent* entry = readdir(folder)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || fd < 0 || fd > INT_MAX || fd == dirfd(folder)) continue;
    found.push_back(static_cast<int>(fd));
  }
  closedir(folder);
  std::sort(found.begin(), found.end());
  g_callerDescriptors = std::move(found);
  g_callerDescriptorsNoted.store(true);
}

bool IsCallerDescriptor(int fd) {
  return !g_callerDescriptorsNoted.load() ||
         std::binary_search(g_callerDescriptors.begin(), g_callerDescriptors.end(), fd);
}

bool IsOwnPipeHeldForReading(int fd) {
  struct stat status {};
  return fstat(fd, &status) == 0 && S_ISFIFO(status.st_mode) && LookForOwnPipe(fd, status).read;
}

bool IsTerminalMasterDevice(const struct stat& status) {
  if (!S_ISCHR(status.st_mode)) return false;
  const unsigned deviceMajor = major(status.st_rdev);
  if (deviceMajor == kTerminalMultiplexerMajor) return minor(status.st_rdev) == kTerminalMultiplexerMinor;
  return deviceMajor >= kFirstTerminalMasterMajor && deviceMajor <= kLastTerminalMasterMajor;
}

bool IsOwnTerminalMasterHeld(int fd) {
  struct stat status {};
  if (fstat(fd, &status) != 0 || !S_ISCHR(status.st_mode)) return false;
  const unsigned terminalMajor = major(status.st_rdev);
  if (terminalMajor < kFirstTerminalMajor || terminalMajor > kLastTerminalMajor) return false;
  const unsigned number = (terminalMajor - kFirstTerminalMajor) * 256 + minor(status.st_rdev);
  bool held = false;
  ForEachOwnDescriptor([&](int other) {
    struct stat master {};
    const int flags = fcntl(other, F_GETFL);
    if (held || other == fd || flags < 0 || (flags & O_PATH) != 0 || fstat(other, &master) != 0 ||
        !IsTerminalMasterDevice(master)) {
      return;
    }
    unsigned int masterNumber = 0;
    if (ioctl(other, TIOCGPTN, &masterNumber) != 0 || masterNumber != number) return;
    // The number is the master's within its own pseudo-terminal file
    // system: its other end, opened without becoming this process's
    // terminal, tells whether it is this one.
    const int peer = ioctl(other, TIOCGPTPEER, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (peer < 0) {
      held = errno == EINVAL || errno == ENOTTY;
      return;
    }
    struct stat end {};
    held = fstat(peer, &end) == 0 && end.st_dev == status.st_dev && end.st_rdev == status.st_rdev;
    close(peer);
  });
  return held;
}

namespace {

// The device a character device's descriptor stands for: the terminal
// itself for /dev/tty (5,0) and /dev/console (5,1), which stand for
// another terminal whatever it is, else its own device number.
dev_t StandsFor(int fd, const struct stat& status) {
  if (status.st_rdev != makedev(5, 0) && status.st_rdev != makedev(5, 1)) return status.st_rdev;
  unsigned int device = 0;
  if (ioctl(fd, TIOCGDEV, &device) != 0) return status.st_rdev;
  return makedev(major(device), minor(device));
}

}  // namespace

bool OpenOnSameObject(int a, int b) {
  struct stat first {};
  struct stat second {};
  if (fstat(a, &first) != 0 || fstat(b, &second) != 0 || (first.st_mode & S_IFMT) != (second.st_mode & S_IFMT)) {
    return false;
  }
  if (S_ISBLK(first.st_mode)) return first.st_rdev == second.st_rdev;
  if (S_ISCHR(first.st_mode)) {
    // /dev/null and /dev/zero keep nothing written there and give nothing
    // of it back: no two writes meet.
    const dev_t device = StandsFor(a, first);
    return device != makedev(1, 3) && device != makedev(1, 5) && device == StandsFor(b, second);
  }
  return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

}  // namespace KT::Platform
