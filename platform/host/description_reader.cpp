// Reading the scene description file.
#include <tinyxml.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <map>
#include <new>
#include <unordered_set>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/file_system.h"
#include "platform/host/description_file.h"
#include "platform/host/host_scene.h"
#include "platform/host/node_name_index.h"
#include "platform/inheritance_rule.h"
#include "platform/host/physique_interface.h"
#include "platform/text_encoding.h"

namespace KT::Host {

namespace {

// The line of the `place`-th entry of `node` in `lines` ((node, line) pairs
// in reading order); `fallback` when there is none.
int LineOfPlace(const std::vector<std::pair<int, int>>& lines, int node, int place, int fallback) {
  // Counts only the entries whose node is `node`, in the order they were recorded; `place` is
  // zero-based. For example, with lines {(2,10), (5,12), (2,15)}, node 2 at place 1 gives 15, and
  // node 2 at place 2 gives `fallback`.
  int seen = 0;
  for (const auto& [owner, row] : lines) {
    if (owner != node) continue;
    // The comparison uses the count before it is increased, so place 0 matches the first entry of
    // the node.
    if (seen++ == place) return row;
  }
  // Reached when the node has fewer than `place + 1` entries, for instance none at all; callers
  // pass the node's own line here.
  return fallback;
}

// Our format nests six levels deep; the XML parser recurses per level, so a
// hostile file is refused before parsing when it nests much deeper.
constexpr int kMaxDepth = 32;
// What an exported morph target is of its delta, and the largest delta
// whose target stays in the float range, as shown to the user.
constexpr double kMorphTargetFactor = 100.0;
// This is the float maximum (about 3.4e38) divided by kMorphTargetFactor. It is used only as text
// in the refusal message; the check itself multiplies by kMorphTargetFactor.
constexpr const char* kLargestMorphDelta = "3.4e36";

// Bit counts and delta indices: beyond these a file asks for absurd memory.
constexpr long long kMaxIndex = 1 << 24;
// Map channel attributes of bitmaps and mesh maps are read in the range 0 to 99 inclusive.
constexpr int kMaxMapChannel = 99;  // as CheckMesh allows

// The line of the byte at `offset`, counted as the XML parser counts
// lines: LF, CR, CR LF and LF CR each end one line (a lone CR too).
int DescriptionLineOf(const std::string& text, std::size_t offset) {
  int line = 1;
  // Offsets past the text are clamped to its size, so DescriptionLastLine can ask for the line
  // after the last byte.
  const std::size_t stop = std::min(offset, text.size());
  for (std::size_t i = 0; i < stop; ++i) {
    const char c = text[i];
    if (c != '\n' && c != '\r') continue;
    // Saturates instead of overflowing int on a text with more line ends than an int can count.
    if (line < INT32_MAX) ++line;
    // The other half of a pair belongs to the same line end.
    const char partner = c == '\n' ? '\r' : '\n';
    if (i + 1 < stop && text[i + 1] == partner) ++i;
  }
  return line;
}

// Puts the deltas in vertex order; of deltas listed for one vertex the
// last one written stands.
void SortDeltas(std::vector<MorphDeltaDesc>& deltas) {
  // Orders by vertex index alone, so equal indices stay together for the pruning pass below.
  const auto byVertex = [](const MorphDeltaDesc& a, const MorphDeltaDesc& b) { return a.i < b.i; };
  // Fast path: when every delta's index is strictly below the next one, the list is already in
  // order and has no repeats, so it is left untouched.
  if (std::adjacent_find(deltas.begin(), deltas.end(), [](const MorphDeltaDesc& a, const MorphDeltaDesc& b) {
        return a.i >= b.i;
      }) == deltas.end())
    return;
  // A stable sort keeps deltas of one vertex in written order, so the last of each run is the last
  // one written.
  std::stable_sort(deltas.begin(), deltas.end(), byVertex);
  std::size_t kept = 0;
  for (std::size_t k = 0; k < deltas.size(); ++k) {
    // A delta is skipped when the next one has the same vertex. For example, indices [3a, 1, 3b]
    // sort to [1, 3a, 3b], and the pass keeps 1 and 3b.
    if (k + 1 < deltas.size() && deltas[k + 1].i == deltas[k].i) continue;
    deltas[kept++] = deltas[k];
  }
  // Drops the tail left over after the kept deltas were moved forward.
  deltas.resize(kept);
}

// What the XML parser must not see, found before it runs: elements nested
// deeper than `limit` (the parser recurses per level), an end tag that
// closes nothing (it would let the nesting count go below zero and a later
// run of start tags past the limit) or closes another element than the
// one open (the parser would blame the end of the enclosing element), an
// element left open, and anything outside the top element but white space,
// comments and one leading XML declaration (the parser would drop it
// silently or stop reading there). Quotes, comments, declarations and
// CDATA inside elements are skipped. False with the offset of the fault
// and the reason; else true with the number of <Node> elements directly
// inside the top element in `nodes`.
bool ScanDescriptionMarkup(const std::string& text, int limit, std::size_t& at, std::string& why, std::size_t& nodes) {
  // Starts from zero so the count reflects only this scan, even when it fails midway.
  nodes = 0;
  struct Open {
    std::size_t offset;
    std::string name;
  };
  // This is a stack of the open elements, with each tag's offset and name; the check at the push
  // keeps its size at or below `limit`.
  std::vector<Open> open;  // at most `limit`
  // This counts elements that start at the top level; the first one is the document element, and
  // any second one is refused.
  int topElements = 0;
  // Once any comment, declaration or element has been seen at the top, a later XML declaration is
  // no longer "leading".
  bool topMarkup = false;  // a comment, declaration or element seen at the top
  std::size_t i = 0;
  // The byte order mark is skipped so that it is not refused as text before the top element.
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) i = 3;  // a UTF-8 byte order mark
  // Moves past the next occurrence of `end`. With no occurrence, it moves to the end of the text,
  // so an unterminated comment inside an element ends the loop and the open element is then
  // reported.
  auto skipTo = [&](const char* end) {
    const std::size_t found = text.find(end, i);
    i = found == std::string::npos ? text.size() : found + std::char_traits<char>::length(end);
  };
  // Records where and why the scan failed; it always returns false so callers can return its
  // result directly.
  auto refuse = [&](std::size_t offset, std::string reason) {
    at = offset;
    why = std::move(reason);
    return false;
  };
  while (i < text.size()) {
    const char c = text[i];
    // Text between tags is only examined at the top level; inside an element any character passes
    // here and is left to the parser.
    if (c != '<') {
      if (open.empty() && !std::isspace(static_cast<unsigned char>(c)))
        return refuse(i, topElements == 0 ? "text before <HostScene>" : "text after </HostScene>");
      ++i;
      continue;
    }
    const std::size_t tagAt = i;
    // Comments may stand anywhere. At the top level they count as markup, so an XML declaration
    // after a comment is refused.
    if (text.compare(i, 4, "<!--") == 0) {
      topMarkup = topMarkup || open.empty();
      skipTo("-->");
      continue;
    }
    // CDATA is accepted only inside an element; its content is skipped whole, so a '<' or '>' in
    // it is not taken as a tag.
    if (text.compare(i, 9, "<![CDATA[") == 0) {
      if (open.empty()) return refuse(tagAt, "CDATA outside <HostScene>");
      skipTo("]]>");
      continue;
    }
    // Processing instructions and other "<!" forms are skipped to the next '>'. At the top level,
    // only a first "<?xml" declaration passes.
    if (text.compare(i, 2, "<?") == 0 || text.compare(i, 2, "<!") == 0) {
      if (open.empty()) {
        // For example, "<!-- c --><?xml ...?>" is refused because the comment already set
        // topMarkup; a "<!DOCTYPE" at the top is refused as well.
        if (text.compare(i, 5, "<?xml") != 0 || topMarkup) return refuse(tagAt, "only one leading XML declaration may stand outside <HostScene>");
        topMarkup = true;
      }
      skipTo(">");
      continue;
    }
    // A '<' at the very end of the text is treated as an opening tag with an empty name.
    const bool closing = i + 1 < text.size() && text[i + 1] == '/';
    std::size_t nameEnd = i + (closing ? 2 : 1);
    // The tag name runs until white space, '>' or '/', so "<Node/>" yields "Node".
    while (nameEnd < text.size() && !std::isspace(static_cast<unsigned char>(text[nameEnd])) && text[nameEnd] != '>' &&
           text[nameEnd] != '/')
      ++nameEnd;
    // The name is cut to at most 64 characters, which bounds the size of refusal messages and of
    // the stack entries.
    const std::string name = text.substr(i + (closing ? 2 : 1), std::min<std::size_t>(nameEnd - i - (closing ? 2 : 1), 64));
    // Find the tag's end outside quotes.
    char quote = 0;
    std::size_t j = i + 1;
    // Finds the '>' that ends the tag, ignoring any inside single or double quoted attribute
    // values. If there is none, `j` ends at the text's size.
    for (; j < text.size(); ++j) {
      const char d = text[j];
      if (quote != 0) {
        if (d == quote) quote = 0;
      } else if (d == '"' || d == '\'') {
        quote = d;
      } else if (d == '>') {
        break;
      }
    }
    // A tag is self-closing when the character before its '>' is '/'. When no '>' was found, `j`
    // equals the size and the test is false.
    const bool selfClosing = j < text.size() && j > i && text[j - 1] == '/';
    if (closing) {
      // An end tag with nothing open would otherwise let the depth count go negative, as the
      // function's comment explains.
      if (open.empty()) return refuse(tagAt, "the end tag </" + name + "> closes nothing");
      if (name != open.back().name) return refuse(tagAt, "</" + name + "> does not close <" + open.back().name + ">");
      // A matching end tag closes the innermost open element.
      open.pop_back();
    } else {
      // The post-increment lets the first top-level element through and refuses every later one.
      if (open.empty() && topElements++ > 0) return refuse(tagAt, "<" + name + "> stands outside <HostScene>");
      topMarkup = true;
      // Only <Node> elements directly inside the top element are counted, self-closing ones
      // included; the count sizes the node list in Reader.
      if (open.size() == 1 && name == "Node") ++nodes;
      if (!selfClosing) {
        // The depth is checked before pushing, so at most `limit` elements are ever open at once.
        if (static_cast<int>(open.size()) >= limit) return refuse(tagAt, "elements nested too deeply");
        open.push_back({tagAt, name});
      }
    }
    // Resumes after the tag's '>'. If none was found, `i` passes the text's size and the loop
    // ends, leaving the element open for the check below.
    i = j + 1;
  }
  // An unclosed element is reported at the offset of its start tag, the innermost one first.
  if (!open.empty()) return refuse(open.back().offset, "an element is not closed");
  // Empty text, or text holding only white space, comments and a declaration, has no document
  // element.
  if (topElements == 0) return refuse(text.size(), "no <HostScene> element");
  return true;
}

// A description in another encoding than UTF-8, named as such: UTF-16 (by
// its byte order mark, or by the zero byte beside the first '<'), or bytes
// that are no UTF-8. Empty when the text is UTF-8.
std::string DescriptionEncodingFault(const std::string& text, std::size_t& at) {
  // A UTF-16 text is reported at offset 0, because its fault is the whole encoding.
  at = 0;
  // The first two tests compare the two-byte prefixes; the last test looks for a zero byte next to
  // a '<' in the first two bytes.
  const bool utf16 = text.compare(0, 2, "\xFF\xFE") == 0 || text.compare(0, 2, "\xFE\xFF") == 0 ||
                     (text.size() >= 2 && ((text[0] == '<' && text[1] == '\0') || (text[0] == '\0' && text[1] == '<')));
  if (utf16) return "the description is UTF-16 text; it must be UTF-8";
  // Returns the offset of the first byte that is not valid UTF-8, or npos when the text is valid.
  at = Platform::FindMalformedUtf8(text);
  if (at == std::string::npos) return "";
  char byte[8];
  // Formats the offending byte as two hex digits, such as "0xC0". The cast through unsigned char
  // keeps high bytes from sign-extending, and 8 bytes hold "0x", two digits and the terminator.
  std::snprintf(byte, sizeof byte, "0x%02X", static_cast<unsigned>(static_cast<unsigned char>(text[at])));
  return std::string("the description is not UTF-8 text (byte ") + byte + ")";
}

// Fills a SceneDescription from a parsed document. Read takes the top-level children in order and
// hands each to a Read* method. Names that refer to nodes are collected in refs_ and resolved only
// after every node is known. The per-node line vectors exist so that Resolve can name the right
// line in a refusal.
class Reader {
 public:
  // `nodes`: the number of <Node> elements the markup scan counted, for
  // which the node list is sized once (grown by doubling, every node read
  // so far would be moved again at each step, and the old and the new list
  // would stand side by side).
  Reader(std::string folder, SceneDescription& out, int lastLine, std::size_t nodes)
      : folder_(std::move(folder)), out_(out), lastLine_(lastLine), nodes_(nodes) {}

