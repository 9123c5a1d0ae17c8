// Every file drn writes, written where the write cannot complete: to a full
// device, under a file-size limit just below and well below the new file's
// size, and by a process killed half way. Each verb answers a failure that
// names the file, and the file that stood at the target is as it was.
//
// Each run happens in a child process, so that the limit and the death stay
// there.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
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
#include "objectmodel/stream.h"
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

enum class AtLimit { kWriteFails, kProcessDies };

// Runs `verb` with `args` in a child process. With `limit` above 0, no file
// of the child may grow past `limit` bytes: a write beyond it fails (the
// signal the system sends is ignored), or the signal ends the child. Its
// stderr comes through a pipe, which the limit does not touch.
ChildEnd RunInChild(int (*verb)(int, char**), std::vector<std::string> args, rlim_t limit = 0,
                    AtLimit atLimit = AtLimit::kWriteFails) {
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
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int status = verb(static_cast<int>(args.size()), argv.data());
    std::fflush(nullptr);
    _exit(status);
  }
  close(errors[1]);
  char chunk[4096];
  for (ssize_t n; (n = read(errors[0], chunk, sizeof chunk)) > 0;) end.errors.append(chunk, static_cast<std::size_t>(n));
  close(errors[0]);
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return end;
  end.exited = WIFEXITED(status);
  end.status = end.exited ? WEXITSTATUS(status) : -1;
  end.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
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

TEST(SafeWrites, WriteToAFullDeviceIsAFailure) {
  TempFolder scratch;
  ASSERT_TRUE(scratch.Valid());
  for (const Writer& w : Writers()) {
    SCOPED_TRACE(w.name);
    const std::string out = scratch.Native(std::string("full-device-") + std::to_string(&w - Writers().data()));
    std::filesystem::create_directories(out);
    const std::string target = out + "/" + w.target;
    // The device is written in place, through the link: the link stays.
    ASSERT_EQ(symlink("/dev/full", target.c_str()), 0);
    const ChildEnd end = RunInChild(w.verb, w.args(out));
    ASSERT_TRUE(end.exited) << "signal " << end.signal;
    EXPECT_NE(end.status, 0);
    EXPECT_NE(end.errors.find(target), std::string::npos) << end.errors;
    EXPECT_TRUE(std::filesystem::is_symlink(target));
    EXPECT_EQ(std::filesystem::read_symlink(target), "/dev/full");
    EXPECT_EQ(Names(out), std::vector<std::string>{w.target});
  }
}

// The system ends the child when its write crosses half the file's size,
// in the middle of the write: the target is the old file; a run that is
// not stopped then puts the whole new file in its place.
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

    const ChildEnd killed =
        RunInChild(w.verb, w.args(out), static_cast<rlim_t>(size / 2), AtLimit::kProcessDies);
    ASSERT_FALSE(killed.exited);
    EXPECT_EQ(killed.signal, SIGXFSZ);
    EXPECT_TRUE(HoldsOldTarget(target));

    const ChildEnd whole = RunInChild(w.verb, w.args(out));
    EXPECT_EQ(whole.status, 0) << whole.errors;
    EXPECT_EQ(std::filesystem::file_size(target), size);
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

}  // namespace
}  // namespace drn
