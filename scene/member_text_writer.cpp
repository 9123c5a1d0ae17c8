/*
 * Turns an object's members, as described to a member visitor, into indented "name = value" text,
 * with two spaces of indent per group or record level. Every line is appended to text_, and Spill
 * hands text_ to the sink and clears it once it reaches kSpillSize. WriteObject uses that to pass
 * a large object's text out in parts, and DescribeObject gathers the parts back into one string.
 * Every float goes through Number, which records any NaN or infinity so the caller learns whether
 * all written numbers were finite. With stableOnly_, the fields named Modified, References, lMMFID
 * and VuskID are skipped by name.
 */
#include "scene/member_text_writer.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <string_view>

#include "objectmodel/color.h"
#include "objectmodel/matrix3.h"
#include "objectmodel/matrix4.h"
#include "objectmodel/string_helpers.h"
#include "objectmodel/vector.h"
#include "platform/text_encoding.h"
#include "scene/bit_array.h"
#include "scene/bound.h"

namespace KT {

namespace {

// A null name becomes an empty string, so the line still gets its indent and " = ".
std::string Narrow(const char16_t* text) { return text != nullptr ? WideToUtf8(WString(text)) : std::string(); }

// A name or a text member, quoted on its line: control characters as \xNN,
// so that a name holding a line end neither breaks the line nor passes for
// a line of its own.
std::string Quote(const WString& text) {
  return std::string("\"") + Platform::ShowControlCharacters(WideToUtf8(text)) + "\"";
}

}  // namespace

// Floats are widened to double and printed with nine significant digits, enough for a float to
// read back to the same value; for example, 0.1f prints as "0.100000001".
std::string CMemberTextWriter::Number(double value) {
  if (!std::isfinite(value)) wroteNonFinite_ = true;
  char buffer[64];
  std::snprintf(buffer, sizeof(buffer), "%.9g", value);
  return buffer;
}

// Returns text_ itself, so callers append the value in place without building it apart; depth 2,
// for example, gives four spaces of indent.
std::string& CMemberTextWriter::BeginLine(const char16_t* name) {
  text_.append(static_cast<std::size_t>(depth_) * 2, ' ');
  text_ += Narrow(name);
  text_ += " = ";
  return text_;
}

void CMemberTextWriter::Line(const char16_t* name, const std::string& value) {
  BeginLine(name) += value;
  text_ += '\n';
  Spill();
}

// Without a sink the text only grows, and GetText then holds it all; with one, nothing is handed
// over until at least kSpillSize bytes are waiting.
void CMemberTextWriter::Spill() {
  if (!sink_ || text_.size() < kSpillSize) return;
  sink_(text_);
  text_.clear();
}

void CMemberTextWriter::Floats(const char16_t* name, const f32* values, u32 count) {
  // Written in place: the arrays of a large mesh make lines of many
  // megabytes, which are not built apart and copied.
  std::string& out = BeginLine(name);
  out += '(';
  for (u32 i = 0; i < count; ++i) {
    if (i != 0) out += ", ";
    out += Number(values[i]);
    // Spills after every 1024 values (i = 1023, 2047, …), so one huge line leaves in parts; out
    // still refers to text_ after the clear, so appending simply continues.
    if ((i & 1023) == 1023) Spill();
  }
  out += ")\n";
  Spill();
}

void CMemberTextWriter::OpenGroup() { ++depth_; }

// Depth never goes below zero, even if EndGroup calls outnumber OpenGroup calls.
void CMemberTextWriter::EndGroup() {
  if (depth_ > 0) --depth_;
}

// For count 2 at depth 0, this writes "name = [2]", then "  [0]", the first record's members at
// four spaces, then "  [1]" and its members; the depth is back where it started afterwards.
void CMemberTextWriter::RecordArray(const char16_t* name, u32 count,
                                    const std::function<void(u32 index, CMemberVisitor&)>& describe) {
  Line(name, std::string("[") + std::to_string(count) + "]");
  ++depth_;
  for (u32 i = 0; i < count; ++i) {
    text_.append(static_cast<std::size_t>(depth_) * 2, ' ');
    text_ += '[';
    text_ += std::to_string(i);
    text_ += "]\n";
    ++depth_;
    describe(i, *this);
    --depth_;
  }
  --depth_;
}

// Writes only the group's name line; the indent of its members changes through OpenGroup and
// EndGroup, not here.
void CMemberTextWriter::BeginGroup(const char16_t* name) {
  text_.append(static_cast<std::size_t>(depth_) * 2, ' ');
  text_ += Narrow(name);
  text_ += '\n';
}

void CMemberTextWriter::FlagSet(const char16_t* name, const u32* bits, const char16_t* const* names, u32 count) {
  std::string out;
  // Only the 32 bits of the one word can be set, so names past the 32nd are never looked at.
  for (u32 i = 0; i < count && i < 32; ++i) {
    if ((*bits & (1u << i)) == 0) continue;
    if (!out.empty()) out += "|";
    out += names != nullptr ? Narrow(names[i]) : std::to_string(i);
  }
  char hex[16];
  std::snprintf(hex, sizeof(hex), "0x%08X", *bits);
  // With bits 0 and 2 set, this prints "0x00000005 A|C" given the names A, B, C, or "0x00000005
  // 0|2" without names; no set bits gives just the hex.
  Line(name, std::string(hex) + (out.empty() ? "" : std::string(" ") + out));
}

void CMemberTextWriter::Bool(const char16_t* name, const bool* value) {
  if (stableOnly_ && std::u16string_view(name) == u"Modified") return;
  Line(name, *value ? "true" : "false");
}

void CMemberTextWriter::WideString(const char16_t* name, const WString* value) { Line(name, Quote(*value)); }
void CMemberTextWriter::Int(const char16_t* name, const i32* value) { Line(name, std::to_string(*value)); }

void CMemberTextWriter::UInt(const char16_t* name, const u32* value) {
  // The reference count and a memory-library block id change from one
  // load to the next without the object changing.
  if (stableOnly_ && (std::u16string_view(name) == u"References" || std::u16string_view(name) == u"lMMFID")) return;
  Line(name, std::to_string(*value));
}

void CMemberTextWriter::Time(const char16_t* name, const i32* value) { Line(name, std::to_string(*value) + " ms"); }
void CMemberTextWriter::UShort(const char16_t* name, const u16* value) { Line(name, std::to_string(*value)); }
void CMemberTextWriter::Float(const char16_t* name, const f32* value) { Line(name, Number(*value)); }

void CMemberTextWriter::TransitionTime(const char16_t* name, const i32* value) {
  Line(name, std::to_string(*value) + " ms");
}

void CMemberTextWriter::Enum(const char16_t* name, const i32* value, const char16_t* const* names, u32 count) {
  std::string out = std::to_string(*value);
  // The name is added only for a value in [0, count), so value 3 with count 2 prints just "3", and
  // a negative value never indexes the table.
  if (names != nullptr && *value >= 0 && static_cast<u32>(*value) < count) out += std::string(" ") + Narrow(names[*value]);
  Line(name, out);
}

// Reads four consecutive floats starting at r.
void CMemberTextWriter::Color(const char16_t* name, const CColor* value) { Floats(name, &value->r, 4); }
void CMemberTextWriter::Color2(const char16_t* name, const CColor* value) { Floats(name, &value->r, 4); }

void CMemberTextWriter::Dimension(const char16_t* name, const u32* width, const u32* height) {
  Line(name, std::to_string(*width) + " x " + std::to_string(*height));
}

void CMemberTextWriter::Point2(const char16_t* name, const CVector2* value) { Floats(name, &value->x, 2); }
void CMemberTextWriter::Vector3(const char16_t* name, const CVector3<float>* value) { Floats(name, &value->x, 3); }

void CMemberTextWriter::Matrix3(const char16_t* name, const CMatrix3* value) {
  Floats(name, &value->m[0][0], 9);
}

void CMemberTextWriter::Matrix4(const char16_t* name, const CMatrix4* value) {
  Floats(name, &value->m[0][0], 16);
}

void CMemberTextWriter::Rts(const char16_t* name, const CRtsTransform* value) {
  // The transform record is fifteen packed floats: Sign, Scale (3),
  // Stretch (4), Rotate (4), Translate (3).
  const f32* f = reinterpret_cast<const f32*>(value);
  const auto group = [&](u32 first, u32 count) {
    std::string out = "(";
    for (u32 i = 0; i < count; ++i) {
      if (i != 0) out += ", ";
      out += Number(f[first + i]);
    }
    return out + ")";
  };
  // The result reads like "sign 1 scale (1, 1, 1) stretch (…) rotate (…) translate (…)" on one
  // line, with no spilling inside it.
  std::string out = "sign ";
  out += Number(f[0]);
  out += " scale ";
  out += group(1, 3);
  out += " stretch ";
  out += group(4, 4);
  out += " rotate ";
  out += group(8, 4);
  out += " translate ";
  out += group(12, 3);
  Line(name, out);
}
void CMemberTextWriter::Bound(const char16_t* name, const CBound* value) {
  // A null bound prints "null" instead of being dereferenced.
  if (value == nullptr) {
    Line(name, "null");
    return;
  }
  const auto vector = [this](const CVector3<float>& v) {
    return std::string("(") + Number(v.x) + ", " + Number(v.y) + ", " + Number(v.z) + ")";
  };
  Line(name, std::string("radius ") + Number(value->Radius) + " center " + vector(value->Center) + " min " +
                 vector(value->Min) + " max " + vector(value->Max));
}
void CMemberTextWriter::Image(const char16_t* name, const CImage*) { Line(name, "<image>"); }
void CMemberTextWriter::CustomId(const char16_t* name, const u32* value) { Line(name, std::to_string(*value)); }
// "[bit count]" followed by the set bits, runs of neighbours as "first-last":
// "[40] 0-3 7 32". An array without words says so.
void CMemberTextWriter::BitArray(const char16_t* name, const CBitArray* value) {
  if (value == nullptr) {
    Line(name, "null");
    return;
  }
  std::string out = std::string("[") + std::to_string(value->GetBitCount()) + "]";
  if (!value->HasWords()) {
    // An array with zero bits and no words prints just "[0]".
    Line(name, out + (value->GetBitCount() > 0 ? " no words" : ""));
    return;
  }
  const i32 count = value->GetBitCount();
  for (i32 i = 0; i < count; ++i) {
    if (!value->GetBit(i)) continue;
    i32 last = i;
    while (last + 1 < count && value->GetBit(last + 1)) ++last;
    out += std::string(" ") + std::to_string(i);
    if (last != i) out += std::string("-") + std::to_string(last);
    // Jumping to the run's last bit lets the loop's ++i land on the bit after the run, which is
    // known to be clear, so each set bit is read in only one run.
    i = last;
  }
  Line(name, out);
}

void CMemberTextWriter::UIntArray(const char16_t* name, const u32* values, u32 count) {
  std::string& out = BeginLine(name);
  // Produces "[count] v0 v1 …" with a space before each value, spilling every 1024 values like
  // Floats.
  out += '[';
  out += std::to_string(count);
  out += ']';
  for (u32 i = 0; i < count; ++i) {
    out += ' ';
    out += std::to_string(values[i]);
    if ((i & 1023) == 1023) Spill();
  }
  out += '\n';
  Spill();
}

void CMemberTextWriter::VectorArray(const char16_t* name, const CVector3<float>* values, u32 count) {
  // With count 0 the null pointer is never read, and the line is "name = ()".
  Floats(name, count != 0 ? &values[0].x : nullptr, 3 * count);
}

void CMemberTextWriter::UncomputedArray(const char16_t* name, u32 count) {
  std::string text("[");
  text += std::to_string(count);
  text += "] not computed";
  Line(name, text);
}

void CMemberTextWriter::FlagArray(const char16_t* name, const u8* values, u32 count) {
  std::string out = std::string("[") + std::to_string(count) + "] ";
  // One character per entry, any non-zero value counting as set: {0, 3, 1} gives "[3] 011".
  for (u32 i = 0; i < count; ++i) out += values[i] != 0 ? '1' : '0';
  Line(name, out);
}

void CMemberTextWriter::FloatPairArray(const char16_t* name, const f32* pairs, u32 count) {
  Floats(name, pairs, 2 * count);
}

void CMemberTextWriter::FloatArray(const char16_t* name, const f32* values, u32 count) {
  Floats(name, values, count);
}

void CMemberTextWriter::VectorList(const char16_t* name, const std::vector<CVector3<float>>* values) {
  // values is dereferenced, so it must not be null; an empty vector reaches VectorArray with count
  // 0.
  VectorArray(name, values->data(), static_cast<u32>(values->size()));
}

void CMemberTextWriter::VectorList2(const char16_t* name, const std::vector<CVector3<float>>* values) {
  VectorArray(name, values->data(), static_cast<u32>(values->size()));
}

void CMemberTextWriter::MatrixList(const char16_t* name, const std::vector<CMatrix4>* values) {
  // Reads all matrices as one run of 16·size floats starting at the first matrix, which relies on
  // the vector's contiguous storage; an empty list prints "()".
  Floats(name, values->empty() ? nullptr : &(*values)[0].m[0][0], 16 * static_cast<u32>(values->size()));
}

void CMemberTextWriter::U64(const char16_t* name, u64 value) {
  if (stableOnly_ && std::u16string_view(name) == u"VuskID") return;
  Line(name, std::to_string(value));
}

void CMemberTextWriter::ObjectRef(const char16_t* name, const CBase* object) {
  Line(name, DescribeReference(object));
}

std::string DescribeReference(const CBase* object) {
  if (object == nullptr) return "null";
  // The class name comes from the object's class record, and the object's name is quoted as the
  // name fields are.
  return std::string(object->GetClassRecord().name) + " " + Quote(object->GetName());
}

bool WriteObject(CBase& object, bool stableOnly, int indent, const TextSink& put) {
  // The head line goes to the sink before any member text, and the members are written one level
  // deeper than it.
  put(std::string(static_cast<std::size_t>(indent) * 2, ' ') + DescribeReference(&object) + "\n");
  CMemberTextWriter writer(stableOnly, indent + 1);
  writer.SetSink(put);
  object.DescribeMembers(writer);
  // Hands over whatever stayed below kSpillSize after the last spill.
  put(writer.GetText());
  return !writer.WroteNonFinite();
}

std::string DescribeObject(CBase& object, bool stableOnly, int indent, bool* finite) {
  std::string text;
  // The parts are joined here, so this text is held whole however large the object is; use
  // WriteObject when that matters.
  const bool allFinite = WriteObject(object, stableOnly, indent, [&text](const std::string& part) { text += part; });
  if (finite != nullptr) *finite = allFinite;
  return text;
}

}  // namespace KT
