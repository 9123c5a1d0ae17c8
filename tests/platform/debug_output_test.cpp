/*
 * Tests that debug text reaches standard error as UTF-8 lines and also a recorder hook, that
 * control bytes are escaped as \xNN on standard error or in an installed sink, and that each
 * setter returns the previous hook so the test can put it back.
 */
#include "platform/debug_output.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace KT::Platform {
namespace {

TEST(DebugOutput, GoesToStandardErrorAndTheRecorder) {
  std::vector<std::u16string> seen;
  const DebugOutputRecorder previous =
      SetDebugOutputRecorder([&seen](std::u16string_view text) { seen.emplace_back(text); });
  testing::internal::CaptureStderr();
  OutputDebugStringW(u"\u00e9t\u00e9 !");
  // A null message yields nothing, neither a line nor a recorder call, as the counts below show.
  OutputDebugStringW(nullptr);
  OutputDebugText("plain");
  const std::string err = testing::internal::GetCapturedStderr();
  // Restored before any ASSERT can return early, so the installed lambda never outlives the local
  // vector it captures.
  SetDebugOutputRecorder(previous);
  EXPECT_EQ(err, "\xc3\xa9t\xc3\xa9 !\nplain\n");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], u"\u00e9t\u00e9 !");
  EXPECT_EQ(seen[1], u"plain");
}

TEST(DebugOutput, AMessageStaysOneLineAndGoesToTheSinkInstalled) {
  // A codec's warning may quote a file's bytes: its line ends are shown, on
  // standard error and in the sink, and the recorder gets the message as
  // it was.
  std::vector<std::u16string> seen;
  const DebugOutputRecorder previous =
      SetDebugOutputRecorder([&seen](std::u16string_view text) { seen.emplace_back(text); });
  testing::internal::CaptureStderr();
  OutputDebugText("png warning: iCCP: profile 'a\nFORGED\r'");
  std::vector<std::string> sunk;
  // While a sink is installed, the escaped line goes to it instead of standard error.
  const DebugOutputSink none = SetDebugOutputSink([&sunk](std::string_view line) { sunk.emplace_back(line); });
  OutputDebugText("sunk\x1b[0m");
  SetDebugOutputSink(none);
  OutputDebugText("back");
  const std::string err = testing::internal::GetCapturedStderr();
  SetDebugOutputRecorder(previous);
  // Escapes use uppercase hex, so "\n" becomes "\x0A" and "\r" becomes "\x0D".
  EXPECT_EQ(err, "png warning: iCCP: profile 'a\\x0AFORGED\\x0D'\nback\n");
  EXPECT_EQ(sunk, std::vector<std::string>{"sunk\\x1B[0m"});
  // All three messages, including the one sent to the sink, reach the recorder unescaped.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], u"png warning: iCCP: profile 'a\nFORGED\r'");
}

}  // namespace
}  // namespace KT::Platform
