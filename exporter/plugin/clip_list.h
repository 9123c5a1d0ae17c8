// The clip list of an export: the user's animation clips of one content
// type, read from the scene's user-defined file properties.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "objectmodel/types.h"

class Interface;

// One clip: its name and its first and last whole frame.
struct ClipRecord {
  KT::WString Name;
  int From = 0;
  int To = 0;
  bool operator==(const ClipRecord&) const = default;
};

// Appends the clips of `contentType` from its clip-list property (the keys
// of the option dialogs: types 2, 3, 4, 5 and 13), names converted from
// the active code page. result: 0 when the property was read (also when it
// held no entries, or held a value that is not text), 1 when it does not
// exist (or there is no host interface), 0x80000003 for a type without a
// clip-list key.
void ReadClipList(KT::Result& result, Interface* ip, int contentType, std::vector<ClipRecord>& clips);

// The first entry of a clip-list value that is not `NAME&#%FROM to TO*;@`
// (FROM and TO whole frames, an optional '-' and digits, within +-10^9),
// with its "*;@" when it has one, and why: an entry without "&#%" has no
// range; one whose text after its "&#%" is not "FROM to TO" (a second
// "&#%", letters for frames) has no frames; the text after the last "*;@"
// is an entry without its closing "*;@". Answers false when every entry is
// well formed (an empty value holds none); `entry` and `reason` are then
// left alone. The lenient reading (ReadClipList) would take such an entry
// for another clip, or drop it.
bool FindMalformedClipEntry(std::string_view value, std::string& entry, std::string& reason);

// Drops every clip whose name a later clip of the list takes again: two
// clips of one name share one file, and the later clip's replaces the
// earlier's. The kept clips stay in their order. One pass and one lookup a
// clip, whatever the list repeats.
void DropRepeatedClipNames(std::vector<ClipRecord>& clips);
// The name lookups DropRepeatedClipNames made on this thread, for
// counting tests.
std::size_t ClipNameLookups();
