// Where held lines go when the hold ends, and in how many writes: each
// line meant for standard error in a write of its own, so that a pipe
// shared with another writer gets each line whole; and what a run whose
// hold ran out of memory says and ends with.
//
// Standard error is one end of a packet socket pair in a child process:
// each write(2) arrives as one packet, so the packets are the writes.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "objectmodel/pointer.h"
#include "objectmodel/stream.h"
#include "platform/atomic_file_writer.h"
#include "platform/debug_output.h"
#include "platform/file_system.h"
#include "render/images/image.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_folder.h"
#include "tools/drn/report.h"
#include "tools/drn/scene_file.h"

namespace {

// What a child printed while `body` ran there, and how it ended.
struct ChildOutput {
  std::vector<std::string> errorWrites;  // on standard error, one string a write
  std::string output;                    // on standard output
  KT::Testing::ForkedEnd end;
};

ChildOutput RunWithStandardStreams(const std::function<int()>& body) {
  ChildOutput child;
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair) != 0) return {{"socketpair failed"}, "", {}};
  int out[2];
  if (pipe(out) != 0) {
    close(pair[0]);
    close(pair[1]);
    return {{"pipe failed"}, "", {}};
  }
  child.end = KT::Testing::RunForked([&pair, &out, &body] {
    close(pair[0]);
    close(out[0]);
    if (dup2(pair[1], STDERR_FILENO) < 0 || dup2(out[1], STDOUT_FILENO) < 0) return 2;
    return body();
  });
  close(pair[1]);
  close(out[1]);
  char buffer[65536];
  for (ssize_t got; (got = recv(pair[0], buffer, sizeof buffer, 0)) > 0;) child.errorWrites.emplace_back(buffer, got);
  for (ssize_t got; (got = read(out[0], buffer, sizeof buffer)) > 0;) child.output.append(buffer, got);
  close(pair[0]);
  close(out[0]);
  return child;
}

// The writes a child made on its standard error while `body` ran there,
// one string each.
std::vector<std::string> StandardErrorWrites(void (*body)()) {
  ChildOutput child = RunWithStandardStreams([body] {
    body();
    return 0;
  });
  if (!child.end.exited || child.end.status != 0) child.errorWrites.push_back("child failed");
  return child.errorWrites;
}

TEST(HeldReport, HeldErrorLinesAreWrittenOneLineAWrite) {
  const std::vector<std::string> writes = StandardErrorWrites([] {
    const drn::HeldReport held(true);
    std::fprintf(drn::Diagnostics(), "first line\n");
    std::fprintf(drn::Diagnostics(), "second %s\n", std::string(5000, 'x').c_str());
    std::fprintf(drn::Diagnostics(), "third line\nfourth line\n");
  });
  const std::vector<std::string> expected{"first line\n", "second " + std::string(5000, 'x') + "\n", "third line\n",
                                          "fourth line\n"};
  EXPECT_EQ(writes, expected);
}

TEST(HeldReport, LinesAHoldCouldNotKeepFailTheRunInOneLineAfterThoseKept) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator does not run under an address-space limit";
#else
  // Each held stream has its first lines kept, then (on the rows without
  // memory) none to grow for a long line: the lines kept go on, whole (the
  // report's "partial", cut by the loss, is not shown), one line says the
  // rest is lost, and the run does not end in success; a verb that failed
  // keeps its own status. With memory, every line goes on and nothing is
  // said.
  struct Row {
    const char* what;
    bool withoutMemory;
    int verbStatus;
    int status;
  };
  const Row rows[] = {
      {"memory for every line", false, 0, 0},
      {"no memory, the verb done", true, 0, 1},
      {"no memory, the verb failed", true, 2, 2},
  };
  static char longLine[5001];
  std::memset(longLine, 'x', sizeof longLine - 1);
  const std::string lost = "drn: cannot hold the lines printed before the write: " +
                           std::string(std::strerror(ENOMEM)) + "; some of them are lost\n";
  for (const Row& row : rows) {
    const ChildOutput child = RunWithStandardStreams([&row] {
      return KT::Testing::RunOnThread(std::size_t{1} << 20, [&row] {
        {
          const drn::HeldReport held(true);
          std::fprintf(drn::Diagnostics(), "kept error line\n");
          std::fprintf(drn::Report(), "kept report line\npartial");
          std::fflush(drn::Diagnostics());
          std::fflush(drn::Report());
          if (row.withoutMemory) {
            if (!KT::Testing::LimitAddressSpaceToHeldPlus(rlim_t{64} << 10)) return 3;
            KT::Testing::TakeAllHeapMemory();
          }
          // Past the stream's buffer: the hold takes them in before it ends.
          for (int i = 0; i < 2; ++i) {
            std::fprintf(drn::Diagnostics(), "long %s\n", longLine);
            std::fprintf(drn::Report(), " long %s\n", longLine);
          }
        }
        return drn::FinishOutput(row.verbStatus);
      });
    });
    const std::string longText = "long " + std::string(longLine) + "\n";
    const std::vector<std::string> errors = row.withoutMemory
                                                ? std::vector<std::string>{"kept error line\n", lost}
                                                : std::vector<std::string>{"kept error line\n", longText, longText};
    const std::string output =
        row.withoutMemory ? "kept report line\n" : "kept report line\npartial " + longText + " " + longText;
    EXPECT_TRUE(child.end.exited) << row.what << ": signal " << child.end.signal;
    EXPECT_EQ(child.end.status, row.status) << row.what;
    EXPECT_EQ(child.errorWrites, errors) << row.what;
    EXPECT_EQ(child.output, output) << row.what;
  }
