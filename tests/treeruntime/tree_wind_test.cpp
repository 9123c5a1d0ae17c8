/*
 * Checks the text form of CTreeWind, where Save writes twelve keyword lines and Load reads them
 * back into the definition and its matrix and leaf-angle tables. SavedText and Load wrap the raw
 * buffer calls, and SavedText also ties the size Save reports to the tracked array it returns
 * before freeing it. The cases cover the default definition, the global locale, lines in any
 * order, clamping and bounding of the count line, an older gust keyword, incomplete texts, copies
 * and tracked memory.
 */
#include "treeruntime/tree_wind.h"

#include <gtest/gtest.h>

#include <locale>
#include <string>

#include "treeruntime/tree_test_util.h"

namespace trt {
namespace {

// What a freshly constructed CTreeWind saves, byte for byte, in the keyword order Save writes.
constexpr const char* kDefaultText =
    "NumWindMatricesAndLeafAngles 1 1\n"
    "WindResponseAndLimit 1 0\n"
    "MaxBendAngle 0\n"
    "BranchExponent 1\n"
    "LeafExponent 1\n"
    "GustStrengthMinMax 0 0\n"
    "GustDurationMinMax 0 0\n"
    "GustFrequency 0\n"
    "BranchOscillationX_LaLsHaHs 10 0.01 4 0.3\n"
    "BranchOscillationY_LaLsHaHs 10 0.01 4 0.3\n"
    "LeafRocking_LaLsHaHs 10 0.01 4 0.3\n"
    "LeafRustling_LaLsHaHs 10 0.01 4 0.3\n";

// The eleven lines of a complete text other than the count line.
constexpr const char* kElevenLines =
    "WindResponseAndLimit 2 0.5\n"
    "MaxBendAngle 35\n"
    "BranchExponent 1.5\n"
    "LeafExponent 0.25\n"
    "GustStrengthMinMax 0.1 0.9\n"
    "GustDurationMinMax 1 3\n"
    "GustFrequency 0.05\n"
    "BranchOscillationX_LaLsHaHs 11 0.02 5 0.4\n"
    "BranchOscillationY_LaLsHaHs 12 0.03 6 0.5\n"
    "LeafRocking_LaLsHaHs 13 0.04 7 0.6\n"
    "LeafRustling_LaLsHaHs 14 0.05 8 0.7\n";

// Save overwrites size; comparing it with TrackedArrayCount ties the reported length to the
// allocation, which is freed so the tracked-byte checks see nothing left over.
std::string SavedText(const CTreeWind& wind) {
  std::uint32_t size = 99;
  std::uint8_t* bytes = wind.Save(size);
  // EXPECT rather than ASSERT, since gtest's fatal assertions only compile in functions returning
  // void.
  EXPECT_NE(bytes, nullptr);
  EXPECT_EQ(TrackedArrayCount(bytes), size);
  std::string text(reinterpret_cast<const char*>(bytes), size);
  TrackedDeleteArray(bytes);
  return text;
}

bool Load(CTreeWind& wind, const std::string& text) {
  return wind.Load(text.data(), static_cast<std::uint32_t>(text.size()));
}

TEST(TreeWind, DefaultDefinition) {
  CTreeWind wind;
  const CTreeWindDef& def = wind.GetDefinition();
  EXPECT_EQ(def.m_pOwner, &wind);
  EXPECT_EQ(def.GetNumWindMatrices(), 1);
  EXPECT_EQ(wind.GetNumLeafAngles(), 1);
  EXPECT_EQ(def.WindResponse, 1.0f);
  EXPECT_EQ(def.BranchExponent, 1.0f);
  EXPECT_EQ(def.LeafRustling.LowAngle, 10.0f);
  EXPECT_EQ(def.LeafRustling.HighAngle, 4.0f);
  EXPECT_EQ(def.LeafRustling.LowSpeed, 0.01f);
  EXPECT_EQ(def.LeafRustling.HighSpeed, 0.3f);
  stMat4 expected;
  expected.m[10] = 1.1f;
  EXPECT_EQ(def.WindMatrices[0], expected);
  EXPECT_EQ(def.LeafAngleMatrices[0], expected);
}

TEST(TreeWind, DefaultText) { EXPECT_EQ(SavedText(CTreeWind()), kDefaultText); }

TEST(TreeWind, TextIgnoresTheProcessLocale) {
  struct CommaDecimal : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
  };
  // std::locale::global returns the locale it replaces, and the new locale owns the facet made
  // with new. Save and Load both run with ',' as decimal point; their results are kept in locals
  // so the locale is restored before any check.
  const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CommaDecimal));
  CTreeWind wind;
  const std::string text = SavedText(wind);
  const bool loaded = Load(wind, std::string("NumWindMatricesAndLeafAngles 1 1\n") + kElevenLines);
  std::locale::global(previous);
  EXPECT_EQ(text, kDefaultText);
  EXPECT_TRUE(loaded);
  // 1.5 is read whole; a parse bound to the comma locale would stop at the '.' and give 1.
  EXPECT_EQ(wind.GetDefinition().BranchExponent, 1.5f);
}

