// The scene description file: an XML text that describes a host scene (its
// format is documented in the README). The reader refuses unknown elements
// and attributes, bad numbers, references to nothing and parent cycles with
// a message that names the line; the writer writes a description so that
// the file, read again, answers every SDK call as the description does.
#pragma once

#include <cstddef>
#include <string>

#include "platform/host/scene_description.h"

namespace KT::Host {

// The most bytes a description may hold (256 MiB): reading one costs up to
// some twenty times its text in memory.
inline constexpr std::size_t kMaxDescriptionBytes = std::size_t{1} << 28;

// Reads the file at `path` (a native path). Map folders given relative are
// taken relative to the file's folder, which is also the host folder. False,
// with `error` as "line N: reason" (or the reason the file cannot be read),
// when the file is refused. The file is opened without waiting and judged
// by the opened descriptor (Platform::OpenForReading): a regular file is
// read, and so is a pipe of the process's own (its standard input given as
// /dev/stdin, a pipe the shell passed as /dev/fd/N); a folder, another
// FIFO, a socket or a device (/dev/zero, a terminal) is refused at once.
// What holds more than kMaxDescriptionBytes is refused as soon as the byte
// past them is read.
bool ReadDescriptionFile(const std::string& path, SceneDescription& out, std::string& error);

// The same from a text; `folder` plays the part of the file's folder. Line
// breaks are read as XML reads them: CR LF, a lone CR and LF each end a line.
bool ParseDescription(const std::string& text, const std::string& folder, SceneDescription& out, std::string& error);

// The number of the last line of a description text, counted as the XML
// parser and every refusal count lines (LF, CR, CR LF and LF CR each end
// one; a final line end starts no further line; 1 for an empty text).
int DescriptionLastLine(const std::string& text);

// The text of a description. Nodes are written in the order of the scene
// tree, parents first, where names do not repeat; with repeated names in an
// order in which every parent, skin bone and physique weight named reads
// back as the same node and every node's children keep their order
// (DescriptionNodeOrder). False (with `error`) when the description is
// refused by CheckDescription, holds a text the code page cannot carry, or
// names nodes in a way a file cannot express ("node \"N\": ...").
bool FormatDescription(const SceneDescription& description, std::string& text, std::string& error);

// Writes FormatDescription's text to `path` through a temporary file beside
// it, so a failed write leaves the file that was there as it was. False
// with `error` ("cannot write PATH: reason") when the write fails.
bool WriteDescriptionFile(const SceneDescription& description, const std::string& path, std::string& error);

}  // namespace KT::Host