#endif
}

// The bytes of the file at `path`.
std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A scene file at `path` holding one image whose embedded bytes are the
// PNG file at `picture`: its load decodes them, as the codec warns.
bool WriteSceneWithEmbeddedPicture(const std::string& path, const std::string& picture) {
  drn::SetAsideCodecLines quiet;
  KT::CPointer<KT::CImage> image(new KT::CImage());
  image->SetName(u"Warns");
  const std::string bytes = FileBytes(picture);
  KT::CStream stream;
  const bool made = !bytes.empty() && KT::Succeeded(image->LoadNativeFile(picture)) &&
                    KT::Succeeded(image->StoreEmbedded(reinterpret_cast<const KT::u8*>(bytes.data()),
                                                       static_cast<KT::u32>(bytes.size()))) &&
                    KT::Succeeded(stream.AddObject(image.Get()));
  quiet.Drop();
  return made && KT::Succeeded(drn::SaveSceneFile(path, KT::CStream::kAllSections, stream));
}

TEST(HeldReport, CopyHoldsItsLoadsLinesUntilItsWrite) {
  // The load of a copy says the codec's warning of the picture it decodes,
  // before the copy writes OUT. Held until the write has said where the
  // report goes, the warning comes before the report's line on a standard
  // error apart from OUT, and is dropped when standard error is OUT's
  // object (the same file as standard output, or OUT itself): the file
  // written is the copy alone.
  KT::Testing::TempFolder scratch;
  ASSERT_TRUE(scratch.Valid());
  const std::string scene = scratch.Native("warns.drn");
  ASSERT_TRUE(WriteSceneWithEmbeddedPicture(
      scene, (std::filesystem::path(__FILE__).parent_path() / "png_warning_with_a_line_break.png").string()));
  const std::string target = scratch.Native("out.drn");
  // Runs `drn copy scene OUT` with standard output, standard error or both
  // on out.drn (the others on the child's pipes).
  const auto copy = [&scene, &target](const char* out, bool outputOnFile, bool errorOnFile) {
    return RunWithStandardStreams([&] {
      const int file = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (file < 0 || (outputOnFile && dup2(file, STDOUT_FILENO) < 0) ||
          (errorOnFile && dup2(file, STDERR_FILENO) < 0)) {
        return 126;
      }
      close(file);
      execl(KT_DRN_PATH, KT_DRN_PATH, "copy", scene.c_str(), out, static_cast<char*>(nullptr));
      return 127;
    });
  };
  const std::string result = "result 0x00000000\n";
  // The copy on a file of its own: the warning (the profile name that
  // holds a line end) on standard error, the result on standard output.
  const ChildOutput plain = copy(scratch.Native("plain.drn").c_str(), false, false);
  ASSERT_TRUE(plain.end.exited && plain.end.status == 0) << plain.end.status;
  ASSERT_EQ(plain.errorWrites.size(), 1u);
  const std::string warning = plain.errorWrites[0];
  ASSERT_EQ(warning.rfind("png warning: iCCP: profile 'a\\x0AFORGED", 0), 0u) << warning;
  ASSERT_EQ(plain.output, result);
  const std::string copied = FileBytes(scratch.Native("plain.drn"));
  ASSERT_FALSE(copied.empty());

  struct Row {
    const char* what;
    const char* out;
    bool outputOnFile;
    bool errorOnFile;
    std::vector<std::string> errorWrites;
    std::string output;
  };
  const Row rows[] = {
      {"standard output, standard error apart", "/dev/stdout", true, false, {warning, result}, ""},
      {"standard output, standard error on the same file", "/dev/stdout", true, true, {}, ""},
      {"standard error", "/dev/stderr", false, true, {}, result},
  };
  for (const Row& row : rows) {
    const ChildOutput child = copy(row.out, row.outputOnFile, row.errorOnFile);
    EXPECT_TRUE(child.end.exited) << row.what << ": signal " << child.end.signal;
    EXPECT_EQ(child.end.status, 0) << row.what;
    EXPECT_EQ(child.errorWrites, row.errorWrites) << row.what;
    EXPECT_EQ(child.output, row.output) << row.what;
    const std::string written = FileBytes(target);
    EXPECT_TRUE(written == copied) << row.what << ": out.drn holds " << written.size() << " bytes, starting "
                                   << drn::Shown(written.substr(0, 40));
  }
}

