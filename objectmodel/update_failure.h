// KT::CUpdateFailure: what ended the last update on this thread.
//
// An update pass stops at its first failure and answers its result code,
// which alone cannot say where the scene failed: a controller bound to
// nothing answers kErrInvalidArg wherever it hangs. The passes record
// here the object whose update failed and the controller of its control
// chain whose step gave the failure, so that a caller can name both.
//
// The record is kept per thread. Every update driver entry (UpdateScene,
// the exposed passes) clears it as it starts; the element loops of an
// object's update (CDorun::Update, CSpatial::UpdateTransform) note the
// element whose step failed, and the driver notes the object whose update
// or depth query failed. The first note of a failure stands while the same
// result is passed up, so the innermost holder and its element are named
// (a selection node's own passes, a sub-object's chain); a note of another
// result replaces it. The data pass clears the record when it passes over
// an update that ended with kErrNotEvaluated (a controller keeping data
// without evaluating it ends only its own object's update), so an update
// that succeeds leaves nothing recorded. Both references are plain: they
// read as null once their object is destroyed.
#pragma once

#include "objectmodel/dorun.h"
#include "objectmodel/weak_pointer.h"

namespace KT {

class CUpdateFailure {
 public:
  // This thread's record.
  static const CUpdateFailure& Last();
  // Forgets the record: an update starts.
  static void Clear();
  // Records that the update of `object` failed with `result` (a failure)
  // in the step of `control` (an element of its control chain; null when
  // the failure came from no element), unless `result` is recorded
  // already: that note was taken nearer to where the failure began.
  static void Note(CDorun* object, CDorun* control, Result result);
  // Note, then `result`: out of line and marked cold, so that the loops
  // of a frame that call it on their failure path keep the code and the
  // registers of their success path as they were without it.
  [[gnu::cold, gnu::noinline]] static Result Noted(CDorun* object, CDorun* control, Result result);

  // The object whose update failed, the controller whose step failed
  // (null when none is known), and the result (kOk when nothing failed).
  CDorun* GetObject() const { return object_.Get(); }
  CDorun* GetControl() const { return control_.Get(); }
  Result GetResult() const { return result_; }

 private:
  CWeakPointer<CDorun> object_;
  CWeakPointer<CDorun> control_;
  Result result_ = kOk;
};

}  // namespace KT
