// Loading and saving whole scene files for the drn verbs.
#pragma once

#include <cstdint>
#include <string>

#include "objectmodel/file_io.h"
#include "objectmodel/stream.h"

namespace drn {

// Registers every class the library can read (once).
void RegisterAllClasses();

// An open scene file and the stream that loaded it.
struct LoadedScene {
  KT::CFileIo device;
  KT::CStream stream;
  // False when the file could not be opened: the verb stops at once.
  bool opened = false;
  // False when the file opened but does not start as a scene file: there is
  // nothing of a scene to show.
  bool isScene = true;
};

// Opens `path` and loads it with the given masks into `scene`. A file that
// cannot be opened (missing, a folder, unreadable, a FIFO, socket or device
// told by the opened descriptor, too large, empty) gets one line on stderr
// naming the file and the cause, and `scene.opened` stays false.
// A file that opens but does not load gets one such line too (an empty
// file, not a scene file, or the meaning of the result code, followed by
// the object that holds a number the load refused, CStream::DescribeRefusedNumber).
KT::Result LoadSceneFile(const std::string& path, KT::u32 skipMask, KT::u32 wantedMask, LoadedScene& scene);

// Writes what `stream` holds to `path` with `mask`; the old file at `path`
// stays as it was unless every byte was written. A failure gets one line on
// stderr naming the file and the system's reason.
KT::Result SaveSceneFile(const std::string& path, KT::u32 mask, KT::CStream& stream);

// Prints one line on stderr: "error: cannot read|write PATH: REASON".
void ReportFileError(const char* action, const std::string& path, const std::string& reason);
// Why `path` cannot be read as a file, told by opening it as its reader
// does (a FIFO, socket or device is refused by the opened descriptor,
// without waiting): the system's reason, "is a folder", "not a regular file
// (a pipe, socket or device)", "empty file" or "larger than 4 GB"; empty
// when it can be read.
std::string DescribeUnreadableFile(const std::string& path);
// The same for what an open for reading answered: its error number, else
// the opened file's size.
std::string DescribeOpenedForReading(int error, std::uint64_t size);

// Why an image file that opened could not be decoded: the meaning of
// `result` for a format not recognised (by the extension), memory or a
// size past the limits, else "not an image".
std::string DescribeImageFailure(KT::Result result);

// Prints the closing line of a verb, "result 0x%08X", on the report
// (report.h: standard output unless a file the verb wrote went there), and answers
// the exit status (0 or 1). The reason of a failure is on stderr already.
int FinishWithResult(KT::Result result);
// The same after a line on stderr naming `file` and the meaning of a
// failed `result`.
int FinishWithResult(KT::Result result, const std::string& file);

}  // namespace drn