TEST(CodecLines, WarningsAndErrorsAreHeldShownOnOneLineAndCutAfterAHundredEach) {
  // A file can make a codec warning per byte of it, and an error per few
  // (a TIFF decode goes on past a strip it cannot read): held, every one
  // would stay in memory. Of each kind the first hundred are said, then
  // one line for the rest of that kind; the count of one kind does not
  // cut the other.
  const std::vector<std::string> writes = StandardErrorWrites([] {
    drn::KeepReportApartFromFiles();
    const drn::HeldReport held(true);
    KT::Platform::OutputDebugText("png warning: iCCP: profile 'a\nFORGED'");
    for (int i = 1; i < 150; ++i) KT::Platform::OutputDebugText("jpeg warning: " + std::to_string(i));
    KT::Platform::OutputDebugText("tiff warning (memory): one more");
    KT::Platform::OutputDebugText("jpeg: Bogus DQT index 9");
    for (int i = 2; i < 150; ++i) KT::Platform::OutputDebugText("tiff error (strip): " + std::to_string(i));
  });
  ASSERT_EQ(writes.size(), 202u);
  EXPECT_EQ(writes[0], "png warning: iCCP: profile 'a\\x0AFORGED'\n");
  EXPECT_EQ(writes[99], "jpeg warning: 99\n");
  EXPECT_EQ(writes[100], "drn: the image codecs warn more; the rest of their warnings is left out\n");
  EXPECT_EQ(writes[101], "jpeg: Bogus DQT index 9\n");
  EXPECT_EQ(writes[102], "tiff error (strip): 2\n");
  EXPECT_EQ(writes[200], "tiff error (strip): 100\n");
  EXPECT_EQ(writes[201], "drn: the image codecs report more errors; the rest of their errors is left out\n");
}

TEST(CodecLines, SetAsideAreDroppedOrSaidAsTheyWouldHaveBeen) {
  // A check whose file is decoded again drops its lines (the decode after
  // it says them); one that refuses says them, cut where the run would cut
  // them; one that ends with its lines neither said nor dropped (the run
  // stopped before the decode after it) says them as it ends. Every time,
  // the sink before it takes the lines that come after it stops keeping.
  const std::vector<std::string> writes = StandardErrorWrites([] {
    drn::KeepReportApartFromFiles();
    {
      drn::SetAsideCodecLines accepted;
      KT::Platform::OutputDebugText("png warning: said by the check");
      KT::Platform::OutputDebugText("png: said by the check");
      accepted.StopKeeping();
      KT::Platform::OutputDebugText("png warning: said by the decode after it");
      accepted.Drop();
    }
    {
      drn::SetAsideCodecLines refused;
      for (int i = 2; i < 150; ++i) KT::Platform::OutputDebugText("jpeg warning: " + std::to_string(i));
      KT::Platform::OutputDebugText("jpeg: Bogus DQT index 9");
      refused.Say();
      KT::Platform::OutputDebugText("jpeg: after the refusal");
    }
    KT::Platform::OutputDebugText("png: after the check");
    {
      drn::SetAsideCodecLines stoppedBefore;
      KT::Platform::OutputDebugText("png: kept by a check whose run stopped");
      stoppedBefore.StopKeeping();
      KT::Platform::OutputDebugText("png: the refusal's own");
    }
  });
  ASSERT_EQ(writes.size(), 106u);
  EXPECT_EQ(writes[0], "png warning: said by the decode after it\n");
  EXPECT_EQ(writes[1], "jpeg warning: 2\n");
  EXPECT_EQ(writes[99], "jpeg warning: 100\n");
  EXPECT_EQ(writes[100], "drn: the image codecs warn more; the rest of their warnings is left out\n");
  EXPECT_EQ(writes[101], "jpeg: Bogus DQT index 9\n");
  EXPECT_EQ(writes[102], "jpeg: after the refusal\n");
  EXPECT_EQ(writes[103], "png: after the check\n");
  EXPECT_EQ(writes[104], "png: the refusal's own\n");
  EXPECT_EQ(writes[105], "png: kept by a check whose run stopped\n");
}

