// The debugger's output channel: what the platform's debug-string call
// would show in an attached debugger. Messages go to standard error (as
// UTF-8, one line each: a control character in a message, which may quote
// a file's bytes, shows as \xNN), or to the sink a program installed in its
// place, and, while a recorder is installed, to it as well, so tests can
// check what was reported.
#pragma once

#include <functional>
#include <string_view>

namespace KT::Platform {

// Writes `text` (UTF-16; null writes nothing) to the debug sink.
void OutputDebugStringW(const char16_t* text);
// The same for narrow (UTF-8) text: library warnings and errors.
void OutputDebugText(std::string_view text);

// Receives every message after it went to standard error. Installing one
// replaces the previous recorder (which is returned); an empty function
// removes it.
using DebugOutputRecorder = std::function<void(std::u16string_view)>;
DebugOutputRecorder SetDebugOutputRecorder(DebugOutputRecorder recorder);

// Takes the lines that would go to standard error (each one line, without
// its line end), for a program that decides where its standard error's
// lines go (one that writes files onto it). Installing one replaces the
// previous sink (which is returned); an empty function gives the lines back
// to standard error.
using DebugOutputSink = std::function<void(std::string_view line)>;
DebugOutputSink SetDebugOutputSink(DebugOutputSink sink);

}  // namespace KT::Platform