  // Reads the document; each element read is taken out of it at once (see
  // the loop), so the document is emptied as it is read.
  bool Read(TiXmlDocument& doc);
  // Returns the first refusal recorded, or an empty string when nothing failed.
  const std::string& Error() const { return error_; }

 private:
  // A reference by name, resolved once every node is known.
  struct NodeRef {
    // The line shown when no node of `name` is found.
    int line = 0;
    // The referring node's index, passed to NodeNameIndex::Find to choose among nodes with the
    // same name.
    int from = 0;  // the referring node
    std::string name;
    bool parent = false;  // a parent reference (see NodeNameIndex::Find)
  };

  // Every refusal names a line of the file: rows the parser leaves unknown
  // are placed on the first line.
  bool FailAtLine(int line, const std::string& message) {
    if (error_.empty()) error_ = "line " + std::to_string(std::clamp(line, 1, lastLine_)) + ": " + message;
    return false;
  }
  bool Fail(const TiXmlNode* at, const std::string& message) { return FailAtLine(at != nullptr ? at->Row() : 1, message); }

  // Fails, naming the element, on the first attribute whose name is not in `allowed`; allowed
  // names that are absent are not a fault.
  bool Attributes(const TiXmlElement* e, std::initializer_list<const char*> allowed);
  // With `text` true the element may hold text but no child elements; with false it may hold
  // elements but no text. Other node kinds, such as comments, pass in both cases.
  bool Children(const TiXmlElement* e, bool text);
  // Converts UTF-8 to the host's narrow code page by way of UTF-16. It fails when a character has
  // no place in that code page.
  bool Narrow(const TiXmlElement* e, const std::string& utf8, std::string& out);
  // Leaves `out` unchanged when the attribute is absent and not required.
  bool NarrowAttr(const TiXmlElement* e, const char* name, std::string& out, bool required);
  // Numbers separated by white space; a float must be finite.
  template <typename T>
  bool Numbers(const TiXmlElement* e, const std::string& text, std::vector<T>& out, const char* what);
  bool Floats(const TiXmlElement* e, const std::string& text, std::vector<float>& out, const char* what) {
    return Numbers(e, text, out, what);
  }
  bool Ints(const TiXmlElement* e, const std::string& text, std::vector<long long>& out, const char* what) {
    return Numbers(e, text, out, what);
  }
  // Requires exactly `count` numbers. `out` is assigned only on success, so an absent or refused
  // attribute leaves it as it was.
  bool FloatAttr(const TiXmlElement* e, const char* name, std::vector<float>& out, std::size_t count, bool required);
  // Reads a single optional float and keeps `out` when the attribute is absent.
  bool FloatAttr(const TiXmlElement* e, const char* name, float& out);
  // Both bounds are inclusive, and the attribute must hold exactly one number.
  bool IntAttr(const TiXmlElement* e, const char* name, long long& out, long long min, long long max, bool required);
  template <typename T>
  bool IntAttr(const TiXmlElement* e, const char* name, T& out, long long min, long long max) {
    long long v = static_cast<long long>(out);
    if (!IntAttr(e, name, v, min, max, false)) return false;
    out = static_cast<T>(v);
    return true;
  }
  // Only 0 and 1 are accepted; an absent attribute keeps `out`.
  bool BoolAttr(const TiXmlElement* e, const char* name, bool& out);
  // One of a list of words; `out` keeps its value when the attribute is absent.
  template <typename T>
  bool Choice(const TiXmlElement* e, const char* name, std::initializer_list<std::pair<const char*, T>> words, T& out) {
    const char* v = e->Attribute(name);
    // Returns true on absence so the caller's default stands.
    if (v == nullptr) return true;
    std::string all;
    for (const auto& [word, value] : words) {
      if (std::string(word) == v) {
        out = value;
        return true;
      }
      // Builds the list of allowed words for the message, for example "standard, multi, blend".
      all += all.empty() ? word : std::string(", ") + word;
    }
    return Fail(e, std::string("'") + name + "' must be one of " + all);
  }
  // Fails when the element holds a child element, and yields "" for an element with no text.
  bool Text(const TiXmlElement* e, std::string& out);

  bool ReadProperty(const TiXmlElement* e);
  bool ReadMapFolder(const TiXmlElement* e);
  bool ReadMaterial(const TiXmlElement* e);
  bool ReadMap(const TiXmlElement* e, MapDesc& out);
  bool ReadBitmap(const TiXmlElement* e, BitmapDesc& out);
  bool ReadSingleMap(const TiXmlElement* e, MapDesc& out);
  bool ReadTrack(const TiXmlElement* e, ParamSet& params, const std::map<std::string, std::size_t>& arity);
  bool ReadNode(const TiXmlElement* e);
  bool ReadTransform(const TiXmlElement* e, NodeDesc& node);
  bool ReadMesh(const TiXmlElement* e, MeshDesc& mesh);
  bool ReadMapChannel(const TiXmlElement* e, MapChannelDesc& map);
  bool ReadLight(const TiXmlElement* e, LightDesc& light);
  // A light's or camera's parameter attributes and their tracks.
  bool ReadKeyable(const TiXmlElement* e, ParamSet& params, const std::map<std::string, std::size_t>& arity);
  bool ReadCamera(const TiXmlElement* e, CameraDesc& camera);
  bool ReadModifiers(const TiXmlElement* e, int node);
  bool ReadWeights(const TiXmlElement* e, ModifierDesc& m, int node, const char* targetAttr);
  // The set's bits from `text` ("0 3 7-9"), each inside the set's size; a
  // set larger than the mesh's `vertexCount` is refused (SetPastMesh).
  bool ParseBits(const TiXmlElement* e, const std::string& text, SelectionSetDesc& set, long long vertexCount);
  bool SetPastMesh(const TiXmlElement* e, const SelectionSetDesc& set, long long vertexCount);
  bool RefuseZeroCodePoints(const TiXmlDocument& doc);
  void SortKeys();
  bool Resolve();

