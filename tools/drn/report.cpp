#include "tools/drn/report.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "platform/atomic_file_writer.h"
#include "platform/debug_output.h"
#include "platform/file_system.h"
#include "platform/text_encoding.h"

namespace drn {

std::string Shown(const std::string& text) { return KT::Platform::ShowControlCharacters(text); }

namespace {

// Whether a file was written on what standard output, standard error is
// open on (a writer may run on another thread).
std::atomic<bool> g_outputTaken{false};
std::atomic<bool> g_errorTaken{false};

// Lines held in memory while a verb holds its report: the report's, and
// those meant for standard error.
struct Held {
  std::FILE* stream = nullptr;
  char* bytes = nullptr;
  std::size_t size = 0;

  void Open() {
    if (stream == nullptr) stream = open_memstream(&bytes, &size);
  }
  // Ends the hold and hands what was held to where `destination` says
  // now. `lineByLine`: each line is handed on in a write of its own, as
  // it would have gone unheld, so that another writer sharing the pipe
  // (a line of at most PIPE_BUF bytes goes whole into a pipe) never puts
  // its bytes inside one of them.
  void Release(std::FILE* (*destination)(), bool lineByLine) {
    if (stream == nullptr) return;
    // Closing the memory stream sets its bytes and size; a failure to
    // grow it left what it could hold.
    std::fclose(stream);
    stream = nullptr;
    if (bytes != nullptr && size > 0) {
      std::FILE* const to = destination();
      if (!lineByLine) {
        std::fwrite(bytes, 1, size, to);
      } else {
        for (std::size_t at = 0; at < size;) {
          const void* const end = std::memchr(bytes + at, '\n', size - at);
          const std::size_t line = end == nullptr ? size - at : static_cast<const char*>(end) - (bytes + at) + 1;
          std::fwrite(bytes + at, 1, line, to);
          std::fflush(to);
          at += line;
        }
      }
    }
    std::free(bytes);
    bytes = nullptr;
    size = 0;
  }
};
Held g_held;
Held g_heldDiagnostics;

bool IsOpenOn(int fd, int standard) {
  return !KT::Platform::IsHeldClosedStandardDescriptor(standard) && KT::Platform::OpenOnSameObject(fd, standard);
}

void WrittenInPlace(int fd) {
  if (!g_outputTaken && IsOpenOn(fd, STDOUT_FILENO)) {
    // Nothing of the report is left for standard output to send after the
    // file's bytes.
    std::fflush(stdout);
    g_outputTaken = true;
  }
  if (!g_errorTaken && IsOpenOn(fd, STDERR_FILENO)) g_errorTaken = true;
}

// A stream that takes every byte and keeps none: what would go to standard
// error once it carries a file.
std::FILE* Dropped() {
  static std::FILE* const dropped = [] {
    cookie_io_functions_t functions{};
    functions.write = [](void*, const char*, std::size_t size) { return static_cast<ssize_t>(size); };
    return fopencookie(nullptr, "w", functions);
  }();
  return dropped;
}

// Where the report goes when not held.
std::FILE* Destination() {
  if (!g_outputTaken) return stdout;
  return Diagnostics();
}

// The image codecs' warnings a process prints, and their errors, each
// kind's rest summed up in one line: a file can make a warning per byte of
// it (a JPEG's extraneous bytes), and an error per few bytes (a TIFF whose
// strips lie past its end, each said while the decode goes on), and a held
// report keeps its lines in memory.
constexpr unsigned kShownCodecWarnings = 100;
unsigned g_codecWarnings = 0;
unsigned g_codecErrors = 0;

// A codec's warning names itself so before the first ':' ("png warning:",
// "tiff warning (module):").
bool IsCodecWarning(std::string_view line) {
  return line.substr(0, line.find(':')).find("warning") != std::string_view::npos;
}

void PrintCodecLine(std::string_view line) {
  const bool warning = IsCodecWarning(line);
  const unsigned said = ++(warning ? g_codecWarnings : g_codecErrors);
  if (said > kShownCodecWarnings) {
    if (said == kShownCodecWarnings + 1) {
      std::fprintf(Diagnostics(), warning ? "drn: the image codecs warn more; the rest of their warnings is left out\n"
                                          : "drn: the image codecs report more errors; the rest of their errors is left out\n");
    }
    return;
  }
  std::fprintf(Diagnostics(), "%.*s\n", static_cast<int>(line.size()), line.data());
}

// A writer's notice names the file it wrote: one line, whatever the name holds.
void PrintNotice(const std::string& line) { std::fprintf(Diagnostics(), "%s\n", Shown(line).c_str()); }

}  // namespace

void KeepReportApartFromFiles() {
  KT::Platform::AtomicFileWriter::SetInPlaceHook(WrittenInPlace);
  KT::Platform::AtomicFileWriter::SetNoticeHook(PrintNotice);
  // The image codecs' warnings (a PNG's profile name, say) are lines of
  // standard error too: held and dropped as the others are, never put into
  // a file written onto standard error's object.
  KT::Platform::SetDebugOutputSink(PrintCodecLine);
}

std::FILE* Diagnostics() {
  if (g_heldDiagnostics.stream != nullptr) return g_heldDiagnostics.stream;
  if (!g_errorTaken) return stderr;
  // Without memory for even the dropping stream (never seen), standard
  // error takes the lines.
  std::FILE* dropped = Dropped();
  return dropped != nullptr ? dropped : stderr;
}

std::FILE* Report() {
  return g_held.stream != nullptr ? g_held.stream : Destination();
}

HeldReport::HeldReport(bool hold) {
  // Without memory to hold them, the lines go where they would go now.
  if (!hold) return;
  g_held.Open();
  g_heldDiagnostics.Open();
}

HeldReport::~HeldReport() {
  // Standard error's lines first, as they came first before any was held;
  // those of a standard error that took a file are dropped.
  g_heldDiagnostics.Release(Diagnostics, true);
  g_held.Release(Report, false);
}

SetAsideCodecLines::SetAsideCodecLines() {
  previous_ = KT::Platform::SetDebugOutputSink([this](std::string_view line) { Keep(line); });
}

SetAsideCodecLines::~SetAsideCodecLines() {
  try {
    Say();
  } catch (...) {
    // Saying may allocate; the sink before is back either way.
  }
}

void SetAsideCodecLines::Keep(std::string_view line) {
  // Past the line that brings its kind's "left out" line, a line of that
  // kind shows nothing more.
  unsigned& kept = IsCodecWarning(line) ? warnings_ : errors_;
  if (kept > kShownCodecWarnings) return;
  ++kept;
  lines_.emplace_back(line);
}

void SetAsideCodecLines::StopKeeping() {
  if (!keeping_) return;
  keeping_ = false;
  KT::Platform::SetDebugOutputSink(previous_);
}

void SetAsideCodecLines::Say() {
  StopKeeping();
  std::vector<std::string> lines = std::move(lines_);
  lines_.clear();
  // Without a sink installed before, the lines go to standard error, as
  // the debug output would have sent them.
  for (const std::string& line : lines) {
    if (previous_) {
      previous_(line);
    } else {
      std::fprintf(stderr, "%s\n", line.c_str());
    }
  }
}

void SetAsideCodecLines::Drop() {
  StopKeeping();
  lines_.clear();
}

}  // namespace drn
