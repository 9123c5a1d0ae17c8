// Where the verbs' report lines go (a summary, pixels, a tree's values,
// the "result 0x..." line): standard output, unless a file the verb writes
// goes there. The decision is taken where the write opens, by the
// descriptor it opened: a file written in place on the object standard
// output is open on (the same file, pipe, socket or terminal, however it
// was named: /dev/stdout, /proc/PID/fd/1 of another process, a link) has
// that object to itself, and the report goes to standard error instead;
// when standard error is that object too, the report is dropped (the exit
// status still tells). Descriptor 1 itself is never moved.
//
// Every line drn prints on standard error (errors, warnings, the writer's
// notices, the closing "cannot write standard output") goes through
// Diagnostics(): standard error, until a file was written in place on its
// object; from then on the lines are dropped, never put into that file.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "platform/debug_output.h"

namespace drn {

// Has every file writer of the process tell the report where it writes in
// place, and sends the writers' notices and the image codecs' warnings
// through Diagnostics() (once, in main).
void KeepReportApartFromFiles();

// `text` that did not come from drn itself (a path, an argument, a name
// read from a file) made fit for one of drn's lines: its control
// characters shown as \xNN, so that it can neither break the line nor pass
// for a line of drn's own.
std::string Shown(const std::string& text);

// The stream to print report lines to.
std::FILE* Report();

// The stream to print lines meant for standard error to.
std::FILE* Diagnostics();

// Whether standard error's object has been written in place as a file
// (its lines are then dropped, never put into that file). Async-signal-safe.
bool StandardErrorTaken();

// Says `line` (a whole line, its end included) for a caller that holds the
// interruption signals (HeldInterruptions) over a window whose lines must
// not be lost to one of them: a signal may come at any moment until the
// hold ends, and then acts at once (and may end the process), so the lines
// held for standard error so far go out first, then this one, each through
// SayDuringHold, before the caller lets the signals through. Dropped, as
// every line is, once standard error carries a file.
void SayWhileInterruptionsHeld(const std::string& line);
// The lines held for standard error so far, sent as SayWhileInterruptionsHeld
// sends them before its own: for a caller whose hold may end with no line
// of its own.
void SayHeldWhileInterruptionsHeld();

// A verb that prints before it writes holds its report in memory while it
// runs (when it has a file to write), so that no line reaches standard
// output before the write has said whether its file goes there; the lines
// go where the report goes when the hold ends. The lines meant for
// standard error are held alike (a warning printed before the write would
// otherwise lead a file written on standard error's object), and go where
// Diagnostics() says when the hold ends: first, then the report's. Holding
// nothing when `hold` is false. A hold that runs out of memory hands on
// the whole lines it kept, drops the rest, and FinishOutput says so; one
// that has no memory to open lets its lines go out as they come, and
// FinishOutput says that. A
// hold made while another holds (or not holding) neither holds nor ends
// anything: the lines stay held until the one that held them ends.
class HeldReport {
 public:
  explicit HeldReport(bool hold);
  ~HeldReport();
  HeldReport(const HeldReport&) = delete;
  HeldReport& operator=(const HeldReport&) = delete;

 private:
  bool holds_ = false;
};

// The exit status of a verb that answered `status`, once its output is
// flushed: what it printed on standard output and could not write (a full
// device, a closed or broken standard output) is a failure, named in one
// line on standard error. A standard output the program was started
// without is named closed, and only for a verb that did not fail already:
// its own lines tell the failure (`drn copy s.drn /dev/stdout >&-` names
// the closed standard output once). Lines a hold could not keep (no
// memory) are a failure too, named in one line after those it kept, and so
// are the lines of a hold that could not open (no memory). A line
// on standard error that could not be written whole (a file-size limit met
// partway through it, a full device) fails the verb too, without a line:
// there is nowhere left to say so. A standard error the program was
// started without (`2>&-`) is not: the caller asked for its lines to go
// nowhere.
int FinishOutput(int status);

// The image codecs' lines of a decode made only to check a file, kept
// aside from the sink installed before it instead of going to it: a check
// whose file is read again by a decode that says them itself drops them
// (Drop); otherwise they are said (Say), by default when this ends, so
// that no line of the check is lost on a path that never reaches that
// decode. No more is kept than a run can show: of the warnings and of the
// errors, those up to the one that brings the line saying the rest of its
// kind is left out.
class SetAsideCodecLines {
 public:
  SetAsideCodecLines();
  // Says what is still kept.
  ~SetAsideCodecLines();
  SetAsideCodecLines(const SetAsideCodecLines&) = delete;
  SetAsideCodecLines& operator=(const SetAsideCodecLines&) = delete;

  // Restores the sink installed before: the lines that come later go to
  // it directly; those kept so far stay kept.
  void StopKeeping();
  // Stops keeping, and hands the sink before the lines kept, in the order
  // they came.
  void Say();
  // Stops keeping, and forgets the lines kept.
  void Drop();

 private:
  void Keep(std::string_view line);

  KT::Platform::DebugOutputSink previous_;
  bool keeping_ = true;
  std::vector<std::string> lines_;
  unsigned warnings_ = 0;
  unsigned errors_ = 0;
};

}  // namespace drn
