// Whether the numbers an object describes are all finite: the check run
// over a scene before it is written as content, so that no file holds a NaN
// or an infinity that a reader would carry into every transform.
#pragma once

#include <string>

#include "objectmodel/base.h"

namespace KT {

// Every floating-point member `object` reports through DescribeMembers
// (single values, vectors, colours, matrices, transforms, bounds, arrays
// and the records of record arrays) is finite. On the first that is not,
// answers false and, when `where` is given, sets it to the member's name
// (in a record array "ARRAY INDEX: MEMBER").
bool DescribesOnlyFiniteNumbers(CBase& object, std::u16string* where = nullptr);

// The first object under `root` (its Collect, every class) that holds a
// number that is not finite, or null; `where` as above.
CBase* FindNonFiniteNumber(CBase* root, std::u16string* where = nullptr);

}  // namespace KT
