#include "objectmodel/update_failure.h"

namespace KT {

namespace {

// Written only when an update fails or starts: the passes' steps that
// succeed never touch it.
thread_local CUpdateFailure updateFailure;

}  // namespace

const CUpdateFailure& CUpdateFailure::Last() { return updateFailure; }

void CUpdateFailure::Clear() {
  CUpdateFailure& record = updateFailure;
  if (record.result_ == kOk) return;
  record.object_ = nullptr;
  record.control_ = nullptr;
  record.result_ = kOk;
}

void CUpdateFailure::Note(CDorun* object, CDorun* control, Result result) {
  CUpdateFailure& record = updateFailure;
  if (record.result_ == result) return;
  record.object_ = object;
  record.control_ = control;
  record.result_ = result;
}

Result CUpdateFailure::Noted(CDorun* object, CDorun* control, Result result) {
  Note(object, control, result);
  return result;
}

}  // namespace KT
