// KT::CMemberTextWriter: a member visitor that writes an object's fields as
// indented text, one group per class level and one line per field. Tools
// print it; tests compare two objects by comparing their text. It knows the
// scene's value types (bit arrays, bounds), so it sits above the object
// model, which describes its fields to any visitor without knowing them.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <utility>

#include "objectmodel/base.h"

namespace KT {

class CMemberTextWriter : public CMemberVisitor {
 public:
  // With `stableOnly`, fields that differ between an object and its saved
  // and reloaded copy by design (unique id, reference count, Modified,
  // memory-library block id) are left out.
  explicit CMemberTextWriter(bool stableOnly = false, int indent = 0)
      : stableOnly_(stableOnly), depth_(indent) {}

  const std::string& GetText() const { return text_; }
  // With a sink, text that has grown past kSpillSize is handed to it (and
  // dropped here) as it is written, even within a long line, so that the
  // text of a large object is never held whole; GetText is then what
  // is left to hand over.
  static constexpr std::size_t kSpillSize = std::size_t{1} << 20;
  void SetSink(std::function<void(const std::string&)> sink) { sink_ = std::move(sink); }
  // Whether a number written so far was not finite (a NaN or an infinity).
  bool WroteNonFinite() const { return wroteNonFinite_; }

  void OpenGroup() override;
  void EndGroup() override;
  void RecordArray(const char16_t* name, u32 count,
                   const std::function<void(u32 index, CMemberVisitor&)>& describe) override;
  void BeginGroup(const char16_t* name) override;
  void FlagSet(const char16_t* name, const u32* bits, const char16_t* const* names, u32 count) override;
  void Bool(const char16_t* name, const bool* value) override;
  void WideString(const char16_t* name, const WString* value) override;
  void Int(const char16_t* name, const i32* value) override;
  void UInt(const char16_t* name, const u32* value) override;
  void Time(const char16_t* name, const i32* value) override;
  void UShort(const char16_t* name, const u16* value) override;
  void Float(const char16_t* name, const f32* value) override;
  void TransitionTime(const char16_t* name, const i32* value) override;
  void Enum(const char16_t* name, const i32* value, const char16_t* const* names, u32 count) override;
  void Color(const char16_t* name, const CColor* value) override;
  void Color2(const char16_t* name, const CColor* value) override;
  void Dimension(const char16_t* name, const u32* width, const u32* height) override;
  void Point2(const char16_t* name, const CVector2* value) override;
  void Vector3(const char16_t* name, const CVector3<float>* value) override;
  void Matrix3(const char16_t* name, const CMatrix3* value) override;
  void Matrix4(const char16_t* name, const CMatrix4* value) override;
  void Rts(const char16_t* name, const CRtsTransform* value) override;
  void Bound(const char16_t* name, const CBound* value) override;
  void Image(const char16_t* name, const CImage* value) override;
  void CustomId(const char16_t* name, const u32* value) override;
  void BitArray(const char16_t* name, const CBitArray* value) override;
  void UIntArray(const char16_t* name, const u32* values, u32 count) override;
  void VectorArray(const char16_t* name, const CVector3<float>* values, u32 count) override;
  void FlagArray(const char16_t* name, const u8* values, u32 count) override;
  // "[count] not computed".
  void UncomputedArray(const char16_t* name, u32 count) override;
  void FloatPairArray(const char16_t* name, const f32* pairs, u32 count) override;
  void FloatArray(const char16_t* name, const f32* values, u32 count) override;
  void VectorList(const char16_t* name, const std::vector<CVector3<float>>* values) override;
  void VectorList2(const char16_t* name, const std::vector<CVector3<float>>* values) override;
  void MatrixList(const char16_t* name, const std::vector<CMatrix4>* values) override;
  void U64(const char16_t* name, u64 value) override;
  void ObjectRef(const char16_t* name, const CBase* object) override;

 private:
  // Starts the line of `name` (indent, name, " = ") and answers the text
  // for its value to be appended in place.
  std::string& BeginLine(const char16_t* name);
  void Line(const char16_t* name, const std::string& value);
  void Spill();
  void Floats(const char16_t* name, const f32* values, u32 count);
  // A number as it is written ("%.9g"), noting one that is not finite.
  std::string Number(double value);

  bool stableOnly_;
  int depth_;
  std::string text_;
  std::function<void(const std::string&)> sink_;
  bool wroteNonFinite_ = false;
};

// The text of one object: a head line with its class and name, then its
// members. With `finite`, whether every number written was finite.
std::string DescribeObject(CBase& object, bool stableOnly = false, int indent = 0, bool* finite = nullptr);
// The same text handed to `put` in parts as it is made (parts of about a
// megabyte at most beside one field's value), for printing an object
// whose text is large.
// Answers whether every number written was finite.
using TextSink = std::function<void(const std::string& part)>;
bool WriteObject(CBase& object, bool stableOnly, int indent, const TextSink& put);
// How an object reference prints: class and quoted name, or "null".
std::string DescribeReference(const CBase* object);

}  // namespace KT
