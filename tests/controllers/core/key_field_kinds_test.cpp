// The key field kinds beyond numbers and blocks: wide strings, target
// references resolved at link, and fields gated on the key's stored
// version; and the older parallel-array records of key lists.
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "controllers/core/key_track.h"
#include "controllers/core/legacy_key_arrays.h"
#include "controllers/core/time_key.h"
#include "objectmodel/byte_writer.h"
#include "objectmodel/memory_io.h"
#include "objectmodel/stream.h"
#include "scene/node.h"

namespace KT {
namespace {

using test::ByteWriter;

// A key of record version 1.02 (the look key's record): a note, a weight
// added at 1.01 and a target added at 1.02.
class CNoteKey : public CKeyLevel<CNoteKey, CTransitionKey, ClassIndex::CLookKey> {
 public:
  static constexpr u32 kVersionWeight = 101;
  static constexpr u32 kVersionTarget = 102;
  CNoteKey() = default;
  CNoteKey(i32 time, WString note, f32 weight, CNode* target)
      : CKeyLevel(time, TT_LINEAR), Note(std::move(note)), Weight(weight), Target(target) {}
  template <typename W, typename K>
  static void Fields(W& w, K& k) {
    w.WString(u"Note", k.Note);
    if (StoredSince(w, kVersionWeight)) w.Float(u"Weight", k.Weight);
    if (StoredSince(w, kVersionTarget)) w.Ref(u"Target", k.Target);
  }
  WString Note;
  f32 Weight = 0.5f;
  CTargetRef<CNode> Target;
};

struct MemoryStream {
  MemoryStream() { stream.SetDevice(&device); }
  explicit MemoryStream(const std::vector<u8>& bytes) : device(bytes) { stream.SetDevice(&device); }
  CMemoryIo device;
  CStream stream;
};

// The transition-key part of a record at time t.
ByteWriter& TransitionPart(ByteWriter& w, i32 t) {
  return w.Pair(1, 0).I32(t).Pair(1, 0).U32(TT_LINEAR).F32(50.0f);
}

TEST(KeyFieldKinds, StringsAndReferencesHaveTheirDiskFormAndSize) {
  CPointer<CNode> node(new CNode());
  const CNoteKey key(40, u"ab", 2.0f, node.Get());
  MemoryStream out;
  ASSERT_EQ(key.Save(out.stream), kOk);
  const std::vector<u8> bytes = out.device.TakeData();
  ByteWriter expected;
  TransitionPart(expected, 40).Pair(1, 2).WStr(u"ab").F32(2.0f).U64(node->GetUniqueId());
  EXPECT_EQ(bytes, expected.Data());
  EXPECT_EQ(key.GetSaveSize(), bytes.size());
  // Keys of one track differ in size; the track adds them up.
  CKeyTrack<CNoteKey> track;
  track.Assign({key, CNoteKey(50, u"longer note", 1.0f, nullptr)});
  EXPECT_EQ(track.GetSaveSize(), 4 + key.GetSaveSize() + CNoteKey(50, u"longer note", 1.0f, nullptr).GetSaveSize());
}

TEST(KeyFieldKinds, FieldsAreReadByTheKeysStoredVersion) {
  const struct {
    const char* name;
    u32 minor;
    f32 weight;
    u64 pending;
  } cases[] = {
      {"1.00: note only", 0, 0.5f, 0},
      {"1.01: note and weight", 1, 3.0f, 0},
      {"1.02: every field", 2, 3.0f, 77},
  };
  for (const auto& c : cases) {
    ByteWriter w;
    TransitionPart(w, 5).Pair(1, c.minor).WStr(u"x");
    if (c.minor >= 1) w.F32(3.0f);
    if (c.minor >= 2) w.U64(77);
    MemoryStream in(w.Data());
    CNoteKey key;
    ASSERT_EQ(key.Load(in.stream), kOk) << c.name;
    EXPECT_EQ(in.stream.GetRemaining(), 0u) << c.name;
    EXPECT_EQ(key.Note, u"x") << c.name;
    EXPECT_EQ(key.Weight, c.weight) << c.name;
    EXPECT_EQ(key.Target.GetPendingId(), c.pending) << c.name;
    EXPECT_EQ(in.stream.GetStoredVersion(CNoteKey::StaticClassRecord()), static_cast<i32>(100 + c.minor));
  }
}

TEST(KeyFieldKinds, AKeyVersionAboveTheClassIsRefused) {
  ByteWriter w;
  TransitionPart(w, 5).Pair(1, 3).WStr(u"x").F32(1.0f).U64(0);
  MemoryStream in(w.Data());
  CNoteKey key;
  EXPECT_EQ(key.Load(in.stream), kErrNewerVersion);
  // The same for a level below: the transition part at 1.01.
  MemoryStream base(ByteWriter().Pair(1, 0).I32(0).Pair(1, 1).U32(0).F32(50.0f).Data());
  CTransitionKey transition;
  EXPECT_EQ(transition.Load(base.stream), kErrNewerVersion);
}

TEST(KeyFieldKinds, ReferencesResolveAtLinkInReadOrder) {
  CPointer<CNode> a(new CNode());
  CPointer<CNode> b(new CNode());
  CKeyTrack<CNoteKey> saved;
  saved.Assign({CNoteKey(0, u"", 1.0f, a.Get()), CNoteKey(10, u"", 1.0f, b.Get()), CNoteKey(20, u"", 1.0f, nullptr),
                CNoteKey(30, u"", 1.0f, a.Get())});
  MemoryStream out;
  ASSERT_EQ(saved.Write(out.stream), kOk);

  // The objects of the file, as a load registers them (the records outlive
  // the stream that points at them).
  CStreamLoadRecord recordA;
  recordA.object = a.Get();
  CStreamLoadRecord recordB;
  recordB.object = b.Get();
  MemoryStream in(out.device.TakeData());
  ASSERT_TRUE(in.stream.RegisterId(a->GetUniqueId(), &recordA));
  ASSERT_TRUE(in.stream.RegisterId(b->GetUniqueId(), &recordB));
  CKeyTrack<CNoteKey> loaded;
  ASSERT_EQ(loaded.Read(in.stream), kOk);
  EXPECT_EQ(loaded[0].Target.Get(), nullptr);  // pending until link
  loaded.Link(in.stream);
  EXPECT_EQ(loaded[0].Target.Get(), a.Get());
  EXPECT_EQ(loaded[1].Target.Get(), b.Get());
  EXPECT_EQ(loaded[2].Target.Get(), nullptr);
  EXPECT_EQ(loaded[3].Target.Get(), a.Get());
  EXPECT_EQ(loaded[1].Target.GetPendingId(), 0u);
}

TEST(KeyFieldKinds, ReferencesFollowCloneMapsAndNames) {
  CPointer<CNode> root(new CNode());
  CPointer<CNode> target(new CNode());
  target->SetName(u"target");
  CPointer<CNode> other(new CNode());
  other->SetName(u"other");
  CKeyTrack<CNoteKey> track;
  track.Assign({CNoteKey(0, u"", 1.0f, target.Get()), CNoteKey(10, u"", 1.0f, other.Get())});

  CPointer<CNode> copy(new CNode());
  CloneMap map;
  map[target.Get()] = CPointer<CBase>(copy.Get());
  track.Remap(map);
  EXPECT_EQ(track[0].Target.Get(), copy.Get());
  EXPECT_EQ(track[1].Target.Get(), other.Get());  // not in the map: unchanged

  // By name under a root: "target" is found again, "other" is not there.
  CPointer<CNode> found(new CNode());
  found->SetName(u"target");
  ASSERT_EQ(root->AddChild(found.Get()), kOk);
  track[0].Target.Set(target.Get());
  track.ResolveByName(root.Get());
  EXPECT_EQ(track[0].Target.Get(), found.Get());
  EXPECT_EQ(track[1].Target.Get(), nullptr);
}

// A key of a fixed layout (no strings): key lists decode such keys in
// blocks while their version pairs are the current ones.
class CGatedKey : public CKeyLevel<CGatedKey, CTransitionKey, ClassIndex::CLookKey> {
 public:
  CGatedKey() = default;
  CGatedKey(i32 time, f32 weight, bool flag) : CKeyLevel(time, TT_LINEAR), Weight(weight), Flag(flag) {}
  template <typename W, typename K>
  static void Fields(W& w, K& k) {
    w.Bool(u"Flag", k.Flag);
    if (StoredSince(w, 101)) w.Float(u"Weight", k.Weight);
    if (StoredSince(w, 102)) w.Ref(u"Target", k.Target);
  }
  f32 Weight = 0.5f;
  bool Flag = false;
  CTargetRef<CNode> Target;
};

// A gated key's record at version 1.minor.
void GatedRecord(ByteWriter& w, i32 time, u32 minor) {
  TransitionPart(w, time).Pair(1, minor).U8(1);
  if (minor >= 1) w.F32(static_cast<f32>(time));
  if (minor >= 2) w.U64(static_cast<u64>(time) + 1);
}

TEST(KeyFieldKinds, KeyListsMixStoredVersionsAcrossBlocks) {
  // 9,000 keys in the current layout with older records at 5,000 and at the
  // end: the list crosses the blocks of the fast path and leaves it.
  const u32 count = 9000;
  ByteWriter w;
  w.U32(count);
  for (u32 i = 0; i < count; ++i) GatedRecord(w, static_cast<i32>(i), i == 5000 ? 0 : i == count - 1 ? 1 : 2);
  MemoryStream in(w.Data());
  std::vector<CGatedKey> keys;
  ASSERT_EQ(ReadKeyList(in.stream, keys), kOk);
  ASSERT_EQ(keys.size(), count);
  EXPECT_EQ(in.stream.GetRemaining(), 0u);
  for (const u32 i : {0u, 4095u, 4096u, 4999u, 5001u, 8997u}) {
    EXPECT_EQ(keys[i].Time, static_cast<i32>(i)) << i;
    EXPECT_EQ(keys[i].Weight, static_cast<f32>(i)) << i;
    EXPECT_TRUE(keys[i].Flag) << i;
    EXPECT_EQ(keys[i].Target.GetPendingId(), i + 1u) << i;
  }
  EXPECT_EQ(keys[5000].Weight, 0.5f);  // not stored before 1.01
  EXPECT_EQ(keys[5000].Target.GetPendingId(), 0u);
  EXPECT_EQ(keys[count - 1].Weight, static_cast<f32>(count - 1));
  EXPECT_EQ(keys[count - 1].Target.GetPendingId(), 0u);
  // The last key read was a 1.01 record.
  EXPECT_EQ(in.stream.GetStoredVersion(CGatedKey::StaticClassRecord()), 101);
}

TEST(KeyFieldKinds, KeyListsStopAtANewerOrCutKey) {
  ByteWriter newer;
  newer.U32(3);
  GatedRecord(newer, 0, 2);
  GatedRecord(newer, 1, 2);
  TransitionPart(newer, 2).Pair(1, 3).U8(1).F32(0.0f).U64(0);
  MemoryStream a(newer.Data());
  std::vector<CGatedKey> keys;
  EXPECT_EQ(ReadKeyList(a.stream, keys), kErrNewerVersion);
  EXPECT_EQ(keys.size(), 2u);

  ByteWriter whole;
  whole.U32(3);
  for (i32 i = 0; i < 3; ++i) GatedRecord(whole, i, 2);
  const std::vector<u8> bytes = whole.Data();
  const std::vector<u8> cut(bytes.begin(), bytes.end() - 5);
  MemoryStream b(cut);
  EXPECT_EQ(ReadKeyList(b.stream, keys), kErrStream);
  EXPECT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[1].Time, 1);
}

// A number that is not finite in any key of a long list ends the read at
// that key with the load's refusal, keeping the keys before it, wherever
// it stands in the blocks of the fast path: in a record whose numbers lie
// on words (the transition key's strength) and in one whose number follows
// a byte (the gated key's weight). Integer fields holding the bits of such
// a number are no number and load.
TEST(KeyFieldKinds, KeyListsRefuseANumberThatIsNotFiniteInAnyBlock) {
  constexpr u32 kCount = 9000;
  constexpr f32 kInf = std::numeric_limits<f32>::infinity();
  const f32 kNaN = std::numeric_limits<f32>::quiet_NaN();
  struct Row {
    bool gated;  // the gated key, else the transition key
    u32 at;      // the key holding `value`
    f32 value;
  };
  const Row rows[] = {{false, 0, kNaN},  {false, 4095, kInf},    {false, 4096, -kInf}, {false, kCount - 1, kNaN},
                      {true, 0, kInf},   {true, 4097, kNaN},     {true, kCount - 1, -kInf}};
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "gated " << row.gated << " at " << row.at);
    ByteWriter w;
    w.U32(kCount);
    for (u32 i = 0; i < kCount; ++i) {
      const f32 value = i == row.at ? row.value : static_cast<f32>(i);
      if (row.gated) {
        TransitionPart(w, static_cast<i32>(i)).Pair(1, 2).U8(1).F32(value).U64(0);
      } else {
        w.Pair(1, 0).I32(static_cast<i32>(i)).Pair(1, 0).U32(TT_LINEAR).F32(value);
      }
    }
    MemoryStream in(w.Data());
    Result r = kOk;
    std::size_t kept = 0;
    if (row.gated) {
      std::vector<CGatedKey> keys;
      r = ReadKeyList(in.stream, keys);
      kept = keys.size();
    } else {
      std::vector<CTransitionKey> keys;
      r = ReadKeyList(in.stream, keys);
      kept = keys.size();
    }
    EXPECT_EQ(r, kErrNotFound);
    EXPECT_EQ(kept, row.at);
  }
  // Times of -1 and transition types of 0x7F800000 (every bit of a float's
  // exponent) in every key.
  ByteWriter w;
  w.U32(kCount);
  for (u32 i = 0; i < kCount; ++i) w.Pair(1, 0).I32(-1).Pair(1, 0).U32(0x7F800000u).F32(static_cast<f32>(i));
  MemoryStream in(w.Data());
  std::vector<CTransitionKey> keys;
  ASSERT_EQ(ReadKeyList(in.stream, keys), kOk);
  ASSERT_EQ(keys.size(), kCount);
  for (const u32 i : {0u, 4095u, 4096u, kCount - 1}) {
    EXPECT_EQ(keys[i].Time, -1) << i;
    EXPECT_EQ(keys[i].TransitionType, 0x7F800000u) << i;
    EXPECT_EQ(keys[i].TransitionStrength, static_cast<f32>(i)) << i;
  }
}

