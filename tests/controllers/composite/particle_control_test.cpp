// The single-control particle settings: defaults, the answer that ends
// the node's data update, baking the frequency, copies and every record
// form, the track built from Weight and Priority included.
#include "controllers/composite/particle_control.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "controllers/composite/particle_test_support.h"

namespace KT {
namespace {

using test::ByteWriter;
using ParticleControlVec3 = CVector3<float>;

// Every test first registers the particle classes that records name, so loads can create them, and
// sets the test ids from 0.
class ParticleControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::RegisterParticleClasses();
    test::UseTestIds(0);
  }
};

TEST_F(ParticleControlTest, Defaults) {
  CParticleControl control;
  const ParticleSettings& s = control.GetSettings();
  EXPECT_EQ(s.GravityDir, ParticleControlVec3(0, 0, -1));
  EXPECT_EQ(s.EmitRate, 1.0f);
  EXPECT_EQ(s.MaxSpeed, ParticleControlVec3(2, 10, 2));
  EXPECT_EQ(s.MinSpeed, ParticleControlVec3(-2, 0, -2));
  EXPECT_EQ(s.MaxLife, 150.0f);
  EXPECT_EQ(s.MinLife, 30.0f);
  EXPECT_EQ(s.DirRandomness, 0.0f);
  const CParticleControl::Looks& looks = control.GetLooks();
  EXPECT_EQ(looks.Size1, ParticleControlVec3(1, 1, 0));
  EXPECT_EQ(looks.Size2, ParticleControlVec3(1, 1, 0));
  EXPECT_EQ(looks.Color1, CColor(1, 1, 1, 1));
  EXPECT_EQ(looks.Color2, CColor(0, 0, 0, 1));
  EXPECT_TRUE(control.GetTimes().empty());
  EXPECT_EQ(control.GetEndTime(), 0);
  EXPECT_EQ(control.Apply(), kDone);
  EXPECT_STREQ(control.GetClassRecord().name, "CParticleControl");
  // 202 is version 2.02 in the major * 100 + minor form that ParticleRecord builds; a 2.03 record
  // is refused in BadRecordsAreRefused.
  EXPECT_EQ(control.GetVersion(), 202u);
  // The end time is the last key time: 0 with no keys, then 400 for keys at 100 and 400.
  ASSERT_EQ(control.SetKeys({100, 400}, {true, false}), kOk);
  EXPECT_EQ(control.GetEndTime(), 400);
}

TEST_F(ParticleControlTest, UpdateKeepsDataWithoutEvaluatingIt) {
  EXPECT_EQ(static_cast<u32>(kErrNotEvaluated), 0x8000000Bu);
  CParticleControl unbound;
  // Even unbound, Update answers kErrNotEvaluated, where the emit control answers kErrInvalidArg.
  EXPECT_EQ(unbound.Update(100), kErrNotEvaluated);

  // On a particle node the answer ends the node's data update: the
  // controllers behind it do not run.
  CPointer<CParticles> node = test::ParticleNode(2);
  CPointer<CParticleControl> control(new CParticleControl());
  CPointer<CParticleEmitControl> emit(new CParticleEmitControl());
  ASSERT_EQ(emit->SetKeys({0}, {true}), kOk);
  ASSERT_EQ(node->AddControl(control.Get()), kOk);
  ASSERT_EQ(node->AddControl(emit.Get()), kOk);
  EXPECT_EQ(control->Update(100), kErrNotEvaluated);
  // The emit control is keyed on at 0 but comes after this control, so the node's update stops at
  // kErrNotEvaluated and the particle flag stays false.
  EXPECT_EQ(node->Update(100), kErrNotEvaluated);
  EXPECT_FALSE(node->GetParticleFlag());

  // A file may bind another kind of object: that answer names the binding.
  CPointer<CNode> plain(new CNode());
  CParticleControl misbound;
  // SetObject refuses a node that is not a particle node; the base CControl::SetObject binds it
  // anyway, as a loaded file could, and Update then answers kErrNotFound.
  EXPECT_EQ(misbound.SetObject(plain.Get()), kErrInvalidArg);
  ASSERT_EQ(misbound.CControl::SetObject(plain.Get()), kOk);
  EXPECT_EQ(misbound.Update(100), kErrNotFound);
  // Clears the binding made through the base class.
  EXPECT_EQ(misbound.CControl::SetObject(nullptr), kOk);
}

