/*
 * Tests the byte format of CTreeFileAccess: multi-byte values are little-endian, strings carry a
 * 4-byte length before their bytes, and fractions are packed into one byte. Readers either copy
 * the caller's bytes or borrow them in place. Every read is checked against the bytes that remain
 * and throws TreeFileError, whose text names the innermost CParseContext that is still in scope.
 * Other tests cover RequireCount and ConvertMemoryToArray, which hands the caller a tracked array
 * that it must free.
 */
#include "treeruntime/tree_file_access.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "treeruntime/bezier_spline.h"

namespace trt {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Runs the write callback against a fresh writer and copies out its buffer, so each case can
// compare plain byte vectors.
Bytes Written(const std::function<void(CTreeFileAccess&)>& write) {
  CTreeFileAccess file;
  write(file);
  return Bytes(file.GetData().begin(), file.GetData().end());
}

// Returns the thrown TreeFileError text, or "(no error)" when nothing is thrown, so a missing
// throw shows as a string mismatch rather than aborting the test.
std::string ErrorText(const std::function<void()>& call) {
  try {
    call();
  } catch (const TreeFileError& e) {
    return e.Text();
  }
  return "(no error)";
}

TEST(TreeFileError, TextIsTheMessageAndBrackets) {
  // Each message gets its bracketed system text appended, and a plain error gets empty brackets.
  EXPECT_STREQ(TreeFileError("malformed %s", "map bank").Text(), "malformed map bank []");
  EXPECT_EQ(TreeFileError::WithSystemError("cannot open", "no such file").String(), "cannot open [no such file]");
  // The formatted message is cut to 1023 characters before the bracket suffix is added, so 3000
  // characters in give 1023 'x' plus " []".
  const std::string longName(3000, 'x');
  const std::string text = TreeFileError("%s", longName.c_str()).String();
  EXPECT_EQ(text, std::string(1023, 'x') + " []");
}

TEST(TreeFileAccess, FieldEncodings) {
  struct Case {
    const char* name;
    std::function<void(CTreeFileAccess&)> write;
    Bytes bytes;
  };
  // Worked encodings: 0x01020304 is stored as 4,3,2,1, -2 is stored in two's complement, and 1.0f
  // (0x3f800000) is stored low byte first. A fraction is scaled by 255 and truncated, so 0.5 gives
  // 127.5, which becomes 127. Values above 1 clamp to 255, and zero, negatives and NaN all give 0.
  const Case cases[] = {
      {"token", [](CTreeFileAccess& f) { f.SaveToken(0x01020304); }, {4, 3, 2, 1}},
      {"negative int", [](CTreeFileAccess& f) { f.SaveToken(-2); }, {0xfe, 0xff, 0xff, 0xff}},
      {"float", [](CTreeFileAccess& f) { f.SaveFloat(1.0f); }, {0, 0, 0x80, 0x3f}},
      {"long", [](CTreeFileAccess& f) { f.SaveLong(5); }, {5, 0, 0, 0, 0, 0, 0, 0}},
      {"vec3", [](CTreeFileAccess& f) { f.SaveVector3({1, -2, 0}); },
       {0, 0, 0x80, 0x3f, 0, 0, 0, 0xc0, 0, 0, 0, 0}},
      {"string", [](CTreeFileAccess& f) { f.SaveString("ab"); }, {2, 0, 0, 0, 'a', 'b'}},
      {"empty string", [](CTreeFileAccess& f) { f.SaveString(""); }, {0, 0, 0, 0}},
      {"byte", [](CTreeFileAccess& f) { f.SaveByte(0xab); }, {0xab}},
      {"bool", [](CTreeFileAccess& f) { f.SaveBool(true); f.SaveBool(false); }, {1, 0}},
      {"fraction 0.5", [](CTreeFileAccess& f) { f.SaveFraction(0.5f); }, {127}},
      {"fraction 1", [](CTreeFileAccess& f) { f.SaveFraction(1.0f); }, {255}},
      {"fraction above 1", [](CTreeFileAccess& f) { f.SaveFraction(7.0f); }, {255}},
      {"fraction 0", [](CTreeFileAccess& f) { f.SaveFraction(0.0f); }, {0}},
      {"fraction negative", [](CTreeFileAccess& f) { f.SaveFraction(-0.5f); }, {0}},
      {"fraction NaN", [](CTreeFileAccess& f) { f.SaveFraction(std::numeric_limits<float>::quiet_NaN()); }, {0}},
  };
  // The case name is streamed into the failure message so that a failing entry identifies itself.
  for (const Case& c : cases) EXPECT_EQ(Written(c.write), c.bytes) << c.name;
}

TEST(TreeFileAccess, ReadsWhatWasWritten) {
  CTreeFileAccess out;
  out.SaveToken(-123456);
  out.SaveFloat(3.25f);
  out.SaveVector3({1, 2, 3});
  out.SaveString("leaf.png");
  out.SaveByte(200);
  out.SaveFraction(0.5f);
  out.SaveSpline(stBezierSpline("BezierSpline 0 2 0 { 2 0 0 1 1 0.1 1 1 1 1 0.1 }"));
  const auto& data = out.GetData();

  CTreeFileAccess in(data.data(), data.size());
  EXPECT_EQ(in.ParseToken(), -123456);
  EXPECT_EQ(in.ParseFloat(), 3.25f);
  EXPECT_EQ(in.ParseVector3(), stVec3(1, 2, 3));
  EXPECT_EQ(in.ParseString(), "leaf.png");
  // Peeking twice yields the same token, because peeking does not move the read position.
  EXPECT_TRUE(in.PeekToken() == in.PeekToken());
  EXPECT_EQ(in.ParseByte(), 200);
  // A fraction does not survive the round trip exactly, because 0.5 was stored as 127 and reads
  // back as 127/255.
  EXPECT_EQ(in.ParseFraction(), static_cast<float>(127 / 255.0));
  stBezierSpline curve;
  in.ParseSpline(curve);
  EXPECT_EQ(curve.m_fMax, 2.0f);
  EXPECT_EQ(curve.Evaluate(1.0f), 2.0f);
  // No data left means every read consumed exactly what the matching save wrote.
  EXPECT_FALSE(in.DataRemains());
}

TEST(TreeFileAccess, LongSkipsItsUpperWordAndBoolsAreNonzero) {
  // ParseLong returns the low 4 bytes and skips the upper 4, so 0xdeadbeef is ignored. The next
  // bytes then read as bools: 7 is true and 0 is false.
  const Bytes data = {9, 0, 0, 0, 0xde, 0xad, 0xbe, 0xef, 7, 0};
  CTreeFileAccess in(data.data(), data.size());
  EXPECT_EQ(in.ParseLong(), 9);
  EXPECT_TRUE(in.ParseBool());
  EXPECT_FALSE(in.ParseBool());
}

TEST(TreeFileAccess, PeekDoesNotAdvance) {
  // 0x58 + 0x1b*256 = 88 + 6912 = 7000.
  const Bytes data = {0x58, 0x1b, 0, 0};
  CTreeFileAccess in(data.data(), data.size());
  EXPECT_EQ(in.PeekToken(), 7000);
  EXPECT_EQ(in.GetPosition(), 0u);
  EXPECT_EQ(in.ParseToken(), 7000);
  EXPECT_FALSE(in.DataRemains());
}

// ParseString(target) replaces the target's contents, and a zero length leaves it empty.
TEST(TreeFileAccess, ParsingAStringEmptiesTheTarget) {
  const Bytes data = {0, 0, 0, 0};
  CTreeFileAccess in(data.data(), data.size());
  std::string target = "old";
  in.ParseString(target);
  EXPECT_EQ(target, "");
}

// The owning constructor copies the bytes, so changing the source afterwards has no effect on the
// reader.
TEST(TreeFileAccess, ReaderKeepsItsOwnCopy) {
  Bytes data = {1, 0, 0, 0};
  CTreeFileAccess in(data.data(), data.size());
  data[0] = 2;
  EXPECT_EQ(in.ParseToken(), 1);
}

// A borrowing reader takes no tracked memory and returns views into the caller's buffer. That
// buffer must therefore outlive the reader, and any change to it is seen by later reads.
TEST(TreeFileAccess, ABorrowingReaderReadsTheCallersBytesInPlace) {
  Bytes data = {3, 0, 0, 0, 'a', 'b', 'c', 7, 0, 0, 0};
  const std::uint32_t before = GetTrackedBytes();
  CTreeFileAccess in = CTreeFileAccess::Borrowing(data.data(), data.size());
  EXPECT_EQ(GetTrackedBytes(), before) << "no copy";
  const std::string_view text = in.ParseStringView();
  EXPECT_EQ(text, "abc");
  EXPECT_EQ(static_cast<const void*>(text.data()), static_cast<const void*>(data.data() + 4));
  data[7] = 8;  // read where it lies
  EXPECT_EQ(in.ParseToken(), 8);
  EXPECT_FALSE(in.DataRemains());
  EXPECT_FALSE(CTreeFileAccess::Borrowing(nullptr, 0).DataRemains());
}

// Each case supplies at least one byte too few. For example, vec3 needs 12 bytes and gets 11, and
// "string bytes" declares 3 bytes but holds 2. The huge length 0x7fffffff is also reported as a
// premature end, not as an allocation failure.
TEST(TreeFileAccess, EveryReadIsBoundsChecked) {
  const std::string premature = "premature end of file reached parsing tree data []";
  struct Case {
    const char* name;
    Bytes bytes;
    std::function<void(CTreeFileAccess&)> read;
  };
  const Case cases[] = {
      {"token", {1, 2, 3}, [](CTreeFileAccess& f) { f.ParseToken(); }},
      {"peek", {1, 2, 3}, [](CTreeFileAccess& f) { f.PeekToken(); }},
      {"float", {1}, [](CTreeFileAccess& f) { f.ParseFloat(); }},
      {"long", {1, 0, 0, 0, 0, 0, 0}, [](CTreeFileAccess& f) { f.ParseLong(); }},
      {"vec3", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, [](CTreeFileAccess& f) { f.ParseVector3(); }},
      {"string length", {1, 0}, [](CTreeFileAccess& f) { f.ParseString(); }},
      {"string bytes", {3, 0, 0, 0, 'a', 'b'}, [](CTreeFileAccess& f) { f.ParseString(); }},
      {"huge string", {0xff, 0xff, 0xff, 0x7f, 'a'}, [](CTreeFileAccess& f) { f.ParseString(); }},
      {"byte", {}, [](CTreeFileAccess& f) { f.ParseByte(); }},
      {"fraction", {}, [](CTreeFileAccess& f) { f.ParseFraction(); }},
      {"spline", {9, 0, 0, 0, 'B'}, [](CTreeFileAccess& f) {
         stBezierSpline s;
         f.ParseSpline(s);
       }},
  };
  // Each reader starts at position 0, so the owning and borrowing variants see the same input.
  for (const Case& c : cases) {
    CTreeFileAccess in(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(ErrorText([&] { c.read(in); }), premature) << c.name;
    CTreeFileAccess borrowing = CTreeFileAccess::Borrowing(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(ErrorText([&] { c.read(borrowing); }), premature) << c.name << ", borrowing";
  }
}

// Read as a signed length, 0xffffffff is -1, and a negative length is reported as malformed rather
// than as a premature end.
TEST(TreeFileAccess, NegativeStringLengthIsMalformed) {
  const Bytes data = {0xff, 0xff, 0xff, 0xff, 'a'};
  CTreeFileAccess in(data.data(), data.size());
  EXPECT_EQ(ErrorText([&] { in.ParseString(); }), "malformed string length parsing tree data []");
}

// A CParseContext sets the reader's context for its own lifetime and restores the previous one on
// destruction, so nested contexts stack. Once both are gone, the context is back to
// kDefaultContext.
TEST(TreeFileAccess, PrematureEndNamesTheParseContext) {
  CTreeFileAccess in(nullptr, 0);
  {
    CTreeFileAccess::CParseContext outer(in, "general leaf information");
    {
      CTreeFileAccess::CParseContext inner(in, "single leaf information");
      EXPECT_EQ(ErrorText([&] { in.ParseToken(); }), "premature end of file reached parsing single leaf information []");
    }
    EXPECT_EQ(ErrorText([&] { in.ParseByte(); }), "premature end of file reached parsing general leaf information []");
  }
  EXPECT_STREQ(in.GetContext(), CTreeFileAccess::kDefaultContext);
}

// The check passes when count times size fits in the remaining 16 bytes: 2*8=16 passes and 3*8=24
// throws. Zero and negative counts pass, and INT32_MAX*1 throws.
TEST(TreeFileAccess, RequireCountChecksTheRemainingBytes) {
  const Bytes data(16, 0);
  CTreeFileAccess in(data.data(), data.size());
  EXPECT_NO_THROW(in.RequireCount(2, 8));
  EXPECT_NO_THROW(in.RequireCount(0, 8));
  EXPECT_NO_THROW(in.RequireCount(-5, 8));
  EXPECT_THROW(in.RequireCount(3, 8), TreeFileError);
  EXPECT_THROW(in.RequireCount(std::numeric_limits<std::int32_t>::max(), 1), TreeFileError);
}

// The payload is 20 bytes: a 4-byte token plus a 4-byte length and a 12-character string. The
// tracked total grows by 24, which is 4 more than the payload, while TrackedArrayCount reports 20.
TEST(TreeFileAccess, ConvertMemoryToArrayCopiesTheBytes) {
  CTreeFileAccess out;
  out.SaveToken(1000);
  out.SaveString("__TreSpt_02_");
  const std::uint32_t before = GetTrackedBytes();
  std::uint32_t size = 0;
  std::uint8_t* array = out.ConvertMemoryToArray(size);
  EXPECT_EQ(size, 20u);
  EXPECT_EQ(TrackedArrayCount(array), 20u);
  EXPECT_EQ(GetTrackedBytes() - before, 24u);
  EXPECT_EQ(Bytes(array, array + size), Bytes(out.GetData().begin(), out.GetData().end()));
  // The caller owns the returned array and must free it with TrackedDeleteArray, after which the
  // tracked total returns to its earlier value.
  TrackedDeleteArray(array);
  EXPECT_EQ(GetTrackedBytes(), before);
}

}  // namespace
}  // namespace trt
