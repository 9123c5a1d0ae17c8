/*
 * Tests the clip-list text file functions, the clip range check and default clip naming. Each
 * fixture test clears the UI script's recorded message boxes before and after, so the box counts
 * below start from zero. A temporary folder supplies each path in two forms: a wide one for the
 * functions under test and a native one for reading the bytes back. Saving writes a header tag
 * line picked by the type number, a column line and one space-separated row per clip, all ending
 * in CRLF. Loading returns rows whatever the tag line says.
 */
#include "exporter/ui/clip_list_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/ui/ui_script.h"
#include "support/temp_folder.h"

namespace {

// Reads in binary mode so the CRLF endings and bytes above 0x7F compare exactly.
std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class ClipListFile : public ::testing::Test {
 protected:
  void SetUp() override {
    UiScript::Current().Clear();
    ASSERT_TRUE(folder.Valid());
  }
  void TearDown() override { UiScript::Current().Clear(); }
  KT::Testing::TempFolder folder;
};

// The tag on the first header line follows the type number: 13 and 2 give different tags. An empty
// clip list still writes both header lines.
TEST_F(ClipListFile, WritesTheLayoutExactly) {
  ASSERT_TRUE(SaveClipListText(folder.Wide("clips.txt"), 13, {{"Walk", 0, 30}}));
  EXPECT_EQ(Contents(folder.Native("clips.txt")), "#13 Ostrel_G5_Human_MClip\r\n#Name, Start, End\r\nWalk 0 30\r\n");
  ASSERT_TRUE(SaveClipListText(folder.Wide("none.txt"), 2, {}));
  EXPECT_EQ(Contents(folder.Native("none.txt")), "#2 Ostrel3_CharAnimation_MClip\r\n#Name, Start, End\r\n");
}

// Loading replaces what rows held, so the "Old" row is gone. A negative start and a byte above
// 0x7F read back unchanged.
TEST_F(ClipListFile, ReadsBackWhatItWroteWhateverTheHeaderSays) {
  const std::vector<ClipRow> clips = {{"Walk", 0, 30}, {"Caf\xE9", -5, 12}, {"Run", 31, 60}};
  ASSERT_TRUE(SaveClipListText(folder.Wide("c.txt"), 5, clips));
  std::vector<ClipRow> rows = {{"Old", 1, 2}};
  ASSERT_TRUE(LoadClipListText(folder.Wide("c.txt"), rows));
  EXPECT_EQ(rows, clips);
}

TEST_F(ClipListFile, ANameTheFileCannotStoreWritesNothingAndSaysWhich) {
  // 0x80 is the euro sign in the code page (U+20AC); 0xE9 and the unassigned
  // 0x81 stay below U+0100 and are stored as they are.
  ASSERT_TRUE(SaveClipListText(folder.Wide("c.txt"), 5, {{"Caf\xE9\x81", 0, 1}}));
  EXPECT_EQ(Contents(folder.Native("c.txt")), "#5 Ostrel3_Prop_MClip\r\n#Name, Start, End\r\nCaf\xE9\x81 0 1\r\n");
  // The bad name is the middle row, yet the file keeps the first save's bytes exactly. Every name
  // is checked before anything is written, not row by row, and the whole save returns false.
  EXPECT_FALSE(SaveClipListText(folder.Wide("c.txt"), 5, {{"Walk", 0, 1}, {"Euro\x80s", 2, 3}, {"Run", 4, 5}}));
  EXPECT_EQ(Contents(folder.Native("c.txt")), "#5 Ostrel3_Prop_MClip\r\n#Name, Start, End\r\nCaf\xE9\x81 0 1\r\n");
  const auto& boxes = UiScript::Current().Messages();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "The clip name \"Euro\x80s\" cannot be stored in a clip-list file; nothing was written.");
  EXPECT_EQ(boxes[0].caption, "Error");
  EXPECT_EQ(boxes[0].type, MB_OK | MB_ICONSTOP);
}