TEST(CodecLines, SetAsideKeepNoMoreLinesThanARunShows) {
  // Said without a sink before them, the kept lines go to standard error
  // as they are: of each kind a hundred and the one that brings its "left
  // out" line, however many came.
  const std::vector<std::string> writes = StandardErrorWrites([] {
    drn::SetAsideCodecLines refused;
    for (int i = 1; i <= 5000; ++i) KT::Platform::OutputDebugText("jpeg warning: " + std::to_string(i));
    for (int i = 1; i <= 5000; ++i) KT::Platform::OutputDebugText("tiff error: " + std::to_string(i));
    refused.Say();
  });
  ASSERT_EQ(writes.size(), 202u);
  EXPECT_EQ(writes[0], "jpeg warning: 1\n");
  EXPECT_EQ(writes[100], "jpeg warning: 101\n");
  EXPECT_EQ(writes[101], "tiff error: 1\n");
  EXPECT_EQ(writes[201], "tiff error: 101\n");
}

// Used by the tests that run out of memory, which the sanitizer's build
// skips.
#if !defined(__SANITIZE_ADDRESS__)
// Gives back the blocks TakeAllHeapMemory took: the allocations after it
// find memory again.
void GiveBackHeapMemory() {
  void* taken = KT::Testing::takenHeapBlocks;
  KT::Testing::takenHeapBlocks = nullptr;
  while (taken != nullptr) {
    void* before = *static_cast<void**>(taken);
    std::free(taken);
    taken = before;
  }
}

// The line a run whose hold lost lines ends with.
std::string LostLine() {
  return "drn: cannot hold the lines printed before the write: " + std::string(std::strerror(ENOMEM)) +
         "; some of them are lost\n";
}

// 9,000 'x': more than a hold whose memory ran out can keep (its block's
// first growth is 4,096 bytes). A block of the program's own, so that
// asking for it takes no memory.
const char* LongXLine() {
  static char line[9001];
  if (line[0] == '\0') std::memset(line, 'x', sizeof line - 1);
  return line;
}

// The line a run whose hold could not open ends with.
std::string UnheldLine() {
  return "drn: cannot hold the lines printed before the write: " + std::string(std::strerror(ENOMEM)) +
         "; they went out unheld\n";
}
#endif

