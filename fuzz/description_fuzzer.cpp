// libFuzzer target: every input is taken as a host scene description, read,
// walked, written out and read back to the same walk.
#include <cstddef>
#include <cstdint>

#include "fuzz/description_walk.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  KT::fuzz::RunDescriptionWalk(data, size);
  return 0;
}
