// Records that read their numbers as blocks of bytes (curve segments,
// gradient records, morph offsets, bounding positions, older clip and
// share-target records) refuse a stored number that is not finite as the
// typed readers do: the load fails with 0x80000005 and names the object.
// The same records holding a large finite number load.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "controllers/core/test_classes.h"
#include "library/register_library_classes.h"
#include "objectmodel/byte_writer.h"
#include "objectmodel/stream_test_support.h"
#include "scene/bounding_mesh.h"
#include "shapes/edge.h"
#include "shapes/gradient_fill_style.h"
#include "shapes/morph_controls.h"

namespace KT {
namespace {

using test::Bytes;
using test::ByteWriter;

constexpr f32 kInf = std::numeric_limits<f32>::infinity();

// --- objects saved from memory ------------------------------------------------------

Bytes EdgeFile(f32 value) {
  CPointer<CEdge> edge(new CEdge());
  edge->SetName(u"edge");
  const CEdge::EdgeCurve curves[2] = {{{1, 2}, {3, 4}}, {{5, 6}, {7, value}}};
  EXPECT_EQ(edge->SetCurves(curves, 2), kOk);
  return test::SaveRoots({edge.Get()});
}

Bytes GradientFile(f32 value) {
  CPointer<CGradientFillStyle> gradient(new CGradientFillStyle());
  gradient->SetName(u"gradient");
  CGradientFillStyle::_KTGradientRec records[2];
  records[0].Ratio = 0.25f;
  records[1].Ratio = value;
  EXPECT_EQ(gradient->SetGradientRecords(records, 2), kOk);
  return test::SaveRoots({gradient.Get()});
}

Bytes EdgeMorphFile(f32 value) {
  CPointer<CEdgeMorphControl> morph(new CEdgeMorphControl());
  morph->SetName(u"edge morph");
  const CEdge::EdgeCurve deltas[1] = {{{value, 0}, {0, 1}}};
  EXPECT_EQ(morph->SetDeltas(deltas, 1), kOk);
  return test::SaveRoots({morph.Get()});
}

Bytes GradientMorphFile(f32 value) {
  CPointer<CGradientMorphControl> morph(new CGradientMorphControl());
  morph->SetName(u"gradient morph");
  CGradientFillStyle::_KTGradientRec deltas[1];
  deltas[0].Color.g = value;
  EXPECT_EQ(morph->SetDeltas(deltas, 1), kOk);
  return test::SaveRoots({morph.Get()});
}

Bytes BoundingMeshFile(f32 value) {
  CPointer<CBoundingMesh> mesh;
  EXPECT_EQ(CBoundingMesh::Create(mesh), kOk);
  mesh->SetName(u"bounds");
  EXPECT_EQ(mesh->AllocateVertices(2), kOk);
  mesh->GetXYZ()[0] = {1, 2, 3};
  mesh->GetXYZ()[1] = {value, 5, 6};
  return test::SaveRoots({mesh.Get()});
}

// --- older records written byte by byte ---------------------------------------------

// A controller (id 0x20, named "clips", a root) holding two children 0x21
// and 0x22 under 4-byte ids, its head `head` (what lies between the
// controller part and the clip part) and its clip part `clipPart`; the
// children are records of `childClass` with body `child`.
Bytes ClipControllerFile(const std::string& className, const ByteWriter& head, const ByteWriter& clipPart,
                         const std::string& childClass, const std::function<ByteWriter(u64)>& child) {
  ByteWriter body;
  test::BasePart(body, 0x20, u"clips");
  test::DorunPart(body, 0);
  test::ControlPart(body, test::ControlFields());
  body.Bytes(head.Data()).Bytes(clipPart.Data());
  test::SceneImage image;
  image.Record(className, body, true);
  image.Record(childClass, child(0x21));
  image.Record(childClass, child(0x22));
  return image.Data();
}

// A keyframe controller without keys.
ByteWriter KeyframeChild(u64 id) {
  ByteWriter w;
  test::BasePart(w, id);
  test::DorunPart(w, 0);
  test::ControlPart(w, test::ControlFields());
  w.Pair(2, 2).U32(0);  // the transform controller part
  w.Pair(3, 0).U32(0).U32(0);
  return w;
}

// The transform clip controller of 2.00: one 24-byte clip record (time,
// TransitionRange, ClipID, LoopCount, BeginTime, EndTime) with `value` as
// its TransitionRange.
Bytes TransformClipRecord24File(f32 value) {
  ByteWriter head;
  head.Pair(2, 2).U32(0);
  ByteWriter part;
  part.Pair(2, 0).U32(2).U32(0x21).U32(0x22);
  part.U32(1).F32(100.7f).F32(value).I32(1).U32(0).F32(10.0f).F32(20.0f);
  return ClipControllerFile("CRTSClipControl", head, part, "CKeyframeControl", KeyframeChild);
}

// The transform clip controller of 2.01: one clip time and one 36-byte
// clip block (Frequency, ClipID, LoopCount, BeginTime, EndTime,
// TransitionRange, Priority, four unused bytes, Persist, padding) with
// `value` as its Priority.
Bytes TransformClipBlockFile(f32 value) {
  ByteWriter head;
  head.Pair(2, 2).U32(0);
  ByteWriter part;
  part.Pair(2, 1).U32(2).U32(0x21).U32(0x22);
  part.U32(1).F32(100.7f).U32(1);
  part.F32(1.0f).I32(1).U32(2).F32(10.0f).F32(20.0f).F32(120.0f).F32(value).U32(0).U8(0).U8(0).U8(0).U8(0);
  return ClipControllerFile("CRTSClipControl", head, part, "CKeyframeControl", KeyframeChild);
}

// The UVW clip controller of 2.00: one 20-byte clip record (time, ClipID,
// LoopCount, BeginTime, EndTime) with `value` as its EndTime.
Bytes UvwClipRecord20File(f32 value) {
  ByteWriter head;
  head.Pair(2, 0).Pair(2, 0);  // the data and UVW data controller parts
  ByteWriter part;
  part.Pair(2, 0).U32(2).U32(0x21).U32(0x22);
  part.U32(1).F32(100.7f).I32(1).U32(0).F32(10.0f).F32(value);
  return ClipControllerFile("CUvwMapClipControl", head, part, "CUvwMapControl", test::UvwMapControlBody);
}

// The share controller of 2.02 (id 0x10, named "share", bound to nothing):
// one 40-byte target record (a word, then the flag word and weight of RY,
// RXZ, translation and S, then AxisType) with `value` as its S weight.
Bytes ShareTargetWordsFile(f32 value) {
  ByteWriter body;
  test::BasePart(body, 0x10, u"share");
  test::DorunPart(body, 0);
  test::ControlPart(body, test::ControlFields());
  body.Pair(2, 2).U32(2);  // the transform controller part
  body.Pair(2, 2).U32(1).U64(0).U32(1);
  body.U32(0).U32(1).F32(0.75f).U32(0).F32(1).U32(1).F32(3).U32(1).F32(value).U32(1);
  for (const f32 f : {2.0f, 2.0f, 2.0f, 0.0f, 0.0f, 1.0f, 9.0f, 8.0f, 7.0f}) body.F32(f);
  test::SceneImage image;
  image.Record("CShareControl", body, true);
  return image.Data();
}

struct RawRecordRow {
  const char* what;
  std::function<Bytes(f32)> file;
  const char* named;  // CLASS "NAME"
};

TEST(RawRecordNumbersTest, ANumberThatIsNotFiniteInABlockRecordIsRefusedNamingItsObject) {
  RegisterLibraryClasses();
  const RawRecordRow rows[] = {
      {"an edge's curve segment", EdgeFile, "CEdge \"edge\""},
      {"a gradient record's ratio", GradientFile, "CGradientFillStyle \"gradient\""},
      {"an edge morph's offset", EdgeMorphFile, "CEdgeMorphControl \"edge morph\""},
      {"a gradient morph's offset", GradientMorphFile, "CGradientMorphControl \"gradient morph\""},
      {"a bounding mesh's position", BoundingMeshFile, "CBoundingMesh \"bounds\""},
      {"an older 24-byte clip record", TransformClipRecord24File, "CRTSClipControl \"clips\""},
      {"an older clip block", TransformClipBlockFile, "CRTSClipControl \"clips\""},
      {"an older 20-byte clip record", UvwClipRecord20File, "CUvwMapClipControl \"clips\""},
      {"an older 40-byte share target", ShareTargetWordsFile, "CShareControl \"share\""},
  };
  for (const RawRecordRow& row : rows) {
    for (const f32 value : {kInf, std::nanf(""), -kInf, 3.0e38f}) {
      SCOPED_TRACE(std::string(row.what) + " holding " + std::to_string(value));
      const bool finite = std::isfinite(value);
      CStream stream;
      CMemoryIo device;
      EXPECT_EQ(test::LoadScene(row.file(value), stream, device), finite ? kOk : kErrNotFound);
      EXPECT_EQ(stream.DescribeRefusedNumber(),
                finite ? std::string() : std::string(row.named) + " holds a number that is not finite");
    }
  }
}

}  // namespace
}  // namespace KT
