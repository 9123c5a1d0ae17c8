// KT::CAudioSource: its lists, every stored form, key padding, copies,
// clones and the link checks.
#include "audio/audio_source.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "audio_test_support.h"

namespace KT {
namespace {

using test::ByteWriter;
using test::Bytes;
using Keys = std::vector<CAudioSource::CKeyPair>;

// Each test gets its setup from test::AudioTest, which saves the class registry, registers the
// five audio classes and the scene test classes, and restores the saved registry afterwards.
class AudioSourceTest : public test::AudioTest {};

// A source record of `version`: Volume 0.5, Pitch 1.5, Speed 2,
// VolumeChannel 3, and the fields of the later versions.
ByteWriter SourceBody(u64 id, u32 version, const std::vector<u64>& cues, const std::vector<u64>& attachments,
                      const Keys& keys = {}) {
  ByteWriter w;
  test::ObjectHead(w, id);
  // The version is written as a major/minor pair, so 204 becomes Pair(2, 4), and the cue count
  // follows it.
  test::SpatialPart206(w).Pair(version / 100, version % 100).U32(static_cast<u32>(cues.size()));
  for (u64 cue : cues) w.U64(cue);
  // These four fields are the same in every version, which lets EveryStoredForm check them for
  // each row.
  w.F32(0.5f).F32(1.5f).F32(2.0f).U32(3);
  if (version >= 201) {
    w.U32(static_cast<u32>(attachments.size()));
    for (u64 a : attachments) w.U64(a);
  }
  if (version >= 202) w.U8(2);  // any non-zero byte reads as true
  // MaxProcess is stored from 2.03 on; the 2.00 to 2.02 rows expect the loaded default of 1
  // instead of this 9.
  if (version >= 203) w.U32(9);
  // The key count is written separately from the attachment count, so rows can store fewer or more
  // pairs than there are attachments.
  if (version >= 204) {
    w.U32(static_cast<u32>(keys.size()));
    for (const auto& k : keys) w.U32(k.first).U32(k.second);
  }
  return w;
}

// The ids match the ones the tests pass to SourceBody: cue 0x20 (with data id 0) and attachments
// 0x30 and 0x31, each holding one sample byte; only the source is a root record.
Bytes SourceFile(const ByteWriter& source) {
  test::SceneFile file;
  file.Record("CAudioSource", source, true);
  file.Record("CAudioCue", test::CueBody(0x20, 0));
  file.Record("CAudioData", test::DataBody(0x30, {1}));
  file.Record("CAudioData", test::DataBody(0x31, {2}));
  return file.Data();
}

// A source keeps cues in the order they were added: the cue at 900 stays first. This differs from
// a track, which orders its children by start.
TEST_F(AudioSourceTest, CuesKeepTheirOrderAndHaveNoParent) {
  CPointer<CAudioSource> source(new CAudioSource());
  CPointer<CAudioCue> late(new CAudioCue());
  late->SetStartTime(900);
  CPointer<CAudioCue> early(new CAudioCue());
  ASSERT_EQ(source->AddCue(late.Get()), kOk);
  ASSERT_EQ(source->AddCue(early.Get()), kOk);
  ASSERT_EQ(source->GetCues().size(), 2u);
  EXPECT_EQ(source->GetCues()[0], late.Get());
  EXPECT_EQ(late->GetParent(), nullptr);

  CPointer<CAudioTrack> track(new CAudioTrack());
  CPointer<CAudioCue> held(new CAudioCue());
  ASSERT_EQ(track->AddCue(held.Get(), false), kOk);
  // A cue that a track already holds is refused with kErrNotFound and null with kErrInvalidArg;
  // neither refusal changes the list.
  EXPECT_EQ(source->AddCue(held.Get()), kErrNotFound);
  EXPECT_EQ(source->AddCue(nullptr), kErrInvalidArg);
  EXPECT_EQ(source->GetCues().size(), 2u);

  // The flag is cleared so the next two refused attachments, null and the source itself, can be
  // shown to leave it unset.
  source->SetModified(false);
  source->AddAttachment(nullptr, 1, 2);
  source->AddAttachment(source.Get(), 1, 2);
  EXPECT_TRUE(source->GetAttachments().empty());
  EXPECT_TRUE(source->GetAttachmentKeys().empty());
  EXPECT_FALSE(source->IsModified());
  source->AddAttachment(early.Get(), 1, 2);
  EXPECT_EQ(source->GetAttachmentKeys(), (Keys{{1, 2}}));
  EXPECT_TRUE(source->IsModified());
}

TEST_F(AudioSourceTest, TraversalVisitsAttachmentsThenCues) {
  CPointer<CAudioSource> source(new CAudioSource());
  EXPECT_FALSE(source->HasSubObjects());
  CPointer<CAudioCue> cue(new CAudioCue());
  cue->SetName(u"same");
  CPointer<CAudioData> data(new CAudioData());
  data->SetName(u"same");
  ASSERT_EQ(source->AddCue(cue.Get()), kOk);
  source->AddAttachment(data.Get(), 0, 0);
  EXPECT_TRUE(source->HasSubObjects());
  // Both children are named "same", yet the data is found: attachments are searched before cues.
  EXPECT_EQ(source->Find(u"same", nullptr, false, false), data.Get());
  std::vector<CBase*> all;
  source->Collect(all, nullptr, nullptr, false, false);
  // Collect lists the source first, then its attachments, then its cues.
  EXPECT_EQ(all, (std::vector<CBase*>{source.Get(), data.Get(), cue.Get()}));
  test::ReferenceRecorder references;
  source->EnumReferences(references);
  // EnumReferences reports the cue before the data, the reverse of Collect's order, and gives both
  // the owned flag 1.
  EXPECT_EQ(references.seen, (std::vector<std::pair<CBase*, u32>>{{cue.Get(), 1}, {data.Get(), 1}}));
  // Marking through the source reaches the cue, and ClearMarked then clears both the source and
  // its cue.
  EXPECT_TRUE(source->UpdateMarked(ObjectSet{cue.Get()}));
  EXPECT_TRUE(cue->IsMarked());
  source->ClearMarked();
  EXPECT_FALSE(source->IsMarked());
  EXPECT_FALSE(cue->IsMarked());
  EXPECT_EQ(source->ResolveReferences(nullptr), kErrInvalidArg);
}

TEST_F(AudioSourceTest, EveryStoredForm) {
  struct Row {
    const char* what;
    u32 version;
    std::vector<u64> attachments;
    Keys stored;
    Keys expected;
    bool mute;
    u32 maxProcess;
  };
  // A default-constructed pair fills every slot that has no stored key.
  constexpr CAudioSource::CKeyPair kNone;
  // Before 2.04 no keys are stored, so each attachment gets kNone. In 2.04 the stored list is
  // fitted to the attachment count: two attachments with one stored pair give {{1,2}, kNone}, and
  // one attachment with two stored pairs gives {{1,2}}.
  const Row rows[] = {
      {"2.00: no attachments, Mute, MaxProcess or keys", 200, {}, {}, {}, false, 1},
      {"2.01: attachments", 201, {0x30}, {}, {kNone}, false, 1},
      {"2.02: Mute", 202, {0x30}, {}, {kNone}, true, 1},
      {"2.03: two attachments get two empty key pairs", 203, {0x30, 0x31}, {}, {kNone, kNone}, true, 9},
      {"2.04: the keys as stored", 204, {0x30, 0x31}, {{1, 2}, {3, 4}}, {{1, 2}, {3, 4}}, true, 9},
      {"2.04: too few keys are padded", 204, {0x30, 0x31}, {{1, 2}}, {{1, 2}, kNone}, true, 9},
      {"2.04: no keys at all", 204, {0x30}, {}, {kNone}, true, 9},
      {"2.04: too many keys are cut", 204, {0x30}, {{1, 2}, {3, 4}}, {{1, 2}}, true, 9},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const Bytes bytes = SourceFile(SourceBody(1, row.version, {0x20}, row.attachments, row.stored));
    CStream stream;
    CMemoryIo device;
    ASSERT_EQ(test::LoadScene(bytes, stream, device), kOk);
    // The source is the only root record, so it is root 0.
    auto* source = DynamicCast<CAudioSource>(stream.GetRootObject(0));
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->GetVolume(), 0.5f);
    EXPECT_EQ(source->GetPitch(), 1.5f);
    EXPECT_EQ(source->GetSpeed(), 2.0f);
    EXPECT_EQ(source->GetVolumeChannel(), 3u);
    EXPECT_EQ(source->GetMute(), row.mute);
    EXPECT_EQ(source->GetMaxProcess(), row.maxProcess);
    EXPECT_EQ(source->GetAttachments().size(), row.attachments.size());
    EXPECT_EQ(source->GetAttachmentKeys(), row.expected);
    ASSERT_EQ(source->GetCues().size(), 1u);
    // A loaded cue gets no Parent from its source, just as with AddCue.
    EXPECT_EQ(source->GetCues()[0]->GetParent(), nullptr);
    // The clone reads one key pair per attachment.
    CloneMap map;
    CPointer<CBase> clone;
    ASSERT_EQ(source->Clone(clone, map, 0), kOk);
    EXPECT_EQ(DynamicCast<CAudioSource>(clone.Get())->GetAttachmentKeys(), row.expected);
    test::UseTestIds(2);
    const Bytes again = test::SaveLoaded(stream);
    CStream reloaded;
    CMemoryIo device2;
    ASSERT_EQ(test::LoadScene(again, reloaded, device2), kOk);
    // The resaved file is compared by members and keys, not by bytes.
    EXPECT_EQ(test::Members(reloaded.GetRootObject(0)), test::Members(source));
    EXPECT_EQ(DynamicCast<CAudioSource>(reloaded.GetRootObject(0))->GetAttachmentKeys(), row.expected);
    test::ExpectPrefixesFailBetweenRecords(bytes, test::kFirstRecordAt);
  }
}

TEST_F(AudioSourceTest, SaveLoadSave) {
  CPointer<CAudioSource> source(new CAudioSource());
  source->SetName(u"speaker");
  source->SetMute(true);
  source->SetMaxProcess(4);
  source->SetVolumeChannel(2);
  source->SetPitch(0.5f);
  // This is the size with no attachments and no cues, used as the base for the next size check.
  const u32 bare = source->GetSaveSize();
  const Bytes empty = test::SaveRoots({source.Get()});
  // Without attachments the key count 0 is written and nothing after it.
  EXPECT_EQ(empty.size(), test::kFirstRecordAt + bare);
  // These trailing four zero bytes are the key count 0.
  EXPECT_EQ(Bytes(empty.end() - 4, empty.end()), Bytes(4, 0));

  CPointer<CAudioCue> cue(new CAudioCue());
  CPointer<CAudioData> data(new CAudioData());
  ASSERT_EQ(source->AddCue(cue.Get()), kOk);
  source->AddAttachment(data.Get(), 7, 8);
  // One cue and one attachment add 24 bytes: 8 for the cue id, 8 for the attachment id and 8 for
  // the key pair (two u32 values).
  EXPECT_EQ(source->GetSaveSize(), bare + 8 + 8 + 8);
  const Bytes first = test::SaveRoots({source.Get()});
  test::UseTestIds(1);
  CStream stream;
  CMemoryIo device;
  ASSERT_EQ(test::LoadScene(first, stream, device), kOk);
  // The record bytes of the loaded objects account for the whole file after the header.
  EXPECT_EQ(first.size(), test::kFirstRecordAt + test::LoadedRecordBytes(stream));
  auto* loaded = DynamicCast<CAudioSource>(stream.GetRootObject(0));
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(test::Members(loaded), test::Members(source.Get()));
  EXPECT_EQ(loaded->GetAttachmentKeys(), (Keys{{7, 8}}));
  // With ids renumbered on both sides, a save of the loaded scene gives the same bytes as the
  // first save.
  EXPECT_EQ(test::RenumberIds(test::SaveLoaded(stream)), test::RenumberIds(first));
  test::ExpectPrefixesFailBetweenRecords(first, test::kFirstRecordAt);
}

// A source's CopyTo leaves its own lists in place and gives the target the same cues and
// attachments, whereas a track's CopyTo moves its children.
TEST_F(AudioSourceTest, CopyToSharesTheLists) {
  CPointer<CAudioSource> source(new CAudioSource());
  source->SetSpeed(3.0f);
  CPointer<CAudioCue> cue(new CAudioCue());
  CPointer<CAudioData> data(new CAudioData());
  ASSERT_EQ(source->AddCue(cue.Get()), kOk);
  source->AddAttachment(data.Get(), 5, 6);
  CPointer<CAudioSource> target(new CAudioSource());
  CPointer<CAudioCue> former(new CAudioCue());
  ASSERT_EQ(target->AddCue(former.Get()), kOk);
  DisplacedList displaced;
  ASSERT_EQ(source->CopyTo(target.Get(), displaced, 0), kOk);
  EXPECT_EQ(target->GetSpeed(), 3.0f);
  EXPECT_EQ(target->GetCues(), source->GetCues());
  EXPECT_EQ(target->GetAttachments(), source->GetAttachments());
  EXPECT_EQ(target->GetAttachmentKeys(), (Keys{{5, 6}}));
  // The cue the target held before the copy is handed back in displaced.
  ASSERT_EQ(displaced.size(), 1u);
  EXPECT_EQ(displaced[0], former.Get());
  CPointer<CAudioInstance> instance(new CAudioInstance());
  // A target of another class and a null target are both refused with kErrNotFound.
  EXPECT_EQ(source->CopyTo(instance.Get(), displaced, 0), kErrNotFound);
  EXPECT_EQ(source->CopyTo(nullptr, displaced, 0), kErrNotFound);
}

// The record ends right after a cue count of 0x10000000. At 8 bytes per id that count would need 2
// GiB, so the load fails with kErrStream.
ByteWriter HugeCount() {
  ByteWriter w;
  test::ObjectHead(w, 1);
  test::SpatialPart206(w).Pair(2, 4).U32(0x10000000u);
  return w;
}

TEST_F(AudioSourceTest, LinkChecks) {
  struct Row {
    const char* what;
    ByteWriter source;
    Result expected;
  };
  const Row rows[] = {
      {"a cue that is sample data", SourceBody(1, 204, {0x30}, {}), kErrNotFound},
      {"the source attached to itself", SourceBody(1, 204, {}, {1}), kErrNotFound},
      {"a count beyond the record", HugeCount(), kErrStream},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    CStream stream;
    CMemoryIo device;
    EXPECT_EQ(test::LoadScene(SourceFile(row.source), stream, device), row.expected);
  }
  // A cue that a track of the same file holds keeps the track as Parent,
  // whichever record links first.
  for (bool trackFirst : {false, true}) {
    SCOPED_TRACE(trackFirst);
    test::SceneFile file;
    if (trackFirst) file.Record("CAudioTrack", test::TrackBody(2, {0x20}), true);
    file.Record("CAudioSource", SourceBody(1, 204, {0x20}, {}), true);
    if (!trackFirst) file.Record("CAudioTrack", test::TrackBody(2, {0x20}), true);
    file.Record("CAudioCue", test::CueBody(0x20, 0));
    CStream stream;
    CMemoryIo device;
    ASSERT_EQ(test::LoadScene(file.Data(), stream, device), kOk);
    // Both the source and the track are roots, so the source's root index follows the record
    // order.
    auto* source = DynamicCast<CAudioSource>(stream.GetRootObject(trackFirst ? 1 : 0));
    ASSERT_NE(source, nullptr);
    ASSERT_EQ(source->GetCues().size(), 1u);
    EXPECT_EQ(source->GetCues()[0]->GetParent(), stream.GetRootObject(trackFirst ? 0 : 1));
  }
}

// A listing of an object of another class is refused in one line naming
// the lister and what it lists: a source's or a track's cue, a cue's data.
TEST_F(AudioSourceTest, AListingOfAnotherClassNamesTheListerAndWhatItLists) {
  struct Row {
    const char* what;
    test::NamedRecords records;
    const char* line;
  };
  // In the second row the source's cue is a valid track, and it is the track's own listing of a
  // node that is refused. In the third row the cue's data id points to a node.
  const Row rows[] = {
      {"a source listing a node as a cue",
       {{"CAudioSource", SourceBody(1, 204, {2}, {})}, {"CNode", test::NodeBody(2, {})}},
       "CAudioSource \"\" lists CNode \"\" as a cue"},
      {"a track listing a node as a cue",
       {{"CAudioSource", SourceBody(1, 204, {2}, {})},
        {"CAudioTrack", test::TrackBody(2, {3})},
        {"CNode", test::NodeBody(3, {})}},
       "CAudioTrack \"\" lists CNode \"\" as a cue"},
      {"a cue whose data is a node",
       {{"CAudioSource", SourceBody(1, 204, {2}, {})},
        {"CAudioCue", test::CueBody(2, 3)},
        {"CNode", test::NodeBody(3, {})}},
       "CAudioCue \"\" lists CNode \"\" as its sound data"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    CStream stream;
    CMemoryIo device;
    EXPECT_EQ(test::LoadScene(test::FileOfRecords(row.records), stream, device), kErrNotFound);
    // The refusal line names the lister and the listed object by class and name; these records
    // carry no names, hence the empty quotes.
    EXPECT_EQ(stream.DescribeLoadRefusal(), row.line);
  }
}

}  // namespace
}  // namespace KT
