/*
 * Checks every number an object reports through DescribeMembers. FiniteCheck is handed each member
 * as a visitor and reads value blocks as runs of f32. It stops at the first number that is not
 * finite and keeps that member's name. DescribesOnlyFiniteNumbers runs one check over one object,
 * and FindNonFiniteNumber collects the objects under a root and returns the first that fails.
 */
#include "scene/finite_numbers.h"

#include <cmath>
#include <string>
#include <type_traits>
#include <vector>

#include "objectmodel/collectors.h"
#include "objectmodel/color.h"
#include "objectmodel/matrix3.h"
#include "objectmodel/matrix4.h"
#include "objectmodel/member_visitor.h"
#include "objectmodel/vector.h"
#include "scene/bound.h"
#include "scene/rts_transform.h"

namespace KT {

namespace {

// Stops at the first member holding a number that is not finite. Every
// value type checked here is a packed block of f32.
class FiniteCheck : public CMemberVisitor {
 public:
  // Cleared on the first number that is not finite, and never set again, so every later member is
  // skipped.
  bool finite = true;
  std::u16string where;

  // Each record is described into this same visitor, so a failure inside it first sets `where` to
  // the member's name. The loop then puts the array name and index in front: record 3 of array
  // "Keys" failing in member "Value" gives "Keys 3: Value". The test in the loop condition ends
  // the loop after that record.
  void RecordArray(const char16_t* name, u32 count,
                   const std::function<void(u32 index, CMemberVisitor&)>& describe) override {
    for (u32 i = 0; finite && i < count; ++i) {
      describe(i, *this);
      if (finite) continue;
      const std::string index = std::to_string(i);
      where = std::u16string(name) + u" " + std::u16string(index.begin(), index.end()) + u": " + where;
    }
  }
  void Float(const char16_t* name, const f32* value) override { Check(name, value, 1); }
  void Color(const char16_t* name, const CColor* value) override { Check(name, value, 1); }
  void Color2(const char16_t* name, const CColor* value) override { Check(name, value, 1); }
  void Point2(const char16_t* name, const CVector2* value) override { Check(name, value, 1); }
  void Vector3(const char16_t* name, const CVector3<float>* value) override { Check(name, value, 1); }
  void Matrix3(const char16_t* name, const CMatrix3* value) override { Check(name, value, 1); }
  void Matrix4(const char16_t* name, const CMatrix4* value) override { Check(name, value, 1); }
  void Rts(const char16_t* name, const CRtsTransform* value) override { Check(name, value, 1); }
  void Bound(const char16_t* name, const CBound* value) override { Check(name, value, 1); }
  void VectorArray(const char16_t* name, const CVector3<float>* values, u32 count) override {
    Check(name, values, count);
  }
  // Each pair is two f32, so 2 * count numbers are checked.
  void FloatPairArray(const char16_t* name, const f32* pairs, u32 count) override { Check(name, pairs, 2 * count); }
  void FloatArray(const char16_t* name, const f32* values, u32 count) override { Check(name, values, count); }
  void VectorList(const char16_t* name, const std::vector<CVector3<float>>* values) override { CheckList(name, values); }
  void VectorList2(const char16_t* name, const std::vector<CVector3<float>>* values) override {
    CheckList(name, values);
  }
  void MatrixList(const char16_t* name, const std::vector<CMatrix4>* values) override { CheckList(name, values); }

 private:
  template <typename T>
  void Check(const char16_t* name, const T* values, u32 count) {
    // Reading T as sizeof(T) / sizeof(f32) floats per element is only correct when T is made of
    // f32 alone: a type of three f32 fields gives three numbers per element.
    static_assert(std::is_standard_layout_v<T> && sizeof(T) % sizeof(f32) == 0, "a packed block of f32");
    // After a failure, later members return here, so `where` keeps the first failing member. A
    // null pointer counts as finite.
    if (!finite || values == nullptr) return;
    const f32* numbers = reinterpret_cast<const f32*>(values);
    const std::size_t total = static_cast<std::size_t>(count) * (sizeof(T) / sizeof(f32));
    for (std::size_t i = 0; i < total; ++i) {
      if (!std::isfinite(numbers[i])) {
        finite = false;
        where = name;
        return;
      }
    }
  }
  template <typename T>
  void CheckList(const char16_t* name, const std::vector<T>* values) {
    // The size is narrowed to u32 before Check multiplies it back by the element width as
    // std::size_t.
    if (values != nullptr) Check(name, values->data(), static_cast<u32>(values->size()));
  }
};

}  // namespace

bool DescribesOnlyFiniteNumbers(CBase& object, std::u16string* where) {
  FiniteCheck check;
  object.DescribeMembers(check);
  // `where` is left as it was when every number is finite.
  if (!check.finite && where != nullptr) *where = check.where;
  return check.finite;
}

CBase* FindNonFiniteNumber(CBase* root, std::u16string* where) {
  std::vector<CBase*> objects;
  CollectObjects(objects, root, nullptr, true, false);
  // Objects are checked in the order CollectObjects gives them, and the first failure ends the
  // search with its member in `where`.
  for (CBase* object : objects) {
    if (!DescribesOnlyFiniteNumbers(*object, where)) return object;
  }
  return nullptr;
}

}  // namespace KT
