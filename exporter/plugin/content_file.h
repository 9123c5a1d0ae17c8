// The records that identify the exporter in every content file, and the
// paths, names and child filtering of the per-clip files. The writing
// itself is CMaxDrn's (SaveContentFile, SaveFile, SaveClipFiles).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "objectmodel/types.h"

// Name of the empty KT::CRawData root that marks the exporter's files.
inline constexpr const char16_t* kExporterRecordName = u"OstrelMaxExp_500";
// Name, application and version of the KT::CVersionData records.
inline constexpr const char16_t* kVersionRecordName = u"FileAppVersion";
inline constexpr const char16_t* kVersionAppName = u"Ostrel";
inline constexpr KT::u32 kVersionAppVersion = 5000100;
// DataVersion of the record every content file carries (-1); gesture files
// carry one with the default DataVersion 0 ahead of it.
inline constexpr KT::u32 kContentDataVersion = 0xFFFFFFFFu;
// Sections written: header, thumbnail, object list, extensions, root tree.
inline constexpr KT::u32 kContentSaveFlags = 0x1F;
// The root of a hand-only motion, whose clip files are gesture files.
inline constexpr const char16_t* kGestureRootName = u"GestureRoot";

// Whether a clip Name can name a file inside the export folder: not empty,
// not "." or "..", and without `\` or `/`. A Name comes from the scene's
// file properties, so nothing else vouches for it.
bool IsUsableClipName(const KT::WString& name);

// The file of one clip: the folder (narrow, the active code page), a `\`
// unless the folder already ends in `\` or `/` (the rule of the one-file
// target path, so both kinds of export land in the same folder), the clip
// Name and the extension.
KT::WString ClipFilePath(const std::string& folder, const KT::WString& name, const std::string& extension);

// The text of the box that reports a file that was not written:
// `Failed to save "PATH" (0xXXXXXXXX).`, PATH with one separator
// (ShownPath); with the system's error number of the failed open, write or
// close (not 0), `Failed to save "PATH": REASON (0xXXXXXXXX).`, REASON in
// the user's words ("is a folder", "No space left on device").
std::string FailedSaveMessage(const std::string& path, KT::Result result, int systemError = 0);

namespace KT {
class CBase;
}

// The text of the box that reports content refused for a number that is not
// finite (the file is not written): `"PATH" is not written: CLASS "NAME"
// holds a number that is not finite (MEMBER).`
std::string NonFiniteContentMessage(const std::string& path, const KT::CBase& holder, const std::string& member);
// The text of the box that reports a tree whose world matrix reaches half
// the float range (kWorldBoundLimit) where a reader evaluates it (the file
// is not written): `"PATH" is not written: CLASS "NAME" holds a number at
// or past half the float range (its world matrix at T ms).` when
// `reached`, the matrix as evaluated at T (`from`, equal to `to`);
// otherwise the bound of what the keys around the times blend to, `... can
// reach half the float range (its world matrix between FROM and TO ms).`
// ("at FROM ms" when the two are one time).
std::string WorldPastBoundMessage(const std::string& path, const KT::CBase& holder, bool reached, KT::i32 from,
                                  KT::i32 to);
// Whether a box's text is one of the two above: that box names the file
// that is not written and why, so no "Failed to save" box follows it.
bool IsNonFiniteContentMessage(const std::string& text);
// The CMaxDrn::saveError of a save refused for a number that is not finite:
// its box is shown already (no system error number is negative).
inline constexpr int kSaveRefusedNonFinite = -1;

// The children a clip container keeps in the file of each clip, by index
// in its list. Scanning from the first child, a child named otherwise than
// the clip is removed while more than one child is left; an empty slot of
// a loaded list (which the container cannot remove) is passed over. So the
// children named after the clip and the empty slots stay, and when there
// are none the last child does. Built once per container from its
// children's names (null for an empty slot), so that each clip's answer
// costs what it keeps.
class ClipChildrenKept {
 public:
  explicit ClipChildrenKept(const std::vector<const KT::WString*>& names);
  // The indices kept in the file of clip `clip`, ascending, into `out`.
  void Find(const KT::WString& clip, std::vector<KT::u32>& out) const;

 private:
  KT::u32 count_ = 0;
  std::vector<KT::u32> emptySlots_;
  std::map<KT::WString, std::vector<KT::u32>> byName_;
};