  // The folder holding the description; relative map folders are joined to it.
  std::string folder_;
  SceneDescription& out_;
  // The highest line shown in messages; every line is clamped to it.
  int lastLine_ = 1;
  // The <Node> count from the markup scan, used to reserve the node list and the per-node line
  // vectors.
  std::size_t nodes_ = 0;
  std::string error_;
  // A reference's index here is what bones and physique weight targets hold until Resolve replaces
  // it with a node index.
  std::vector<NodeRef> refs_;
  // Parallel to out_.nodes: the line of each <Node>, used for cycle and range messages.
  std::vector<int> nodeLines_;
  // Per node, the line of its mesh's <Verts> (the node's line when none).
  std::vector<int> vertsLines_;
  // (node, line) of each Morpher <Channel>, in reading order.
  std::vector<std::pair<int, int>> channelLines_;
  // (node, line) of each Skin or Physique <Vertex>, in reading order.
  std::vector<std::pair<int, int>> weightLines_;
  // Each material reference by id, checked against materialIds_ in Resolve, so a reference may
  // come before the material it names.
  std::vector<std::pair<int, std::string>> materialRefs_;  // line, id
  // Parallel to out_.materials: the line of each <Material>, for the message about a material that
  // contains itself.
  std::vector<int> materialLines_;
  // Every material id read so far; a repeated id is refused when it is inserted.
  std::unordered_set<std::string> materialIds_;
  // Cleared for each modifier, so the same vertex may be weighted in two different modifiers but
  // not twice in one.
  std::unordered_set<int> weightedVertices_;  // of the skin or physique being read
};

bool Reader::Attributes(const TiXmlElement* e, std::initializer_list<const char*> allowed) {
  // All attributes are checked, in document order, and the first unknown one is reported.
  for (const TiXmlAttribute* a = e->FirstAttribute(); a != nullptr; a = a->Next()) {
    bool known = false;
    // Names are compared exactly, so case matters.
    for (const char* name : allowed) known = known || std::string(name) == a->Name();
    if (!known) return Fail(e, std::string("unknown attribute '") + a->Name() + "' of <" + e->Value() + ">");
  }
  return true;
}

bool Reader::Children(const TiXmlElement* e, bool text) {
  for (const TiXmlNode* c = e->FirstChild(); c != nullptr; c = c->NextSibling()) {
    // A text child fails only when `text` is false, and an element child fails only when `text` is
    // true, each on the child's own line.
    if (c->Type() == TiXmlNode::TINYXML_TEXT && !text) return Fail(c, std::string("<") + e->Value() + "> holds no text");
    if (c->Type() == TiXmlNode::TINYXML_ELEMENT && text)
      return Fail(c, std::string("unknown element <") + c->Value() + "> in <" + e->Value() + ">");
  }
  return true;
}

bool Reader::Narrow(const TiXmlElement* e, const std::string& utf8, std::string& out) {
  std::u16string wide;
  // Text that fails UTF-8 decoding is refused here, before the code page conversion.
  if (!Platform::Utf8ToUtf16(utf8, wide)) return Fail(e, "text is not UTF-8");
  // The message quotes the original UTF-8 text, so the user sees the characters that could not be
  // converted.
  if (!Platform::Utf16ToWindows1252(wide, out)) return Fail(e, "text '" + utf8 + "' has characters the host's code page lacks");
  return true;
}

bool Reader::NarrowAttr(const TiXmlElement* e, const char* name, std::string& out, bool required) {
  const char* v = e->Attribute(name);
  // Absent and not required returns true and leaves `out` as it was.
  if (v == nullptr) return required ? Fail(e, std::string("<") + e->Value() + "> needs '" + name + "'") : true;
  return Narrow(e, v, out);
}

template <typename T>
bool Reader::Numbers(const TiXmlElement* e, const std::string& text, std::vector<T>& out, const char* what) {
  // `out` is cleared first, so a buffer that callers reuse does not keep earlier numbers.
  out.clear();
  const char* p = text.c_str();
  const char* end = p + text.size();
  while (true) {
    while (p < end && std::isspace(static_cast<unsigned char>(*p))) ++p;
    if (p == end) return true;
    T v = 0;
    // from_chars accepts no leading '+' and no thousands separators. Overflow sets an error code.
    // The number must be followed by white space or the end, so "1,2" and "2x" are refused.
    const auto r = std::from_chars(p, end, v);
    bool bad = r.ec != std::errc() || (r.ptr < end && !std::isspace(static_cast<unsigned char>(*r.ptr)));
    // from_chars parses "inf" and "nan" for floats; they are refused here so that every float
    // stored is finite.
    if constexpr (std::is_floating_point_v<T>) bad = bad || !std::isfinite(v);
    if (bad) return Fail(e, std::string("bad number in ") + what);
    out.push_back(v);
    // Continues after the parsed number, where the white space skip resumes.
    p = r.ptr;
  }
}

bool Reader::FloatAttr(const TiXmlElement* e, const char* name, std::vector<float>& out, std::size_t count, bool required) {
  const char* v = e->Attribute(name);
  if (v == nullptr) return required ? Fail(e, std::string("<") + e->Value() + "> needs '" + name + "'") : true;
  std::vector<float> values;
  // The attribute's name is used as the "what" in the message for a bad number.
  if (!Floats(e, v, values, name)) return false;
  // For example, with count 3, "1 2" and "1 2 3 4" are both refused.
  if (values.size() != count) return Fail(e, std::string("'") + name + "' needs " + std::to_string(count) + " numbers");
  out = std::move(values);
  return true;
}

bool Reader::FloatAttr(const TiXmlElement* e, const char* name, float& out) {
  std::vector<float> v;
  if (!FloatAttr(e, name, v, 1, false)) return false;
  // `out` changes only when the attribute was present and held one number.
  if (!v.empty()) out = v[0];
  return true;
}

bool Reader::IntAttr(const TiXmlElement* e, const char* name, long long& out, long long min, long long max, bool required) {
  const char* v = e->Attribute(name);
  if (v == nullptr) return required ? Fail(e, std::string("<") + e->Value() + "> needs '" + name + "'") : true;
  std::vector<long long> values;
  if (!Ints(e, v, values, name)) return false;
  // "5 6" is refused as well as a value out of range; the message shows the allowed range.
  if (values.size() != 1 || values[0] < min || values[0] > max)
    return Fail(e, std::string("'") + name + "' must be a whole number from " + std::to_string(min) + " to " + std::to_string(max));
  out = values[0];
  return true;
}

bool Reader::BoolAttr(const TiXmlElement* e, const char* name, bool& out) {
  // The current value is passed in, so an absent attribute keeps the caller's default.
  long long v = out ? 1 : 0;
  if (!IntAttr(e, name, v, 0, 1, false)) return false;
  out = v != 0;
  return true;
}

bool Reader::Text(const TiXmlElement* e, std::string& out) {
  if (!Children(e, true)) return false;
  // After Children passed, the element holds no child elements, so GetText yields its text, or
  // null when it has none.
  const char* t = e->GetText();
  out = t != nullptr ? t : "";
  return true;
}

// A reference to code point zero (&#0;, &#x0;) decodes to a zero byte, which
// would cut the text short where it is read as a C string (and leave the
// rest unchecked): refused like a raw zero byte. The document is walked in
// order without recursion.
bool Reader::RefuseZeroCodePoints(const TiXmlDocument& doc) {
  // A pre-order walk: it goes down to the first child when there is one, otherwise to the next
  // sibling, climbing through parents until one has a sibling.
  const TiXmlNode* n = doc.FirstChild();
  while (n != nullptr) {
    if (const TiXmlElement* e = n->ToElement()) {
      for (const TiXmlAttribute* a = e->FirstAttribute(); a != nullptr; a = a->Next())
        if (a->ValueStr().find('\0') != std::string::npos) return Fail(n, "a reference to code point zero");
    } else if (n->Type() == TiXmlNode::TINYXML_TEXT && n->ValueStr().find('\0') != std::string::npos) {
      return Fail(n, "a reference to code point zero");
    }
    // Descending first visits a parent before its children, so the first zero found in document
    // order is the one reported.
    if (n->FirstChild() != nullptr) {
      n = n->FirstChild();
      continue;
    }
    while (n != nullptr && n->NextSibling() == nullptr) n = n->Parent();
    if (n != nullptr) n = n->NextSibling();
  }
  return true;
}

bool Reader::Read(TiXmlDocument& doc) {
  // Runs before any value is read, so no later step sees a string cut short at a zero.
  if (!RefuseZeroCodePoints(doc)) return false;
  TiXmlElement* top = doc.RootElement();
  if (top == nullptr) return FailAtLine(1, "no <HostScene> element");
  // Only a <HostScene> top element is accepted.
  if (std::string(top->Value()) != "HostScene") return Fail(top, std::string("unknown element <") + top->Value() + ">");
  // The top element may hold elements only; loose text directly inside it is refused.
  if (!Attributes(top, {"ticksPerFrame", "start", "end", "root"}) || !Children(top, false)) return false;
  // Absent attributes keep the defaults of the freshly reset description; ticksPerFrame must be at
  // least 1.
  if (!IntAttr(top, "ticksPerFrame", out_.ticksPerFrame, 1, std::numeric_limits<int>::max()) ||
      !IntAttr(top, "start", out_.start, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()) ||
      !IntAttr(top, "end", out_.end, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()) ||
      !NarrowAttr(top, "root", out_.rootName, false))
    return false;
  // Both folders start as the description's own folder.
  out_.hostFolder = folder_;
  out_.sceneFolder = folder_;
  // Reserving once for the scanned count avoids reallocating the node list as nodes are read.
  out_.nodes.reserve(nodes_);
  nodeLines_.reserve(nodes_);
  vertsLines_.reserve(nodes_);
  // Each element is released as soon as it is read, while it is still in
  // the cache: released at the end, the document of a large scene is
  // visited once more, element by element, from main memory.
  for (TiXmlElement* e = top->FirstChildElement(), *next = nullptr; e != nullptr; top->RemoveChild(e), e = next) {
    next = e->NextSiblingElement();
    const std::string name = e->Value();
    bool ok = false;
    if (name == "Property") {
      ok = ReadProperty(e);
    } else if (name == "MapFolder") {
      ok = ReadMapFolder(e);
    } else if (name == "Material") {
      ok = ReadMaterial(e);
    } else if (name == "Node") {
      ok = ReadNode(e);
    } else {
      // Any other top-level element is refused by name on its line.
      ok = Fail(e, "unknown element <" + name + ">");
    }
    if (!ok) return false;
  }
  // Keys are sorted once after all elements are read, and names are resolved only then, because
  // references may point to nodes and materials that come later.
  SortKeys();
  return Resolve();
}

// Keys are appended as read and put into time order once here, so reading
// takes n log n in any key order; a later key at a time already keyed
// replaces the earlier one.
void Reader::SortKeys() {
  // Sorts every parameter track of one parameter set.
  auto tracks = [](ParamSet& params) {
    for (auto& [name, keys] : params.tracks) SortAppendedKeys(keys);
  };
  for (MaterialDesc& m : out_.materials) tracks(m.params);
  for (NodeDesc& node : out_.nodes) {
    // Only transform tracks that a <Transform> created are sorted.
    if (node.position) SortAppendedKeys(*node.position);
    if (node.rotation) SortAppendedKeys(*node.rotation);
    if (node.scale) SortAppendedKeys(*node.scale);
    // Only the parts a node was given are visited (a visit would make them).
    if (node.light.has_value()) tracks(node.light->params);
    if (node.camera.has_value()) tracks(node.camera->params);
    if (node.mesh.has_value())
      for (MapChannelDesc& map : node.mesh->maps) SortAppendedKeys(map.keys);
  }
}

bool Reader::ReadProperty(const TiXmlElement* e) {
  // A property takes no children.
  if (!Attributes(e, {"name", "type", "value"}) || !Children(e, false)) return false;
  const char* name = e->Attribute("name");
  const char* type = e->Attribute("type");
  const char* value = e->Attribute("value");
  // All three attributes are needed; the value's form is checked according to the type below.
  if (name == nullptr || type == nullptr || value == nullptr) return Fail(e, "<Property> needs name, type and value");
  PropertyDesc p;
  // The name is kept as UTF-16, while a string value is narrowed to the code page.
  if (!Platform::Utf8ToUtf16(name, p.name)) return Fail(e, "property name is not UTF-8");
  const std::string kind = type;
  if (kind == "int") {
    long long v = 0;
    // An int property must fit in LONG; the value is read again through IntAttr, so a bad number
    // or one out of range is refused with its range.
    if (!IntAttr(e, "value", v, std::numeric_limits<LONG>::min(), std::numeric_limits<LONG>::max(), true)) return false;
    p.intValue = static_cast<LONG>(v);
  } else if (kind == "string") {
    p.isString = true;
    if (!Narrow(e, value, p.text)) return false;
  } else {
    // Only the two types are known; any other type word is refused.
    return Fail(e, "property type must be int or string");
  }
  out_.properties.push_back(std::move(p));
  return true;
}

bool Reader::ReadMapFolder(const TiXmlElement* e) {
  if (!Attributes(e, {"path"}) || !Children(e, false)) return false;
  const char* path = e->Attribute("path");
  if (path == nullptr) return Fail(e, "<MapFolder> needs 'path'");
  const std::filesystem::path p(path);
  // An absolute path is kept as written; a relative one is joined to the description's folder.
  out_.mapFolders.push_back(p.is_absolute() ? p.string() : (std::filesystem::path(folder_) / p).string());
  return true;
}

const std::map<std::string, std::size_t>& MaterialArity() {
  static const std::map<std::string, std::size_t> arity = [] {
    std::map<std::string, std::size_t> a{{"ambient", 3}, {"diffuse", 3}, {"specular", 3}, {"filter", 3},
                                         {"shininess", 1}, {"shinStr", 1}, {"selfIllum", 1}, {"opacity", 1},
                                         {"opacFalloff", 1}, {"wireSize", 1}, {"ior", 1}};
    // The twelve entries are amount:0 to amount:11, matching the slot indices accepted by <Slot>.
    for (int i = 0; i < 12; ++i) a["amount:" + std::to_string(i)] = 1;
    return a;
  }();
  return arity;
}

const std::map<std::string, std::size_t>& LightArity() {
  // A light's color takes three floats; each other light parameter takes one.
  static const std::map<std::string, std::size_t> arity{{"color", 3}, {"attenEnd", 1}, {"hotspot", 1}, {"falloff", 1}};
  return arity;
}

const std::map<std::string, std::size_t>& CameraArity() {
  // Each camera parameter takes one float.
  static const std::map<std::string, std::size_t> arity{{"fov", 1},       {"tdist", 1},     {"hither", 1},
                                                        {"yon", 1},       {"nearRange", 1}, {"farRange", 1}};
  return arity;
}

// Key values must have the parameter's arity. Keys are appended in file order and put in time
// order later by SortKeys.
bool Reader::ReadTrack(const TiXmlElement* e, ParamSet& params, const std::map<std::string, std::size_t>& arity) {
  if (!Attributes(e, {"param"}) || !Children(e, false)) return false;
  const char* param = e->Attribute("param");
  if (param == nullptr) return Fail(e, "<Track> needs 'param'");
  const auto found = arity.find(param);
  // Only parameters listed in `arity` may have tracks.
  if (found == arity.end()) return Fail(e, std::string("unknown track parameter '") + param + "'");
  // operator[] creates the track, so an empty <Track> leaves an empty key list for its parameter.
  KeyList<std::vector<float>>& keys = params.tracks[param];
  for (const TiXmlElement* k = e->FirstChildElement(); k != nullptr; k = k->NextSiblingElement()) {
    if (std::string(k->Value()) != "Key") return Fail(k, std::string("unknown element <") + k->Value() + "> in <Track>");
    if (!Attributes(k, {"t", "v"}) || !Children(k, false)) return false;
    long long t = 0;
    std::vector<float> v;
    // `t` must fit in int; `v` must hold exactly as many numbers as the arity gives, for example
    // three for "diffuse".
    if (!IntAttr(k, "t", t, std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), true) ||
        !FloatAttr(k, "v", v, found->second, true))
      return false;
    keys.push_back({static_cast<TimeValue>(t), std::move(v)});
  }
  return true;
}

