// Typed collectors: every object of one class under a root, each listed
// once, in the order the root's Collect first meets them.
#pragma once

#include <algorithm>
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

// Hands each gathered object that is neither among the `held` ones (a list
// of T* or of counted pointers, all read before the first object is handed
// over) nor handed over before to `append`. The objects seen go into one
// array sized once for all of them: a collect over a large tree neither
// rehashes nor allocates per object.
template <typename T, typename Held, typename Append>
void AppendUnseen(const std::vector<CBase*>& gathered, const Held& held, Append append) {
  if (gathered.empty()) return;
  // A walk meets each object once, so most collects hand over everything
  // they gathered: sorted addresses show that by reading them in order,
  // where a table of every object would be read at random, which costs far
  // more per object once a tree outgrows the cache.
  {
    std::vector<const CBase*> sorted;
    sorted.reserve(held.size() + gathered.size());
    for (const auto& object : held) sorted.push_back(AddressOf(object));
    sorted.insert(sorted.end(), gathered.begin(), gathered.end());
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end()) {
      for (CBase* object : gathered) append(static_cast<T*>(object));
      return;
    }
  }
  CFlatHashMap<const CBase*, bool> seen;
  seen.Reserve(held.size() + gathered.size());
  for (const auto& object : held) seen.Emplace(AddressOf(object), true);
  for (CBase* object : gathered) {
    if (seen.Emplace(object, true).second) append(static_cast<T*>(object));
  }
}

// Runs the root's Collect for class T and appends what it meets as
// AppendUnseen does.
template <typename T, typename Held, typename Append>
void CollectUnique(CBase* root, const char16_t* name, bool includeDerived, bool onlyMarked, const Held& held,
                   Append append) {
  std::vector<CBase*> gathered;
  root->Collect(gathered, name, &T::StaticClassRecord(), includeDerived, onlyMarked);
  AppendUnseen<T>(gathered, held, append);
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

// Every object under a root with its class, gathered by one walk, from
// which the collects of several classes are taken without walking again:
// each answers what CollectObjects or CollectPointers with a null name and
// without marks would. The list holds plain pointers and stands only while
// the tree does not change; whoever changes it calls Forget, after which
// each collect walks the tree itself.
class CCollectedObjects {
 public:
  // Nothing gathered for a null root.
  explicit CCollectedObjects(CBase* root) : root_(root) {
    if (root == nullptr) return;
    std::vector<CBase*> gathered;
    root->Collect(gathered, nullptr, nullptr, true, false);
    objects_.reserve(gathered.size());
    for (CBase* object : gathered) objects_.push_back({object, &object->GetClassRecord()});
  }

  CBase* Root() const { return root_; }

  // The tree changed: the gathered list is dropped.
  void Forget() {
    fresh_ = false;
    objects_.clear();
    objects_.shrink_to_fit();
  }

  template <typename T>
  void Collect(std::vector<T*>& out, bool includeDerived) const {
    if (root_ == nullptr) return;
    if (!fresh_) return CollectObjects(out, root_, nullptr, includeDerived, false);
    Filter<T>(out, includeDerived, [&](T* o) { out.push_back(o); });
  }
  template <typename T>
  void Collect(std::vector<CPointer<T>>& out, bool includeDerived) const {
    if (root_ == nullptr) return;
    if (!fresh_) return CollectPointers(out, root_, nullptr, includeDerived, false);
    Filter<T>(out, includeDerived, [&](T* o) { out.emplace_back(o); });
  }

 private:
  struct Entry {
    CBase* object;
    const ClassRecord* record;
  };

  // The gathered objects of class T, as a collect of T lists them: the
  // classes are compared through the records kept beside the objects, so
  // the objects themselves are read only when they match.
  template <typename T, typename Held, typename Append>
  void Filter(const Held& held, bool includeDerived, Append append) const {
    const ClassRecord& wanted = T::StaticClassRecord();
    std::vector<CBase*> matching;
    const ClassRecord* lastRecord = nullptr;
    bool lastMatches = false;
    for (const Entry& e : objects_) {
      if (e.record != lastRecord) {
        lastRecord = e.record;
        lastMatches = includeDerived ? e.record->IsKindOf(wanted) : e.record->id == wanted.id;
      }
      if (lastMatches) matching.push_back(e.object);
    }
    detail::AppendUnseen<T>(matching, held, append);
  }

  CBase* root_ = nullptr;
  std::vector<Entry> objects_;
  bool fresh_ = true;
};

// CollectObjects and CollectPointers with a null name and without marks,
// taken from `collected` when it gathered under `root` (else by a walk).
template <typename T>
void CollectObjects(std::vector<T*>& out, CBase* root, bool includeDerived, const CCollectedObjects* collected) {
  if (collected != nullptr && collected->Root() == root) return collected->Collect(out, includeDerived);
  CollectObjects(out, root, nullptr, includeDerived, false);
}
template <typename T>
void CollectPointers(std::vector<CPointer<T>>& out, CBase* root, bool includeDerived,
                     const CCollectedObjects* collected) {
  if (collected != nullptr && collected->Root() == root) return collected->Collect(out, includeDerived);
  CollectPointers(out, root, nullptr, includeDerived, false);
}

}  // namespace KT