TEST(HeldReport, WhatAHoldKeepsWhenItsBlockCannotGrow) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator does not run under an address-space limit";
#else
  // The report's lines are held with memory for the block's first growth
  // (4096 bytes); then memory runs out at one of the points below. Kept:
  // the whole lines the block took, byte for byte (a NUL, a carriage
  // return); lost: those that needed it to grow, and every line after
  // them, said in one line; the run fails.
  // Every byte printed without memory was made before it went.
  static char shortLine[96];
  std::memset(shortLine, 'y', sizeof shortLine - 1);
  static char longLine[9001];
  std::memset(longLine, 'z', sizeof longLine - 1);
  const std::string line4000 = std::string(3999, 'a') + "\n";
  struct Row {
    const char* what;
    // Runs in the hold, memory still there: what is kept so far.
    void (*before)();
    void (*after)();
    std::string output;
  };
  const Row rows[] = {
      {"a line filling the block to the byte needs no memory",
       [] { std::fprintf(drn::Report(), "%s", (std::string(3999, 'a') + "\n").c_str()); },
       [] {
         std::fprintf(drn::Report(), "%s\n", shortLine);
         std::fflush(drn::Report());
         std::fprintf(drn::Report(), "one byte more\n");
       },
       line4000 + std::string(95, 'y') + "\n"},
      {"no memory for the stream's own buffer", [] {},
       [] { std::fprintf(drn::Report(), "first line\nsecond line\n"); }, ""},
      {"a NUL and a carriage return in a kept line, then a cut line",
       [] {
         std::fwrite("nul \0 cr \r end\n", 1, 15, drn::Report());
         std::fprintf(drn::Report(), "cut");
       },
       [] { std::fprintf(drn::Report(), " %s\n", longLine); }, std::string("nul \0 cr \r end\n", 15)},
  };
  for (const Row& row : rows) {
    const ChildOutput child = RunWithStandardStreams([&row] {
      return KT::Testing::RunOnThread(std::size_t{1} << 20, [&row] {
        {
          const drn::HeldReport held(true);
          row.before();
          std::fflush(drn::Report());
          if (!KT::Testing::LimitAddressSpaceToHeldPlus(rlim_t{256} << 10)) return 3;
          KT::Testing::TakeAllHeapMemory();
          row.after();
        }
        return drn::FinishOutput(0);
      });
    });
    EXPECT_TRUE(child.end.exited) << row.what << ": signal " << child.end.signal;
    EXPECT_EQ(child.end.status, 1) << row.what;
    EXPECT_EQ(child.errorWrites, std::vector<std::string>{LostLine()}) << row.what;
    EXPECT_EQ(child.output, row.output) << row.what;
  }
#endif
}

TEST(HeldReport, AHoldWithoutMemoryToOpenLetsTheLinesGoInOrderAndFailsTheRun) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator does not run under an address-space limit";
#else
  // Without memory for the held streams, nothing is held and nothing is
  // lost: each line goes where it goes unheld, at once, in the order
  // printed. Unheld, a line may have gone before a file written on a
  // shared stream, or into it: once all are out, one line says so, and
  // the run does not end in success (a verb that failed keeps its own
  // status).
  for (const int verbStatus : {0, 2}) {
    const ChildOutput child = RunWithStandardStreams([verbStatus] {
      return KT::Testing::RunOnThread(std::size_t{1} << 20, [verbStatus] {
        std::fprintf(stdout, "before\n");
        std::fflush(stdout);
        if (!KT::Testing::LimitAddressSpaceToHeldPlus(rlim_t{64} << 10)) return 3;
        KT::Testing::TakeAllHeapMemory();
        {
          const drn::HeldReport held(true);
          std::fprintf(drn::Diagnostics(), "error one\n");
          std::fprintf(drn::Report(), "report one\n");
          std::fflush(drn::Report());
          std::fprintf(drn::Diagnostics(), "error two\n");
          std::fprintf(drn::Report(), "report two\n");
        }
        return drn::FinishOutput(verbStatus);
      });
    });
    EXPECT_TRUE(child.end.exited) << verbStatus << ": signal " << child.end.signal;
    EXPECT_EQ(child.end.status, verbStatus == 0 ? 1 : verbStatus);
    EXPECT_EQ(child.errorWrites, (std::vector<std::string>{"error one\n", "error two\n", UnheldLine()})) << verbStatus;
    EXPECT_EQ(child.output, "before\nreport one\nreport two\n") << verbStatus;
  }
#endif
}

