/*
 * Checks that a non-finite number is reported together with the place that holds it.
 * DescribesOnlyFiniteNumbers returns false and writes the member's name only when a position or
 * normal holds NaN or infinity. FindNonFiniteNumber returns the object under a root whose basis
 * holds one, and nullptr for an all-finite tree or a null root.
 */
#include "scene/finite_numbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "scene/geometry_data.h"
#include "scene/node.h"

namespace KT {
namespace {

TEST(FiniteNumbers, NamesTheFirstMemberHoldingANumberThatIsNotFinite) {
  // Two positions and a normal: one number at a time made not finite.
  const struct {
    const char* what;
    int position;  // -1: the normal
    float value;
    // The expected member name, compared against the out string the check writes.
    const char16_t* where;  // null: every number is finite
  } cases[] = {
      {"finite", 1, 1e38f, nullptr},
      {"NaN position", 1, std::nanf(""), u"XYZ"},
      {"infinite normal", -1, INFINITY, u"Normal"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CPointer<CGeometryData> data;
    ASSERT_EQ(CGeometryData::Create(data), kOk);
    ASSERT_EQ(data->AllocateXYZ(2), kOk);
    ASSERT_EQ(data->AllocateNormal(1), kOk);
    data->GetXYZ()[0] = {1, 2, 3};
    data->GetXYZ()[1] = {4, 5, 6};
    data->GetNormal()[0] = {0, 0, 1};
    if (c.position >= 0) {
      // Only z of the chosen position changes. 1e38 lies within the float range, so the finite
      // case must still pass.
      data->GetXYZ()[static_cast<u32>(c.position)].z = c.value;
    } else {
      data->GetNormal()[0].y = c.value;
    }
    std::u16string where = u"unset";
    EXPECT_EQ(DescribesOnlyFiniteNumbers(*data, &where), c.where == nullptr);
    // The string starts as "unset", so a passing check must leave it unwritten.
    EXPECT_EQ(where, c.where == nullptr ? u"unset" : c.where);
  }
}

TEST(FiniteNumbers, FindsTheObjectUnderTheRoot) {
  CPointer<CNode> root(new CNode());
  CPointer<CNode> child(new CNode());
  CPointer<CNode> leaf(new CNode());
  ASSERT_EQ(root->AddChild(child.Get()), kOk);
  ASSERT_EQ(child->AddChild(leaf.Get()), kOk);
  EXPECT_EQ(FindNonFiniteNumber(root.Get()), nullptr);
  // The NaN sits two levels below the root, so the search must descend through the child to find
  // it and report the member as Basis.
  CRtsTransform basis = leaf->GetBasis();
  basis.Rotate.w = std::nanf("");
  leaf->SetBasis(basis);
  std::u16string where;
  EXPECT_EQ(FindNonFiniteNumber(root.Get(), &where), leaf.Get());
  EXPECT_EQ(where, u"Basis");
  EXPECT_EQ(FindNonFiniteNumber(nullptr), nullptr);
}

}  // namespace
}  // namespace KT
