// A deadline for a step that must answer at once: when it waits longer (a
// reader held by a FIFO no one writes), SIGALRM ends the test program, and
// the test fails instead of hanging.
#pragma once

#include <unistd.h>

namespace KT::Testing {

class Deadline {
 public:
  explicit Deadline(unsigned seconds) { alarm(seconds); }
  ~Deadline() { alarm(0); }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;
};

}  // namespace KT::Testing
