// Every file drn writes, written where the write cannot complete: to a full
// device, under a file-size limit just below and well below the new file's
// size, and by a process killed half way. Each verb answers a failure that
// names the file, and the file that stood at the target is as it was.
//
// Each run happens in a child process, so that the limit and the death stay
// there.
#include <acl/libacl.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/acl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "objectmodel/raw_data.h"
#include "platform/atomic_file_writer.h"
#include "objectmodel/stream.h"
#include "support/child_process.h"
#include "support/image_bytes.h"
#include "support/temp_folder.h"
#include "tools/drn/commands.h"
#include "tools/drn/scene_file.h"

namespace drn {
namespace {

using KT::Testing::TempFolder;

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// How a child's run of a verb ended, and what it printed on stderr.
struct ChildEnd {
  bool exited = false;
  int status = -1;  // the exit status, when it exited
  int signal = 0;   // the signal that ended it, when it did not
  std::string errors;
};

// What the child does with the signal the system sends at the file-size
// limit: ignores it, or leaves it at its default (the writer then ignores
// it while it writes).
enum class AtLimit { kWriteFails, kSignalAtDefault };

// Everything that comes through `fd` until its writers close it.
std::string ReadToTheEnd(int fd) {
  std::string bytes;
  char chunk[65536];
  for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;) bytes.append(chunk, static_cast<std::size_t>(n));
  return bytes;
}

// Runs `verb` with `args` in a child process. With `limit` above 0, no file
// of the child may grow past `limit` bytes. Its stderr comes through a
// pipe, which the limit does not touch. `prepare` runs in the child first.
ChildEnd RunInChild(int (*verb)(int, char**), std::vector<std::string> args, rlim_t limit = 0,
                    AtLimit atLimit = AtLimit::kWriteFails, const std::function<void()>& prepare = nullptr) {
  ChildEnd end;
  int errors[2];
  if (pipe(errors) != 0) return end;
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int out = open("/dev/null", O_WRONLY);
    dup2(out, 1);
    dup2(errors[1], 2);
    close(errors[0]);
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    if (limit > 0) {
      const rlimit size{limit, limit};
      setrlimit(RLIMIT_FSIZE, &size);
    }
    std::signal(SIGXFSZ, atLimit == AtLimit::kWriteFails ? SIG_IGN : SIG_DFL);
    if (prepare) prepare();
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int status = verb(static_cast<int>(args.size()), argv.data());
    std::fflush(nullptr);
    _exit(status);
  }
  close(errors[1]);
  end.errors = ReadToTheEnd(errors[0]);
  close(errors[0]);
  const KT::Testing::ForkedEnd forked = KT::Testing::WaitForChild(pid);
  end.exited = forked.exited;
  end.status = forked.status;
  end.signal = forked.signal;
  return end;
}

// The inputs every writer reads, made once: the sample scene, the example
// tree data, a scene of a few hundred bytes and a 64 x 48 picture. Answers
// the path of `name` in their folder.
std::string Input(const std::string& name) {
  // Removed when the test program ends; the children leave by _exit and
  // never remove it.
  static const TempFolder folder;
  static const bool made = [] {
    RunInChild(RunSample, {folder.Native("sample.drn")});
    RunInChild(RunSample, {"--tree", folder.Native("tree.spt")});
    // A scene of one raw-data root, a few hundred bytes: its whole write
    // waits in the buffers until the file is closed.
    KT::CStream small;
    KT::CPointer<KT::CRawData> record(new KT::CRawData());
    record->SetName(u"Small");
    small.AddRootObject(record.Get());
    SaveSceneFile(folder.Native("small.drn"), KT::CStream::kAllSections, small);
    KT::test::BmpHeader header;
    header.width = 64;
    header.height = 48;
    const std::vector<KT::u8> body(64 * 3 * 48, 0x5A);
    const std::vector<KT::u8> bmp = KT::test::BmpFile(header, {}, body);
    folder.WriteFile("picture.bmp", std::string(bmp.begin(), bmp.end()));
    return folder.Valid();
  }();
  return made ? folder.Native(name) : std::string();
}

const std::string kScene = std::string(KT_EXAMPLE_SCENES_DIR) + "/g5_character.xml";
const std::string kHost = KT_BUILT_HOST_FOLDER;

// One writer: the verb, its arguments for the output folder OUT, the file it
// writes there, and its exit status when nothing goes wrong (an export that
// shows a validation report answers 1).
struct Writer {
  const char* name;
  int (*verb)(int, char**);
  std::function<std::vector<std::string>(const std::string& out)> args;
  std::string target;
  int success;
};

