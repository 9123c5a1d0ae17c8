#include "tools/drn/report.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "platform/atomic_file_writer.h"
#include "platform/debug_output.h"
#include "platform/file_system.h"
#include "platform/temporary_files.h"
#include "platform/text_encoding.h"

namespace drn {

std::string Shown(const std::string& text) { return KT::Platform::ShowControlCharacters(text); }

namespace {

// Whether a file was written on what standard output, standard error is
// open on (a writer may run on another thread).
std::atomic<bool> g_outputTaken{false};
std::atomic<bool> g_errorTaken{false};

// Whether a line said during a signal hold could not be written whole.
bool g_errorLineLost = false;

// Whether a hold lost lines it was given: the run does not end in success.
bool g_heldLinesLost = false;
// A hold could not open its streams for want of memory: its lines went out
// as they came, unheld.
bool g_holdNotOpened = false;

// Lines held in memory while a verb holds its report: the report's, and
// those meant for standard error. The stream puts its bytes in a block of
// its own, grown as they come. When the block cannot grow (no memory) the
// hold keeps the whole lines it has (a line cut short would show as one
// drn never printed), takes nothing more and remembers the loss.
struct Held {
  std::FILE* stream = nullptr;
  char* bytes = nullptr;
  std::size_t size = 0;
  std::size_t capacity = 0;
  bool lost = false;

  // The stream's write: `length` bytes at `data` kept after the others, or
  // none (0, the stream's failed write) once the block could not grow.
  static ssize_t Keep(void* cookie, const char* data, std::size_t length) {
    Held& held = *static_cast<Held*>(cookie);
    if (held.lost) return 0;
    if (length > held.capacity - held.size) {
      // Doubled, or grown to what these bytes need when doubling finds no
      // memory.
      const std::size_t need = held.size + length;
      std::size_t grownTo = std::max({need, held.capacity * 2, std::size_t{4096}});
      char* grown = static_cast<char*>(std::realloc(held.bytes, grownTo));
      if (grown == nullptr && grownTo > need) {
        grownTo = need;
        grown = static_cast<char*>(std::realloc(held.bytes, grownTo));
      }
      if (grown == nullptr) {
        // The kept bytes end after their last whole line.
        const void* const lastEnd = held.size > 0 ? memrchr(held.bytes, '\n', held.size) : nullptr;
        held.size = lastEnd == nullptr ? 0 : static_cast<const char*>(lastEnd) - held.bytes + 1;
        held.lost = true;
        return 0;
      }
      held.bytes = grown;
      held.capacity = grownTo;
    }
    std::memcpy(held.bytes + held.size, data, length);
    held.size += length;
    return static_cast<ssize_t>(length);
  }

