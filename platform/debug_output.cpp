/*
 * Routes debug messages: each entry point converts its text to the other encoding, then Emit sends
 * the escaped UTF-8 line to the installed sink, or else to standard error, and the unescaped
 * UTF-16 text to any installed recorder.
 */
#include "platform/debug_output.h"

#include <cstdio>
#include <string>
#include <utility>

#include "platform/text_encoding.h"

namespace KT::Platform {

namespace {

// Built on first use, so a setter run during static initialization still finds it constructed.
DebugOutputRecorder& Recorder() {
  static DebugOutputRecorder recorder;
  return recorder;
}

DebugOutputSink& Sink() {
  static DebugOutputSink sink;
  return sink;
}

void Emit(std::u16string_view wide, std::string_view narrow) {
  const std::string line = ShowControlCharacters(narrow);
  if (Sink()) {
    Sink()(line);
  } else {
    std::fprintf(stderr, "%s\n", line.c_str());
  }
  // The recorder gets the wide text as given, not the escaped line.
  if (Recorder()) Recorder()(wide);
}

}  // namespace

void OutputDebugStringW(const char16_t* text) {
  if (text == nullptr) return;
  const std::u16string_view wide(text);
  Emit(wide, Utf16ToUtf8Lossy(wide));
}

void OutputDebugText(std::string_view text) { Emit(Utf8ToUtf16Lossy(text), text); }

DebugOutputRecorder SetDebugOutputRecorder(DebugOutputRecorder recorder) {
  // The previous recorder is returned so a caller can put it back.
  return std::exchange(Recorder(), std::move(recorder));
}

DebugOutputSink SetDebugOutputSink(DebugOutputSink sink) { return std::exchange(Sink(), std::move(sink)); }

}  // namespace KT::Platform