const std::vector<Writer>& Writers() {
  static const std::vector<Writer> writers = {
      {"copy", RunCopy, [](const std::string& out) { return std::vector<std::string>{Input("sample.drn"), out + "/copy.drn"}; },
       "copy.drn", 0},
      {"copy of a small scene", RunCopy,
       [](const std::string& out) { return std::vector<std::string>{Input("small.drn"), out + "/small.drn"}; },
       "small.drn", 0},
      {"sample", RunSample, [](const std::string& out) { return std::vector<std::string>{out + "/sample.drn"}; },
       "sample.drn", 0},
      {"sample --tree", RunSample,
       [](const std::string& out) { return std::vector<std::string>{"--tree", out + "/tree.spt"}; }, "tree.spt", 0},
      {"image --out", RunImage,
       [](const std::string& out) { return std::vector<std::string>{Input("picture.bmp"), "--out", out + "/picture.bmp"}; },
       "picture.bmp", 0},
      {"tree --save", RunTree,
       [](const std::string& out) { return std::vector<std::string>{Input("tree.spt"), "--save", out + "/saved.spt"}; },
       "saved.spt", 0},
      {"tree --obj", RunTree,
       [](const std::string& out) { return std::vector<std::string>{Input("tree.spt"), "--obj", out + "/tree.obj"}; },
       "tree.obj", 0},
      {"export content file", RunExport,
       [](const std::string& out) { return std::vector<std::string>{kScene, out, "--host-folder", kHost}; },
       "g5_character.zAvatar", 0},
      {"export validation report", RunExport,
       [](const std::string& out) {
         return std::vector<std::string>{kScene, out, "--type", "0", "--host-folder", kHost};
       },
       "g5_character.validation.txt", 1},
  };
  return writers;
}

// What a target holds before each failed write: no writer makes these bytes.
const std::string kOldTarget = "the file that stood here before\n";

// Whether `path` holds kOldTarget; its size otherwise (a failure shows the
// size, not a megabyte of bytes).
::testing::AssertionResult HoldsOldTarget(const std::string& path) {
  const std::string bytes = Slurp(path);
  if (bytes == kOldTarget) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << path << " holds " << bytes.size() << " other bytes";
}

// Opens the inputs' folder to every user, for children that give up root;
// false when `input` (one of them) is not there.
bool ReadableByAll(const std::string& input) {
  const std::string folder = std::filesystem::path(input).parent_path().string();
  return !input.empty() && chmod(folder.c_str(), 0755) == 0 && chmod(input.c_str(), 0644) == 0;
}

// The names in `folder`.
std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The size of the file each writer makes when nothing goes wrong.
std::uintmax_t FullSize(const Writer& w, const TempFolder& scratch) {
  const std::string out = scratch.Native(std::string("full-") + std::to_string(&w - Writers().data()));
  std::filesystem::create_directories(out);
  const ChildEnd end = RunInChild(w.verb, w.args(out));
  EXPECT_EQ(end.status, w.success) << w.name << ": " << end.errors;
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(out + "/" + w.target, error);
  EXPECT_FALSE(error) << w.name;
  return error ? 0 : size;
}

TEST(SafeWrites, WriteStoppedByTheFileSizeLimitLeavesTheOldTarget) {
  TempFolder scratch;
  ASSERT_TRUE(scratch.Valid());
  for (const Writer& w : Writers()) {
    const std::uintmax_t size = FullSize(w, scratch);
    ASSERT_GT(size, 8u) << w.name;
    const struct {
      const char* what;
      rlim_t limit;
    } limits[] = {{"just below", static_cast<rlim_t>(size - 1)}, {"well below", static_cast<rlim_t>(size / 4)}};
    for (const auto& l : limits) {
      SCOPED_TRACE(std::string(w.name) + ", limit " + l.what);
      const std::string out = scratch.Native(std::string("limited-") + std::to_string(l.limit));
      std::filesystem::remove_all(out);
      std::filesystem::create_directories(out);
      const std::string target = out + "/" + w.target;
      scratch.WriteFile(target.substr(scratch.Native().size() + 1), kOldTarget);
      const std::vector<std::string> before = Names(out);

      const ChildEnd end = RunInChild(w.verb, w.args(out), l.limit);
      ASSERT_TRUE(end.exited) << "signal " << end.signal;
      EXPECT_NE(end.status, 0);
      EXPECT_NE(end.errors.find(target), std::string::npos) << end.errors;
      EXPECT_TRUE(HoldsOldTarget(target));
      EXPECT_EQ(Names(out), before) << "a temporary file was left behind";
    }
  }
}

