// The check that the description fuzzer and the corpus replay run on one
// input: read it as a host scene description and, when the reader accepts
// it, walk the scene, write it out, read it back and walk it again.
#pragma once

#include <cstddef>
#include <cstdint>

namespace KT::fuzz {

// Runs the check on `size` bytes at `data`. A refusal is fine when it is
// one line of the form "line N: reason" with N from 1 to the input's last
// line (or the out-of-memory line). Once the reader has accepted the input,
// each of these is a fault and ends the process with abort() after one
// line on stderr:
// - the scene cannot be made from the description;
// - the description cannot be written out, or the written text is refused;
// - the scene of the written text answers the host's calls (the full walk
//   of `drn host` at the range's start, middle and end) differently.
void RunDescriptionWalk(const std::uint8_t* data, std::size_t size);

}  // namespace KT::fuzz
