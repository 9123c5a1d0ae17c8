// Where held lines go when the hold ends, and in how many writes: each
// line meant for standard error in a write of its own, so that a pipe
// shared with another writer gets each line whole.
//
// Standard error is one end of a packet socket pair in a child process:
// each write(2) arrives as one packet, so the packets are the writes.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/debug_output.h"
#include "tests/support/child_process.h"
#include "tools/drn/report.h"

namespace {

// The writes a child made on its standard error while `body` ran there,
// one string each.
std::vector<std::string> StandardErrorWrites(void (*body)()) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair) != 0) return {"socketpair failed"};
  const KT::Testing::ForkedEnd end = KT::Testing::RunForked([&pair, body] {
    close(pair[0]);
    if (dup2(pair[1], STDERR_FILENO) < 0) return 2;
    body();
    return 0;
  });
  close(pair[1]);
  std::vector<std::string> writes;
  char buffer[65536];
  for (ssize_t got; (got = recv(pair[0], buffer, sizeof buffer, 0)) > 0;) writes.emplace_back(buffer, got);
  close(pair[0]);
  if (!end.exited || end.status != 0) writes.push_back("child failed");
  return writes;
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

}  // namespace