// Each write comes from a child that has given up root: a writer that took
// the device for a file to replace could not put one in its place.
TEST(SafeWrites, WriteToAFullDeviceIsAFailure) {
  TempFolder scratch;
  ASSERT_TRUE(scratch.Valid());
  ASSERT_TRUE(ReadableByAll(Input("sample.drn")));
  chmod(scratch.Native().c_str(), 0755);
  for (const Writer& w : Writers()) {
    SCOPED_TRACE(w.name);
    const std::string out = scratch.Native(std::string("full-device-") + std::to_string(&w - Writers().data()));
    std::filesystem::create_directories(out);
    chmod(out.c_str(), 0777);
    const std::string target = out + "/" + w.target;
    // The device is written in place, through the link: the link stays.
    ASSERT_EQ(symlink("/dev/full", target.c_str()), 0);
    const ChildEnd end = RunInChild(w.verb, w.args(out), 0, AtLimit::kWriteFails, [] {
      if (!KT::Testing::DropRootPrivileges()) _exit(90);
    });
    ASSERT_TRUE(end.exited) << "signal " << end.signal;
    EXPECT_NE(end.status, 0);
    EXPECT_NE(end.errors.find(target), std::string::npos) << end.errors;
    EXPECT_TRUE(std::filesystem::is_symlink(target));
    EXPECT_EQ(std::filesystem::read_symlink(target), "/dev/full");
    EXPECT_EQ(Names(out), std::vector<std::string>{w.target});
  }
  struct stat st {};
  ASSERT_EQ(lstat("/dev/full", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

// The size at which the step hook raises g_raise (once the temporary file
// holds that many bytes).
off_t g_raiseAt = 0;
int g_raise = 0;
void RaiseHalfWay(KT::Platform::AtomicFileWriter::Step step, const std::string& temporary) {
  struct stat st {};
  if (step == KT::Platform::AtomicFileWriter::Step::kWrote && stat(temporary.c_str(), &st) == 0 &&
      st.st_size >= g_raiseAt) {
    raise(g_raise);
  }
}
// A child's preparation: raise `signal` once half of `size` bytes are
// written.
std::function<void()> RaiseAtHalf(std::uintmax_t size, int signal) {
  return [size, signal] {
    g_raiseAt = static_cast<off_t>(size / 2);
    g_raise = signal;
    KT::Platform::AtomicFileWriter::SetStepHook(RaiseHalfWay);
  };
}

// The names in `folder` that are temporary files.
std::vector<std::string> Temporaries(const std::string& folder) {
  std::vector<std::string> found;
  for (const std::string& name : Names(folder)) {
    if (name.size() > 4 && name[0] == '.' && name.substr(name.size() - 4) == ".tmp") found.push_back(name);
  }
  return found;
}

// SIGKILL ends the child when its write crosses half the file's size, in
// the middle of the write: the target is the old file, and the temporary
// file stays; a run that is not stopped then puts the whole new file in
// its place and removes what the killed one left.
TEST(SafeWrites, ProcessKilledHalfWayLeavesTheOldFile) {
  TempFolder scratch;
  ASSERT_TRUE(scratch.Valid());
  for (const Writer& w : Writers()) {
    if (std::string(w.name) != "copy" && std::string(w.name) != "export content file") continue;
    SCOPED_TRACE(w.name);
    const std::uintmax_t size = FullSize(w, scratch);
    ASSERT_GT(size, 8u);
    const std::string out = scratch.Native(std::string("killed-") + std::to_string(&w - Writers().data()));
    std::filesystem::create_directories(out);
    const std::string target = out + "/" + w.target;
    scratch.WriteFile(target.substr(scratch.Native().size() + 1), kOldTarget);

    const ChildEnd killed = RunInChild(w.verb, w.args(out), 0, AtLimit::kWriteFails, RaiseAtHalf(size, SIGKILL));
    ASSERT_FALSE(killed.exited);
    EXPECT_EQ(killed.signal, SIGKILL);
    EXPECT_TRUE(HoldsOldTarget(target));
    EXPECT_EQ(Temporaries(out).size(), 1u);

    const ChildEnd whole = RunInChild(w.verb, w.args(out));
    EXPECT_EQ(whole.status, 0) << whole.errors;
    EXPECT_EQ(std::filesystem::file_size(target), size);
    EXPECT_EQ(Temporaries(out), std::vector<std::string>{});
  }
}

// SIGINT, SIGTERM, SIGHUP and SIGQUIT in the middle of a write remove the
// temporary file and end the child as the signal does; the old file stays.
TEST(SafeWrites, SignalInTheMiddleOfAWriteRemovesItsTemporaryFile) {
  TempFolder scratch;
  ASSERT_TRUE(scratch.Valid());
  for (const Writer& w : Writers()) {
    if (std::string(w.name) != "copy" && std::string(w.name) != "export content file") continue;
    const std::uintmax_t size = FullSize(w, scratch);
    ASSERT_GT(size, 8u);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
      SCOPED_TRACE(std::string(w.name) + ", " + strsignal(signal));
      const std::string out = scratch.Native("signal-" + std::to_string(signal) + "-" + std::to_string(&w - Writers().data()));
      std::filesystem::create_directories(out);
      const std::string target = out + "/" + w.target;
      scratch.WriteFile(target.substr(scratch.Native().size() + 1), kOldTarget);
      const std::vector<std::string> before = Names(out);
      const ChildEnd end = RunInChild(w.verb, w.args(out), 0, AtLimit::kWriteFails, [&] {
        for (const int s : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) std::signal(s, SIG_DFL);
        RaiseAtHalf(size, signal)();
      });
      ASSERT_FALSE(end.exited) << end.errors;
      EXPECT_EQ(end.signal, signal);
      EXPECT_TRUE(HoldsOldTarget(target));
      EXPECT_EQ(Names(out), before) << "a temporary file was left behind";
    }
  }
}

// A file-size limit with its signal at the default is a failed write too:
// exit status 1, the reason named, nothing left.
TEST(SafeWrites, FileSizeLimitWithTheSignalAtItsDefaultIsAFailedWrite) {
  TempFolder scratch;
  ASSERT_TRUE(scratch.Valid());
  for (const Writer& w : Writers()) {
    SCOPED_TRACE(w.name);
    const std::uintmax_t size = FullSize(w, scratch);
    ASSERT_GT(size, 8u);
    const std::string out = scratch.Native("default-signal-" + std::to_string(&w - Writers().data()));
    std::filesystem::create_directories(out);
    const std::string target = out + "/" + w.target;
    scratch.WriteFile(target.substr(scratch.Native().size() + 1), kOldTarget);
    const std::vector<std::string> before = Names(out);
    const ChildEnd end = RunInChild(w.verb, w.args(out), static_cast<rlim_t>(size / 2), AtLimit::kSignalAtDefault);
    ASSERT_TRUE(end.exited) << "signal " << end.signal;
    EXPECT_EQ(end.status, 1);
    EXPECT_NE(end.errors.find(target), std::string::npos) << end.errors;
    if (w.verb == RunCopy) {
      EXPECT_NE(end.errors.find("File too large"), std::string::npos) << end.errors;
    }
    EXPECT_TRUE(HoldsOldTarget(target));
    EXPECT_EQ(Names(out), before) << "a temporary file was left behind";
  }
}

// Copying a file onto itself reads it whole before its new bytes take its
// place: the copy of the copy is the same scene.
TEST(SafeWrites, CopyOntoItself) {
  TempFolder scratch;
  ASSERT_TRUE(scratch.Valid());
  const std::string once = scratch.Native("once.drn");
  const std::string same = scratch.Native("same.drn");
  ASSERT_EQ(RunInChild(RunCopy, {Input("sample.drn"), once}).status, 0);
  ASSERT_EQ(RunInChild(RunCopy, {once, same}).status, 0);
  const ChildEnd end = RunInChild(RunCopy, {same, same});
  EXPECT_EQ(end.status, 0) << end.errors;
  EXPECT_EQ(Slurp(same), Slurp(once));
}

// Reads the FIFO at `path` until its writer has come and gone, for at most
// `seconds`: false when none came (a writer that replaced the FIFO by a
// file leaves its reader waiting). Opened without waiting, so that the test
// never blocks in open.
bool ReadFifoWithin(const std::string& path, int seconds, std::string& got) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  bool sawWriter = false;
  bool ended = false;
  while (!ended && std::chrono::steady_clock::now() < deadline) {
    pollfd watch{fd, POLLIN, 0};
    if (poll(&watch, 1, 100) <= 0) continue;
    char chunk[65536];
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n > 0) {
      sawWriter = true;
      got.append(chunk, static_cast<std::size_t>(n));
    } else if (n == 0) {
      // The end only once a writer came: before that a FIFO without a
      // writer reads as empty too.
      ended = sawWriter || (watch.revents & POLLHUP) != 0;
    } else if (errno != EAGAIN && errno != EINTR) {
      break;
    }
  }
  close(fd);
  return ended;
}

