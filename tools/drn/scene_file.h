// Loading and saving whole scene files for the drn verbs.
#pragma once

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
// cannot be opened (missing, a folder, unreadable, too large) gets one line
// on stderr naming the file and the cause, and `scene.opened` stays false.
// A file that opens but does not load gets one such line too (an empty
// file, not a scene file, or the meaning of the result code).
KT::Result LoadSceneFile(const std::string& path, KT::u32 skipMask, KT::u32 wantedMask, LoadedScene& scene);

// Writes what `stream` holds to `path` with `mask`; the old file at `path`
// stays as it was unless every byte was written. A failure gets one line on
// stderr naming the file and the system's reason.
KT::Result SaveSceneFile(const std::string& path, KT::u32 mask, KT::CStream& stream);

// Prints one line on stderr: "error: cannot read|write PATH: REASON".
void ReportFileError(const char* action, const std::string& path, const std::string& reason);
// The reason given for a FIFO, socket or device where a file is read: the
// readers seek in what they read, and a FIFO is refused unopened (opening
// it would wait for a writer).
inline constexpr const char* kPipeOrDevice = "not a regular file (a pipe, socket or device)";
// Why `path` cannot be read as a file ("is a folder", "No such file or
// directory", "empty file", ...); empty when it can.
std::string DescribeUnreadableFile(const std::string& path);

// Why an image file could not be decoded, after DescribeUnreadableFile
// found nothing against it: the meaning of `result` for a format not
// recognised (by the extension), memory or a size past the limits, else
// "not an image".
std::string DescribeImageFailure(KT::Result result);

// Prints the closing line of a verb, "result 0x%08X" on stdout, and answers
// the exit status (0 or 1). The reason of a failure is on stderr already.
int FinishWithResult(KT::Result result);
// The same after a line on stderr naming `file` and the meaning of a
// failed `result`.
int FinishWithResult(KT::Result result, const std::string& file);

}  // namespace drn
