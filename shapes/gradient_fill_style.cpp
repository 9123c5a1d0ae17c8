/*
 * Implements a fill style that paints a gradient, storing a gradient type, a transform, and a
 * counted list of ratio-and-colour records. The transform and the records each have an animated
 * copy. RefreshAnimated copies the stored transform and records into the animated ones. Update
 * runs it while the reset flag is set, and Load and AdjustColor run it after changing the stored
 * values. gradientRecCount_ is the number of records in use and is kept no larger than the stored
 * buffer, which the record loops and Save rely on.
 */
#include "shapes/gradient_fill_style.h"

#include <algorithm>

#include "objectmodel/class_factory.h"
#include "objectmodel/stream.h"
#include "objectmodel/stream_fields.h"
#include "shapes/color_adjust.h"

namespace KT {

namespace {

// These are the display names for GradientType, indexed by its stored value and passed whole to
// the enum editor.
const char16_t* const kGradientNames[] = {u"Linear", u"Radial", u"FocalRadial"};

}  // namespace

CGradientFillStyle::CGradientFillStyle(const CGradientFillStyle& other)
    : CFillStyle(other),
      GradientType(other.GradientType),
      Transform(other.Transform),
      AnimTransform(other.AnimTransform),
      gradientRecCount_(other.gradientRecCount_),
      gradientRecs_(other.gradientRecs_),
      animGradientRecs_(other.animGradientRecs_) {
  // A failed buffer copy leaves it empty: no record may be counted then.
  if (gradientRecs_.GetCount() < gradientRecCount_) gradientRecCount_ = 0;
}

Result CGradientFillStyle::SetGradientRecords(const _KTGradientRec* records, u32 count) {
  SetModified();
  // A null pointer or a zero count clears the records; the style has already been marked modified
  // in every case.
  if (count == 0 || records == nullptr) {
    gradientRecs_.Free();
    gradientRecCount_ = 0;
    return kOk;
  }
  const Result r = gradientRecs_.Create(count, records);
  // A failed copy leaves no records counted, so the count never exceeds the buffer.
  gradientRecCount_ = Failed(r) ? 0 : count;
  return r;
}

Result CGradientFillStyle::RefreshAnimated() {
  // The transform is copied before the early return, so a style with no records still gets its
  // animated transform reset.
  AnimTransform = Transform;
  // Nothing to copy: asking the buffer for 0 records would be refused.
  if (gradientRecCount_ == 0) return kOk;
  // The check compares against the stored buffer, but the new buffer is created at the counted
  // size.
  if (animGradientRecs_.GetCount() < gradientRecs_.GetCount()) {
    const Result r = animGradientRecs_.Create(gradientRecCount_);
    if (Failed(r)) return r;
  }
  // n is the smallest of the three counts, so the copy never runs past either buffer.
  const u32 n = std::min({gradientRecCount_, gradientRecs_.GetCount(), animGradientRecs_.GetCount()});
  std::copy(gradientRecs_.begin(), gradientRecs_.begin() + n, animGradientRecs_.begin());
  return kOk;
}

Result CGradientFillStyle::AdjustColor(f32 hue, f32 saturation, f32 brightness, f32 contrast, bool invert) {
  // The base answer is not used, and only the records in use are adjusted.
  CFillStyle::AdjustColor(hue, saturation, brightness, contrast, invert);
  const u32 n = std::min(gradientRecCount_, gradientRecs_.GetCount());
  for (u32 i = 0; i < n; ++i) KT::AdjustColor(gradientRecs_[i].Color, hue, saturation, brightness, contrast, invert);
  // Refreshing afterwards puts the adjusted colours into the animated records too, so they do not
  // wait for the next reset.
  const Result r = RefreshAnimated();
  SetModified();
  return r;
}

Result CGradientFillStyle::Update(i32 time) {
  if (animReset_) {
    const Result r = RefreshAnimated();
    // A failed refresh is answered before the base update and its controllers run.
    if (Failed(r)) return r;
  }
  return CFillStyle::Update(time);
}

Result CGradientFillStyle::CreateInstance(CPointer<CBase>& out) const { return CreateCopy(*this, out); }

Result CGradientFillStyle::CopyTo(CBase* target, DisplacedList& displaced, u32 flags) const {
  CGradientFillStyle* other = DynamicCast<CGradientFillStyle>(target);
  if (other == nullptr) return kErrNotFound;
  Result r = CFillStyle::CopyTo(target, displaced, flags);
  if (Failed(r)) return r;
  other->GradientType = GradientType;
  other->Transform = Transform;
  other->AnimTransform = AnimTransform;
  // The count is copied only when the stored records copied. A failure returns before the animated
  // records are copied.
  r = other->gradientRecs_.CopyFrom(gradientRecs_);
  if (Failed(r)) return r;
  other->gradientRecCount_ = gradientRecCount_;
  return other->animGradientRecs_.CopyFrom(animGradientRecs_);
}

Result CGradientFillStyle::Load(CStream& stream, CStreamLoadRecord& record, u32 flags) {
  Result r = CFillStyle::Load(stream, record, flags);
  if (Succeeded(r)) r = stream.ReadVersionBlock(StaticClassRecord());
  if (Succeeded(r)) r = ReadU32(stream, GradientType);
  if (Succeeded(r)) r = ReadFloatBlock(stream, Transform);
  u32 n = 0;
  if (Succeeded(r)) r = ReadU32(stream, n);
  if (Failed(r)) return r;
  if (n > 0) {
    // The count is checked against the bytes left before allocating, so a damaged count cannot ask
    // for a huge buffer.
    r = stream.CheckAvailable(n, sizeof(_KTGradientRec));
    if (Succeeded(r)) r = gradientRecs_.Create(n);
    if (Failed(r)) {
      gradientRecCount_ = 0;
      return r;
    }
    gradientRecCount_ = n;
    r = ReadElements(stream, gradientRecs_.GetData(), n);
    if (Failed(r)) return r;
  } else {
    // With no records the buffer is kept but none are counted.
    gradientRecCount_ = 0;
  }
  // Refreshes the animated transform and records from the values just loaded.
  return RefreshAnimated();
}

Result CGradientFillStyle::Save(CStream& stream, u32 flags) {
  Result r = CFillStyle::Save(stream, flags);
  if (Succeeded(r)) r = WriteVersion(stream, StaticClassRecord());
  if (Succeeded(r)) r = WriteU32(stream, GradientType);
  if (Succeeded(r)) r = WriteFloatBlock(stream, Transform);
  if (Succeeded(r)) r = WriteU32(stream, gradientRecCount_);
  if (Succeeded(r) && gradientRecCount_ > 0) {
    r = WriteElements(stream, gradientRecs_.GetData(), gradientRecCount_);
  }
  return r;
}

void CGradientFillStyle::DescribeMembers(CMemberVisitor& visitor) {
  visitor.BeginGroup(u"CGradientFillStyle Member");
  visitor.OpenGroup();
  visitor.Matrix4(u"Transform Matrix", &Transform);
  visitor.Enum(u"GradientType", reinterpret_cast<const i32*>(&GradientType), kGradientNames, 3);
  // There is one record per counted entry. The lambda indexes gradientRecs_ directly and relies on
  // the count never exceeding that buffer.
  visitor.RecordArray(u"GradientRecs", gradientRecCount_, [this](u32 index, CMemberVisitor& v) {
    v.Float(u"Ratio", &gradientRecs_[index].Ratio);
    v.Color(u"Color", &gradientRecs_[index].Color);
  });
  visitor.EndGroup();
  CFillStyle::DescribeMembers(visitor);
}

u32 CGradientFillStyle::GetMemorySize() const {
  return CFillStyle::GetMemorySize() + 176 + static_cast<u32>(sizeof(_KTGradientRec)) * gradientRecs_.GetCount();
}

// Version pair 8, GradientType 4, Transform 64, count 4, 20 per record.
u32 CGradientFillStyle::GetSaveSize() const {
  // The four extra records cover the fixed 80 bytes listed above. For example, with 2 records the
  // size added is 20 x 6 = 120.
  return CFillStyle::GetSaveSize() + static_cast<u32>(sizeof(_KTGradientRec)) * (gradientRecCount_ + 4);
}

}  // namespace KT