  void Open() {
    if (stream != nullptr) return;
    cookie_io_functions_t functions{};
    functions.write = Keep;
    stream = fopencookie(this, "w", functions);
  }
  // Ends the hold and hands what was held to where `destination` says
  // now. `lineByLine`: each line is handed on in a write of its own, as
  // it would have gone unheld, so that another writer sharing the pipe
  // (a line of at most PIPE_BUF bytes goes whole into a pipe) never puts
  // its bytes inside one of them.
  void Release(std::FILE* (*destination)(), bool lineByLine) {
    if (stream == nullptr) return;
    // Closing the stream hands it the bytes still in its buffer.
    std::fclose(stream);
    stream = nullptr;
    if (lost) g_heldLinesLost = true;
    if (size > 0) {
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
    capacity = 0;
    lost = false;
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

// A writer's notice names the file it wrote: one line, whatever the name
// holds. One to say at once (a copy in place stopped part way, before a
// signal held meanwhile acts) is not held with the other lines: it goes to
// standard error now, unless a file was written on standard error's object.
// It is said while the interruptions are held (SayDuringHold): a standard
// error nobody reads lets them through while it waits for room.
void PrintNotice(const std::string& line, bool atOnce) {
  std::FILE* const to = atOnce && g_heldDiagnostics.stream != nullptr && !g_errorTaken ? stderr : Diagnostics();
  if (atOnce && to == stderr) {
    std::fflush(stderr);
    if (KT::Platform::SayDuringHold(STDERR_FILENO, Shown(line) + "\n") != 0) g_errorLineLost = true;
    return;
  }
  std::fprintf(to, "%s\n", Shown(line).c_str());
  if (atOnce) std::fflush(to);
}

}  // namespace

void KeepReportApartFromFiles() {
  KT::Platform::AtomicFileWriter::SetInPlaceHook(WrittenInPlace);
  KT::Platform::AtomicFileWriter::SetNoticeHook(PrintNotice);
  // The image codecs' warnings (a PNG's profile name, say) are lines of
  // standard error too: held and dropped as the others are, never put into
  // a file written onto standard error's object.
  KT::Platform::SetDebugOutputSink(PrintCodecLine);
  // The stream that drops standard error's lines is made now, while there
  // is memory for it: made later, for want of memory, it would leave them
  // to standard error, which may by then be a file drn wrote.
  Dropped();
}

bool StandardErrorTaken() { return g_errorTaken.load(); }

namespace {

// Writes `line` on standard error now, through SayDuringHold, unless
// standard error carries a file.
void SayOnStandardError(std::string_view line) {
  if (g_errorTaken) return;
  if (KT::Platform::SayDuringHold(STDERR_FILENO, line) != 0) g_errorLineLost = true;
}

}  // namespace

void SayWhileInterruptionsHeld(const std::string& line) {
  // Out now, whether or not a signal is pending: one may come at any
  // moment until the caller's hold ends, and then acts at once. What was
  // held so far goes first.
  SayHeldWhileInterruptionsHeld();
  SayOnStandardError(line);
}

void SayHeldWhileInterruptionsHeld() {
  // Line by line, as the hold's end would have sent them; the hold goes
  // on, empty.
  Held& held = g_heldDiagnostics;
  if (held.stream != nullptr) {
    std::fflush(held.stream);
    for (std::size_t at = 0; at < held.size;) {
      const void* const end = std::memchr(held.bytes + at, '\n', held.size - at);
      const std::size_t length = end == nullptr ? held.size - at : static_cast<const char*>(end) - (held.bytes + at) + 1;
      SayOnStandardError(std::string_view(held.bytes + at, length));
      at += length;
    }
    held.size = 0;
  }
  std::fflush(stderr);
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
  if (!hold || g_held.stream != nullptr || g_heldDiagnostics.stream != nullptr) return;
  holds_ = true;
  g_held.Open();
  g_heldDiagnostics.Open();
  if (g_held.stream == nullptr || g_heldDiagnostics.stream == nullptr) {
    // Half a hold would keep one stream's lines back while the other's go
    // out, and the open one may have no memory left to keep any: neither
    // holds, and every line goes out as it comes, in order. Nothing was
    // printed to the one that opened, so closing it hands on nothing.
    g_held.Release(Report, false);
    g_heldDiagnostics.Release(Diagnostics, true);
    holds_ = false;
    g_holdNotOpened = true;
  }
}

HeldReport::~HeldReport() {
  if (!holds_) return;
  // Standard error's lines first, as they came first before any was held;
  // those of a standard error that took a file are dropped.
  g_heldDiagnostics.Release(Diagnostics, true);
  g_held.Release(Report, false);
}

int FinishOutput(int status) {
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  if (!flushed || std::ferror(stdout) != 0) {
    const int error = errno;
    if (KT::Platform::IsHeldClosedStandardDescriptor(STDOUT_FILENO)) {
      if (status == 0) std::fprintf(Diagnostics(), "drn: standard output is closed\n");
    } else {
      std::fprintf(Diagnostics(), "drn: cannot write standard output: %s\n",
                   error != 0 ? std::strerror(error) : "write error");
    }
    if (status == 0) status = 1;
  }
  // A hold that ran out of memory fails the run in one line, after the
  // report's lines kept, which the flush above sent: the lines it lost, or
  // those of a hold that could not open, which may have gone out before a
  // file on a shared stream, or into it.
  const auto holdFailed = [&status](const char* what) {
    std::fprintf(Diagnostics(), "drn: cannot hold the lines printed before the write: %s; %s\n", std::strerror(ENOMEM),
                 what);
    if (status == 0) status = 1;
  };
  if (g_heldLinesLost) holdFailed("some of them are lost");
  if (g_holdNotOpened) holdFailed("they went out unheld");
  if ((std::ferror(stderr) != 0 || g_errorLineLost) && !KT::Platform::IsHeldClosedStandardDescriptor(STDERR_FILENO) && status == 0) status = 1;
  return status;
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