// Only 'file' is required; the other attributes keep their defaults when absent.
bool Reader::ReadBitmap(const TiXmlElement* e, BitmapDesc& out) {
  if (!Attributes(e, {"file", "uvwSource", "channel", "uOffset", "vOffset", "uTiling", "vTiling"}) || !Children(e, false))
    return false;
  // The && chain stops at the first failure, so the attributes are checked in the order written
  // here.
  return NarrowAttr(e, "file", out.file, true) && IntAttr(e, "uvwSource", out.uvwSource, 0, 0x7FFFFFFF) &&
         IntAttr(e, "channel", out.channel, 0, kMaxMapChannel) && FloatAttr(e, "uOffset", out.uOffset) &&
         FloatAttr(e, "vOffset", out.vOffset) && FloatAttr(e, "uTiling", out.uTiling) && FloatAttr(e, "vTiling", out.vTiling);
}

// The element's name chooses the kind; each kind accepts different content.
bool Reader::ReadMap(const TiXmlElement* e, MapDesc& out) {
  const std::string name = e->Value();
  if (name == "Bitmap") {
    out.kind = MapKind::kBitmap;
    out.bitmap.emplace();
    return ReadBitmap(e, *out.bitmap);
  }
  if (name == "NormalBump") {
    out.kind = MapKind::kNormalBump;
    if (!Attributes(e, {}) || !Children(e, false)) return false;
    // <NormalBump> may hold zero or one <Bitmap>; a second one, or any other element, is refused.
    for (const TiXmlElement* c = e->FirstChildElement(); c != nullptr; c = c->NextSiblingElement()) {
      if (std::string(c->Value()) != "Bitmap" || out.bitmap.has_value())
        return Fail(c, "<NormalBump> holds one <Bitmap>");
      out.bitmap.emplace();
      if (!ReadBitmap(c, *out.bitmap)) return false;
    }
    return true;
  }
  if (name == "Reflection") {
    out.kind = MapKind::kReflection;
    // A <Reflection> takes neither attributes nor child elements.
    return Attributes(e, {}) && Children(e, false) && e->FirstChildElement() == nullptr;
  }
  return Fail(e, "unknown map <" + name + ">");
}

// The one map inside a <Slot> or <Mask>.
bool Reader::ReadSingleMap(const TiXmlElement* e, MapDesc& out) {
  if (!Children(e, false)) return false;
  const TiXmlElement* map = e->FirstChildElement();
  // Exactly one child element is required; both none and two or more are refused on the <Slot> or
  // <Mask> line.
  if (map == nullptr || map->NextSiblingElement() != nullptr) return Fail(e, std::string("<") + e->Value() + "> holds one map");
  return ReadMap(map, out);
}

bool Reader::ReadMaterial(const TiXmlElement* e) {
  if (!Attributes(e, {"id", "name", "class", "ambient", "diffuse", "specular", "filter", "shininess", "shinStr",
                      "selfIllum", "opacity", "opacFalloff", "wireSize", "ior", "twoSided"}) ||
      !Children(e, false))
    return false;
  MaterialDesc m;
  // The id is stored as written, not narrowed, and is matched exactly against references.
  const char* id = e->Attribute("id");
  if (id == nullptr) return Fail(e, "<Material> needs 'id'");
  m.id = id;
  // insert reports whether the id was new, so a second material with the same id is refused on its
  // own line.
  if (!materialIds_.insert(m.id).second) return Fail(e, "material id '" + m.id + "' used twice");
  if (!NarrowAttr(e, "name", m.name, false)) return false;
  // With no 'class', m.cls keeps its default.
  if (!Choice(e, "class",
              {{"standard", MaterialClass::kStandard}, {"multi", MaterialClass::kMulti}, {"blend", MaterialClass::kBlend}},
              m.cls))
    return false;
  // The class word as written, used only in the message about an unknown child.
  const std::string cls = e->Attribute("class") != nullptr ? e->Attribute("class") : "standard";
  const bool standard = m.cls == MaterialClass::kStandard;
  for (const auto& [param, count] : MaterialArity()) {
    if (e->Attribute(param.c_str()) == nullptr) continue;
    // Parameter attributes belong only to standard materials. "amount:N" is refused as an
    // attribute, so slot amounts come from <Slot amount> or from tracks.
    if (!standard || param.rfind("amount:", 0) == 0) return Fail(e, "'" + param + "' belongs to a standard material");
    std::vector<float> v;
    if (!FloatAttr(e, param.c_str(), v, count, true)) return false;
    m.params.values[param] = std::move(v);
  }
  if (e->Attribute("twoSided") != nullptr && !standard) return Fail(e, "'twoSided' belongs to a standard material");
  if (!BoolAttr(e, "twoSided", m.twoSided)) return false;
  // Which children are accepted depends on the class: Track and Slot for standard, Sub for multi
  // and blend, and Mask for blend only.
  for (const TiXmlElement* c = e->FirstChildElement(); c != nullptr; c = c->NextSiblingElement()) {
    const std::string name = c->Value();
    if (name == "Track" && standard) {
      if (!ReadTrack(c, m.params, MaterialArity())) return false;
    } else if (name == "Slot" && standard) {
      if (!Attributes(c, {"index", "amount"})) return false;
      int index = -1;
      // The index stays -1 when absent, which the next line turns into a refusal; present values
      // must be 0 to 11.
      if (!IntAttr(c, "index", index, 0, 11)) return false;
      if (index < 0) return Fail(c, "<Slot> needs 'index'");
      SlotDesc& slot = m.slots[static_cast<std::size_t>(index)];
      // Each slot index may be given once; a second <Slot> with the same index is refused.
      if (slot.map.has_value()) return Fail(c, "slot " + std::to_string(index) + " given twice");
      if (!FloatAttr(c, "amount", slot.amount)) return false;
      slot.map.emplace();
      if (!ReadSingleMap(c, *slot.map)) return false;
    } else if (name == "Sub" && !standard) {
      if (!Attributes(c, {"ref"}) || !Children(c, false)) return false;
      const char* ref = c->Attribute("ref");
      // A <Sub> without 'ref' stores an empty entry, which keeps its position and is not looked
      // up.
      m.subs.push_back(ref != nullptr ? ref : "");
      // Ids are checked in Resolve, so a <Sub> may name a material defined later in the file.
      if (!m.subs.back().empty()) materialRefs_.emplace_back(c->Row(), m.subs.back());
    } else if (name == "Mask" && m.cls == MaterialClass::kBlend) {
      // Attributes fails first with its own message; a second <Mask> is refused with this one.
      if (!Attributes(c, {}) || m.mask.has_value()) return Fail(c, "a blend has one <Mask>");
      m.mask.emplace();
      if (!ReadSingleMap(c, *m.mask)) return false;
    } else {
      return Fail(c, "unknown element <" + name + "> in a " + cls + " material");
    }
  }
  // A blend takes at most two <Sub>; the check runs after all children are read, on the material's
  // line.
  if (m.cls == MaterialClass::kBlend && m.subs.size() > 2) return Fail(e, "a blend has two <Sub>");
  out_.materials.push_back(std::move(m));
  // Pushed only for a material that was fully read, which keeps it parallel to out_.materials.
  materialLines_.push_back(e->Row());
  return true;
}