TEST(TreeWind, ParsedTextWritesTheSameLines) {
  CTreeWind wind;
  const std::string text = std::string("NumWindMatricesAndLeafAngles 3 5\n") + kElevenLines;
  ASSERT_TRUE(Load(wind, text));
  const CTreeWindDef& def = wind.GetDefinition();
  EXPECT_EQ(def.GetNumWindMatrices(), 3);
  // The matrix count sizes the branch oscillation tables (3 entries), the leaf-angle count the
  // leaf rocking and rustling tables (5).
  EXPECT_EQ(def.BranchOscillationX.Values.size(), 3u);
  EXPECT_EQ(def.LeafRocking.Values.size(), 5u);
  EXPECT_EQ(def.LeafRustling.Values.size(), 5u);
  EXPECT_EQ(wind.GetNumLeafAngles(), 5);
  EXPECT_EQ(def.WindResponseLimit, 0.5f);
  EXPECT_EQ(def.LeafRocking.LowSpeed, 0.04f);
  // Saving reproduces the input exactly, so values such as 0.02 print as they were written.
  EXPECT_EQ(SavedText(wind), text);
}

TEST(TreeWind, LinesMayComeInAnyOrderAndUnknownWordsAreSkipped) {
  CTreeWind wind;
  // The twelve keyword lines shuffled, after a line of unknown words and before trailing text with
  // no newline; the load still succeeds.
  const std::string text = std::string("header words\n") +
                           "LeafRustling_LaLsHaHs 14 0.05 8 0.7\n"
                           "GustFrequency 0.05\n"
                           "NumWindMatricesAndLeafAngles 2 2\n"
                           "WindResponseAndLimit 2 0.5\n"
                           "MaxBendAngle 35\n"
                           "BranchExponent 1.5\n"
                           "LeafExponent 0.25\n"
                           "GustStrengthMinMax 0.1 0.9\n"
                           "GustDurationMinMax 1 3\n"
                           "BranchOscillationX_LaLsHaHs 11 0.02 5 0.4\n"
                           "BranchOscillationY_LaLsHaHs 12 0.03 6 0.5\n"
                           "LeafRocking_LaLsHaHs 13 0.04 7 0.6\n"
                           "never read";
  EXPECT_TRUE(Load(wind, text));
  EXPECT_EQ(wind.GetDefinition().LeafRustling.HighSpeed, 0.7f);
}

TEST(TreeWind, CountLineRules) {
  struct Case {
    const char* line;
    int matrices;
    int angles;
  };
  // Counts below 1 become 1 and fractions are cut: 2.9 gives 2, while 0, -3, -1e30 and 1e-3 (cut
  // to 0) give 1.
  const Case cases[] = {
      {"NumWindMatricesAndLeafAngles 0 -3\n", 1, 1},
      {"NumWindMatricesAndLeafAngles 2.9 4\n", 2, 4},
      {"NumWindMatricesAndLeafAngles -1e30 1e-3\n", 1, 1},
  };
  for (const Case& c : cases) {
    CTreeWind wind;
    EXPECT_TRUE(Load(wind, std::string(c.line) + kElevenLines)) << c.line;
    EXPECT_EQ(wind.GetDefinition().GetNumWindMatrices(), c.matrices) << c.line;
    EXPECT_EQ(wind.GetNumLeafAngles(), c.angles) << c.line;
  }
}

// Tables of m matrices and a leaf angles take (m + a) x 72 bytes (a 64-byte
// matrix and two values each); a text admits 64 bytes of tables per byte.
// Texts of exactly 1,000 bytes admit 64,000 bytes: 888 entries.
TEST(TreeWind, CountsAreBoundedByTheTextsLength) {
  // (1 + 1) x 72 = 144; 0 and -5 each count as 1, giving 144 again; (65535 + 65535) x 72 =
  // 9,437,040.
  EXPECT_EQ(CTreeWindDef::TableBytes(1, 1), 144u);
  EXPECT_EQ(CTreeWindDef::TableBytes(0, -5), 144u);
  EXPECT_EQ(CTreeWindDef::TableBytes(65535, 65535), 9437040u);
  struct Case {
    const char* counts;
    bool loads;
    bool beyond;
    int matrices;
  };
  // 400 + 488 = 888 entries take 63,936 bytes, within 64,000; one more leaf angle makes 64,008 and
  // is refused with the flag set. 65537 hits a separate limit that leaves the flag clear.
  const Case cases[] = {
      {"400 488", true, false, 400},
      {"400 489", false, true, 1},
      {"887 0", true, false, 887},  // a count below 1 counts as 1: 888 entries
      {"65535 65535", false, true, 1},
      {"65537 1", false, false, 1},  // beyond the runtime's own limit
  };
  for (const Case& c : cases) {
    std::string text = std::string("NumWindMatricesAndLeafAngles ") + c.counts + "\n" + kElevenLines;
    // Trailing spaces bring every text to exactly 1,000 bytes, so only the counts differ; the
    // assert keeps resize from cutting the text.
    ASSERT_LT(text.size(), 1000u);
    text.resize(1000, ' ');
    CTreeWind wind;
    // Starts opposite to the expected value, so the check below passes only if Load writes the
    // flag.
    bool beyond = !c.beyond;
    EXPECT_EQ(wind.Load(text.data(), static_cast<std::uint32_t>(text.size()), &beyond), c.loads) << c.counts;
    EXPECT_EQ(beyond, c.beyond) << c.counts;
    EXPECT_EQ(wind.GetDefinition().GetNumWindMatrices(), c.matrices) << c.counts;
  }
}