TEST(HeldReport, AHoldThatCouldNotOpenIsSaidOnceWhateverHoldsComeAfterIt) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator does not run under an address-space limit";
#else
  // A hold made without memory lets its lines out; memory comes back, and
  // a hold made after it, or inside it, holds its own. Every line goes out
  // once, each stream's in the order printed; the hold that could not open
  // is said once, after a later hold's loss when there is one; the run
  // fails.
  LongXLine();  // filled before memory runs out
  struct Row {
    const char* what;
    bool nested;
    bool laterLoses;
    std::vector<std::string> errorWrites;
  };
  const Row rows[] = {
      {"a later hold keeps all", false, false, {"first error\n", "second error\n", UnheldLine()}},
      {"a later hold loses lines", false, true, {"first error\n", "second error\n", LostLine(), UnheldLine()}},
      {"a hold inside it", true, false, {"first error\n", "second error\n", "after error\n", UnheldLine()}},
  };
  for (const Row& row : rows) {
    const ChildOutput child = RunWithStandardStreams([&row] {
      return KT::Testing::RunOnThread(std::size_t{1} << 20, [&row] {
        if (!KT::Testing::LimitAddressSpaceToHeldPlus(rlim_t{256} << 10)) return 3;
        KT::Testing::TakeAllHeapMemory();
        {
          const drn::HeldReport first(true);
          std::fprintf(drn::Diagnostics(), "first error\n");
          std::fprintf(drn::Report(), "first report\n");
          std::fflush(drn::Report());
          GiveBackHeapMemory();
          if (row.nested) {
            {
              const drn::HeldReport second(true);
              std::fprintf(drn::Diagnostics(), "second error\n");
              std::fprintf(drn::Report(), "second report\n");
            }
            std::fprintf(drn::Diagnostics(), "after error\n");
            std::fprintf(drn::Report(), "after report\n");
          }
        }
        if (!row.nested) {
          const drn::HeldReport second(true);
          std::fprintf(drn::Diagnostics(), "second error\n");
          std::fprintf(drn::Report(), "second report\n");
          std::fflush(drn::Diagnostics());
          std::fflush(drn::Report());
          if (row.laterLoses) {
            KT::Testing::TakeAllHeapMemory();
            std::fprintf(drn::Report(), "lost %s\n", LongXLine());
          }
        }
        return drn::FinishOutput(0);
      });
    });
    EXPECT_TRUE(child.end.exited) << row.what << ": signal " << child.end.signal;
    EXPECT_EQ(child.end.status, 1) << row.what;
    EXPECT_EQ(child.errorWrites, row.errorWrites) << row.what;
    EXPECT_EQ(child.output, row.nested ? "first report\nsecond report\nafter report\n" : "first report\nsecond report\n")
        << row.what;
  }
#endif
}

TEST(HeldReport, AHoldThatCouldNotOpenFailsTheRunWhereItsLineCannotGo) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator does not run under an address-space limit";
#else
  // The line saying the hold could not open has nowhere to go: standard
  // error on a full device, closed when the program started, or the object
  // standard output is on when a file was written there (its lines are
  // dropped then). The status still says it; the unheld lines went out
  // before the file.
  const std::string file = "the file's own bytes\n";
  enum class Error { full, closed, sameAsOutput };
  struct Row {
    const char* what;
    Error error;
    std::string output;
  };
  const Row rows[] = {
      {"standard error on a full device", Error::full, "report\n"},
      {"standard error closed", Error::closed, "report\n"},
      {"standard error on standard output's object, written", Error::sameAsOutput, "error\nreport\n" + file},
  };
  for (const Row& row : rows) {
    const ChildOutput child = RunWithStandardStreams([&row, &file] {
      if (row.error == Error::closed) {
        close(STDERR_FILENO);
        KT::Platform::HoldClosedStandardDescriptors();
      } else {
        const int to = row.error == Error::full ? open("/dev/full", O_WRONLY) : dup(STDOUT_FILENO);
        if (to < 0 || dup2(to, STDERR_FILENO) < 0) return 4;
        close(to);
      }
      return KT::Testing::RunOnThread(std::size_t{1} << 20, [&row, &file] {
        drn::KeepReportApartFromFiles();
        if (!KT::Testing::LimitAddressSpaceToHeldPlus(rlim_t{256} << 10)) return 3;
        KT::Testing::TakeAllHeapMemory();
        {
          const drn::HeldReport held(true);
          GiveBackHeapMemory();
          std::fprintf(drn::Diagnostics(), "error\n");
          std::fprintf(drn::Report(), "report\n");
          if (row.error == Error::sameAsOutput &&
              !KT::Platform::WriteWholeFileAtomically("/dev/stdout", file.data(), file.size())) {
            return 5;
          }
        }
        return drn::FinishOutput(0);
      });
    });
    EXPECT_TRUE(child.end.exited) << row.what << ": signal " << child.end.signal;
    EXPECT_EQ(child.end.status, 1) << row.what;
    EXPECT_EQ(child.errorWrites, std::vector<std::string>{}) << row.what;
    EXPECT_EQ(child.output, row.output) << row.what;
  }
#endif
}