bool Reader::ReadNode(const TiXmlElement* e) {
  if (!Attributes(e, {"name", "parent", "selected", "hidden", "castShadows", "receiveShadows", "wireColor", "material",
                      "local"}) ||
      !Children(e, false))
    return false;
  // The index this node will take in out_.nodes; references made while reading it name it by this
  // index.
  const int index = static_cast<int>(out_.nodes.size());
  NodeDesc node;
  if (!NarrowAttr(e, "name", node.name, true) || !BoolAttr(e, "selected", node.selected) ||
      !BoolAttr(e, "hidden", node.hidden) || !BoolAttr(e, "castShadows", node.castShadows) ||
      !BoolAttr(e, "receiveShadows", node.receiveShadows))
    return false;
  // The parent is resolved later by name with `parent` set, so NodeNameIndex::Find applies its
  // parent rule.
  if (e->Attribute("parent") != nullptr) {
    NodeRef ref;
    ref.line = e->Row();
    ref.from = index;
    ref.parent = true;
    if (!Narrow(e, e->Attribute("parent"), ref.name)) return false;
    refs_.push_back(std::move(ref));
  }
  if (e->Attribute("wireColor") != nullptr) {
    std::vector<long long> rgb;
    if (!Ints(e, e->Attribute("wireColor"), rgb, "wireColor")) return false;
    // All three components must lie in 0..255.
    if (rgb.size() != 3 || rgb[0] < 0 || rgb[0] > 255 || rgb[1] < 0 || rgb[1] > 255 || rgb[2] < 0 || rgb[2] > 255)
      return Fail(e, "'wireColor' needs three numbers from 0 to 255");
    node.wireColor = RGB(static_cast<BYTE>(rgb[0]), static_cast<BYTE>(rgb[1]), static_cast<BYTE>(rgb[2]));
  }
  if (const char* material = e->Attribute("material")) {
    node.material = material;
    // The material id is recorded with the node's line and checked in Resolve.
    materialRefs_.emplace_back(e->Row(), node.material);
  }
  std::vector<float> local;
  // 'local' must hold exactly twelve numbers when present; when absent, node.local keeps its
  // default.
  if (!FloatAttr(e, "local", local, 12, false)) return false;
  if (!local.empty()) {
    float rows[12];
    std::copy(local.begin(), local.end(), rows);
    node.local = Matrix3(rows);
  }
  bool haveObject = false;
  bool haveTransform = false;
  bool haveOffset = false;
  int vertsLine = 0;
  bool haveModifiers = false;
  const TiXmlElement* modifiers = nullptr;
  for (const TiXmlElement* c = e->FirstChildElement(); c != nullptr; c = c->NextSiblingElement()) {
    const std::string name = c->Value();
    // The five object kinds share one slot: a node may hold at most one of them.
    const bool object = name == "Mesh" || name == "Bone" || name == "Helper" || name == "Light" || name == "Camera";
    if (object) {
      if (haveObject) return Fail(c, "a node holds one object");
      haveObject = true;
    }
    bool ok = true;
    if (name == "Transform") {
      if (haveTransform) return Fail(c, "a node holds one <Transform>");
      haveTransform = true;
      ok = ReadTransform(c, node);
    } else if (name == "Offset") {
      if (haveOffset) return Fail(c, "a node holds one <Offset>");
      haveOffset = true;
      std::vector<float> pos, rot, scale;
      ok = Attributes(c, {"pos", "rot", "scale"}) && Children(c, false) && FloatAttr(c, "pos", pos, 3, false) &&
           FloatAttr(c, "rot", rot, 4, false) && FloatAttr(c, "scale", scale, 3, false);
      if (ok && !pos.empty()) node.offsetPos = Point3(pos[0], pos[1], pos[2]);
      if (ok && !rot.empty()) node.offsetRot = Quat(rot[0], rot[1], rot[2], rot[3]);
      if (ok && !scale.empty()) node.offsetScale = Point3(scale[0], scale[1], scale[2]);
    } else if (name == "Mesh") {
      node.object = ObjectKind::kMesh;
      ok = ReadMesh(c, *node.mesh);
      const TiXmlElement* verts = c->FirstChildElement("Verts");
      // Remembers where the vertices were written, so a vertex past the float range can be
      // reported on that line.
      vertsLine = verts != nullptr ? verts->Row() : c->Row();
    } else if (name == "Bone" || name == "Helper") {
      node.object = name == "Bone" ? ObjectKind::kBone : ObjectKind::kHelper;
      // <Bone> and <Helper> must be empty; the trailing Fail only runs when a child element is
      // present.
      ok = Attributes(c, {}) && Children(c, false) && (c->FirstChildElement() == nullptr || Fail(c, "<" + name + "> is empty"));
    } else if (name == "Light") {
      node.object = ObjectKind::kLight;
      ok = ReadLight(c, *node.light);
    } else if (name == "Camera") {
      node.object = ObjectKind::kCamera;
      ok = ReadCamera(c, *node.camera);
    } else if (name == "Modifiers") {
      if (haveModifiers) return Fail(c, "a node holds one <Modifiers>");
      haveModifiers = true;
      // Only remembered here: the modifiers are read after the node is stored, because they read
      // its mesh from out_.nodes.
      modifiers = c;
    } else {
      ok = Fail(c, "unknown element <" + name + "> in <Node>");
    }
    if (!ok) return false;
  }
  // The node and its two line entries are pushed together, keeping nodeLines_ and vertsLines_
  // parallel to out_.nodes.
  out_.nodes.push_back(std::move(node));
  nodeLines_.push_back(e->Row());
  // Without a <Mesh> the node's own line stands in as the vertex line.
  vertsLines_.push_back(vertsLine != 0 ? vertsLine : e->Row());
  // Modifiers read the mesh, wherever they stand in the node.
  return modifiers == nullptr || ReadModifiers(modifiers, index);
}

bool Reader::ReadTransform(const TiXmlElement* e, NodeDesc& node) {
  if (!Attributes(e, {"controller", "inherit"}) || !Children(e, false)) return false;
  // A <Transform> without 'controller' gets the prs controller.
  node.controller = ControllerKind::kPrs;
  if (!Choice(e, "controller",
              {{"prs", ControllerKind::kPrs},
               {"bipedSlave", ControllerKind::kBipedSlave},
               {"bipedBody", ControllerKind::kBipedBody},
               {"footstep", ControllerKind::kFootstep}},
              node.controller))
    return false;
  // 'inherit' is a bit set from 0 up to kInheritAllBits.
  if (!IntAttr(e, "inherit", node.inherit, 0, kInheritAllBits)) return false;
  for (const TiXmlElement* c = e->FirstChildElement(); c != nullptr; c = c->NextSiblingElement()) {
    const std::string name = c->Value();
    // Rotation keys take four floats each; position and scale keys take three.
    const std::size_t count = name == "Rotation" ? 4 : 3;
    if (name != "Position" && name != "Rotation" && name != "Scale")
      return Fail(c, "unknown element <" + name + "> in <Transform>");
    // Each of the three tracks may be given once per <Transform>.
    if ((name == "Position" && node.position) || (name == "Rotation" && node.rotation) || (name == "Scale" && node.scale))
      return Fail(c, "<" + name + "> given twice");
    if (!Attributes(c, {}) || !Children(c, false)) return false;
    // The track is created even with no keys, so an empty <Position> still marks the node as
    // having a position track.
    if (name == "Position") node.position.emplace();
    if (name == "Rotation") node.rotation.emplace();
    if (name == "Scale") node.scale.emplace();
    for (const TiXmlElement* k = c->FirstChildElement(); k != nullptr; k = k->NextSiblingElement()) {
      if (std::string(k->Value()) != "Key") return Fail(k, std::string("unknown element <") + k->Value() + "> in <" + name + ">");
      long long t = 0;
      std::vector<float> v;
      if (!Attributes(k, {"t", "v"}) || !Children(k, false) ||
          !IntAttr(k, "t", t, std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), true) ||
          !FloatAttr(k, "v", v, count, true))
        return false;
      const TimeValue time = static_cast<TimeValue>(t);
      // Keys are appended in file order; SortKeys puts them in time order after reading.
      if (name == "Position") node.position->push_back({time, Point3(v[0], v[1], v[2])});
      if (name == "Rotation") node.rotation->push_back({time, Quat(v[0], v[1], v[2], v[3])});
      if (name == "Scale") node.scale->push_back({time, Point3(v[0], v[1], v[2])});
    }
  }
  return true;
}

// Groups the floats in threes. A trailing remainder would be dropped, which is why callers check
// `% 3` first.
std::vector<Point3> ToPoints(const std::vector<float>& v) {
  std::vector<Point3> out;
  out.reserve(v.size() / 3);
  for (std::size_t i = 0; i + 2 < v.size(); i += 3) out.emplace_back(v[i], v[i + 1], v[i + 2]);
  return out;
}

