// Typed collectors: every object of one class under a root, each listed
// once, in the order the root's Collect first meets them.
#pragma once

#include <cstddef>
#include <vector>

#include "objectmodel/base.h"
#include "objectmodel/flat_hash_map.h"

namespace KT {

namespace detail {
inline const CBase* AddressOf(const CBase* object) { return object; }
template <typename T>
const CBase* AddressOf(const CPointer<T>& object) {
  return object.Get();
}

// Runs the root's Collect for class T and hands each object that is neither
// among the `held` ones (a list of T* or of counted pointers, all read
// before the first object is handed over) nor handed over before to
// `append`. The objects seen go into one array sized once for all of them:
// a collect over a large tree neither rehashes nor allocates per object.
template <typename T, typename Held, typename Append>
void CollectUnique(CBase* root, const char16_t* name, bool includeDerived, bool onlyMarked, const Held& held,
                   Append append) {
  std::vector<CBase*> gathered;
  root->Collect(gathered, name, &T::StaticClassRecord(), includeDerived, onlyMarked);
  if (gathered.empty()) return;
  CFlatHashMap<const CBase*, bool> seen;
  seen.Reserve(held.size() + gathered.size());
  for (const auto& object : held) seen.Emplace(AddressOf(object), true);
  for (CBase* object : gathered) {
    if (seen.Emplace(object, true).second) append(static_cast<T*>(object));
  }
}
}  // namespace detail

// Appends to `out` every T under `root` that `out` does not hold yet. A null
// root leaves `out` unchanged. Objects already in `out` stay first.
template <typename T>
void CollectObjects(std::vector<T*>& out, CBase* root, const char16_t* name, bool includeDerived,
                    bool onlyMarked) {
  if (root == nullptr) return;
  detail::CollectUnique<T>(root, name, includeDerived, onlyMarked, out, [&](T* o) { out.push_back(o); });
}

// The same with counted pointers: each appended object gains a count.
template <typename T>
void CollectPointers(std::vector<CPointer<T>>& out, CBase* root, const char16_t* name,
                     bool includeDerived, bool onlyMarked) {
  if (root == nullptr) return;
  detail::CollectUnique<T>(root, name, includeDerived, onlyMarked, out,
                           [&](T* o) { out.emplace_back(o); });
}

}  // namespace KT
