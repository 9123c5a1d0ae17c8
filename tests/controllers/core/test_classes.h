// Small concrete classes for the tests of the scene-content base and the
// controller base: a scene-content object with one value that controllers
// write, and a controller whose every call can be watched and made to fail.
//
// Neither class is in the start-up table: each has its own class record,
// and the load tests register its creator with the class factory.
#pragma once

#include <string>
#include <vector>

#include "controllers/core/control.h"
#include "controllers/core/control_level.h"
#include "controllers/core/data_control.h"
#include "controllers/core/time_key.h"
#include "objectmodel/byte_writer.h"
#include "objectmodel/class_factory.h"
#include "objectmodel/stream.h"
#include "objectmodel/stream_fields.h"
#include "objectmodel/test_class_record.h"

namespace KT::test {

// Order in which test controllers were updated and applied ("U:name",
// "A:name"), for the tests of update order.
inline std::vector<std::string>& CallLog() {
  static std::vector<std::string> log;
  return log;
}

inline std::string Narrow(const WString& text) { return std::string(text.begin(), text.end()); }

// The record operations of a test class's own level, driven by the one
// field list the class states in
//   template <typename Walker, typename Self> static void Fields(Walker&, Self&);
// with the field kinds of the key walkers (controllers/core/time_key.h), as
// the controller levels do (controllers/core/control_level.h). Each runs
// after Base's part: Save writes the version pair of Derived's class record
// and the fields; Load reads the version block and the fields; the size is
// Base's + 8 + the fields'; DescribeMembers reports the group
// "<class name> Member" with the fields, then Base's members.
template <typename Derived, typename Base>
class CTestFieldLevel : public Base {
 public:
  using Base::Base;

  Result Save(CStream& stream, u32 flags) override {
    Result r = Base::Save(stream, flags);
    if (Succeeded(r)) r = WriteVersion(stream, Derived::StaticClassRecord());
    if (Failed(r)) return r;
    CKeyFieldWriter writer(stream, Derived::StaticClassRecord().Version());
    Derived::Fields(writer, Self());
    return writer.GetResult();
  }
  Result Load(CStream& stream, CStreamLoadRecord& record, u32 flags) override {
    Result r = Base::Load(stream, record, flags);
    if (Succeeded(r)) r = stream.ReadVersionBlock(Derived::StaticClassRecord());
    if (Failed(r)) return r;
    CKeyFieldReader reader(stream, Derived::StaticClassRecord().Version());
    Derived::Fields(reader, static_cast<Derived&>(*this));
    return reader.GetResult();
  }
  u32 GetSaveSize() const override {
    CKeyFieldSizer sizer(Derived::StaticClassRecord().Version());
    Derived::Fields(sizer, Self());
    return Base::GetSaveSize() + 8 + sizer.GetSize();
  }
  void DescribeMembers(CMemberVisitor& visitor) override {
    const WString group = MemberGroupName(Derived::StaticClassRecord());
    visitor.BeginGroup(group.c_str());
    visitor.OpenGroup();
    CKeyFieldDescriber describer(visitor, Derived::StaticClassRecord().Version());
    Derived::Fields(describer, Self());
    visitor.EndGroup();
    Base::DescribeMembers(visitor);
  }

 private:
  const Derived& Self() const { return static_cast<const Derived&>(*this); }
};

// A scene-content object with one integer that controllers write. Its own
// record part: version pair 1.0, then Value (i32).
class CTestDorun : public CTestFieldLevel<CTestDorun, CDorun> {
  KT_TEST_CLASS(CTestDorun, CDorun, 1, 0)

 public:
  CTestDorun() = default;
  CTestDorun(const CTestDorun& other) : CTestFieldLevel(other), value(other.value) {}

  Result CreateInstance(CPointer<CBase>& out) const override { return CreateCopy(*this, out); }

  template <typename W, typename S>
  static void Fields(W& w, S& s) {
    w.Int(u"Value", s.value);
  }

  i32 value = 0;
};

// A controller with an end time. Update records the time it was given and
// answers `updateResult`; Apply writes `output` into a bound CTestDorun and
// answers `applyResult`. Its own record part: version pair 1.0, EndTime
// (i32), then the data flag (1 byte).
class CTestControl : public CTestFieldLevel<CTestControl, CControl> {
  KT_TEST_CLASS(CTestControl, CControl, 1, 0)

 public:
  CTestControl() = default;
  explicit CTestControl(const char16_t* name) { SetName(name); }
  CTestControl(const CTestControl& other)
      : CTestFieldLevel(other), endTime(other.endTime), isData(other.isData), output(other.output) {}

  Result CreateInstance(CPointer<CBase>& out) const override { return CreateCopy(*this, out); }

  i32 GetEndTime() const override {
    ++endTimeAsked;
    return endTime;
  }
  Result Update(i32 time) override {
    lastTime = time;
    ++updates;
    CallLog().push_back("U:" + Narrow(GetName()));
    return updateResult;
  }
  Result UpdateTransform(i32) override { return kDone; }
  Result ApplyTransform() override { return kDone; }
  Result Apply() override {
    CallLog().push_back("A:" + Narrow(GetName()));
    if (auto* target = DynamicCast<CTestDorun>(GetObject())) target->value = output;
    return applyResult;
  }
  bool IsDataControl() const override { return isData; }
  // Counts the calls of every test controller (ForgetCalls) before passing on.
  void ForgetBinding(const CDorun* object) override {
    ++ForgetCalls();
    CControl::ForgetBinding(object);
  }
  static u64& ForgetCalls() {
    static u64 calls = 0;
    return calls;
  }
  Result GetDataUpdateDepth(void* context, i32& depth) override {
    if (dataDepth < 0) return CControl::GetDataUpdateDepth(context, depth);
    if (depth < dataDepth) depth = dataDepth;
    return depthResult;
  }