// The channel must be 0 to kMaxMapChannel; duplicate channels are checked by ReadMesh.
bool Reader::ReadMapChannel(const TiXmlElement* e, MapChannelDesc& map) {
  if (!Attributes(e, {"channel"}) || !Children(e, false) || !IntAttr(e, "channel", map.channel, 0, kMaxMapChannel))
    return false;
  bool haveVerts = false;
  bool haveFaces = false;
  for (const TiXmlElement* c = e->FirstChildElement(); c != nullptr; c = c->NextSiblingElement()) {
    const std::string name = c->Value();
    std::string text;
    if (name == "Verts") {
      if (!Attributes(c, {"t"}) || !Text(c, text)) return false;
      std::vector<float> v;
      if (!Floats(c, text, v, "<Verts>")) return false;
      if (v.size() % 3 != 0) return Fail(c, "<Verts> needs three numbers per coordinate");
      // A <Verts> without 't' gives the channel's static coordinates, and only one is allowed;
      // each <Verts> with 't' adds a key at that time.
      if (c->Attribute("t") == nullptr) {
        if (haveVerts) return Fail(c, "<Map> holds one <Verts> without 't'");
        haveVerts = true;
        map.verts = ToPoints(v);
      } else {
        long long t = 0;
        if (!IntAttr(c, "t", t, std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), true)) return false;
        map.keys.push_back({static_cast<TimeValue>(t), ToPoints(v)});
      }
    } else if (name == "Faces") {
      if (haveFaces) return Fail(c, "<Map> holds one <Faces>");
      haveFaces = true;
      std::vector<long long> v;
      if (!Attributes(c, {}) || !Text(c, text) || !Ints(c, text, v, "<Faces>")) return false;
      if (v.size() % 3 != 0) return Fail(c, "<Faces> needs three indices per face");
      // Every index must fit in a DWORD before being narrowed; ranges against the vertex count are
      // left to CheckMesh.
      for (std::size_t i = 0; i < v.size(); i += 3) {
        for (std::size_t k = 0; k < 3; ++k)
          if (v[i + k] < 0 || v[i + k] > 0xFFFFFFFFll) return Fail(c, "bad index in <Faces>");
        map.faces.push_back({static_cast<DWORD>(v[i]), static_cast<DWORD>(v[i + 1]), static_cast<DWORD>(v[i + 2])});
      }
    } else {
      return Fail(c, "unknown element <" + name + "> in <Map>");
    }
  }
  return true;
}

bool Reader::ReadMesh(const TiXmlElement* e, MeshDesc& mesh) {
  if (!Attributes(e, {}) || !Children(e, false)) return false;
  std::map<std::string, int> seen;
  for (const TiXmlElement* c = e->FirstChildElement(); c != nullptr; c = c->NextSiblingElement()) {
    const std::string name = c->Value();
    std::string text;
    std::vector<float> f;
    std::vector<long long> n;
    // Counts each child name: <Face> and <Map> may repeat, while any other name may appear only
    // once.
    if (name != "Face" && name != "Map" && seen[name]++ > 0) return Fail(c, "<Mesh> holds one <" + name + ">");
    if (name == "Verts" || name == "Colors") {
      if (!Attributes(c, {}) || !Text(c, text) || !Floats(c, text, f, name.c_str())) return false;
      if (f.size() % 3 != 0) return Fail(c, "<" + name + "> needs three numbers per entry");
      (name == "Verts" ? mesh.verts : mesh.colors) = ToPoints(f);
    } else if (name == "Face") {
      if (!Attributes(c, {"v", "smooth", "mtl"}) || !Children(c, false)) return false;
      FaceDesc face;
      // 'v' must hold exactly three indices.
      if (c->Attribute("v") == nullptr || !Ints(c, c->Attribute("v"), n, "'v'") || n.size() != 3)
        return Fail(c, "<Face> needs three vertex indices in 'v'");
      for (std::size_t k = 0; k < 3; ++k) {
        if (n[k] < 0 || n[k] > 0xFFFFFFFFll) return Fail(c, "bad vertex index in <Face>");
        face.v[k] = static_cast<DWORD>(n[k]);
      }
      // 'smooth' is a 32-bit group mask and 'mtl' a 16-bit material index; both default when
      // absent.
      if (!IntAttr(c, "smooth", face.smooth, 0, 0xFFFFFFFFll) || !IntAttr(c, "mtl", face.mtl, 0, 0xFFFF)) return false;
      mesh.faces.push_back(face);
    } else if (name == "ColorFaces") {
      if (!Attributes(c, {}) || !Text(c, text) || !Ints(c, text, n, "<ColorFaces>")) return false;
      if (n.size() % 3 != 0) return Fail(c, "<ColorFaces> needs three indices per face");
      for (std::size_t i = 0; i < n.size(); i += 3) {
        for (std::size_t k = 0; k < 3; ++k)
          if (n[i + k] < 0 || n[i + k] > 0xFFFFFFFFll) return Fail(c, "bad index in <ColorFaces>");
        // Color face indices are only bounded to DWORD here; CheckMesh relates them to the colors.
        mesh.colorFaces.push_back({static_cast<DWORD>(n[i]), static_cast<DWORD>(n[i + 1]), static_cast<DWORD>(n[i + 2])});
      }
    } else if (name == "Map") {
      MapChannelDesc map;
      if (!ReadMapChannel(c, map)) return false;
      for (const MapChannelDesc& other : mesh.maps)
        if (other.channel == map.channel) return Fail(c, "map channel " + std::to_string(map.channel) + " given twice");
      // Keeps maps ordered by channel as they are inserted; channels read as 3, 1, 2 are stored as
      // 1, 2, 3.
      auto at = mesh.maps.begin();
      while (at != mesh.maps.end() && at->channel < map.channel) ++at;
      mesh.maps.insert(at, std::move(map));
    } else if (name == "Normals") {
      if (!Attributes(c, {}) || !Children(c, false)) return false;
      for (const TiXmlElement* g = c->FirstChildElement(); g != nullptr; g = g->NextSiblingElement()) {
        const std::string part = g->Value();
        if (!Attributes(g, {}) || !Text(g, text)) return false;
        if (part == "Verts") {
          if (!Floats(g, text, f, "<Verts>")) return false;
          if (f.size() % 3 != 0) return Fail(g, "<Verts> needs three numbers per normal");
          mesh.normals = ToPoints(f);
        } else if (part == "Faces") {
          if (!Ints(g, text, n, "<Faces>")) return false;
          if (n.size() % 3 != 0) return Fail(g, "<Faces> needs three normal ids per face");
          for (std::size_t i = 0; i < n.size(); i += 3) {
            for (std::size_t k = 0; k < 3; ++k)
              if (n[i + k] < 0 || n[i + k] > std::numeric_limits<int>::max()) return Fail(g, "bad normal id");
            mesh.normalFaces.push_back({static_cast<int>(n[i]), static_cast<int>(n[i + 1]), static_cast<int>(n[i + 2])});
          }
        } else {
          return Fail(g, "unknown element <" + part + "> in <Normals>");
        }
      }
    } else {
      return Fail(c, "unknown element <" + name + "> in <Mesh>");
    }
  }
  // CheckMesh checks the mesh as a whole; its message is reported on the <Mesh> line.
  const std::string problem = CheckMesh(mesh);
  return problem.empty() || Fail(e, problem);
}

bool Reader::ReadLight(const TiXmlElement* e, LightDesc& light) {
  // The light type must be a non-negative int.
  if (!Attributes(e, {"type", "color", "attenEnd", "hotspot", "falloff"}) || !Children(e, false) ||
      !IntAttr(e, "type", light.type, 0, std::numeric_limits<int>::max()))
    return false;
  return ReadKeyable(e, light.params, LightArity());
}

bool Reader::ReadCamera(const TiXmlElement* e, CameraDesc& camera) {
  // The camera's int attributes are read before the keyable parameters.
  if (!Attributes(e, {"ortho", "fov", "tdist", "horzLine", "manualClip", "hither", "yon", "nearRange", "farRange"}) ||
      !Children(e, false) || !BoolAttr(e, "ortho", camera.ortho) ||
      !IntAttr(e, "horzLine", camera.horzLine, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()) ||
      !IntAttr(e, "manualClip", camera.manualClip, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()))
    return false;
  return ReadKeyable(e, camera.params, CameraArity());
}

// First the static values given as attributes, then <Track> children; both use the same arity
// table, so names and counts match.
bool Reader::ReadKeyable(const TiXmlElement* e, ParamSet& params, const std::map<std::string, std::size_t>& arity) {
  for (const auto& [param, count] : arity) {
    std::vector<float> v;
    if (!FloatAttr(e, param.c_str(), v, count, false)) return false;
    // Only attributes that are present are stored, so an absent one leaves no entry in values.
    if (!v.empty()) params.values[param] = std::move(v);
  }
  for (const TiXmlElement* c = e->FirstChildElement(); c != nullptr; c = c->NextSiblingElement()) {
    if (std::string(c->Value()) != "Track")
      return Fail(c, std::string("unknown element <") + c->Value() + "> in <" + e->Value() + ">");
    if (!ReadTrack(c, params, arity)) return false;
  }
  return true;
}

bool Reader::ReadWeights(const TiXmlElement* e, ModifierDesc& m, int node, const char* targetAttr) {
  const bool physique = m.kind == ModifierKind::kPhysique;
  // Physique vertices also take 'type'; skin vertices take only 'i'.
  if (!(physique ? Attributes(e, {"i", "type"}) : Attributes(e, {"i"})) || !Children(e, false)) return false;
  // The vertex count of the node's own mesh, which bounds 'i'.
  const int vertexCount = static_cast<int>(std::as_const(out_.nodes[static_cast<std::size_t>(node)]).mesh->verts.size());
  // Recorded before any check, so the k-th <Vertex> of the node has the k-th entry; Resolve finds
  // its line with LineOfPlace.
  weightLines_.emplace_back(node, e->Row());
  VertexWeightsDesc v;
  // -1 marks an absent 'i', because IntAttr keeps the value when the attribute is missing.
  v.i = -1;
  if (!IntAttr(e, "i", v.i, 0, std::numeric_limits<int>::max())) return false;
  if (v.i < 0) return Fail(e, "<Vertex> needs 'i'");
  // For example, with 8 vertices, i="8" is refused.
  if (v.i >= vertexCount) return Fail(e, "vertex " + std::to_string(v.i) + " is not a vertex of the node's mesh");
  // A vertex may be listed once per modifier.
  if (!weightedVertices_.insert(v.i).second) return Fail(e, "vertex " + std::to_string(v.i) + " given twice");
  if (physique) {
    if (!IntAttr(e, "type", v.type, 0, std::numeric_limits<int>::max())) return false;
    // Only the two physique types named by RIGID_TYPE and RIGID_BLENDED_TYPE are accepted.
    if (v.type != RIGID_TYPE && v.type != RIGID_BLENDED_TYPE) return Fail(e, "physique vertex type must be 1 or 5");
  }
  for (const TiXmlElement* w = e->FirstChildElement(); w != nullptr; w = w->NextSiblingElement()) {
    if (std::string(w->Value()) != "W") return Fail(w, std::string("unknown element <") + w->Value() + "> in <Vertex>");
    // The target attribute is 'bone' for a skin and 'node' for a physique.
    if (!Attributes(w, {targetAttr, "w"}) || !Children(w, false)) return false;
    WeightDesc weight;
    if (!FloatAttr(w, "w", weight.w)) return false;
    if (physique) {
      NodeRef ref;
      ref.line = w->Row();
      ref.from = node;
      if (!NarrowAttr(w, "node", ref.name, true)) return false;
      refs_.push_back(std::move(ref));
      // Holds the index into refs_ until Resolve turns it into a node index.
      weight.target = static_cast<int>(refs_.size()) - 1;  // the reference's number, for now
    } else {
      long long bone = -1;
      if (!IntAttr(w, "bone", bone, 0, std::numeric_limits<int>::max(), true)) return false;
      // All of the skin's bones were read before any vertex, so this is its full bone count. For
      // example, with 2 bones, bone="2" is refused.
      if (bone >= static_cast<long long>(m.bones.size()))
        return Fail(w, "bone " + std::to_string(bone) + " is not one of the skin's " + std::to_string(m.bones.size()) + " bones");
      weight.target = static_cast<int>(bone);
    }
    v.weights.push_back(weight);
  }
  // A rigid vertex needs exactly one weight; a blended vertex may have any number of weights.
  if (physique && v.type == RIGID_TYPE && v.weights.size() != 1) return Fail(e, "a rigid vertex has one <W>");
  m.vertices.push_back(std::move(v));
  return true;
}

