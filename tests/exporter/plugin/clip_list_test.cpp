/*
 * Tests how clip lists are read from a host scene. ReadClipList picks a string property by content
 * type, splits its NAME&#%FROM to TO*;@ entries and appends one ClipRecord per entry.
 * FindMalformedClipEntry reports the first entry that does not fit that form, and why.
 * DropRepeatedClipNames thins a list to the last clip of each name. Each test builds a scene
 * holding just the one property it needs.
 */
#include "exporter/plugin/clip_list.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/host/scene_builder.h"

namespace {

// Builds a host scene with exactly one string property, so ReadClipList finds either that key or
// nothing.
std::unique_ptr<KT::Host::HostScene> SceneWith(const std::u16string& key, const std::string& value) {
  KT::Host::SceneBuilder b;
  b.StringProperty(key, value);
  return b.Make();
}

TEST(ReadClipList, ReadsTheEntriesOfTheTypesKey) {
  std::unique_ptr<KT::Host::HostScene> scene = SceneWith(u"Ostrel_G5_Human_MClip", "Walk&#%0 to 30*;@Run&#%31 to 60*;@");
  // The list starts non-empty to show that the read clips are appended after "Old" rather than
  // replacing it.
  std::vector<ClipRecord> clips = {{u"Old", 1, 2}};
  // Starting at -1, which no expected result equals, makes a call that never sets the result fail
  // the check.
  KT::Result result = -1;
  ReadClipList(result, scene.get(), 13, clips);
  EXPECT_EQ(result, KT::kOk);
  EXPECT_EQ(clips, (std::vector<ClipRecord>{{u"Old", 1, 2}, {u"Walk", 0, 30}, {u"Run", 31, 60}}));
}

TEST(ReadClipList, KeysByContentType) {
  const struct {
    int type;
    std::u16string key;
  } keys[] = {{2, u"Ostrel3_CharAnimation_MClip"},
              {3, u"Ostrel3_NonHuman_MClip"},
              {4, u"Ostrel3_Acces_MClip"},
              {5, u"Ostrel3_Prop_MClip"},
              {13, u"Ostrel_G5_Human_MClip"}};
  for (const auto& k : keys) {
    std::unique_ptr<KT::Host::HostScene> scene = SceneWith(k.key, "Jump&#%5 to 9*;@");
    std::vector<ClipRecord> clips;
    KT::Result result = -1;
    ReadClipList(result, scene.get(), k.type, clips);
    EXPECT_EQ(result, KT::kOk) << k.type;
    EXPECT_EQ(clips, (std::vector<ClipRecord>{{u"Jump", 5, 9}})) << k.type;
    // Another type's key is not read.
    ReadClipList(result, scene.get(), k.type == 13 ? 2 : 13, clips);
    // kDone means this type's key is absent from the scene; the clip read before stays, so the
    // size is still 1.
    EXPECT_EQ(result, KT::kDone);
    EXPECT_EQ(clips.size(), 1u);
  }
}

TEST(ReadClipList, ResultsWithoutClips) {
  std::unique_ptr<KT::Host::HostScene> scene = SceneWith(u"Ostrel_G5_Human_MClip", "Walk&#%0 to 30");
  std::vector<ClipRecord> clips;
  KT::Result result = -1;
  // No "*;@": no clips, but the key was read.
  ReadClipList(result, scene.get(), 13, clips);
  EXPECT_EQ(result, KT::kOk);
  EXPECT_TRUE(clips.empty());
  // Only types 2 to 5 and 13 have a key. Neighbours of those, such as 1, 6, 12 and 14, plus
  // negatives, are rejected as invalid arguments.
  for (const int type : {0, 1, 6, 12, 14, -1}) {
    ReadClipList(result, scene.get(), type, clips);
    EXPECT_EQ(result, KT::kErrInvalidArg) << type;
  }
  // A null scene is not an error here: it reports kDone and adds nothing.
  ReadClipList(result, nullptr, 13, clips);
  EXPECT_EQ(result, KT::kDone);
  EXPECT_TRUE(clips.empty());
}

TEST(ReadClipList, AValueOfAnotherTypeHoldsNoClips) {
  KT::Host::SceneBuilder b;
  // The right key holding an int counts as read (kOk) but yields no clips.
  b.IntProperty(u"Ostrel_G5_Human_MClip", 7);
  std::unique_ptr<KT::Host::HostScene> scene = b.Make();
  std::vector<ClipRecord> clips;
  KT::Result result = -1;
  ReadClipList(result, scene.get(), 13, clips);
  EXPECT_EQ(result, KT::kOk);
  EXPECT_TRUE(clips.empty());
}

TEST(ReadClipList, NamesComeThroughTheActiveCodePage) {
  // Byte 0xE9 is narrow code-page text. The expectation holds where the active code page maps it
  // to U+00E9.
  std::unique_ptr<KT::Host::HostScene> scene = SceneWith(u"Ostrel_G5_Human_MClip", "Caf\xE9&#%1 to 2*;@");
  std::vector<ClipRecord> clips;
  KT::Result result = -1;
  ReadClipList(result, scene.get(), 13, clips);
  ASSERT_EQ(clips.size(), 1u);
  EXPECT_EQ(clips[0].Name, u"Caf\u00E9");
}

// Each entry of a clip-list value must be NAME&#%FROM to TO*;@; the first
// that is not is named with its separator and why.
TEST(FindMalformedClipEntry, NamesTheFirstEntryThatIsNotAClip) {
  const struct {
    const char* value;
    const char* entry;  // null: every entry is well formed
    const char* reason;
  } cases[] = {
      {"", nullptr, nullptr},
      {"Walk&#%0 to 30*;@Run&#%-5 to 1000000000*;@", nullptr, nullptr},
      {"&#%0 to 5*;@", nullptr, nullptr},  // an empty name is the name check's
      {"Walk&#%0 to 30*;@a&#%b&#%0 to 5*;@", "a&#%b&#%0 to 5*;@", "is not NAME&#%FROM to TO*;@ with whole frames"},
      {"a*;@", "a*;@", "has no frame range (NAME&#%FROM to TO*;@)"},
      {"a&#%x to 5*;@", "a&#%x to 5*;@", "is not NAME&#%FROM to TO*;@ with whole frames"},
      {"a&#%0 to 5x*;@", "a&#%0 to 5x*;@", "is not NAME&#%FROM to TO*;@ with whole frames"},
      {"a&#%0to 5*;@", "a&#%0to 5*;@", "is not NAME&#%FROM to TO*;@ with whole frames"},
      {"a&#%0 to 1000000001*;@", "a&#%0 to 1000000001*;@", "is not NAME&#%FROM to TO*;@ with whole frames"},
      {"a&#%0 to -*;@", "a&#%0 to -*;@", "is not NAME&#%FROM to TO*;@ with whole frames"},
      {"Walk&#%0 to 30", "Walk&#%0 to 30", "has no closing *;@"},
      {"Walk&#%0 to 30*;@junk", "junk", "has no closing *;@"},
      {"Walk&#%0 to 30*;@*;@", "*;@", "has no frame range (NAME&#%FROM to TO*;@)"},
  };
  for (const auto& c : cases) {
    std::string entry = "unset";
    std::string reason = "unset";
    // The return value is true only when an entry is malformed. On success entry and reason must
    // stay "unset", which shows they are left untouched.
    EXPECT_EQ(FindMalformedClipEntry(c.value, entry, reason), c.entry != nullptr) << c.value;
    EXPECT_EQ(entry, c.entry != nullptr ? c.entry : "unset") << c.value;
    EXPECT_EQ(reason, c.reason != nullptr ? c.reason : "unset") << c.value;
  }
}

// Of the clips of one name only the last is kept; the kept clips keep
// their order.
TEST(DropRepeatedClipNames, KeepsTheLastClipOfEachName) {
  const struct {
    std::vector<ClipRecord> clips;
    std::vector<ClipRecord> kept;
  } cases[] = {
      {{}, {}},
      {{{u"A", 0, 1}, {u"B", 2, 3}}, {{u"A", 0, 1}, {u"B", 2, 3}}},
      {{{u"A", 0, 1}, {u"B", 2, 3}, {u"A", 4, 5}}, {{u"B", 2, 3}, {u"A", 4, 5}}},
      {{{u"A", 0, 1}, {u"A", 2, 3}, {u"B", 4, 5}, {u"A", 6, 7}, {u"B", 8, 9}}, {{u"A", 6, 7}, {u"B", 8, 9}}},
  };
  for (const auto& c : cases) {
    // The case data is const, so each run works on a copy.
    std::vector<ClipRecord> clips = c.clips;
    DropRepeatedClipNames(clips);
    EXPECT_EQ(clips, c.kept);
  }
}

// A list of one name repeated costs two lookups a clip, not a search of
// the rest of the list per clip.
TEST(DropRepeatedClipNames, ALongListOfOneNameCostsItsLength) {
  std::vector<ClipRecord> clips(20000, ClipRecord{u"Walk", 0, 1});
  // A different To on the last record shows which duplicate survives: the expected result is
  // {Walk, 0, 9}.
  clips.back().To = 9;
  // ClipNameLookups is a running counter, so only the difference across the call is checked.
  const std::size_t before = ClipNameLookups();
  DropRepeatedClipNames(clips);
  // 20000 clips at two lookups each gives 40000. A search of the rest of the list per clip would
  // grow with the square of the length instead.
  EXPECT_EQ(ClipNameLookups() - before, 40000u);
  EXPECT_EQ(clips, (std::vector<ClipRecord>{{u"Walk", 0, 9}}));
}

}  // namespace
