// What a load made of the references that the settle of a file decides:
// for every object the root tree made (in file order), its class, the
// object its control chain starts with and the controller after it, its
// binding, its owner list, its parent and its children, each named by the
// place of its record in the file. Two loads of files that differ only in
// their ids (or in the order the link pass took them) describe alike
// exactly when they settled alike.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "controllers/core/control.h"
#include "objectmodel/stream.h"
#include "scene/member_text_writer.h"
#include "scene/node.h"

namespace KT::test {

inline std::string DescribeLoadedStructure(const CStream& stream) {
  const std::vector<CPointer<CBase>>& loaded = stream.GetLoadedObjects();
  std::unordered_map<const CBase*, std::size_t> place;
  for (std::size_t i = 0; i < loaded.size(); ++i) place.emplace(loaded[i].Get(), i);
  const auto name = [&](const CBase* object) {
    if (object == nullptr) return std::string("-");
    const auto it = place.find(object);
    return it == place.end() ? std::string("?") : std::to_string(it->second);
  };
  std::string text;
  for (std::size_t i = 0; i < loaded.size(); ++i) {
    CBase* object = loaded[i].Get();
    text += std::to_string(i) + " " + object->GetClassRecord().name;
    if (const auto* dorun = DynamicCast<CDorun>(object)) {
      text += " controls=" + name(dorun->GetFirstControl()) + " bound=" + name(dorun->GetBoundObject());
    }
    if (const auto* control = DynamicCast<CControl>(object)) {
      text += " next=" + name(control->GetNext()) + " owners=[";
      for (const CControl* owner : control->GetOwners()) text += name(owner) + " ";
      text += "]";
    }
    if (const auto* spatial = DynamicCast<CSpatial>(object)) text += " parent=" + name(spatial->GetParent());
    if (const auto* node = DynamicCast<CNode>(object)) {
      text += " children=[";
      for (const CPointer<CSpatial>& child : node->GetChildren()) text += name(child.Get()) + " ";
      text += "]";
    }
    text += "\n";
  }
  return text;
}

// The settled references, then every loaded object's stable members (no
// id, count or Modified flag): what two loads of one scene under other ids
// describe alike.
inline std::string DescribeLoadedObjects(const CStream& stream) {
  std::string text = DescribeLoadedStructure(stream);
  for (const CPointer<CBase>& object : stream.GetLoadedObjects()) text += DescribeObject(*object, true);
  return text;
}

}  // namespace KT::test