  template <typename W, typename S>
  static void Fields(W& w, S& s) {
    w.Int(u"EndTime", s.endTime);
    w.Bool(u"IsData", s.isData);
  }

  // Stored.
  i32 endTime = 1000;
  bool isData = false;
  // Not stored.
  i32 output = 0;
  // How many times GetEndTime was asked.
  mutable u32 endTimeAsked = 0;
  // Raised into the depth GetDataUpdateDepth accumulates (negative: the
  // base answer), and the answer given then.
  i32 dataDepth = -1;
  Result depthResult = kOk;
  Result updateResult = kOk;
  Result applyResult = kOk;
  i32 lastTime = -1;
  int updates = 0;
};

// A data controller that records the time of each Update (in `times`, the
// latest in `lastTime`, and "U:name" in the call log) and answers
// `updateResult`, writes `output` into a bound CTestDorun in Apply, and
// answers `started` to IsStartedAt. Its own record part: version pair 1.0,
// then the end time (i32) and the output (i32).
class CChannelData : public CTestFieldLevel<CChannelData, CDataControl> {
  KT_TEST_CLASS(CChannelData, CDataControl, 1, 0)

 public:
  CChannelData() = default;
  CChannelData(const char16_t* name, i32 out) : output(out) { SetName(name); }
  CChannelData(const CChannelData& other)
      : CTestFieldLevel(other), endTime(other.endTime), output(other.output), started(other.started) {}
  Result CreateInstance(CPointer<CBase>& out) const override { return CreateCopy(*this, out); }

  i32 GetEndTime() const override { return endTime; }
  Result Update(i32 time) override {
    times.push_back(time);
    lastTime = time;
    CallLog().push_back("U:" + Narrow(GetName()));
    return updateResult;
  }
  Result Apply() override {
    if (auto* target = DynamicCast<CTestDorun>(GetObject())) target->value = output;
    return kOk;
  }
  bool IsStartedAt(i32) const override { return started; }
  Result UpdatePriority(i32) override {
    CallLog().push_back("W:" + Narrow(GetName()));
    return kOk;
  }
  Result ResolveReferences(CBase* root) override {
    CallLog().push_back("R:" + Narrow(GetName()));
    if (Failed(resolveResult)) return resolveResult;
    return CDataControl::ResolveReferences(root);
  }

  template <typename W, typename S>
  static void Fields(W& w, S& s) {
    w.Int(u"EndTime", s.endTime);
    w.Int(u"Output", s.output);
  }

  // Stored.
  i32 endTime = 1000;
  i32 output = 0;
  // Not stored.
  bool started = true;
  Result updateResult = kOk;
  Result resolveResult = kOk;
  std::vector<i32> times;
  i32 lastTime = -1;
};

// Registers both creators with the class factory (for load tests).
inline void RegisterTestClasses() {
  CClassFactory::Register("CTestDorun", &CreateObject<CTestDorun>);
  CClassFactory::Register("CTestControl", &CreateObject<CTestControl>);
}

// --- byte images of files holding these classes (file version 3.01) -------------

// The CBase level at version 2.01: id and name.
inline ByteWriter& BasePart(ByteWriter& w, u64 id, const std::u16string& name = u"") {
  return w.Pair(2, 1).U64(id).WStr(name);
}
// The CDorun level at version 2.01: the three chain heads.
inline ByteWriter& DorunPart(ByteWriter& w, u64 controls, u64 subObjects = 0, u64 customData = 0) {
  return w.Pair(2, 1).U64(controls).U64(subObjects).U64(customData);
}

// Fields of a CControl part in its current (2.04) layout.
struct ControlFields {
  u32 repeat = 0;
  f32 priority = 0.0f;
  f32 weight = 1.0f;
  f32 frequency = 1.0f;
  u8 active = 1;
  u64 object = 0;
  u64 next = 0;
  std::vector<u64> owners;
};
inline ByteWriter& ControlPart(ByteWriter& w, const ControlFields& f) {
  w.Pair(2, 4).U32(f.repeat).F32(f.priority).F32(f.weight).F32(f.frequency).U8(f.active);
  w.U64(f.object).U64(f.next).U32(static_cast<u32>(f.owners.size()));
  for (u64 owner : f.owners) w.U64(owner);
  return w;
}

// Bodies of whole records.
inline ByteWriter TestDorunBody(u64 id, u64 controls, u64 subObjects = 0, u64 customData = 0, i32 value = 0) {
  ByteWriter w;
  BasePart(w, id);
  DorunPart(w, controls, subObjects, customData).Pair(1, 0).I32(value);
  return w;
}
inline ByteWriter TestControlBody(u64 id, const ControlFields& f, u64 controls = 0, u64 subObjects = 0) {
  ByteWriter w;
  BasePart(w, id);
  DorunPart(w, controls, subObjects);
  ControlPart(w, f).Pair(1, 0).I32(1000).U8(0);
  return w;
}
// A UVW-map controller record without keys (2.04 controller part, data
// and UVW data parts, its own part of three empty lists).
inline ByteWriter UvwMapControlBody(u64 id) {
  ByteWriter w;
  BasePart(w, id);
  DorunPart(w, 0);
  ControlPart(w, ControlFields());
  w.Pair(2, 0).Pair(2, 0).Pair(2, 3).U32(0).U32(0).U32(0);
  return w;
}
inline ByteWriter CustomDataBody(u64 id, u64 next) {
  ByteWriter w;
  BasePart(w, id).Pair(2, 3).U64(next);
  return w;
}


}  // namespace KT::test