TEST_F(ClipListFile, AWriteThatFailsPartWayIsReported) {
  // A device that takes no byte: the write fails after the open succeeded.
  EXPECT_FALSE(SaveClipListText(u"/dev/full", 13, {{"Walk", 0, 30}}));
  const auto& boxes = UiScript::Current().Messages();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Write file failed.");
  EXPECT_EQ(boxes[0].type, MB_OK | MB_ICONSTOP);
}

TEST_F(ClipListFile, ANameWithASpaceStopsTheLoadThere) {
  // Rows are split on spaces, so "Big Jump" ends the reading. Rows before it are kept and the row
  // after it is never read, yet the load still succeeds.
  ASSERT_TRUE(SaveClipListText(folder.Wide("c.txt"), 13, {{"Walk", 0, 30}, {"Big Jump", 31, 40}, {"Run", 41, 60}}));
  std::vector<ClipRow> rows;
  ASSERT_TRUE(LoadClipListText(folder.Wide("c.txt"), rows));
  EXPECT_EQ(rows, (std::vector<ClipRow>{{"Walk", 0, 30}}));
}

// The first line is 300 characters, so the reading stops there. The load still returns true, but
// rows is emptied and "Walk" is not read.
TEST_F(ClipListFile, AHeaderLinePast255CharactersEndsTheReading) {
  std::string text(300, '#');
  text += "\r\n#Name, Start, End\r\nWalk 0 30\r\n";
  folder.WriteFile("long.txt", text);
  std::vector<ClipRow> rows = {{"Old", 1, 2}};
  ASSERT_TRUE(LoadClipListText(folder.Wide("long.txt"), rows));
  EXPECT_TRUE(rows.empty());
}

// A failed load leaves rows as it was. The load shows an exclamation icon and the save a stop
// icon, and the two boxes come in call order.
TEST_F(ClipListFile, FilesThatCannotBeOpenedAreReportedAndChangeNothing) {
  std::vector<ClipRow> rows = {{"Old", 1, 2}};
  EXPECT_FALSE(LoadClipListText(folder.Wide("absent.txt"), rows));
  EXPECT_EQ(rows.size(), 1u);
  EXPECT_FALSE(SaveClipListText(folder.Wide("no/such/folder/c.txt"), 13, rows));
  const auto& boxes = UiScript::Current().Messages();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].text, "Failed to open this file.");
  EXPECT_EQ(boxes[0].caption, "Error");
  EXPECT_EQ(boxes[0].type, MB_OK | MB_ICONEXCLAMATION);
  EXPECT_EQ(boxes[1].text, "Open file failed.");
  EXPECT_EQ(boxes[1].type, MB_OK | MB_ICONSTOP);
}

// The range checks come before the order check. {-1, -2} reports "From" below 0, not the reversed
// order. Equal values such as {9, 9} pass, and a passing pair gives an empty message.
TEST(ClipValidation, FirstFailureWins) {
  struct Case {
    int start, end;
    const char* message;
  } cases[] = {
      {10, 9, "The \"To\" value must be larger than \"From\"."},
      {9, 9, ""},
      {-1, -2, "The \"From\" value is less than 0."},
      {0, -2, "The \"To\" value is less than 0."},
      {101, 102, "The \"From\" value is out of range."},
      {5, 101, "The \"To\" value is out of range."},
      {0, 100, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ClipValidationMessage(c.start, c.end, 0, 100), c.message) << c.start << " " << c.end;
  // With a minimum of 10, a "From" of 5 is 0 or more but below the minimum, so it is reported as
  // out of range rather than less than 0.
  EXPECT_EQ(ClipValidationMessage(5, 20, 10, 100), "The \"From\" value is out of range.");
}

TEST(ClipValidation, NewClipsAreNumberedWithTwoDigits) {
  // Numbers are padded to at least two digits, and longer numbers are not cut.
  EXPECT_EQ(DefaultClipName(1), "DefaultClip01");
  EXPECT_EQ(DefaultClipName(12), "DefaultClip12");
  EXPECT_EQ(DefaultClipName(123), "DefaultClip123");
}

}  // namespace
