// Whether the numbers an object describes are all finite, and which member
// holds one that is not. The content-file save refuses such numbers where
// the stream writes them (CStream::SetRefuseNonFinite), whatever a class
// describes; this names the member of the number it refused, where the
// object's description lists it.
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
