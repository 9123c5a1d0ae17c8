// KT::Host::MaterialIdIndex: the materials of a description by their ids.
// One hash table of views into the list's ids, so that the checks and the
// scene's build each find a material in constant time, however many
// materials the description defines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/host/scene_description.h"

namespace KT::Host {

class MaterialIdIndex {
 public:
  static constexpr std::size_t kNone = SIZE_MAX;

  // Indexes `materials`, which must outlive the index unchanged.
  explicit MaterialIdIndex(const std::vector<MaterialDesc>& materials);

  // The position of the first material of that id, or kNone.
  std::size_t Find(std::string_view id) const;
  // The position of the first material whose id an earlier one has, or
  // kNone.
  std::size_t FirstRepeat() const { return firstRepeat_; }

 private:
  std::unordered_map<std::string_view, std::size_t> byId_;
  std::size_t firstRepeat_ = kNone;
};

}  // namespace KT::Host