TEST(TreeWind, OlderGustLineCountsThree) {
  CTreeWind wind;
  // The older line stands for the three gust lines, making twelve with the nine here: strength 2
  // gives 0.5 to 2.5, frequency 3 stays 3, duration 4 gives 2 to 6.
  const std::string text = std::string("GustStrengthFreqDuration 2 3 4\n") +
                           "NumWindMatricesAndLeafAngles 1 1\n"
                           "WindResponseAndLimit 1 0\n"
                           "MaxBendAngle 0\n"
                           "BranchExponent 1\n"
                           "LeafExponent 1\n"
                           "BranchOscillationX_LaLsHaHs 10 0.01 4 0.3\n"
                           "BranchOscillationY_LaLsHaHs 10 0.01 4 0.3\n"
                           "LeafRocking_LaLsHaHs 10 0.01 4 0.3\n"
                           "LeafRustling_LaLsHaHs 10 0.01 4 0.3\n";
  ASSERT_TRUE(Load(wind, text));
  const CTreeWindDef& def = wind.GetDefinition();
  EXPECT_EQ(def.GustStrengthMin, 0.5f);
  EXPECT_EQ(def.GustStrengthMax, 2.5f);
  EXPECT_EQ(def.GustFrequency, 3.0f);
  EXPECT_EQ(def.GustDurationMin, 2.0f);
  EXPECT_EQ(def.GustDurationMax, 6.0f);
}

TEST(TreeWind, IncompleteTextsFailKeepingWhatWasRead) {
  CTreeWind wind;
  // Eleven keyword lines: the text ends before the twelfth.
  EXPECT_FALSE(Load(wind, kElevenLines));
  // The count line never came, yet the 35 read before the end is kept.
  EXPECT_EQ(wind.GetDefinition().MaxBendAngle, 35.0f);
  // A last number that ends exactly at the end of the block ends the text.
  std::string exact = std::string("NumWindMatricesAndLeafAngles 1 1\n") + kElevenLines;
  exact.pop_back();
  EXPECT_FALSE(Load(wind, exact));
  // A non-number after a keyword, an empty text and a null pointer with a nonzero size all fail.
  EXPECT_FALSE(Load(wind, "MaxBendAngle abc\n"));
  EXPECT_FALSE(Load(wind, ""));
  EXPECT_FALSE(wind.Load(nullptr, 5));
  // Counts far beyond any wind are refused rather than allocated.
  EXPECT_FALSE(Load(wind, std::string("NumWindMatricesAndLeafAngles 1e9 1e9\n") + kElevenLines));
  EXPECT_EQ(wind.GetDefinition().GetNumWindMatrices(), 1);
}

TEST(TreeWind, CopiesOwnTheirDefinition) {
  CTreeWind wind;
  ASSERT_TRUE(Load(wind, std::string("NumWindMatricesAndLeafAngles 2 3\n") + kElevenLines));
  // Copy construction and assignment each give the copy its own definition, pointing back at the
  // copy.
  const CTreeWind copy(wind);
  EXPECT_EQ(copy.GetDefinition().m_pOwner, &copy);
  EXPECT_EQ(SavedText(copy), SavedText(wind));
  CTreeWind assigned;
  assigned = wind;
  EXPECT_EQ(assigned.GetDefinition().m_pOwner, &assigned);
  EXPECT_EQ(assigned.GetNumLeafAngles(), 3);
  wind.GetDefinition().SetLeafRustling(1, 2, 3, 4);
  // The original's change leaves the copy's 14 from kElevenLines, so the definition is not shared.
  EXPECT_EQ(copy.GetDefinition().LeafRustling.LowAngle, 14.0f);
}

TEST(TreeWind, MemoryIsTrackedAndGivenBack) {
  const std::uint32_t before = GetTrackedBytes();
  {
    CTreeWind wind;
    // A live wind holds at least sizeof(CTreeWindDef) tracked bytes; the -1 turns GT into at
    // least.
    EXPECT_GT(GetTrackedBytes(), before + sizeof(CTreeWindDef) - 1);
  }
  EXPECT_EQ(GetTrackedBytes(), before);

  // With every request refused, constructing a wind throws std::bad_alloc with that text, and
  // tracked bytes end where they began.
  test::RefusingAllocator failing;
  CTreeAllocator* previous = InstallTreeAllocator(&failing);
  try {
    CTreeWind wind;
    ADD_FAILURE() << "constructed without memory";
  } catch (const std::bad_alloc& e) {
    EXPECT_STREQ(e.what(), "bad allocation");
  }
  InstallTreeAllocator(previous);
  EXPECT_EQ(GetTrackedBytes(), before);
}

}  // namespace
}  // namespace trt