TEST_F(ParticleControlTest, BakeFrequencyDividesTheKeyTimes) {
  CParticleControl control;
  // Baking divides each key time by the frequency and truncates: 1000 / 2 = 500 and 3001 / 2 =
  // 1500.5 becomes 1500. The frequency then returns to 1, so the mapped times are unchanged.
  ASSERT_EQ(control.SetKeys({1000, 3001}, {true, false}), kOk);
  control.SetFrequency(2.0f);
  EXPECT_EQ(control.BakeFrequency(), kOk);
  EXPECT_EQ(control.GetTimes(), (std::vector<i32>{500, 1500}));
  EXPECT_EQ(control.GetFrequency(), 1.0f);

  // Without keys, baking still succeeds and resets the frequency to 1.
  CParticleControl empty;
  empty.SetFrequency(4.0f);
  EXPECT_EQ(empty.BakeFrequency(), kOk);
  EXPECT_EQ(empty.GetFrequency(), 1.0f);

  // A zero or negative frequency is refused before anything is written, so the key at 1000 and the
  // frequency both stay.
  for (f32 frequency : {0.0f, -2.0f}) {
    CParticleControl bad;
    ASSERT_EQ(bad.SetKeys({1000}, {true}), kOk);
    bad.SetFrequency(frequency);
    EXPECT_EQ(bad.BakeFrequency(), kErrInvalidArg);
    EXPECT_EQ(bad.GetTimes(), std::vector<i32>{1000});
    EXPECT_EQ(bad.GetFrequency(), frequency);
  }
}

TEST_F(ParticleControlTest, CopiesTakeEveryField) {
  CParticleControl control;
  control.EditSettings().Gravity = 2.0f;
  control.EditSettings().DirRandomness = 3.0f;
  control.EditLooks().Color2 = CColor(0.5f, 0.25f, 0.0f, 1.0f);
  control.EditLooks().Size1 = ParticleControlVec3(4, 5, 6);
  ASSERT_EQ(control.SetKeys({10, 20}, {true, false}), kOk);
  CPointer<CBase> made;
  ASSERT_EQ(control.CreateInstance(made), kOk);
  CParticleControl target;
  DisplacedList displaced;
  ASSERT_EQ(control.CopyTo(&target, displaced, 0), kOk);
  // The instance made by CreateInstance and the target of CopyTo must both carry the edited
  // settings, the looks and both tracks.
  for (auto* copy : {DynamicCast<CParticleControl>(made.Get()), &target}) {
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->GetSettings().Gravity, 2.0f);
    EXPECT_EQ(copy->GetSettings().DirRandomness, 3.0f);
    EXPECT_EQ(copy->GetLooks().Color2, CColor(0.5f, 0.25f, 0.0f, 1.0f));
    EXPECT_EQ(copy->GetLooks().Size1, ParticleControlVec3(4, 5, 6));
    EXPECT_EQ(copy->GetTimes(), control.GetTimes());
    EXPECT_EQ(copy->GetEmit(), control.GetEmit());
  }
  CParticleEmitControl other;
  // CopyTo into another control class answers kErrNotFound.
  EXPECT_EQ(control.CopyTo(&other, displaced, 0), kErrNotFound);
}

TEST_F(ParticleControlTest, RecordRoundTripAndSize) {
  CPointer<CParticles> node = test::ParticleNode(2);
  CPointer<CParticleControl> control(new CParticleControl());
  control->EditSettings().Wind = 0.5f;
  control->EditLooks().Color1 = CColor(0.1f, 0.2f, 0.3f, 0.4f);
  ASSERT_EQ(control->SetKeys({0, 250, 900}, {true, false, true}), kOk);
  ASSERT_EQ(node->AddControl(control.Get()), kOk);
  // The last two terms are the tracks as ParticleRecord writes them at 2.02: a count word and
  // three 4-byte times, then a count word and three one-byte flags.
  EXPECT_EQ(control->GetSaveSize(), control->CDataControl::GetSaveSize() + 8 + 172 + (4 + 3 * 4) + (4 + 3));
  test::ExpectSceneRoundTrip(*node);
  // Only the data controller's members are described.
  const std::string text = test::Members(control.Get());
  EXPECT_EQ(text.find("CParticleControl Member"), std::string::npos);
  EXPECT_NE(text.find("CControl Member"), std::string::npos);
}

// A particle control record at version `major`.`minor`: the 41 setting
// floats hold 1, 2, ... 41 in stored order; then the track as the version
// stores it (none below 2.01).
ByteWriter ParticleRecord(u32 major, u32 minor, std::initializer_list<f32> times, std::initializer_list<u8> flags,
                          f32 weight = 1.0f, f32 priority = 0.0f, u32 repeat = CControl::RT_CLAMP) {
  ByteWriter w = test::ParticleControlHead(1.0f, weight, priority, repeat);
  w.Pair(major, minor);
  // For example, 2.01 gives 201, and the comparisons below pick the layout by that number.
  const u32 version = major * 100 + minor;
  // Records below 2.00 carry one word before the settings, which the loader must pass over.
  if (version < 200) w.U32(0xDEADBEEF);
  for (int i = 1; i <= 41; ++i) w.F32(static_cast<f32>(i));
  // Before 2.01 no track is stored; the loader builds it from Weight, Priority and the repeat
  // type, as EveryStoredVersionLoads shows.
  if (version < 201) return w;
  w.U32(static_cast<u32>(times.size()));
  for (f32 t : times) {
    // 2.01 stores key times as floats, and 2.02 stores them as 32-bit integers.
    if (version < 202) {
      w.F32(t);
    } else {
      w.I32(static_cast<i32>(t));
    }
  }
  w.U32(static_cast<u32>(flags.size()));
  for (u8 f : flags) w.U8(f);
  return w;
}

