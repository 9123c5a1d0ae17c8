// A name made of a prefix and a number ("m" and 7 give "m7"). Built by
// appending to one string: GCC 12 at -O3 reports a false bounds overflow
// inside the standard library for `"m" + std::to_string(k)`.
#pragma once

#include <string>

namespace test {

inline std::string NumberedName(const char* prefix, long long number) {
  std::string name(prefix);
  name += std::to_string(number);
  return name;
}

}  // namespace test
