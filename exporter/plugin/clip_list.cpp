/*
 * Reads and checks the clip list stored as a scene file property, whose entries have the form
 * NAME&#%FROM to TO and are each closed by *;@. ReadClipList appends the parsed rows leniently,
 * and FindMalformedClipEntry names the first entry that the strict form rejects.
 * DropRepeatedClipNames keeps only the last clip of each name and counts its lookups per thread.
 */
#include "exporter/plugin/clip_list.h"

#include <string>
#include <unordered_map>

#include "exporter/plugin/plugin_paths.h"
#include "exporter/ui/export_settings.h"

namespace {

thread_local std::size_t g_clipNameLookups = 0;

constexpr std::string_view kNameEnd = "&#%";
constexpr std::string_view kEntryEnd = "*;@";

// A whole frame as the list writes one: an optional '-' and digits, no
// sign, space or letter besides, within +-10^9 (what --clips takes).
bool IsWholeFrame(std::string_view text) {
  std::size_t at = !text.empty() && text[0] == '-' ? 1 : 0;
  // Both an empty text and a lone "-" are rejected; "-0" and leading zeros pass.
  if (at == text.size()) return false;
  long long value = 0;
  for (; at < text.size(); ++at) {
    if (text[at] < '0' || text[at] > '9') return false;
    value = value * 10 + (text[at] - '0');
    // For example, "1000000000" passes, while "1000000001" fails on its last digit.
    if (value > 1000000000LL) return false;
  }
  return true;
}

// Why one entry (without its "*;@") is not NAME&#%FROM to TO; empty when it is.
std::string EntryFault(std::string_view entry) {
  const std::size_t nameEnd = entry.find(kNameEnd);
  if (nameEnd == std::string_view::npos) return "has no frame range (NAME&#%FROM to TO*;@)";
  const std::string_view range = entry.substr(nameEnd + kNameEnd.size());
  const std::size_t to = range.find(" to ");
  // Only the first " to " splits the range, so "1 to 2 to 3" fails because "2 to 3" is not a whole
  // frame. An empty name before "&#%" is accepted.
  if (range.find(kNameEnd) != std::string_view::npos || to == std::string_view::npos ||
      !IsWholeFrame(range.substr(0, to)) || !IsWholeFrame(range.substr(to + 4)))
    return "is not NAME&#%FROM to TO*;@ with whole frames";
  return "";
}

}  // namespace

void ReadClipList(KT::Result& result, Interface* ip, int contentType, std::vector<ClipRecord>& clips) {
  const std::u16string key = ClipListKey(contentType);
  if (key.empty()) {
    result = KT::kErrInvalidArg;
    return;
  }
  if (!HasFileProperty(ip, key)) {
    result = KT::kDone;
    return;
  }
  std::string value;
  GetStringFileProperty(ip, key, value);
  // The rows are appended to what `clips` already holds; the property's text is not checked here.
  for (const ClipRow& row : ParseClipListValue(value)) clips.push_back({ToWide(row.name), row.start, row.end});
  result = KT::kOk;
}

bool FindMalformedClipEntry(std::string_view value, std::string& entry, std::string& reason) {
  std::size_t start = 0;
  while (start < value.size()) {
    const std::size_t end = value.find(kEntryEnd, start);
    if (end == std::string_view::npos) {
      entry = std::string(value.substr(start));
      reason = "has no closing *;@";
      return true;
    }
    const std::string fault = EntryFault(value.substr(start, end - start));
    if (!fault.empty()) {
      // The reported entry includes its "*;@". For example, in "*;@" the empty entry has no "&#%"
      // and is reported as "*;@".
      entry = std::string(value.substr(start, end + kEntryEnd.size() - start));
      reason = fault;
      return true;
    }
    start = end + kEntryEnd.size();
  }
  return false;
}

void DropRepeatedClipNames(std::vector<ClipRecord>& clips) {
  // The last place of each name, then one pass keeping the clips at it.
  std::unordered_map<KT::WString, std::size_t> last;
  last.reserve(clips.size());
  for (std::size_t k = 0; k < clips.size(); ++k) {
    ++g_clipNameLookups;
    last.insert_or_assign(clips[k].Name, k);
  }
  std::size_t kept = 0;
  for (std::size_t k = 0; k < clips.size(); ++k) {
    ++g_clipNameLookups;
    // The lookup always finds the name, because the first pass inserted every one. For [A, B, A],
    // index 0 is skipped and [B, A] remains.
    if (last.find(clips[k].Name)->second != k) continue;
    if (kept != k) clips[kept] = std::move(clips[k]);
    ++kept;
  }
  clips.resize(kept);
}

std::size_t ClipNameLookups() { return g_clipNameLookups; }