// Vectors take three of the stored floats and colors take four, so the looks (16 to 29) sit
// between EmitterSize and MaxSpeed in the stored order, though they are kept apart from the
// settings.
void ExpectSettingsInStoredOrder(const CParticleControl& control) {
  const ParticleSettings& s = control.GetSettings();
  const CParticleControl::Looks& looks = control.GetLooks();
  EXPECT_EQ(s.Gravity, 1.0f);
  EXPECT_EQ(s.GravityDir, ParticleControlVec3(2, 3, 4));
  EXPECT_EQ(s.Wind, 5.0f);
  EXPECT_EQ(s.WindDir, ParticleControlVec3(6, 7, 8));
  EXPECT_EQ(s.EmitRate, 9.0f);
  EXPECT_EQ(s.EmitterPos, ParticleControlVec3(10, 11, 12));
  EXPECT_EQ(s.EmitterSize, ParticleControlVec3(13, 14, 15));
  EXPECT_EQ(looks.Size1, ParticleControlVec3(16, 17, 18));
  EXPECT_EQ(looks.Size2, ParticleControlVec3(19, 20, 21));
  EXPECT_EQ(looks.Color1, CColor(22, 23, 24, 25));
  EXPECT_EQ(looks.Color2, CColor(26, 27, 28, 29));
  EXPECT_EQ(s.MaxSpeed, ParticleControlVec3(30, 31, 32));
  EXPECT_EQ(s.MinSpeed, ParticleControlVec3(33, 34, 35));
  EXPECT_EQ(s.MaxLife, 36.0f);
  EXPECT_EQ(s.MinLife, 37.0f);
  EXPECT_EQ(s.MaxAngle, 38.0f);
  EXPECT_EQ(s.MinAngle, 39.0f);
  EXPECT_EQ(s.StartAngle, 40.0f);
  EXPECT_EQ(s.DirRandomness, 41.0f);
}

TEST_F(ParticleControlTest, EveryStoredVersionLoads) {
  struct Row {
    const char* what;
    ByteWriter body;
    std::vector<i32> times;
    std::vector<bool> flags;
    u32 repeat;
  };
  // Float times are truncated toward zero (-3.7 to -3, 250.9 to 250), and any non-zero flag byte,
  // such as 7, reads as true. At 2.00 a clamped record becomes an on key at Weight and an off key
  // at Priority (500 and 2500, or 10.9 and -20.9 truncated to 10 and -20). A wrapped 2.00 record
  // or a cycling 1.00 record becomes only an on key at Weight.
  const Row rows[] = {
      {"2.02: integer times", ParticleRecord(2, 2, {-5, 400}, {1, 0}), {-5, 400}, {true, false}, CControl::RT_CLAMP},
      {"2.01: float times", ParticleRecord(2, 1, {-3.7f, 250.9f}, {0, 7}), {-3, 250}, {false, true},
       CControl::RT_CLAMP},
      {"2.00 clamped: a span from Weight to Priority", ParticleRecord(2, 0, {}, {}, 500.0f, 2500.0f),
       {500, 2500},
       {true, false},
       CControl::RT_CLAMP},
      {"2.00 wrapped: a start at Weight, then clamped",
       ParticleRecord(2, 0, {}, {}, 500.0f, 2500.0f, CControl::RT_WRAP),
       {500},
       {true},
       CControl::RT_CLAMP},
      {"2.00: fractions truncated", ParticleRecord(2, 0, {}, {}, 10.9f, -20.9f), {10, -20}, {true, false},
       CControl::RT_CLAMP},
      {"1.00: a leading word", ParticleRecord(1, 0, {}, {}, 500.0f, 2500.0f, CControl::RT_CYCLE),
       {500},
       {true},
       CControl::RT_CLAMP},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    CStream stream;
    CMemoryIo device;
    auto* control = test::LoadRoot<CParticleControl>("CParticleControl", row.body, stream, device);
    ASSERT_NE(control, nullptr);
    ExpectSettingsInStoredOrder(*control);
    EXPECT_EQ(control->GetTimes(), row.times);
    EXPECT_EQ(control->GetEmit(), row.flags);
    // Whatever repeat type the record held, every form loads with RT_CLAMP.
    EXPECT_EQ(control->GetRepeat(), row.repeat);
  }
}

TEST_F(ParticleControlTest, BadRecordsAreRefused) {
  struct Row {
    const char* what;
    ByteWriter body;
    Result expected;
  };
  // A record newer than 2.02 is refused, and the flag count must equal the time count in either
  // direction.
  const Row rows[] = {
      {"2.03", ParticleRecord(2, 3, {0}, {1}), kErrNewerVersion},
      {"fewer flags than times", ParticleRecord(2, 2, {0, 100}, {1}), kErrNotFound},
      {"2.01: more flags than times", ParticleRecord(2, 1, {0}, {1, 1}), kErrNotFound},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    CStream stream;
    CMemoryIo device;
    EXPECT_EQ(test::LoadRecord("CParticleControl", row.body, stream, device), row.expected);
  }
}

}  // namespace
}  // namespace KT