bool Reader::ReadModifiers(const TiXmlElement* e, int node) {
  if (!Attributes(e, {}) || !Children(e, false)) return false;
  // No modifier asks for more vertices than the node's mesh holds.
  const long long vertexCount = static_cast<long long>(std::as_const(out_.nodes[static_cast<std::size_t>(node)]).mesh->verts.size());
  for (const TiXmlElement* c = e->FirstChildElement(); c != nullptr; c = c->NextSiblingElement()) {
    const std::string name = c->Value();
    ModifierDesc m;
    // Starts each modifier with an empty set of weighted vertices.
    weightedVertices_.clear();
    bool ok = Children(c, false);
    if (name == "Skin") {
      m.kind = ModifierKind::kSkin;
      ok = ok && Attributes(c, {});
      // Bones first: weights name them by index.
      for (const TiXmlElement* b = c->FirstChildElement("Bone"); ok && b != nullptr; b = b->NextSiblingElement("Bone")) {
        NodeRef ref;
        ref.line = b->Row();
        ref.from = node;
        ok = Attributes(b, {"node"}) && Children(b, false) && NarrowAttr(b, "node", ref.name, true);
        refs_.push_back(std::move(ref));
        m.bones.push_back(static_cast<int>(refs_.size()) - 1);
      }
      // The second pass reads the vertices and skips the bones already read.
      for (const TiXmlElement* v = c->FirstChildElement(); ok && v != nullptr; v = v->NextSiblingElement()) {
        const std::string part = v->Value();
        if (part == "Vertex") {
          ok = ReadWeights(v, m, node, "bone");
        } else if (part != "Bone") {
          ok = Fail(v, "unknown element <" + part + "> in <Skin>");
        }
      }
    } else if (name == "Physique") {
      m.kind = ModifierKind::kPhysique;
      ok = ok && Attributes(c, {});
      for (const TiXmlElement* v = c->FirstChildElement(); ok && v != nullptr; v = v->NextSiblingElement()) {
        ok = std::string(v->Value()) == "Vertex" ? ReadWeights(v, m, node, "node")
                                                 : Fail(v, std::string("unknown element <") + v->Value() + "> in <Physique>");
      }
    } else if (name == "Morpher") {
      m.kind = ModifierKind::kMorpher;
      ok = ok && Attributes(c, {});
      for (const TiXmlElement* ch = c->FirstChildElement(); ok && ch != nullptr; ch = ch->NextSiblingElement()) {
        if (std::string(ch->Value()) != "Channel") {
          ok = Fail(ch, std::string("unknown element <") + ch->Value() + "> in <Morpher>");
          break;
        }
        MorphChannelDesc channel;
        // Recorded for each channel in order across all of the node's Morphers; Resolve counts
        // channels the same way to find a channel's line and name.
        channelLines_.emplace_back(node, ch->Row());
        ok = Attributes(ch, {"name"}) && Children(ch, false) && NarrowAttr(ch, "name", channel.name, false);
        for (const TiXmlElement* d = ch->FirstChildElement(); ok && d != nullptr; d = d->NextSiblingElement()) {
          if (std::string(d->Value()) != "D") {
            ok = Fail(d, std::string("unknown element <") + d->Value() + "> in <Channel>");
            break;
          }
          long long i = -1;
          std::vector<float> v;
          // The delta's vertex index is bounded first by kMaxIndex and then by the mesh's vertex
          // count.
          ok = Attributes(d, {"i", "v"}) && Children(d, false) && IntAttr(d, "i", i, 0, kMaxIndex - 1, true) &&
               FloatAttr(d, "v", v, 3, true);
          if (ok && i >= vertexCount) ok = Fail(d, "vertex " + std::to_string(i) + " is not a vertex of the node's mesh");
          // The export stores a morph target 100 times its delta: a delta
          // that would be infinite there is refused here, at its line.
          if (ok && std::any_of(v.begin(), v.end(), [](float x) {
                // The product is taken in double so it cannot overflow while being tested. For
                // example, a component of 4e36 gives 4e38, which is past the float maximum and
                // refused, while 3e36 gives 3e38 and is kept.
                return !(std::fabs(double(x) * kMorphTargetFactor) <= std::numeric_limits<float>::max());
              }))
            ok = Fail(d, "a morph delta past " + std::string(kLargestMorphDelta) +
                             " (it is stored 100 times larger, past the float range)");
          if (!ok) break;
          channel.deltas.push_back({static_cast<int>(i), Point3(v[0], v[1], v[2])});
        }
        // Sorting runs once after the channel's deltas are read; a vertex given twice keeps its
        // last delta.
        if (ok) SortDeltas(channel.deltas);
        m.channels.push_back(std::move(channel));
      }
    } else if (name == "MeshSelect") {
      m.kind = ModifierKind::kMeshSelect;
      // 'excluded' is a 0/1 flag and keeps its default when absent.
      ok = ok && Attributes(c, {"excluded"}) && BoolAttr(c, "excluded", m.excluded);
      for (const TiXmlElement* s = c->FirstChildElement(); ok && s != nullptr; s = s->NextSiblingElement()) {
        if (std::string(s->Value()) != "Set") {
          ok = Fail(s, std::string("unknown element <") + s->Value() + "> in <MeshSelect>");
          break;
        }
        SelectionSetDesc set;
        // 'size' is 0 to kMaxIndex and defaults when absent.
        ok = Attributes(s, {"name", "size", "bits"}) && Children(s, false) && NarrowAttr(s, "name", set.name, false) &&
             IntAttr(s, "size", set.size, 0, kMaxIndex);
        if (ok) {
          // With 'bits', ParseBits checks each bit against the size and then the size against the
          // mesh; without 'bits', only the size is checked.
          ok = s->Attribute("bits") != nullptr ? ParseBits(s, s->Attribute("bits"), set, vertexCount)
                                               : (set.size <= vertexCount || SetPastMesh(s, set, vertexCount));
        }
        m.sets.push_back(std::move(set));
      }
    } else if (name == "UvwMap" || name == "Unwrap") {
      m.kind = name == "UvwMap" ? ModifierKind::kUvwMap : ModifierKind::kUnwrap;
      // 'channel' accepts any int; both modifiers must be empty.
      ok = ok && Attributes(c, {"channel", "excluded"}) && BoolAttr(c, "excluded", m.excluded) &&
           IntAttr(c, "channel", m.channel, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()) &&
           (c->FirstChildElement() == nullptr || Fail(c, "<" + name + "> is empty"));
    } else {
      // An unknown modifier is refused at once, without adding a partial modifier.
      return Fail(c, "unknown modifier <" + name + ">");
    }
    if (!ok) return false;
    // Modifiers are appended in file order.
    out_.nodes[static_cast<std::size_t>(node)].modifiers.push_back(std::move(m));
  }
  return true;
}

bool Reader::ParseBits(const TiXmlElement* e, const std::string& text, SelectionSetDesc& set, long long vertexCount) {
  // The ranges are checked first and kept as runs, merged: overlapping
  // ranges cost no more than their text.
  std::vector<std::pair<long long, long long>> ranges;
  std::istringstream words(text);
  std::string word;
  while (words >> word) {
    // The search for '-' starts at index 1, so a leading '-' stays with the first number. For
    // example, "-3" reads as -3 and is refused below, while "7-9" splits into "7" and "9".
    const std::size_t dash = word.find('-', 1);
    std::vector<long long> ends;
    const std::string first = dash == std::string::npos ? word : word.substr(0, dash);
    if (!Ints(e, first, ends, "'bits'")) return false;
    if (dash != std::string::npos) {
      std::vector<long long> last;
      if (!Ints(e, word.substr(dash + 1), last, "'bits'")) return false;
      ends.insert(ends.end(), last.begin(), last.end());
    }
    // For example, "3-" gives a single end with a dash, and "3-4-5" fails inside Ints on "4-5".
    if (ends.empty() || ends.size() > 2 || (dash != std::string::npos && ends.size() != 2))
      return Fail(e, "bad entry '" + word + "' in 'bits'");
    const long long from = ends.front();
    const long long to = ends.back();
    // Bits must satisfy 0 <= from <= to < size; with size 10, "7-9" passes and "8-10" is refused.
    if (from < 0 || to < from || to >= set.size) return Fail(e, "bit '" + word + "' is outside the set's size");
    ranges.emplace_back(from, to);
  }
  // Checked after every entry has been parsed, so a bad entry is reported before an oversized set.
  if (set.size > vertexCount) return SetPastMesh(e, set, vertexCount);
  // The runs are handed to AddRun in order of their start.
  std::sort(ranges.begin(), ranges.end());
  // The casts are in range, since `to` is below the size and the size is at most kMaxIndex.
  for (const auto& [from, to] : ranges) set.bits.AddRun(static_cast<int>(from), static_cast<int>(to));
  return true;
}

bool Reader::SetPastMesh(const TiXmlElement* e, const SelectionSetDesc& set, long long vertexCount) {
  return Fail(e, "set size " + std::to_string(set.size) + " is more than the mesh's " + std::to_string(vertexCount) +
                     " vertices");
}

