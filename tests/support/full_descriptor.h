// Descriptors a test fills until they take no more: a pipe or a terminal
// whose reader has stopped reading, as a line said to it then finds it.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace KT::Testing {

// Writes through `fd` (a pipe's writing end, a terminal) until it takes no
// more byte. A terminal moves what it holds on to its reader's side a
// little later, making room again: the writes go on after a pause until a
// round takes nothing. The description's flags are as they were after.
inline void FillUntilFull(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  const std::string chunk(4096, 'x');
  for (bool took = true; took; usleep(20000)) {
    took = false;
    while (write(fd, chunk.data(), chunk.size()) > 0) took = true;
    while (write(fd, "x", 1) > 0) took = true;
  }
  fcntl(fd, F_SETFL, flags);
}

// Whether the process `pid` sleeps in the kernel (its state in
// /proc/PID/stat is S): waiting for room in a pipe, say.
inline bool Sleeping(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const std::size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S';
}

}  // namespace KT::Testing