// `drn image --out` to a FIFO with a reader finishes, and the reader gets
// the file a plain write makes: the output is never opened for reading.
TEST(SafeWrites, ImageOutToAFifoReachesItsReader) {
  TempFolder scratch;
  ASSERT_TRUE(scratch.Valid());
  const std::string plain = scratch.Native("plain.bmp");
  ASSERT_EQ(RunInChild(RunImage, {Input("picture.bmp"), "--out", plain}).status, 0);
  const std::string fifo = scratch.Native("fifo.bmp");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    alarm(60);  // a writer that waits for ever ends the child, not the test
    const int out = open("/dev/null", O_WRONLY);
    dup2(out, 1);
    std::string input = Input("picture.bmp");
    std::string option = "--out";
    std::string target = fifo;
    char* argv[] = {input.data(), option.data(), target.data(), nullptr};
    _exit(RunImage(3, argv));
  }
  ASSERT_GT(pid, 0);
  std::string got;
  const bool whole = ReadFifoWithin(fifo, 20, got);
  if (!whole) kill(pid, SIGKILL);
  const KT::Testing::ForkedEnd end = KT::Testing::WaitForChild(pid);
  EXPECT_TRUE(whole) << "no writer came to the FIFO and left it";
  EXPECT_TRUE(end.exited) << "signal " << end.signal;
  EXPECT_EQ(end.status, 0);
  EXPECT_EQ(got, Slurp(plain));
  struct stat st {};
  ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// Runs the drn program with `args`, its standard output on `out` (a
// descriptor), its standard error collected; answers the exit status.
int RunDrn(const std::vector<std::string>& args, int out, std::string& errors) {
  int errorPipe[2];
  if (pipe(errorPipe) != 0) return -1;
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out, 1);
    dup2(errorPipe[1], 2);
    close(errorPipe[0]);
    std::vector<char*> argv{const_cast<char*>(KT_DRN_PATH)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(KT_DRN_PATH, argv.data());
    _exit(127);
  }
  close(errorPipe[1]);
  errors += ReadToTheEnd(errorPipe[0]);
  close(errorPipe[0]);
  const KT::Testing::ForkedEnd end = KT::Testing::WaitForChild(pid);
  return end.exited ? end.status : -1;
}

