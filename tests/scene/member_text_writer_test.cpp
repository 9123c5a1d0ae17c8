#include "scene/member_text_writer.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "scene/tri_mesh_data.h"

namespace KT {
namespace {

TEST(MemberTextWriterTest, WriteObjectHandsALargeObjectsTextOverInParts) {
  // 100,000 positions of "(0.25, 0.5, 1)"-like numbers make one line of
  // well over a megabyte.
  CPointer<CTriMeshData> data;
  ASSERT_EQ(CTriMeshData::Create(data), kOk);
  data->SetName(u"large");
  ASSERT_EQ(data->AllocateXYZ(100000), kOk);
  for (CVector3<float>& p : data->GetXYZ()) p = {0.25f, 0.5f, 1.0f};
  std::vector<std::string> parts;
  WriteObject(*data, false, 1, [&parts](const std::string& part) { parts.push_back(part); });
  std::string joined;
  for (const std::string& part : parts) {
    // A part is cut at the spill size within a line, give or take the
    // numbers written between two checks.
    EXPECT_LE(part.size(), CMemberTextWriter::kSpillSize + 64 * 1024);
    joined += part;
  }
  EXPECT_GT(parts.size(), 2u);
  EXPECT_EQ(joined, DescribeObject(*data, false, 1));
  EXPECT_EQ(joined.rfind("  CTriMeshData \"large\"\n", 0), 0u);
}

TEST(MemberTextWriterTest, AQuotedNameKeepsItsLineEndsOnItsLine) {
  // A name read from a file may hold anything: its line ends and other
  // control characters are shown, so the object's line stays one line and
  // no line of its own can be forged.
  CPointer<CTriMeshData> data;
  ASSERT_EQ(CTriMeshData::Create(data), kOk);
  data->SetName(u"a\nCTriMeshData \"b\"\r\t\x7f z");
  EXPECT_EQ(DescribeReference(data.Get()), "CTriMeshData \"a\\x0ACTriMeshData \"b\"\\x0D\\x09\\x7F z\"");
  const std::string text = DescribeObject(*data, false, 0);
  EXPECT_EQ(text.rfind("CTriMeshData \"a\\x0ACTriMeshData \"b\"\\x0D\\x09\\x7F z\"\n", 0), 0u);
}

TEST(MemberTextWriterTest, SaysWhetherEveryNumberWrittenWasFinite) {
  // One position of a large array is enough, wherever it sits (the arrays
  // are written in parts).
  const float kInf = std::numeric_limits<float>::infinity();
  const float kNaN = std::numeric_limits<float>::quiet_NaN();
  const struct {
    float value;
    std::size_t at;
    bool finite;
  } rows[] = {
      {3.4e38f, 99999, true}, {-3.4e38f, 0, true}, {kInf, 99999, false}, {-kInf, 0, false}, {kNaN, 50000, false},
  };
  for (const auto& row : rows) {
    CPointer<CTriMeshData> data;
    ASSERT_EQ(CTriMeshData::Create(data), kOk);
    ASSERT_EQ(data->AllocateXYZ(100000), kOk);
    for (CVector3<float>& p : data->GetXYZ()) p = {0.25f, 0.5f, 1.0f};
    data->GetXYZ()[row.at].y = row.value;
    bool finite = !row.finite;
    DescribeObject(*data, false, 0, &finite);
    EXPECT_EQ(finite, row.finite) << row.value << " at " << row.at;
    EXPECT_EQ(WriteObject(*data, false, 0, [](const std::string&) {}), row.finite) << row.value;
  }
}

}  // namespace
}  // namespace KT