TEST(HeldReport, AHoldWithOnlyOneStreamOpenLosesNoLine) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator does not run under an address-space limit";
#else
  // Memory for one held stream and no more: the report's opens, standard
  // error's cannot. Neither holds then: every line goes out as it comes,
  // none is lost, and one line says they went out unheld.
  const ChildOutput child = RunWithStandardStreams([] {
    return KT::Testing::RunOnThread(std::size_t{1} << 20, [] {
      std::fprintf(stdout, "before\n");
      std::fflush(stdout);
      // A stream's block, given back once the heap is taken: the next
      // stream opened takes it, the one after finds none.
      cookie_io_functions_t functions{};
      std::FILE* const spare = fopencookie(nullptr, "w", functions);
      if (spare == nullptr) return 4;
      if (!KT::Testing::LimitAddressSpaceToHeldPlus(rlim_t{64} << 10)) return 3;
      KT::Testing::TakeAllHeapMemory();
      std::fclose(spare);
      {
        const drn::HeldReport held(true);
        std::fprintf(drn::Diagnostics(), "error one\n");
        std::fprintf(drn::Report(), "report one\n");
        std::fprintf(drn::Diagnostics(), "error two\n");
        std::fprintf(drn::Report(), "report two\n");
      }
      return drn::FinishOutput(0);
    });
  });
  EXPECT_TRUE(child.end.exited) << "signal " << child.end.signal;
  EXPECT_EQ(child.end.status, 1);
  EXPECT_EQ(child.errorWrites, (std::vector<std::string>{"error one\n", "error two\n", UnheldLine()}));
  EXPECT_EQ(child.output, "before\nreport one\nreport two\n");
#endif
}

TEST(HeldReport, ALossIsSaidOnceAfterTheLaterHoldsLines) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator does not run under an address-space limit";
#else
  // A hold that lost lines leaves the next hold, with memory again, to
  // keep all of its own; the loss is said once, at the end, and fails the
  // run.
  LongXLine();  // filled before memory runs out
  const ChildOutput child = RunWithStandardStreams([] {
    return KT::Testing::RunOnThread(std::size_t{1} << 20, [] {
      {
        const drn::HeldReport held(true);
        std::fprintf(drn::Report(), "first hold\n");
        std::fflush(drn::Report());
        if (!KT::Testing::LimitAddressSpaceToHeldPlus(rlim_t{256} << 10)) return 3;
        KT::Testing::TakeAllHeapMemory();
        std::fprintf(drn::Report(), "lost %s\n", LongXLine());
      }
      GiveBackHeapMemory();
      {
        const drn::HeldReport held(true);
        std::fprintf(drn::Diagnostics(), "second hold's error\n");
        std::fprintf(drn::Report(), "second hold %s\n", std::string(5000, 'y').c_str());
      }
      return drn::FinishOutput(0);
    });
  });
  EXPECT_TRUE(child.end.exited) << "signal " << child.end.signal;
  EXPECT_EQ(child.end.status, 1);
  EXPECT_EQ(child.errorWrites, (std::vector<std::string>{"second hold's error\n", LostLine()}));
  EXPECT_EQ(child.output, "first hold\nsecond hold " + std::string(5000, 'y') + "\n");
#endif
}

TEST(HeldReport, AHoldInsideAnotherEndsWithTheOuter) {
  // A hold made inside another (held or not) leaves the outer one's lines
  // held until the outer ends: a line printed unheld meanwhile comes
  // before all of them.
  for (const bool innerHolds : {true, false}) {
    const ChildOutput child = RunWithStandardStreams([innerHolds] {
      {
        const drn::HeldReport outer(true);
        std::fprintf(drn::Diagnostics(), "outer error\n");
        { const drn::HeldReport inner(innerHolds); }
        std::fprintf(drn::Diagnostics(), "error after the inner hold\n");
        std::fflush(drn::Diagnostics());
        if (write(STDERR_FILENO, "unheld\n", 7) != 7) return 3;
      }
      return drn::FinishOutput(0);
    });
    EXPECT_TRUE(child.end.exited && child.end.status == 0) << innerHolds;
    EXPECT_EQ(child.errorWrites, (std::vector<std::string>{"unheld\n", "outer error\n", "error after the inner hold\n"}))
        << "inner hold " << innerHolds;
  }
}