// `drn copy IN /dev/stdout` into a pipe, onto a file opened for appending,
// and `/proc/self/fd/1` onto a file whose path is longer than the 64 bytes
// a /proc link reports: the bytes go through the descriptor, the file
// alone (the result line goes to standard error), nothing is renamed.
TEST(SafeWrites, CopyToStandardOutput) {
  TempFolder scratch;
  ASSERT_TRUE(scratch.Valid());
  // What the program writes to a plain file (a run's objects are numbered
  // as the program runs, so the same program makes the reference).
  const std::string plain = scratch.Native("plain.drn");
  std::string errors;
  const int devNull = open("/dev/null", O_WRONLY);
  ASSERT_EQ(RunDrn({"copy", Input("sample.drn"), plain}, devNull, errors), 0) << errors;
  close(devNull);
  const std::string expected = Slurp(plain);

  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  std::string piped;
  std::fflush(nullptr);
  const pid_t reader = fork();
  if (reader == 0) {
    close(pipeEnds[1]);
    std::ofstream(scratch.Native("piped.drn"), std::ios::binary) << ReadToTheEnd(pipeEnds[0]);
    _exit(0);
  }
  close(pipeEnds[0]);
  errors.clear();
  EXPECT_EQ(RunDrn({"copy", Input("sample.drn"), "/dev/stdout"}, pipeEnds[1], errors), 0) << errors;
  close(pipeEnds[1]);
  waitpid(reader, nullptr, 0);
  EXPECT_TRUE(Slurp(scratch.Native("piped.drn")) == expected);
  EXPECT_NE(errors.find("result 0x00000000"), std::string::npos) << errors;

  const std::string log = scratch.Native("log.drn");
  scratch.WriteFile("log.drn", "earlier lines\n");
  struct stat before {};
  ASSERT_EQ(stat(log.c_str(), &before), 0);
  const int appending = open(log.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(appending, 0);
  errors.clear();
  EXPECT_EQ(RunDrn({"copy", Input("sample.drn"), "/dev/stdout"}, appending, errors), 0) << errors;
  close(appending);
  EXPECT_TRUE(Slurp(log) == "earlier lines\n" + expected) << "the log holds " << Slurp(log).size() << " bytes";
  struct stat after {};
  ASSERT_EQ(stat(log.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);

  const std::string longPath = scratch.Native(std::string(100, 'l') + ".drn");
  const int plainFile = open(longPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(plainFile, 0);
  errors.clear();
  EXPECT_EQ(RunDrn({"copy", Input("sample.drn"), "/proc/self/fd/1"}, plainFile, errors), 0) << errors;
  close(plainFile);
  EXPECT_TRUE(Slurp(longPath) == expected);
  EXPECT_EQ(Temporaries(scratch.Native()), std::vector<std::string>{});
}

// Root's copy over another user's set-user-id file keeps it theirs, with
// its mode.
TEST(SafeWrites, CopyOverAFileOfAnotherOwnerKeepsItsOwnerAndMode) {
  if (geteuid() != 0) GTEST_SKIP() << "a file of another owner can only be made by root";
  TempFolder scratch;
  ASSERT_TRUE(scratch.Valid());
  const std::string target = scratch.Native("theirs.drn");
  scratch.WriteFile("theirs.drn", kOldTarget);
  ASSERT_EQ(chown(target.c_str(), KT::Testing::kUnprivilegedUser, KT::Testing::kUnprivilegedGroup), 0);
  ASSERT_EQ(chmod(target.c_str(), 04755), 0);
  const ChildEnd end = RunInChild(RunCopy, {Input("sample.drn"), target});
  EXPECT_EQ(end.status, 0) << end.errors;
  struct stat st {};
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, KT::Testing::kUnprivilegedUser);
  EXPECT_EQ(st.st_gid, KT::Testing::kUnprivilegedGroup);
  EXPECT_EQ(st.st_mode & 07777, 04755u);
  EXPECT_FALSE(HoldsOldTarget(target));
}

// A user who cannot write a file (read-only, in a folder they may write)
// is refused and the file stays; a writable file in a folder they cannot
// write gets its own line. A test run by root drops to another user.
TEST(SafeWrites, CopyOverAFileTheUserCannotReplace) {
  TempFolder scratch;
  ASSERT_TRUE(scratch.Valid());
  chmod(scratch.Native().c_str(), 0777);
  const std::string readOnly = scratch.Native("read-only.drn");
  scratch.WriteFile("read-only.drn", kOldTarget);
  chmod(readOnly.c_str(), 0444);
  const std::string inLocked = scratch.Native("locked/writable.drn");
  scratch.WriteFile("locked/writable.drn", kOldTarget);
  chmod(inLocked.c_str(), 0666);
  chmod(scratch.Native("locked").c_str(), 0555);
  // The input where the other user may read it.
  const std::string sample = scratch.Native("sample.drn");
  std::filesystem::copy_file(Input("sample.drn"), sample);
  chmod(sample.c_str(), 0644);
  const struct {
    std::string target;
    std::string reason;
  } cases[] = {
      {readOnly, "Permission denied"},
      {inLocked, "its folder is not writable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const ChildEnd end = RunInChild(RunCopy, {sample, c.target}, 0, AtLimit::kWriteFails, [] {
      if (!KT::Testing::DropRootPrivileges()) _exit(90);
    });
    EXPECT_EQ(end.status, 1);
    EXPECT_NE(end.errors.find("error: cannot write " + c.target + ": " + c.reason + "\n"), std::string::npos)
        << end.errors;
    EXPECT_TRUE(HoldsOldTarget(c.target));
  }
  chmod(scratch.Native("locked").c_str(), 0755);
  EXPECT_EQ(Names(scratch.Native("locked")), std::vector<std::string>{"writable.drn"});
  EXPECT_EQ(Temporaries(scratch.Native()), std::vector<std::string>{});
  EXPECT_EQ(Names(scratch.Native()), (std::vector<std::string>{"locked", "read-only.drn", "sample.drn"}));
}

// Names go to the system as typed: a backslash is part of a name, bytes
// that are not UTF-8 stay, and `drn info` of the typed name reads the file.
TEST(SafeWrites, NamesAreWrittenAsTyped) {
  TempFolder scratch;
  ASSERT_TRUE(scratch.Valid());
  scratch.MakeFolder("x");
  for (const std::string& name : {std::string("x\\y.drn"), std::string("caf\xE9.drn")}) {
    SCOPED_TRACE(name);
    const std::string target = scratch.Native(name);
    const ChildEnd copied = RunInChild(RunCopy, {Input("sample.drn"), target});
    EXPECT_EQ(copied.status, 0) << copied.errors;
    EXPECT_TRUE(std::filesystem::is_regular_file(target));
    const ChildEnd read = RunInChild(RunInfo, {target});
    EXPECT_EQ(read.status, 0) << read.errors;
  }
  // Pictures too, written and read again.
  const std::string picture = scratch.Native("x\\p\xE9.bmp");
  const ChildEnd written = RunInChild(RunImage, {Input("picture.bmp"), "--out", picture});
  EXPECT_EQ(written.status, 0) << written.errors;
  const ChildEnd read = RunInChild(RunImage, {picture});
  EXPECT_EQ(read.status, 0) << read.errors;
  EXPECT_TRUE(std::filesystem::is_empty(scratch.Native("x")));
  EXPECT_EQ(Names(scratch.Native()),
            (std::vector<std::string>{"caf\xE9.drn", "x", "x\\p\xE9.bmp", "x\\y.drn"}));
}

TEST(SafeWrites, FileGivenWithATrailingSlashIsNotAFolder) {
  TempFolder scratch;
  ASSERT_TRUE(scratch.Valid());
  const std::string file = scratch.Native("file.drn");
  scratch.WriteFile("file.drn", kOldTarget);
  const ChildEnd written = RunInChild(RunCopy, {Input("sample.drn"), file + "/"});
  EXPECT_EQ(written.status, 1);
  EXPECT_NE(written.errors.find("error: cannot write " + file + "/: not a folder\n"), std::string::npos)
      << written.errors;
  const ChildEnd read = RunInChild(RunInfo, {file + "/"});
  EXPECT_NE(read.status, 0);
  EXPECT_NE(read.errors.find("error: cannot read " + file + "/: not a folder\n"), std::string::npos) << read.errors;
  EXPECT_TRUE(HoldsOldTarget(file));
  EXPECT_EQ(Names(scratch.Native()), std::vector<std::string>{"file.drn"});
}

// A target with another hard link: the target's name gets the new file,
// the other name keeps the old content.
TEST(SafeWrites, OtherHardLinksKeepTheOldContent) {
  TempFolder scratch;
  ASSERT_TRUE(scratch.Valid());
  const std::string target = scratch.Native("a.drn");
  const std::string other = scratch.Native("b.drn");
  scratch.WriteFile("a.drn", kOldTarget);
  ASSERT_EQ(link(target.c_str(), other.c_str()), 0);
  const ChildEnd end = RunInChild(RunCopy, {Input("sample.drn"), target});
  EXPECT_EQ(end.status, 0) << end.errors;
  EXPECT_FALSE(HoldsOldTarget(target));
  EXPECT_TRUE(HoldsOldTarget(other));
}

// A scene file with an ACL (a named user who may write, the owning group
// reading under a mask that allows writing) and a user attribute, copied
// over: the ACL and the attribute are kept, and the mode's group bits are
// the mask, as the old file's were.
TEST(SafeWrites, CopyKeepsTheAclAndUserAttributes) {
  TempFolder scratch;
  ASSERT_TRUE(scratch.Valid());
  const std::string target = scratch.Native("shared.drn");
  scratch.WriteFile("shared.drn", kOldTarget);
  acl_t acl = acl_from_text("u::rw-,u:65534:rw-,g::r--,m::rw-,o::---");
  ASSERT_NE(acl, nullptr);
  const int aclSet = acl_set_file(target.c_str(), ACL_TYPE_ACCESS, acl);
  const int aclError = errno;
  acl_free(acl);
  if (aclSet != 0) GTEST_SKIP() << "the file system refuses ACLs: " << std::strerror(aclError);
  if (setxattr(target.c_str(), "user.project", "drn", 3, 0) != 0) {
    GTEST_SKIP() << "the file system refuses user attributes: " << std::strerror(errno);
  }
  const ChildEnd end = RunInChild(RunCopy, {Input("sample.drn"), target});
  EXPECT_EQ(end.status, 0) << end.errors;
  EXPECT_EQ(end.errors.find("warning"), std::string::npos) << end.errors;
  EXPECT_FALSE(HoldsOldTarget(target));
  acl_t kept = acl_get_file(target.c_str(), ACL_TYPE_ACCESS);
  ASSERT_NE(kept, nullptr);
  char* text = acl_to_any_text(kept, nullptr, ',', TEXT_NUMERIC_IDS);
  EXPECT_STREQ(text, "user::rw-,user:65534:rw-,group::r--,mask::rw-,other::---");
  acl_free(text);
  acl_free(kept);
  struct stat st {};
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0660u);
  char value[8] = {};
  EXPECT_EQ(getxattr(target.c_str(), "user.project", value, sizeof value), 3);
  EXPECT_STREQ(value, "drn");
  EXPECT_EQ(Temporaries(scratch.Native()), std::vector<std::string>{});
}