bool Reader::Resolve() {
  NodeNameIndex byName;
  // Names are added in node order, which is what lets Find choose among repeated names by the
  // position of the reference.
  byName.Reserve(out_.nodes.size());
  for (const NodeDesc& node : out_.nodes) byName.Add(node.name);
  std::vector<int> resolved(refs_.size(), -1);
  for (std::size_t r = 0; r < refs_.size(); ++r) {
    const NodeRef& ref = refs_[r];
    // The root name is passed as well, so Find can handle a reference to it.
    resolved[r] = byName.Find(ref.name, ref.from, ref.parent, out_.rootName);
    if (resolved[r] == NodeNameIndex::kNone) {
      error_ = "line " + std::to_string(ref.line) + ": no node named '" + ref.name + "'";
      return false;
    }
    // The parent is set at once; the cycle test below needs every parent in place.
    if (ref.parent) out_.nodes[static_cast<std::size_t>(ref.from)].parent = resolved[r];
  }
  for (NodeDesc& node : out_.nodes) {
    for (ModifierDesc& m : node.modifiers) {
      // Bone entries change from refs_ indices to node indices.
      for (int& bone : m.bones) bone = resolved[static_cast<std::size_t>(bone)];
      // Skin weight targets are already bone slot indices, so only physique targets are refs_
      // indices to map.
      if (m.kind != ModifierKind::kPhysique) continue;
      for (VertexWeightsDesc& v : m.vertices)
        for (WeightDesc& w : v.weights) w.target = resolved[static_cast<std::size_t>(w.target)];
    }
  }
  // Checked after every parent is set; the node reported is named on its own line.
  const int cycle = NodeOnParentCycle(out_.nodes);
  if (cycle >= 0) {
    error_ = "line " + std::to_string(nodeLines_[static_cast<std::size_t>(cycle)]) + ": node '" +
             out_.nodes[static_cast<std::size_t>(cycle)].name + "' is its own ancestor";
    return false;
  }
  // The default reason, which NodeScaledPastFloatRange may replace with a more specific one.
  const char* why = kScaledPastFloatRange;
  std::vector<NodeWorldBound> bounds;
  // Also fills `bounds`, one entry per node, which the mesh and skin checks below use.
  const int scaled = NodeScaledPastFloatRange(out_.nodes, &why, &bounds);
  if (scaled >= 0) {
    error_ = "line " + std::to_string(nodeLines_[static_cast<std::size_t>(scaled)]) + ": node '" +
             out_.nodes[static_cast<std::size_t>(scaled)].name + "': " + why;
    return false;
  }
  // What evaluation computes from a mesh (each vertex, with every morph
  // target added, through its node at every key) stays finite.
  for (std::size_t i = 0; i < out_.nodes.size(); ++i) {
    int channel = -1;
    // A channel of -1 means the base vertex itself went past the range; otherwise `channel` counts
    // Morpher channels across the node's Morphers.
    const int vertex = MeshPointPastFloatRange(out_.nodes[i], bounds[i], channel);
    if (vertex < 0) continue;
    const std::string node = "node '" + out_.nodes[i].name + "': ";
    if (channel < 0) {
      error_ = "line " + std::to_string(vertsLines_[i]) + ": " + node + "vertex " + std::to_string(vertex) +
               " with the node's transform lies past the float range";
      return false;
    }
    // Finds that channel's line among the node's recorded channels, falling back to the node's
    // line.
    const int line = LineOfPlace(channelLines_, static_cast<int>(i), channel, nodeLines_[i]);
    std::string name;
    int seen = 0;
    // Counts channels in the same order as channelLines_ to find the name; an unnamed channel
    // shows as ''.
    for (const ModifierDesc& m : out_.nodes[i].modifiers) {
      if (m.kind != ModifierKind::kMorpher) continue;
      for (const MorphChannelDesc& c : m.channels)
        if (seen++ == channel) name = c.name;
    }
    error_ = "line " + std::to_string(line) + ": " + node + "the Morpher channel '" + name + "' takes vertex " +
             std::to_string(vertex) + " past the float range with the node's transform";
    return false;
  }
  // Skinning blends by the weights as written, through each bone's bind
  // pose and its world transform at every key: a vertex's weights can take
  // it (or a matrix skinning makes of it) past the range. The bind poses
  // are the nodes' placements at tick 0, made once when a skin needs them.
  std::vector<NodePlacement> rest;
  std::vector<char> flattened;
  for (std::size_t i = 0; i < out_.nodes.size(); ++i) {
    const NodeDesc& node = out_.nodes[i];
    // Only a node with a mesh and a Skin or Physique modifier is checked.
    const bool skinned = node.mesh.has_value() && std::any_of(node.modifiers.begin(), node.modifiers.end(), [](const ModifierDesc& m) {
      return m.kind == ModifierKind::kSkin || m.kind == ModifierKind::kPhysique;
    });
    if (!skinned) continue;
    if (rest.empty()) {
      rest = RestPlacements(out_.nodes);
      flattened = FlattenedAtRest(out_.nodes);
    }
    int entry = -1;
    // `entry` is the place of the offending <Vertex> among the node's weight entries, matching the
    // order of weightLines_.
    const int vertex = SkinnedPointPastFloatRange(out_.nodes, i, bounds, rest, entry);
    if (vertex >= 0) {
      const int line = LineOfPlace(weightLines_, static_cast<int>(i), entry, nodeLines_[i]);
      error_ = "line " + std::to_string(line) + ": node '" + node.name + "': the weights of vertex " +
               std::to_string(vertex) + " take it past the float range through its bones";
      return false;
    }
    // Nor may skinning lose a point that stays in range: a bind pose that
    // cannot be undone, or weights that cancel in single precision.
    std::string why;
    // This runs only after the range check passed, so it sees only points that stay in range.
    if (SkinnedVertexUnplaceable(out_.nodes, i, flattened, entry, why) >= 0) {
      const int line = LineOfPlace(weightLines_, static_cast<int>(i), entry, nodeLines_[i]);
      error_ = "line " + std::to_string(line) + ": node '" + node.name + "': " + why;
      return false;
    }
  }
  // Material ids are checked last, each on the line of the element that referred to it.
  for (const auto& [line, id] : materialRefs_) {
    if (materialIds_.count(id) == 0) {
      error_ = "line " + std::to_string(line) + ": no material with id '" + id + "'";
      return false;
    }
  }
  // A material that contains itself through its subs is reported on its <Material> line.
  const int loop = MaterialOnCycle(out_.materials);
  if (loop >= 0) {
    error_ = "line " + std::to_string(materialLines_[static_cast<std::size_t>(loop)]) + ": material '" +
             out_.materials[static_cast<std::size_t>(loop)].id + "' contains itself";
    return false;
  }
  return true;
}

}  // namespace

// The number of the last line holding text. For example, "a\nb\n" counts 3 after its end and gives
// 2; "" and "a" both give 1.
int DescriptionLastLine(const std::string& text) {
  const int after = DescriptionLineOf(text, text.size());
  const bool endsInBreak = !text.empty() && (text.back() == '\n' || text.back() == '\r');
  // At least 1, so an empty text still has a line to name.
  return std::max(1, after - (endsInBreak ? 1 : 0));
}

bool ParseDescription(const std::string& text, const std::string& folder, SceneDescription& out, std::string& error) {
  // A description that asks for more memory than there is ends in one line,
  // like any other refusal.
  try {
    // Starts from an empty description, so nothing from a previous use remains.
    out = SceneDescription();
    const int lastLine = DescriptionLastLine(text);
    // Turns a byte offset into a line, clamped to 1..lastLine.
    auto refuseAt = [&](std::size_t offset, const std::string& why) {
      error = "line " + std::to_string(std::clamp(DescriptionLineOf(text, offset), 1, lastLine)) + ": " + why;
      return false;
    };
    std::size_t at = 0;
    // The encoding is checked first, since the later steps assume UTF-8.
    const std::string encoding = DescriptionEncodingFault(text, at);
    if (!encoding.empty()) return refuseAt(at, encoding);
    // A raw zero byte is valid UTF-8, so it needs a separate check; refused here, nothing after it
    // can be lost by the C string parse.
    const std::size_t zero = text.find('\0');
    if (zero != std::string::npos) return refuseAt(zero, "a zero byte");
    std::string why;
    std::size_t nodes = 0;
    // The scan bounds the nesting depth before the recursive parser runs and counts the nodes for
    // reserving.
    if (!ScanDescriptionMarkup(text, kMaxDepth, at, why, nodes)) return refuseAt(at, why);
    TiXmlDocument doc;
    // The text holds no zero byte at this point, so c_str gives the parser all of it.
    doc.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
    if (doc.Error()) {
      // The parser gives no row for some faults (an element cut off by the
      // end of the file): those are placed on the last line.
      const int row = doc.ErrorRow() >= 1 ? doc.ErrorRow() : lastLine;
      error = "line " + std::to_string(std::clamp(row, 1, lastLine)) + ": " + doc.ErrorDesc();
      return false;
    }
    // The scanned node count is passed on so Reader can reserve once.
    Reader reader(folder, out, lastLine, nodes);
    if (!reader.Read(doc)) {
      error = reader.Error();
      // On failure, what was partly read is cleared, so `out` is either complete or empty.
      out = SceneDescription();
      return false;
    }
  } catch (const std::bad_alloc&) {
    out = SceneDescription();
    error = "not enough memory to read the description";
    return false;
  }
  // Cleared on success, so a caller reusing `error` sees no stale message.
  error.clear();
  return true;
}

bool ReadDescriptionFile(const std::string& path, SceneDescription& out, std::string& error) {
  // A folder, a missing file or one the user may not read is named as such
  // (the callers put the path before the reason).
  std::string text;
  int readError = 0;
  // A file over kMaxDescriptionBytes is not read whole; its error code names that case.
  if (!Platform::ReadWholeFile(path, kMaxDescriptionBytes, true, text, readError)) {
    if (readError == Platform::kBeyondReadLimit) {
      // Shifting by 20 gives whole MiB; for a limit of 67108864 bytes the message would show 64.
      error = "larger than " + std::to_string(kMaxDescriptionBytes) + " bytes (" + std::to_string(kMaxDescriptionBytes >> 20) +
              " MiB), the most a description may hold";
    } else if (readError == ENOMEM) {
      error = "not enough memory to read the description";
    } else {
      error = Platform::DescribeFileError(readError);
    }
    return false;
  }
  std::string folder = std::filesystem::path(path).parent_path().string();
  // A bare file name has an empty parent path, so "." is used and relative map folders resolve
  // against the current folder.
  if (folder.empty()) folder = ".";
  return ParseDescription(text, folder, out, error);
}

}  // namespace KT::Host