TEST(HeldReport, HeldLinesStayOutOfAFileWrittenOnStandardErrorWhenMemoryRunsOut) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator does not run under an address-space limit";
#else
  // A file written in place on standard error's object (a socket here)
  // takes only its own bytes, even when memory runs out after the write:
  // the held error lines, and the line saying others were lost, are
  // dropped; the run fails for the loss.
  const std::string file = "the file's own bytes\n";
  LongXLine();  // filled before memory runs out
  for (const bool loses : {false, true}) {
    const ChildOutput child = RunWithStandardStreams([&file, loses] {
      return KT::Testing::RunOnThread(std::size_t{1} << 20, [&file, loses] {
        drn::KeepReportApartFromFiles();
        {
          const drn::HeldReport held(true);
          std::fprintf(drn::Diagnostics(), "held error\n");
          std::fprintf(drn::Report(), "report\n");
          std::fflush(drn::Diagnostics());
          std::fflush(drn::Report());
          if (!KT::Platform::WriteWholeFileAtomically("/dev/stderr", file.data(), file.size())) return 4;
          if (!KT::Testing::LimitAddressSpaceToHeldPlus(rlim_t{64} << 10)) return 3;
          KT::Testing::TakeAllHeapMemory();
          if (loses) std::fprintf(drn::Diagnostics(), "lost %s\n", LongXLine());
        }
        return drn::FinishOutput(0);
      });
    });
    EXPECT_TRUE(child.end.exited) << loses << ": signal " << child.end.signal;
    EXPECT_EQ(child.end.status, loses ? 1 : 0) << loses;
    std::string errorBytes;
    for (const std::string& w : child.errorWrites) errorBytes += w;
    EXPECT_EQ(errorBytes, file) << "losing " << loses;
    EXPECT_EQ(child.output, "report\n") << loses;
  }
#endif
}

TEST(HeldReport, ALossIsSaidAfterAReportMovedToStandardError) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator does not run under an address-space limit";
#else
  // A file written on standard output's object (a pipe here) moves the
  // report to standard error: there the held error lines, the report's
  // kept lines, then once the loss; standard output holds the file alone.
  const std::string file = "the file's own bytes\n";
  LongXLine();  // filled before memory runs out
  const ChildOutput child = RunWithStandardStreams([&file] {
    return KT::Testing::RunOnThread(std::size_t{1} << 20, [&file] {
      drn::KeepReportApartFromFiles();
      {
        const drn::HeldReport held(true);
        std::fprintf(drn::Report(), "kept report\n");
        std::fprintf(drn::Diagnostics(), "held error\n");
        std::fflush(drn::Report());
        std::fflush(drn::Diagnostics());
        if (!KT::Platform::WriteWholeFileAtomically("/dev/stdout", file.data(), file.size())) return 4;
        if (!KT::Testing::LimitAddressSpaceToHeldPlus(rlim_t{64} << 10)) return 3;
        KT::Testing::TakeAllHeapMemory();
        std::fprintf(drn::Report(), "lost %s\n", LongXLine());
      }
      return drn::FinishOutput(0);
    });
  });
  EXPECT_TRUE(child.end.exited) << "signal " << child.end.signal;
  EXPECT_EQ(child.end.status, 1);
  EXPECT_EQ(child.errorWrites, (std::vector<std::string>{"held error\n", "kept report\n", LostLine()}));
  EXPECT_EQ(child.output, file);
#endif
}

TEST(HeldReport, ALossFailsTheRunWhateverStandardErrorIs) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator does not run under an address-space limit";
#else
  // Where the line saying the loss cannot go (a full device, a standard
  // error the program was started without), the status still says it;
  // the kept report lines go on.
  for (const bool closed : {false, true}) {
    const ChildOutput child = RunWithStandardStreams([closed] {
      if (closed) {
        close(STDERR_FILENO);
        KT::Platform::HoldClosedStandardDescriptors();
      } else {
        const int full = open("/dev/full", O_WRONLY);
        if (full < 0 || dup2(full, STDERR_FILENO) < 0) return 4;
        close(full);
      }
      return KT::Testing::RunOnThread(std::size_t{1} << 20, [] {
        {
          const drn::HeldReport held(true);
          std::fprintf(drn::Report(), "kept\n");
          std::fflush(drn::Report());
          if (!KT::Testing::LimitAddressSpaceToHeldPlus(rlim_t{64} << 10)) return 3;
          KT::Testing::TakeAllHeapMemory();
          for (int i = 0; i < 100000; ++i) std::fprintf(drn::Report(), "lost line %d\n", i);
          std::fflush(drn::Report());
        }
        return drn::FinishOutput(0);
      });
    });
    EXPECT_TRUE(child.end.exited) << closed << ": signal " << child.end.signal;
    EXPECT_EQ(child.end.status, 1) << closed;
    EXPECT_EQ(child.output, "kept\n") << closed;
  }
#endif
}

}  // namespace
