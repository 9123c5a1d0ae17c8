#include "tools/drn/report.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "platform/atomic_file_writer.h"
#include "platform/file_system.h"

namespace drn {

namespace {

// Whether a file was written on what standard output, standard error is
// open on (a writer may run on another thread).
std::atomic<bool> g_outputTaken{false};
std::atomic<bool> g_errorTaken{false};

// The held lines: a stream into memory while a verb holds its report.
std::FILE* g_held = nullptr;
char* g_heldBytes = nullptr;
std::size_t g_heldSize = 0;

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

void PrintNotice(const std::string& line) { std::fprintf(Diagnostics(), "%s\n", line.c_str()); }

}  // namespace

void KeepReportApartFromFiles() {
  KT::Platform::AtomicFileWriter::SetInPlaceHook(WrittenInPlace);
  KT::Platform::AtomicFileWriter::SetNoticeHook(PrintNotice);
}

std::FILE* Diagnostics() {
  if (!g_errorTaken) return stderr;
  // Without memory for even the dropping stream (never seen), standard
  // error takes the lines.
  std::FILE* dropped = Dropped();
  return dropped != nullptr ? dropped : stderr;
}

std::FILE* Report() {
  return g_held != nullptr ? g_held : Destination();
}

HeldReport::HeldReport(bool hold) {
  // Without memory to hold them, the lines go where the report goes now.
  if (hold && g_held == nullptr) g_held = open_memstream(&g_heldBytes, &g_heldSize);
}

HeldReport::~HeldReport() {
  if (g_held == nullptr) return;
  // Closing the memory stream sets its bytes and size; a failure to grow
  // it left what it could hold.
  std::fclose(g_held);
  g_held = nullptr;
  if (g_heldBytes != nullptr && g_heldSize > 0) std::fwrite(g_heldBytes, 1, g_heldSize, Report());
  std::free(g_heldBytes);
  g_heldBytes = nullptr;
  g_heldSize = 0;
}

}  // namespace drn
