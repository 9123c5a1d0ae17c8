// What the point-light and spot-light controllers share beyond the keyed
// controller level: the range arrays of their oldest records.
#pragma once

#include <array>
#include <vector>

#include "controllers/core/legacy_key_arrays.h"

namespace KT {

// The range array of the oldest point-light and spot-light records: u32
// count, then 16-byte records whose first f32 is the range (`wideRecords`),
// or plain f32 ranges. Stream codes are answered unchanged.
inline Result ReadStoredRanges(CStream& stream, bool wideRecords, std::vector<f32>& ranges) {
  if (!wideRecords) return ReadLegacyArray(stream, ranges);
  using Wide = std::array<f32, 4>;
  std::vector<Wide> wide;
  const Result r = ReadLegacyArray(stream, wide);
  ranges.clear();
  for (const Wide& each : wide) ranges.push_back(each[0]);
  return r;
}

}  // namespace KT
