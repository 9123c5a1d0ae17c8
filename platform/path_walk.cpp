#include "platform/path_walk.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <deque>
#include <mutex>
#include <set>
#include <string_view>
#include <vector>

#include "platform/file_system.h"

namespace KT::Platform {

void UniqueDescriptor::Reset(int fd) {
  if (fd_ >= 0) close(fd_);
  fd_ = fd;
}

namespace {

// Links followed before a chain is taken for a loop (the kernel's own
// limit).
constexpr int kMaxLinkHops = 40;

// The longest link text read: a /proc link's text may exceed PATH_MAX (a
// deleted file's name gains " (deleted)"); far beyond any the system follows.
constexpr std::size_t kMaxLinkText = 1 << 20;

bool OnProc(int fd) {
  struct statfs fs {};
  return fstatfs(fd, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

// The kernel's protected-symlink rule, applied whatever the machine's
// setting: a link planted in a shared sticky folder (IsPlantedInSharedFolder)
// is not followed. Anyone could have put it there, pointing at a file of
// the follower's.
int MayFollow(int folder, const struct stat& link) {
  struct stat holder {};
  if (fstat(folder, &holder) != 0) return errno;
  if (!IsPlantedInSharedFolder(holder, link)) return 0;
  return IsMadeFolder(holder) ? kLinkInMadeFolder : kLinkNotFollowed;
}

// The folders this process has made through a walk's maker, by device and
// file number: another user's entry in one of them was put there since, as
// anyone may put one in a world-writable sticky folder. A number kept after
// its folder is gone only makes a later folder that takes it as strict.
std::mutex g_madeMutex;
std::set<std::pair<dev_t, ino_t>>& MadeFolderSet() {
  static std::set<std::pair<dev_t, ino_t>> made;
  return made;
}

void NoteMadeFolder(int folder) {
  struct stat status {};
  if (fstat(folder, &status) != 0) return;
  const std::lock_guard<std::mutex> lock(g_madeMutex);
  try {
    MadeFolderSet().emplace(status.st_dev, status.st_ino);
  } catch (const std::bad_alloc&) {
    // Unnoted, the folder keeps the rules of a folder found.
  }
}

// Puts the names of `text` before those still to walk. A text that ends in
// a slash asks for a folder: a "." after its last name says so.
void PutFirst(std::string_view text, std::deque<std::string>& rest) {
  std::vector<std::string> names;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t slash = text.find('/', start);
    if (slash == std::string_view::npos) slash = text.size();
    if (slash > start) names.emplace_back(text.substr(start, slash - start));
    start = slash + 1;
  }
  if (!text.empty() && text.back() == '/') names.emplace_back(".");
  rest.insert(rest.begin(), names.begin(), names.end());
}

// Text that names where `shown` (a path whose last name is a link) leads,
// as a user reads it.
std::string FollowedAsText(const std::string& shown, const std::string& text) {
  if (text[0] == '/') return text;
  const std::size_t slash = shown.rfind('/');
  return slash == std::string::npos ? text : shown.substr(0, slash + 1) + text;
}

// The folder `names` (all but the last) lead to from `start`, opened in
// one call when no link is on the way (the kernel refuses to follow any),
// or -1: the walk then goes one name at a time. A kernel without openat2
// answers -1 too.
int OpenFolderWithoutLinks(int start, const std::deque<std::string>& names) {
  if (names.size() < 2) return -1;
  std::string prefix;
  for (std::size_t i = 0; i + 1 < names.size(); ++i) prefix.append(names[i]).append("/");
  open_how how {};
  how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  return OpenWithRoom([&] {
    const long fd = syscall(SYS_openat2, start, prefix.c_str(), &how, sizeof how);
    return fd < 0 ? -1 : static_cast<int>(fd);
  });
}

// The folder a WalkAnchor holds, and the names of the path it holds it
// for. Read under the lock, which a walk takes only while one is held.
struct Anchor {
  std::mutex lock;
  std::atomic<bool> held{false};
  bool absolute = false;
  std::vector<std::string> names;
  int folder = -1;
};
Anchor g_anchor;

// Where the rest of `path` begins past the anchored path's names, or npos
// when `path` is not under the anchor (WalkAnchor says which are). Its
// caller holds the lock.
std::size_t AfterAnchor(const std::string& path) {
  if ((path[0] == '/') != g_anchor.absolute) return std::string::npos;
  std::size_t at = 0;
  const auto nextName = [&path, &at]() {
    while (at < path.size() && path[at] == '/') ++at;
    const std::size_t end = std::min(path.find('/', at), path.size());
    const std::string_view name(path.data() + at, end - at);
    at = end;
    return name;
  };
  for (std::size_t matched = 0; matched < g_anchor.names.size();) {
    const std::string_view name = nextName();
    if (name.empty()) return std::string::npos;
    if (name == ".") continue;
    if (name != g_anchor.names[matched]) return std::string::npos;
    ++matched;
  }
  // The rest stays in the anchored folder: read as the names lie, a ".."
  // that would climb above it leads elsewhere.
  const std::size_t rest = at;
  long depth = 0;
  for (std::string_view name = nextName(); !name.empty(); name = nextName()) {
    if (name == "..") {
      if (--depth < 0) return std::string::npos;
    } else if (name != ".") {
      ++depth;
    }
  }
  return rest;
}

// StartAtAnchor's answer for a path that is not under the held anchor.
constexpr int kNotAnchored = -1;

// When `path` is under the held anchor: 0, a descriptor of the anchored
// folder in `folder`, the path up to it as given in `reached`, and the
// names of the rest first in `rest`; or the error number that kept the
// walk from starting there (never a walk by name instead).
int StartAtAnchor(const std::string& path, UniqueDescriptor& folder, std::string& reached,
                  std::deque<std::string>& rest) {
  if (!g_anchor.held.load(std::memory_order_acquire)) return kNotAnchored;
  const std::lock_guard<std::mutex> lock(g_anchor.lock);
  if (!g_anchor.held.load(std::memory_order_relaxed)) return kNotAnchored;
  const std::size_t at = AfterAnchor(path);
  if (at == std::string::npos) return kNotAnchored;
  folder.Reset(OpenWithRoom([] { return fcntl(g_anchor.folder, F_DUPFD_CLOEXEC, 0); }));
  if (!folder.Valid()) return errno;
  reached = path.substr(0, at);
  while (reached.size() > 1 && reached.back() == '/') reached.pop_back();
  if (reached.empty() && path[0] == '/') reached = "/";
  PutFirst(std::string_view(path).substr(at), rest);
  if (rest.empty()) rest.emplace_back(".");
  return 0;
}

}  // namespace

WalkAnchor::WalkAnchor(const std::string& path, UniqueDescriptor folder) {
  if (path.empty() || !folder.Valid()) return;
  const std::lock_guard<std::mutex> lock(g_anchor.lock);
  if (g_anchor.held.load(std::memory_order_relaxed)) return;
  g_anchor.absolute = path[0] == '/';
  g_anchor.names.clear();
  std::deque<std::string> names;
  PutFirst(path, names);
  for (std::string& name : names) {
    if (name != ".") g_anchor.names.push_back(std::move(name));
  }
  g_anchor.folder = folder.Release();
  g_anchor.held.store(true, std::memory_order_release);
  held_ = true;
}

WalkAnchor::~WalkAnchor() {
  if (!held_) return;
  const std::lock_guard<std::mutex> lock(g_anchor.lock);
  g_anchor.held.store(false, std::memory_order_release);
  close(g_anchor.folder);
  g_anchor.folder = -1;
  g_anchor.names.clear();
}

bool ReadLinkText(int link, std::string& out) {
  std::vector<char> buffer(256);
  for (;;) {
    const ssize_t length = readlinkat(link, "", buffer.data(), buffer.size());
    if (length < 0) return false;
    if (static_cast<std::size_t>(length) < buffer.size()) {
      out.assign(buffer.data(), static_cast<std::size_t>(length));
      return true;
    }
    if (buffer.size() >= kMaxLinkText) {
      errno = ENAMETOOLONG;
      return false;
    }
    buffer.resize(buffer.size() * 2);
  }
}

// Whether `name` in `folder` is a descriptor number in this process's own
// descriptor folder (/dev/fd/N, /proc/self/fd/N): one that is not there
// was closed (EBADF), not a missing file.
bool IsOwnDescriptorName(int folder, const std::string& name) {
  long number = -1;
  pid_t holder = 0;
  return ParseDescriptorNumber(name, number) && IsDescriptorFolder(folder, holder) && holder == getpid();
}

int WalkPath(const std::string& path, WalkedPath& out, void (*folderOpened)()) {
  WalkOptions options;
  options.folderOpened = folderOpened;
  return WalkPath(path, out, options);
}

int WalkPath(const std::string& path, WalkedPath& out, const WalkOptions& options) {
  out = WalkedPath{};
  if (path.empty()) return ENOENT;
  if (path.size() >= PATH_MAX) return ENAMETOOLONG;
  void (*const folderOpened)() = options.folderOpened;
  std::deque<std::string> rest;
  // `reached` is the path as given up to the name walked now, for a
  // failure to be told where it was met.
  std::string reached;
  UniqueDescriptor folder;
  const int start = options.byName ? kNotAnchored : StartAtAnchor(path, folder, reached, rest);
  if (start > 0) {
    out.shown = path;
    return start;
  }
  const bool anchored = start == 0;
  if (!anchored) {
    PutFirst(path, rest);
    if (rest.empty()) rest.emplace_back(".");
    reached = path[0] == '/' ? "/" : "";
  }
  // The names of the path as given are the last `givenLeft` of `rest`
  // (a link's text goes before them).
  std::size_t givenLeft = rest.size();
  const auto fail = [&out, &reached](int error) {
    out.shown = reached.empty() ? std::string(".") : reached;
    return error;
  };
  const auto reach = [&reached](const std::string& name) {
    if (!reached.empty() && reached.back() != '/') reached += '/';
    reached += name;
  };
  if (!anchored) {
    folder.Reset(OpenWithRoom([&] { return open(path[0] == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC); }));
  }
  if (!folder.Valid()) return fail(errno);
  if (folderOpened != nullptr) folderOpened();
  // The common path, folders all the way, costs one call: the same folder
  // the walk below would reach, since no link was followed. Any failure
  // (a link, a missing folder, no search right) is the walk's to tell.
  if (const int whole = OpenFolderWithoutLinks(folder.Get(), rest); whole >= 0) {
    folder.Reset(whole);
    for (auto name = rest.begin(); name + 1 != rest.end(); ++name) {
      if (*name != ".") reach(*name);
    }
    rest.erase(rest.begin(), rest.end() - 1);
    givenLeft = 1;
    if (folderOpened != nullptr) folderOpened();
  }
  std::string shown = path;
  int hops = 0;
  // The folder held is one the maker made during this walk: every entry
  // in it was put there by another process since, and a link there is
  // not followed (kLinkInMadeFolder), whoever owns it or the folder.
  bool inMade = false;
  while (!rest.empty()) {
    const bool madeHere = inMade;
    inMade = false;
    const bool given = rest.size() <= givenLeft;
    std::string name = std::move(rest.front());
    rest.pop_front();
    if (given) {
      --givenLeft;
      if (name != ".") reach(name);
    }
    const bool last = rest.empty();
    if (!last && name == ".") continue;
    if (!last) {
      // The common step: a folder, opened without following a link.
      const int next =
          OpenWithRoom([&] { return openat(folder.Get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); });
      if (next >= 0) {
        folder.Reset(next);
        if (folderOpened != nullptr) folderOpened();
        continue;
      }
      if (errno == ENOENT && IsOwnDescriptorName(folder.Get(), name)) return fail(EBADF);
      if (errno == ENOENT && given && options.maker != nullptr && name != "..") {
        // Made through the folder this walk holds; what took the name
        // meanwhile is looked at below as any name is.
        const int made = options.maker->MakeFolder(folder.Get(), name, reached);
        if (made >= 0) {
          folder.Reset(made);
          NoteMadeFolder(made);
          inMade = true;
          if (folderOpened != nullptr) folderOpened();
          continue;
        }
        if (errno != EEXIST) return fail(errno);
      } else if (errno != ENOTDIR && errno != ELOOP) {
        return fail(errno);
      }
    }
    // What the name holds, itself: a link is looked at and read through
    // this descriptor, so its owner and its text are those of one link.
    UniqueDescriptor object(
        OpenWithRoom([&] { return openat(folder.Get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC); }));
    if (!object.Valid()) {
      if (!last || errno != ENOENT) return fail(errno);
      out.folder = std::move(folder);
      out.name = std::move(name);
      out.shown = std::move(shown);
      return 0;
    }
    struct stat status {};
    if (fstat(object.Get(), &status) != 0) return fail(errno);
    if (!S_ISLNK(status.st_mode) || (last && options.lastItself)) {
      if (!last) {
        // Made a folder since the first look: taken as it is now.
        if (!S_ISDIR(status.st_mode)) return fail(ENOTDIR);
        folder = std::move(object);
        if (folderOpened != nullptr) folderOpened();
        continue;
      }
      out.folder = std::move(folder);
      out.name = std::move(name);
      out.object = std::move(object);
      out.status = status;
      out.shown = std::move(shown);
      return 0;
    }
    if (madeHere) return fail(kLinkInMadeFolder);
    if (++hops > kMaxLinkHops) return fail(ELOOP);
    if (OnProc(folder.Get())) {
      if (last) {
        out.folder = std::move(folder);
        out.name = std::move(name);
        out.object = std::move(object);
        out.status = status;
        out.procLink = true;
        out.shown = std::move(shown);
        return 0;
      }
      // A descriptor this walk holds itself, or one the program opened
      // (the file it reads), is none the caller opened: the caller's was
      // closed.
      long number = -1;
      if (ParseDescriptorNumber(name, number) &&
          (number == folder.Get() || number == object.Get() || !IsCallerDescriptor(static_cast<int>(number))) &&
          IsOwnDescriptorName(folder.Get(), name)) {
        return fail(EBADF);
      }
      const int next = OpenWithRoom([&] { return openat(folder.Get(), name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); });
      if (next < 0) return fail(errno);
      folder.Reset(next);
      if (folderOpened != nullptr) folderOpened();
      continue;
    }
    if (const int refused = MayFollow(folder.Get(), status)) return fail(refused);
    std::string text;
    if (!ReadLinkText(object.Get(), text)) return fail(errno);
    if (text.empty()) return fail(ENOENT);
    if (last) shown = FollowedAsText(shown, text);
    PutFirst(text, rest);
    if (rest.empty()) rest.emplace_back(".");
    if (text[0] == '/') {
      folder.Reset(OpenWithRoom([] { return open("/", O_PATH | O_DIRECTORY | O_CLOEXEC); }));
      if (!folder.Valid()) return fail(errno);
    }
  }
  // Every name was a "." before the last: the walk ends in a folder.
  return fail(EISDIR);
}

bool IsDescriptorFolder(int folder, pid_t& process) {
  process = 0;
  if (!OnProc(folder)) return false;
  // A process's descriptor folder is the "fd" of its own parent (its
  // process or thread folder); "fdinfo" and the rest are not.
  struct stat self {};
  struct stat named {};
  if (fstat(folder, &self) != 0 || fstatat(folder, "../fd", &named, 0) != 0 || self.st_dev != named.st_dev ||
      self.st_ino != named.st_ino) {
    return false;
  }
  // The process that holds them: its status says, whatever id or link
  // ("self", "thread-self", a thread's) led here.
  const UniqueDescriptor status(openat(folder, "../status", O_RDONLY | O_CLOEXEC));
  if (!status.Valid()) return true;
  char text[2048];
  const ssize_t length = read(status.Get(), text, sizeof text - 1);
  if (length <= 0) return true;
  text[length] = '\0';
  const std::string_view all(text, static_cast<std::size_t>(length));
  const std::size_t at = all.find("\nTgid:");
  if (at == std::string_view::npos) return true;
  long id = 0;
  if (std::sscanf(text + at + 6, "%ld", &id) == 1 && id > 0) process = static_cast<pid_t>(id);
  return true;
}

std::string ThroughDescriptor(int fd) {
  char path[48];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  return path;
}

bool ParseDescriptorNumber(std::string_view text, long& value) {
  // The system names a descriptor without leading zeros.
  if (text.empty() || text.size() > 9 || (text.size() > 1 && text[0] == '0')) return false;
  value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

bool OwnedByAnother(const struct stat& folder, const struct stat& object) {
  return object.st_uid != folder.st_uid && object.st_uid != geteuid();
}

bool IsMadeFolder(const struct stat& folder) {
  const std::lock_guard<std::mutex> lock(g_madeMutex);
  return MadeFolderSet().count({folder.st_dev, folder.st_ino}) != 0;
}

bool IsPlantedInSharedFolder(const struct stat& folder, const struct stat& object) {
  const bool shared = (folder.st_mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH) || IsMadeFolder(folder);
  return shared && OwnedByAnother(folder, object);
}

bool IsSharedStickyFolder(const struct stat& folder) {
  return ((folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0) || IsMadeFolder(folder);
}

bool IsPlantedFileInSharedFolder(const struct stat& folder, const struct stat& object) {
  return IsSharedStickyFolder(folder) && OwnedByAnother(folder, object);
}

}  // namespace KT::Platform
