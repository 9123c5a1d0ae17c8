/*
 * Reads one fuzz input as a host scene description and, if the reader accepts it, checks a round
 * trip. The parsed description is walked, written back to text, parsed again from the same folder
 * and walked again, and the two reports must match byte for byte. A refusal ends the run quietly
 * only when its message names a real line of the input. Every other failure goes through
 * FailDescriptionWalk, which aborts so that libFuzzer keeps the input.
 */
#include "fuzz/description_walk.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/host/description_file.h"
#include "platform/host/host_scene.h"
#include "platform/host/scene_report.h"

namespace KT::fuzz {

namespace {

// The folder the descriptions are read from: absolute, so that a map folder
// given relative to it is written out absolute and reads back the same.
constexpr const char* kDescriptionWalkFolder = "/nonexistent/description-walk";

[[noreturn]] void FailDescriptionWalk(const char* what, const std::string& detail) {
  std::fprintf(stderr, "description walk: %s\n%s\n", what, detail.c_str());
  std::abort();
}

// A refusal names a line of the input: "line N: reason", 1 <= N <= last.
bool RefusalNamesALine(const std::string& error, const std::string& text) {
  // The out-of-memory message is accepted as it is, because it cannot point at a line.
  if (error == "not enough memory to read the description") return true;
  if (error.compare(0, 5, "line ") != 0) return false;
  std::size_t at = 5;
  long long line = 0;
  while (at < error.size() && error[at] >= '0' && error[at] <= '9' && line < 1000000000) line = line * 10 + (error[at++] - '0');
  // at == 5 means no digit followed "line ".
  if (at == 5 || error.compare(at, 2, ": ") != 0) return false;
  return line >= 1 && line <= Host::DescriptionLastLine(text);
}

// What `drn host` prints in full, at the range's start, middle and end.
std::string WalkDescription(const Host::SceneDescription& description, const char* which) {
  std::string error;
  std::unique_ptr<Host::HostScene> scene = Host::HostScene::Create(description, &error);
  if (scene == nullptr) FailDescriptionWalk(which, "the scene cannot be made: " + error);
  // The active scene object lives until the report below is built.
  const Host::ActiveHostScene active(*scene);
  std::vector<std::u16string> names;
  for (const Host::PropertyDesc& p : scene->Properties()) names.push_back(p.name);
  const std::int64_t start = description.start;
  const std::int64_t end = description.end;
  // The middle tick is start + (end - start) / 2 in 64 bits, rounded toward start: start 3 and end
  // 8 give 5.
  const std::vector<TimeValue> ticks = {static_cast<TimeValue>(start), static_cast<TimeValue>(start + (end - start) / 2),
                                        static_cast<TimeValue>(end)};
  return Host::ReportScene(*scene, *scene, names, ticks, Host::ReportDetail::kFull);
}

}  // namespace

void RunDescriptionWalk(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  Host::SceneDescription read;
  std::string error;
  if (!Host::ParseDescription(text, kDescriptionWalkFolder, read, error)) {
    if (!RefusalNamesALine(error, text)) FailDescriptionWalk("a refusal that names no line of the input", error);
    return;
  }
  // Walking before the description is written gives the reference report that the re-read
  // description must reproduce.
  const std::string first = WalkDescription(read, "the input");
  std::string written;
  if (!Host::FormatDescription(read, written, error)) FailDescriptionWalk("the description cannot be written", error);
  Host::SceneDescription again;
  if (!Host::ParseDescription(written, kDescriptionWalkFolder, again, error))
    FailDescriptionWalk("the written description is refused", error + "\n" + written);
  const std::string second = WalkDescription(again, "the written description");
  if (first != second) FailDescriptionWalk("the written description walks differently", first + "\n---\n" + second);
}

}  // namespace KT::fuzz
