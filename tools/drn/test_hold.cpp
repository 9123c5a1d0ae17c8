#include "tools/drn/test_hold.h"

#include <signal.h>

#include <cstdlib>
#include <cstring>

namespace drn {

namespace {

// What DRN_TEST_HOLD asks for, read once: the point's name, the arrival to
// stop at, and the arrivals counted so far.
struct Asked {
  char point[32] = {};
  long at = 1;
  long arrivals = 0;
};

Asked& ReadAsked() {
  static Asked asked = [] {
    Asked a;
    const char* text = std::getenv("DRN_TEST_HOLD");
    if (text == nullptr) return a;
    const char* colon = std::strchr(text, ':');
    const std::size_t length = colon != nullptr ? static_cast<std::size_t>(colon - text) : std::strlen(text);
    if (length == 0 || length >= sizeof a.point) return a;
    std::memcpy(a.point, text, length);
    if (colon != nullptr) {
      char* end = nullptr;
      a.at = std::strtol(colon + 1, &end, 10);
      // A count that is no number holds nowhere.
      if (*end != '\0' || a.at < 1) a.point[0] = '\0';
    }
    return a;
  }();
  return asked;
}

}  // namespace

bool HoldAsked(const char* point) {
  const Asked& asked = ReadAsked();
  return asked.point[0] != '\0' && std::strcmp(asked.point, point) == 0;
}

void HoldAt(const char* point) {
  Asked& asked = ReadAsked();
  if (asked.point[0] == '\0' || std::strcmp(asked.point, point) != 0) return;
  if (++asked.arrivals == asked.at) raise(SIGSTOP);
}

}  // namespace drn
