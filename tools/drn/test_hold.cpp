#include "tools/drn/test_hold.h"

#include <signal.h>

#include <cstdlib>
#include <cstring>

namespace drn {

namespace {

// One point DRN_TEST_HOLD asks for: its name, the arrival to stop at, and
// the arrivals counted so far.
struct Point {
  char name[32] = {};
  long at = 1;
  long arrivals = 0;
};

// The points asked for, read once (at most kMaxPoints; a malformed one
// holds nowhere).
constexpr int kMaxPoints = 4;
struct Asked {
  Point points[kMaxPoints];
  int count = 0;
};

bool ReadPoint(const char* text, std::size_t length, Point& point) {
  const char* colon = static_cast<const char*>(std::memchr(text, ':', length));
  const std::size_t nameLength = colon != nullptr ? static_cast<std::size_t>(colon - text) : length;
  if (nameLength == 0 || nameLength >= sizeof point.name) return false;
  std::memcpy(point.name, text, nameLength);
  if (colon == nullptr) return true;
  // A count that is no number holds nowhere.
  const std::size_t countLength = length - nameLength - 1;
  char count[24] = {};
  if (countLength == 0 || countLength >= sizeof count) return false;
  std::memcpy(count, colon + 1, countLength);
  char* end = nullptr;
  point.at = std::strtol(count, &end, 10);
  return *end == '\0' && point.at >= 1;
}

Asked& ReadAsked() {
  static Asked asked = [] {
    Asked a;
    const char* text = std::getenv("DRN_TEST_HOLD");
    if (text == nullptr) return a;
    while (*text != '\0' && a.count < kMaxPoints) {
      const char* comma = std::strchr(text, ',');
      const std::size_t length = comma != nullptr ? static_cast<std::size_t>(comma - text) : std::strlen(text);
      Point point;
      if (ReadPoint(text, length, point)) a.points[a.count++] = point;
      if (comma == nullptr) break;
      text = comma + 1;
    }
    return a;
  }();
  return asked;
}

}  // namespace

bool HoldAsked(const char* point) {
  const Asked& asked = ReadAsked();
  for (int i = 0; i < asked.count; ++i) {
    if (std::strcmp(asked.points[i].name, point) == 0) return true;
  }
  return false;
}

void HoldAt(const char* point) {
  Asked& asked = ReadAsked();
  for (int i = 0; i < asked.count; ++i) {
    Point& asking = asked.points[i];
    if (std::strcmp(asking.name, point) == 0 && ++asking.arrivals == asking.at) raise(SIGSTOP);
  }
}

}  // namespace drn
