/*
 * Tests the conversions between UTF-16, UTF-8 and the Windows-1252 code page. There are strict
 * forms that return false and empty their output on bad input, lossy forms that substitute a
 * replacement, and helpers that find the first malformed UTF-8 byte or escape control characters.
 * A parameterized table checks that valid text converts exactly both ways through all four UTF
 * functions. The remaining tests feed in unpaired surrogates, malformed UTF-8, characters outside
 * the code page and control bytes, and check each case against its expected output.
 */
#include "platform/text_encoding.h"

#include <gtest/gtest.h>

namespace KT::Platform {
namespace {

// One text in both encodings. Every row must convert exactly in both directions, so each pair has
// to encode the same code points.
struct ValidCase {
  std::u16string wide;
  std::string utf8;
};

class ValidText : public ::testing::TestWithParam<ValidCase> {};

TEST_P(ValidText, ConvertsBothWaysStrictlyAndLossily) {
  const ValidCase& c = GetParam();
  // Seeding the output with "stale" checks that a successful strict conversion replaces the output
  // instead of appending to it.
  std::string narrow = "stale";
  ASSERT_TRUE(Utf16ToUtf8(c.wide, narrow));
  EXPECT_EQ(narrow, c.utf8);
  std::u16string wide = u"stale";
  ASSERT_TRUE(Utf8ToUtf16(c.utf8, wide));
  EXPECT_EQ(wide, c.wide);
  EXPECT_EQ(Utf16ToUtf8Lossy(c.wide), c.utf8);
  EXPECT_EQ(Utf8ToUtf16Lossy(c.utf8), c.wide);
  // npos is the answer when no malformed byte is found.
  EXPECT_EQ(FindMalformedUtf8(c.utf8), std::string_view::npos);
}

// The last row builds both strings with explicit lengths around an embedded NUL, so every
// conversion has to work over the full length instead of stopping at the first zero.
INSTANTIATE_TEST_SUITE_P(
    Table, ValidText,
    ::testing::Values(ValidCase{u"", ""}, ValidCase{u"Bip01 L Hand", "Bip01 L Hand"},
                      ValidCase{u"\u00E9", "\xC3\xA9"},                    // two bytes
                      ValidCase{u"\u07FF\u0800", "\xDF\xBF\xE0\xA0\x80"},  // 2/3-byte boundary
                      ValidCase{u"\u20AC", "\xE2\x82\xAC"},                // euro sign
                      ValidCase{u"\uFFFF", "\xEF\xBF\xBF"},
                      ValidCase{u"\U0001F600", "\xF0\x9F\x98\x80"},  // surrogate pair
                      ValidCase{u"\U0010FFFF", "\xF4\x8F\xBF\xBF"},  // last code point
                      ValidCase{std::u16string(u"a\0b", 3), std::string("a\0b", 3)}));

// Strict UTF-16 to UTF-8 fails and empties its output on any unpaired surrogate. The lossy form
// writes the three-byte UTF-8 replacement character in its place and goes on.
TEST(TextEncoding, Utf16WithUnpairedSurrogateFailsStrictAndIsReplacedLossily) {
  const struct {
    std::u16string wide;
    std::string lossy;
  } cases[] = {
      {u"a\xD800", "a\xEF\xBF\xBD"},                    // high at the end
      {u"a\xDC00z", "a\xEF\xBF\xBDz"},                  // lone low
      {u"\xD800\xD800\xDC00", "\xEF\xBF\xBD\xF0\x90\x80\x80"},  // high, then a valid pair
  };
  // In the third row, a high surrogate followed by another high is replaced alone. The lossy scan
  // then resumes at the next unit, so the valid pair behind it still becomes one four-byte
  // sequence.
  for (const auto& c : cases) {
    std::string out = "stale";
    EXPECT_FALSE(Utf16ToUtf8(c.wide, out));
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(Utf16ToUtf8Lossy(c.wide), c.lossy);
  }
}

// Each row holds a malformed input, its lossy UTF-16 result and firstBad, the byte offset
// FindMalformedUtf8 must report. The rows fix the replacement counts: the overlong two-byte form
// gives two replacements, the overlong three-byte form gives one, and a lead byte lacking its
// continuation is replaced alone so that the byte after it still decodes.
TEST(TextEncoding, MalformedUtf8FailsStrictAndIsReplacedLossily) {
  const struct {
    const char* name;
    std::string utf8;
    std::u16string lossy;
    std::size_t firstBad;
  } cases[] = {
      {"stray continuation", "\x80" "a", u"\uFFFDa", 0},
      {"overlong two-byte", "\xC0\x80", u"\uFFFD\uFFFD", 0},
      {"overlong three-byte", "\xE0\x80\x80", u"\uFFFD", 0},
      {"encoded surrogate", "ab\xED\xA0\x80", u"ab\uFFFD", 2},
      {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD", 0},
      {"invalid lead", "\xC3\xA9\xFF", u"\u00E9\uFFFD", 2},
      {"truncated at end", "a\xC3", u"a\uFFFD", 1},
      {"missing continuation keeps next byte", "\xC3" "A", u"\uFFFDA", 0},
  };
  for (const auto& c : cases) {
    // Labels failures with the row's name, since every row fails at the same source line inside
    // the loop.
    SCOPED_TRACE(c.name);
    std::u16string out = u"stale";
    EXPECT_FALSE(Utf8ToUtf16(c.utf8, out));
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(Utf8ToUtf16Lossy(c.utf8), c.lossy);
    EXPECT_EQ(FindMalformedUtf8(c.utf8), c.firstBad);
    std::string narrow = "stale";
    // Malformed UTF-8 must also make the code-page conversion fail with an empty output, not a
    // partial one.
    EXPECT_FALSE(Utf8ToWindows1252(c.utf8, narrow));
    EXPECT_TRUE(narrow.empty());
  }
}

// The boundary between what the user types and the host's code page.
TEST(TextEncoding, Utf8ToWindows1252AndBack) {
  // Each row must convert exactly both ways. The last row is a byte in 0x80 to 0x9F that the code
  // page maps to its own value, so its two-byte UTF-8 form survives the round trip too.
  const struct {
    std::string utf8;
    std::string narrow;
  } both[] = {{"", ""}, {"M\xC3\xA4" "dchen", "M\xE4" "dchen"}, {"\xE2\x82\xAC 5", "\x80 5"}, {"\xC2\x81", "\x81"}};
  for (const auto& c : both) {
    std::string narrow = "stale";
    EXPECT_TRUE(Utf8ToWindows1252(c.utf8, narrow)) << c.utf8;
    EXPECT_EQ(narrow, c.narrow);
    EXPECT_EQ(Windows1252ToUtf8(c.narrow), c.utf8);
  }
  std::string narrow = "stale";
  // A valid three-byte UTF-8 character with no byte in the code page is refused, and the output is
  // cleared again.
  EXPECT_FALSE(Utf8ToWindows1252("\xE5\x90\x8D", narrow)) << "a letter the code page lacks";
  EXPECT_TRUE(narrow.empty());
}

// Bytes 0x80 to 0x9F are looked up in expected, indexed by byte minus 0x80. The next test checks
// that every other byte maps to its own value.
TEST(TextEncoding, Windows1252HighControlRangeUsesTheCodePageTable) {
  const char16_t expected[32] = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
  };
  for (int b = 0x80; b <= 0x9F; ++b) {
    // Casting to char lets bytes above 0x7F be written even where char is signed.
    const std::string in(1, static_cast<char>(b));
    EXPECT_EQ(Windows1252ToUtf16(in), std::u16string(1, expected[b - 0x80])) << "byte " << b;
  }
}

TEST(TextEncoding, Windows1252OtherBytesMapToTheSameCodePoint) {
  for (int b = 0x00; b <= 0xFF; ++b) {
    if (b >= 0x80 && b <= 0x9F) continue;
    const std::string in(1, static_cast<char>(b));
    EXPECT_EQ(Windows1252ToUtf16(in), std::u16string(1, static_cast<char16_t>(b))) << "byte " << b;
  }
  EXPECT_EQ(Windows1252ToUtf16("Caf\xE9 \x80"), u"Caf\u00E9 \u20AC");
  EXPECT_EQ(Windows1252ToUtf16(""), u"");
}

// Every one of the 256 bytes must come back unchanged through UTF-16. So no two bytes share a code
// point, and the reverse mapping covers each of them.
TEST(TextEncoding, Utf16ToWindows1252InvertsEveryByte) {
  for (int b = 0; b < 256; ++b) {
    const std::string in(1, static_cast<char>(b));
    std::string back;
    ASSERT_TRUE(Utf16ToWindows1252(Windows1252ToUtf16(in), back)) << "byte " << b;
    EXPECT_EQ(back, in) << "byte " << b;
  }
}

// A failed conversion clears out even when it held earlier text. A code point above 0xFFFF is
// refused as a whole.
TEST(TextEncoding, Utf16ToWindows1252RefusesWhatTheCodePageLacks) {
  std::string out = "old";
  EXPECT_FALSE(Utf16ToWindows1252(u"a\u0100", out));  // Latin A with macron
  EXPECT_TRUE(out.empty());
  EXPECT_FALSE(Utf16ToWindows1252(u"\U0001F600", out));  // a surrogate pair
  // The same out is reused for a success, which must replace the cleared content with the
  // code-page bytes.
  ASSERT_TRUE(Utf16ToWindows1252(u"Caf\u00E9 \u20AC", out));
  EXPECT_EQ(out, "Caf\xE9 \x80");
}

// The lossy form writes one '?' per character the code page lacks. A surrogate pair counts as one
// character, and so does an unpaired surrogate.
TEST(TextEncoding, Utf16ToWindows1252LossyMarksEachMissingCharacter) {
  const struct {
    std::u16string in;
    std::string out;
  } cases[] = {
      {u"Caf\u00E9 \u20AC", "Caf\xE9 \x80"},
      {u"a\u0100b", "a?b"},
      {u"\U0001F600!", "?!"},   // a surrogate pair is one character
      {u"x\xD800y", "x?y"},     // an unpaired surrogate too
      {u"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Utf16ToWindows1252Lossy(c.in), c.out);
}

TEST(TextEncoding, ShowControlCharactersKeepsALineOneLine) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"KT_R_Hand", "KT_R_Hand"},
      {"x\ndrn export: done", "x\\x0Adrn export: done"},
      {"x\r\ny", "x\\x0D\\x0Ay"},
      {std::string("a\0b", 3), "a\\x00b"},
      {"tab\there\x1B\x7F", "tab\\x09here\\x1B\\x7F"},
      // Bytes from 0x80 up are the code page's or UTF-8's and stay.
      {"caf\xC3\xA9 \x81", "caf\xC3\xA9 \x81"},
      // But not the UTF-8 forms of the C1 controls and of the line and
      // paragraph separators, at which viewers may break a line.
      {"x\xC2\x85y \xC2\x80\xC2\x9F", "x\\u0085y \\u0080\\u009F"},
      {"a\xE2\x80\xA8" "b\xE2\x80\xA9" "c", "a\\u2028b\\u2029c"},
      // Their neighbours, and cut-off forms at the end, stay.
      {"\xC2\xA0\xC2\x7F\xE2\x80\xA7\xE2\x80\xAA\xE2\x81\xA8", "\xC2\xA0\xC2\\x7F\xE2\x80\xA7\xE2\x80\xAA\xE2\x81\xA8"},
      {"end\xC2", "end\xC2"},
      {"end\xE2\x80", "end\xE2\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(ShowControlCharacters(c.in), c.out) << c.out;
}

// The code-page variant still escapes the newline and 0x7F. It leaves alone the byte pairs that
// ShowControlCharacters would treat as UTF-8 controls or separators.
TEST(TextEncoding, ShowCodePageControlCharactersKeepsTheCodePagesCharacters) {
  // In the code page C2 85 is two printable characters, not a line end.
  EXPECT_EQ(ShowCodePageControlCharacters("Bone_\xC2\x85\xE2\x80\xA8\n\x7F"), "Bone_\xC2\x85\xE2\x80\xA8\\x0A\\x7F");
}

}  // namespace
}  // namespace KT::Platform
