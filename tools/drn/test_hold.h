// A fixed point where a test may hold drn while it changes what lies
// around it: with DRN_TEST_HOLD=POINT (or POINT:N) in the environment, drn
// stops itself with SIGSTOP the first (or the Nth) time it reaches POINT,
// and goes on when the test sends SIGCONT (or ends by the signal the test
// sent meanwhile). Up to four points may be given, separated by commas
// (mkdir:1,take-back): drn stops at each. The same in every build; without
// the variable a point costs one comparison.
//
// The points of `drn export`:
//   make:N       before the export makes the Nth folder on the way to
//                OUT_FOLDER (signals held back until the folder is recorded)
//   mkdir:N      as soon as that folder is made (what a test does here, it
//                does as within the clock tick of the mkdir itself)
//   made:N       after that folder is made, before it is opened and judged
//   saving       once the folders on the way to OUT_FOLDER are made, before
//                the first file is saved into it
//   write:N      after bytes first reach the temporary file of the Nth
//                write step the writer reports (the first save's, once)
//   list         after the save and the removal of an earlier report,
//                before the files written are checked and listed
//   take-back    after the save, before the folders made are taken back
//   removing:N   before the Nth folder is removed by the take-back, once
//                it was looked at (also the interruption handler's)
//   took-back:N  after the Nth folder is taken back (signals held back
//                until the take-back ends)
//   named        once the take-back has named what it leaves, before the
//                signals it held are let through
#pragma once

namespace drn {

// Whether DRN_TEST_HOLD names `point` (any N).
bool HoldAsked(const char* point);

// Stops the process when DRN_TEST_HOLD names `point` and this is its Nth
// arrival there. Async-signal-safe once HoldAsked has been called.
void HoldAt(const char* point);

}  // namespace drn