// `drn copy A.drn /proc/PID/fd/N` where another process holds the scene
// file open for reading only (`sleep 20 < victim.drn &`): the file is
// replaced under its name, never written in place, so a write stopped by a
// file-size limit leaves it whole, and that process still reads the old
// bytes.
TEST(SafeWrites, CopyThroughAnotherProcesssReadOnlyDescriptorReplacesTheFile) {
  TempFolder scratch;
  ASSERT_TRUE(scratch.Valid());
  const std::uintmax_t size = FullSize(Writers()[0], scratch);
  ASSERT_GT(size, 8u);
  const struct {
    const char* what;
    rlim_t limit;
    int status;
  } cases[] = {{"whole", 0, 0}, {"stopped by the limit", static_cast<rlim_t>(size / 2), 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string victim = scratch.Native("victim.drn");
    scratch.WriteFile("victim.drn", kOldTarget);
    const int reading = open(victim.c_str(), O_RDONLY);
    ASSERT_GE(reading, 0);
    std::fflush(nullptr);
    const pid_t holder = fork();
    if (holder == 0) {
      alarm(60);
      pause();
      _exit(0);
    }
    close(reading);
    ASSERT_GT(holder, 0);
    const std::string named = "/proc/" + std::to_string(holder) + "/fd/" + std::to_string(reading);
    const ChildEnd end = RunInChild(RunCopy, {Input("sample.drn"), named}, c.limit);
    const bool holderReadsTheOld = HoldsOldTarget(named);
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    EXPECT_TRUE(end.exited) << "signal " << end.signal;
    EXPECT_EQ(end.status, c.status) << end.errors;
    EXPECT_TRUE(holderReadsTheOld);
    if (c.status == 0) {
      EXPECT_EQ(std::filesystem::file_size(victim), size);
    } else {
      EXPECT_NE(end.errors.find("error: cannot write " + named + ": File too large"), std::string::npos) << end.errors;
      EXPECT_TRUE(HoldsOldTarget(victim));
    }
    EXPECT_EQ(Temporaries(scratch.Native()), std::vector<std::string>{});
  }
}

// `drn copy A.drn /dev/fd/7 7<A.drn`: a descriptor of the program's own,
// opened for reading, is refused in one line however the path spells it
// (through "..", through a link to /dev/fd); the file stays.
TEST(SafeWrites, CopyToOwnReadOnlyDescriptorSaysSo) {
  TempFolder scratch;
  ASSERT_TRUE(scratch.Valid());
  const std::string scene = scratch.Native("a.drn");
  ASSERT_EQ(RunInChild(RunCopy, {Input("sample.drn"), scene}).status, 0);
  ASSERT_EQ(symlink("/dev/fd", scratch.Native("fds").c_str()), 0);
  const std::string before = Slurp(scene);
  for (const std::string& spelling :
       {std::string("/dev/fd/7"), std::string("/dev/fd/../fd/7"), std::string("/proc/self/fd/../fd/7"),
        scratch.Native("fds/7")}) {
    SCOPED_TRACE(spelling);
    const ChildEnd end = RunInChild(RunCopy, {scene, spelling}, 0, AtLimit::kWriteFails, [&scene] {
      const int fd = open(scene.c_str(), O_RDONLY);
      if (fd < 0 || dup2(fd, 7) != 7) _exit(91);
    });
    EXPECT_EQ(end.status, 1);
    EXPECT_EQ(end.errors, "error: cannot write " + spelling + ": opened read-only\n");
    EXPECT_TRUE(Slurp(scene) == before);
  }
  EXPECT_EQ(Names(scratch.Native()), (std::vector<std::string>{"a.drn", "fds"}));
}

// A link that another user (nobody) planted in a world-writable sticky
// folder, to a file of the writer's own, is not followed, whoever writes
// (root, or a user): one line names it, and the file stays as it was.
TEST(SafeWrites, CopyThroughAnotherUsersLinkInASharedStickyFolderIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "a link of another user can only be made by root";
  TempFolder scratch;
  ASSERT_TRUE(scratch.Valid());
  ASSERT_TRUE(ReadableByAll(Input("sample.drn")));
  chmod(scratch.Native().c_str(), 0755);
  for (const uid_t writer : {static_cast<uid_t>(0), static_cast<uid_t>(1234)}) {
    SCOPED_TRACE(writer);
    const std::string folder = "writer-" + std::to_string(writer);
    const std::string victim = scratch.Native(folder + "/victim.drn");
    scratch.WriteFile(folder + "/victim.drn", kOldTarget);
    ASSERT_EQ(chown(victim.c_str(), writer, writer), 0);
    ASSERT_EQ(chmod(victim.c_str(), 0600), 0);
    scratch.MakeFolder(folder + "/shared");
    ASSERT_EQ(chmod(scratch.Native(folder + "/shared").c_str(), 01777), 0);
    const std::string link = scratch.Native(folder + "/shared/out.drn");
    ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
    ASSERT_EQ(lchown(link.c_str(), KT::Testing::kUnprivilegedUser, KT::Testing::kUnprivilegedGroup), 0);
    const ChildEnd end = RunInChild(RunCopy, {Input("sample.drn"), link}, 0, AtLimit::kWriteFails, [writer] {
      if (!KT::Testing::BecomeUser(writer)) _exit(90);
    });
    EXPECT_EQ(end.status, 1);
    EXPECT_EQ(end.errors, "error: cannot write " + link +
                              ": a link in a shared sticky folder whose owner is neither this user nor the folder's: "
                              "not followed\n");
    EXPECT_TRUE(HoldsOldTarget(victim));
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(Names(scratch.Native(folder + "/shared")), std::vector<std::string>{"out.drn"});
  }
}

// `sleep 20 < v.drn & rm v.drn; echo precious > 'v.drn (deleted)'`, then
// `drn copy A.drn /proc/PID/fd/0`: the link's text names a file that
// exists, but not the one the descriptor holds. Refused; the file of that
// name is not touched.
TEST(SafeWrites, CopyToAnotherProcesssDescriptorWhoseNameLeadsElsewhereIsRefused) {
  TempFolder scratch;
  ASSERT_TRUE(scratch.Valid());
  const std::string held = scratch.Native("v.drn");
  scratch.WriteFile("v.drn", kOldTarget);
  std::fflush(nullptr);
  const pid_t holder = fork();
  if (holder == 0) {
    alarm(60);
    const int fd = open(held.c_str(), O_RDONLY);
    if (fd < 0 || dup2(fd, 0) != 0) _exit(1);
    pause();
    _exit(0);
  }
  ASSERT_GT(holder, 0);
  const std::string named = "/proc/" + std::to_string(holder) + "/fd/0";
  // Once the child holds the file.
  std::error_code unread;
  for (int tries = 0; tries < 2000 && std::filesystem::read_symlink(named, unread) != held; ++tries) usleep(1000);
  ASSERT_EQ(unlink(held.c_str()), 0);
  scratch.WriteFile("v.drn (deleted)", "precious\n");
  const ChildEnd end = RunInChild(RunCopy, {Input("sample.drn"), named});
  const bool holderReadsTheOld = HoldsOldTarget(named);
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  EXPECT_EQ(end.status, 1);
  EXPECT_EQ(end.errors, "error: cannot write " + named + ": another process's file that has no name to replace it by\n");
  EXPECT_TRUE(holderReadsTheOld);
  EXPECT_EQ(Slurp(scratch.Native("v.drn (deleted)")), "precious\n");
  EXPECT_EQ(Names(scratch.Native()), std::vector<std::string>{"v.drn (deleted)"});
}

// The case of a file another user owns and the writer may write through
// the file's ACL: `f.drn` of uid 1234, mode 0664, with `user:65534:rw-`,
// copied over by nobody. The file stays uid 1234's with its ACL, so its
// owner may still write it; it is written in place, and one line says so.
TEST(SafeWrites, CopyOverAFileWhoseOwnerCannotBeKeptLeavesTheOwnerTheirRights) {
  if (geteuid() != 0) GTEST_SKIP() << "a file of another owner can only be made by root";
  TempFolder scratch;
  ASSERT_TRUE(scratch.Valid());
  ASSERT_TRUE(ReadableByAll(Input("sample.drn")));
  chmod(scratch.Native().c_str(), 0777);
  const std::string target = scratch.Native("f.drn");
  scratch.WriteFile("f.drn", kOldTarget);
  ASSERT_EQ(chown(target.c_str(), 1234, 1234), 0);
  ASSERT_EQ(chmod(target.c_str(), 0664), 0);
  acl_t acl = acl_from_text("u::rw-,u:65534:rw-,g::rw-,m::rw-,o::r--");
  ASSERT_NE(acl, nullptr);
  const int aclSet = acl_set_file(target.c_str(), ACL_TYPE_ACCESS, acl);
  const int aclError = errno;
  acl_free(acl);
  if (aclSet != 0) GTEST_SKIP() << "the file system refuses ACLs: " << std::strerror(aclError);
  const ChildEnd end = RunInChild(RunCopy, {Input("sample.drn"), target}, 0, AtLimit::kWriteFails, [] {
    if (!KT::Testing::DropRootPrivileges()) _exit(90);
  });
  EXPECT_EQ(end.status, 0) << end.errors;
  EXPECT_EQ(end.errors, "warning: " + target + ": written in place: its owner (uid 1234) could not be kept\n");
  EXPECT_FALSE(HoldsOldTarget(target));
  struct stat st {};
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 1234u);
  EXPECT_EQ(st.st_gid, 1234u);
  EXPECT_EQ(st.st_mode & 07777, 0664u);
  acl_t kept = acl_get_file(target.c_str(), ACL_TYPE_ACCESS);
  ASSERT_NE(kept, nullptr);
  char* text = acl_to_any_text(kept, nullptr, ',', TEXT_NUMERIC_IDS);
  EXPECT_STREQ(text, "user::rw-,user:65534:rw-,group::rw-,mask::rw-,other::r--");
  acl_free(text);
  acl_free(kept);
  // Its owner may still write it.
  const KT::Testing::ForkedEnd owner = KT::Testing::RunForked([&target] {
    if (!KT::Testing::BecomeUser(1234)) return 90;
    const int fd = open(target.c_str(), O_WRONLY);
    return fd >= 0 ? 0 : 1;
  });
  EXPECT_EQ(owner.status, 0);
  EXPECT_EQ(Temporaries(scratch.Native()), std::vector<std::string>{});
}

}  // namespace
}  // namespace drn