// --- older parallel-array records -------------------------------------------------

class KeyFieldKindsCOpacityKey : public CKeyLevel<KeyFieldKindsCOpacityKey, CTransitionKey, ClassIndex::CAttributeKey> {
 public:
  template <typename W, typename K>
  static void Fields(W& w, K& k) {
    w.Float(u"Opacity", k.Opacity);
  }
  f32 Opacity = 1.0f;
};

class CSelectionKey : public CKeyLevel<CSelectionKey, CTimeKey, ClassIndex::CSelKey> {
 public:
  template <typename W, typename K>
  static void Fields(W& w, K& k) {
    w.Int(u"Sel", k.Sel);
  }
  i32 Sel = 0;
};

TEST(LegacyKeyArrays, FourArraysConvertToKeys) {
  ByteWriter w;
  w.U32(3).F32(0.0f).F32(1999.9f).F32(3000.0f);         // times
  w.U32(3).F32(0.25f).F32(0.5f).F32(0.75f);             // opacities
  w.U32(3).F32(1.0f).F32(0.0f).F32(1.0f);               // interpolation flags
  w.U32(3).U32(TT_EASE_IN).U32(TT_EASE_OUT).U32(TT_EASE_IN_OUT);  // types
  MemoryStream in(w.Data());
  std::vector<KeyFieldKindsCOpacityKey> keys;
  ASSERT_EQ(ReadFourArrayKeys(in.stream, keys, &KeyFieldKindsCOpacityKey::Opacity), kOk);
  ASSERT_EQ(keys.size(), 3u);
  EXPECT_EQ(keys[1].Time, 1999);
  EXPECT_EQ(keys[1].Opacity, 0.5f);
  EXPECT_EQ(keys[1].TransitionType, static_cast<u32>(TT_STEP));  // flag 0.0 wins over the stored type
  EXPECT_EQ(keys[0].TransitionType, static_cast<u32>(TT_EASE_IN));
  EXPECT_EQ(keys[2].TransitionType, static_cast<u32>(TT_EASE_IN_OUT));
  for (const KeyFieldKindsCOpacityKey& key : keys) EXPECT_EQ(key.TransitionStrength, 50.0f);
}

TEST(LegacyKeyArrays, ShorterArraysAreRefused) {
  const struct {
    const char* name;
    u32 values;
    u32 flags;
    u32 types;
  } cases[] = {
      {"fewer values", 1, 2, 2},
      {"fewer flags", 2, 1, 2},
      {"fewer types", 2, 2, 0},
  };
  for (const auto& c : cases) {
    ByteWriter w;
    w.U32(2).F32(0.0f).F32(10.0f);
    w.U32(c.values);
    for (u32 i = 0; i < c.values; ++i) w.F32(1.0f);
    w.U32(c.flags);
    for (u32 i = 0; i < c.flags; ++i) w.F32(1.0f);
    w.U32(c.types);
    for (u32 i = 0; i < c.types; ++i) w.U32(0);
    MemoryStream in(w.Data());
    std::vector<KeyFieldKindsCOpacityKey> keys;
    EXPECT_EQ(ReadFourArrayKeys(in.stream, keys, &KeyFieldKindsCOpacityKey::Opacity), kErrNotFound) << c.name;
    EXPECT_TRUE(keys.empty()) << c.name;
  }
  // Longer value arrays are fine: their extra entries are dropped.
  MemoryStream longer(ByteWriter().U32(1).F32(5.0f).U32(2).I32(7).I32(8).Data());
  std::vector<CSelectionKey> keys;
  ASSERT_EQ(ReadTwoArrayKeys(longer.stream, keys, &CSelectionKey::Sel), kOk);
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].Time, 5);
  EXPECT_EQ(keys[0].Sel, 7);
}

TEST(LegacyKeyArrays, EveryCutOfTheRecordFails) {
  ByteWriter w;
  w.U32(2).F32(0.0f).F32(10.0f).U32(2).I32(1).I32(2);
  const std::vector<u8> bytes = w.Data();
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    MemoryStream in(std::vector<u8>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n)));
    std::vector<CSelectionKey> keys;
    const Result r = ReadTwoArrayKeys(in.stream, keys, &CSelectionKey::Sel);
    EXPECT_LT(r, 0) << n;
  }
}

}  // namespace
}  // namespace KT
