/*
 * Implements the wind definition and the handle that owns it. CTreeWindDef holds the tuning
 * values, four oscillation records and two matrix tables, and SetQuantities resizes each table
 * together with its matching value lists so their lengths stay in step. Save writes the definition
 * as a keyword text in a tracked byte array, and Load parses that text back, checking the
 * requested table sizes before resizing anything. CTreeWind allocates one definition with itself
 * as owner, forwards Save and Load to it, and copies by assigning definition values.
 */
#include "treeruntime/tree_wind.h"

#include <algorithm>
#include <cstring>
#include <ios>
#include <locale>
#include <sstream>
#include <string>

namespace trt {
namespace {

stMat4 DefaultWindMatrix() {
  // The third diagonal element is 1.1 by design of the stored format.
  stMat4 m;
  m.m[10] = 1.1f;
  return m;
}

// Writes the four scalars in the order low angle, low speed, high angle, high speed to match the
// LaLsHaHs keyword suffix, which differs from the field order; the Values list is never written.
void WriteOscillation(std::ostream& out, const char* keyword, const stWindOscillation& o) {
  out << keyword << ' ' << o.LowAngle << ' ' << o.LowSpeed << ' ' << o.HighAngle << ' ' << o.HighSpeed << std::endl;
}

// Reads in the same order WriteOscillation writes, so the two must change together.
void ReadOscillation(std::istream& in, stWindOscillation& o) {
  in >> o.LowAngle >> o.LowSpeed >> o.HighAngle >> o.HighSpeed;
}

}  // namespace

// --- CTreeWindDef -------------------------------------------------------------

CTreeWindDef::CTreeWindDef(CTreeWind* owner) : m_pOwner(owner) { SetQuantities(1, 1); }

// Only clears the pointer, because the owner is not owned by the definition and is never deleted
// here.
CTreeWindDef::~CTreeWindDef() { m_pOwner = nullptr; }

// m_pOwner is left out so an assigned definition stays tied to its own handle.
CTreeWindDef& CTreeWindDef::operator=(const CTreeWindDef& other) {
  if (this == &other) return *this;
  BranchOscillationX = other.BranchOscillationX;
  BranchOscillationY = other.BranchOscillationY;
  LeafRocking = other.LeafRocking;
  LeafRustling = other.LeafRustling;
  MaxBendAngle = other.MaxBendAngle;
  WindResponse = other.WindResponse;
  WindResponseLimit = other.WindResponseLimit;
  GustStrengthMin = other.GustStrengthMin;
  GustStrengthMax = other.GustStrengthMax;
  GustFrequency = other.GustFrequency;
  GustDurationMin = other.GustDurationMin;
  GustDurationMax = other.GustDurationMax;
  BranchExponent = other.BranchExponent;
  LeafExponent = other.LeafExponent;
  WindMatrices = other.WindMatrices;
  LeafAngleMatrices = other.LeafAngleMatrices;
  return *this;
}

// Zero or negative counts become 1, so SetQuantities(0, 3) gives one wind matrix and three leaf
// angles. The branch lists follow the matrix count and the leaf lists follow the angle count.
void CTreeWindDef::SetQuantities(int numMatrices, int numLeafAngles) {
  const std::size_t m = static_cast<std::size_t>(std::max(numMatrices, 1));
  const std::size_t a = static_cast<std::size_t>(std::max(numLeafAngles, 1));
  const stMat4 matrix = DefaultWindMatrix();
  WindMatrices.assign(m, matrix);
  BranchOscillationX.Values.assign(m, 0.0f);
  BranchOscillationY.Values.assign(m, 0.0f);
  LeafRocking.Values.assign(a, 0.0f);
  LeafRustling.Values.assign(a, 0.0f);
  LeafAngleMatrices.assign(a, matrix);
}

void CTreeWindDef::SetGusting(float strengthMin, float strengthMax, float frequency, float durationMin,
                              float durationMax) {
  GustStrengthMin = strengthMin;
  GustStrengthMax = strengthMax;
  GustFrequency = frequency;
  GustDurationMin = durationMin;
  GustDurationMax = durationMax;
}

void CTreeWindDef::SetLeafRustling(float lowAngle, float highAngle, float lowSpeed, float highSpeed) {
  LeafRustling.LowAngle = lowAngle;
  LeafRustling.HighAngle = highAngle;
  LeafRustling.LowSpeed = lowSpeed;
  LeafRustling.HighSpeed = highSpeed;
}

std::uint8_t* CTreeWindDef::Save(std::uint32_t& size) const {
  // Setting size to zero first means every failure path, including an allocation that throws,
  // leaves size at 0.
  size = 0;
  std::string text;
  try {
    std::ostringstream out;
    // The classic locale keeps a '.' decimal point and no digit grouping under any global locale.
    // With failbit and badbit armed, any stream error jumps to the catch block.
    out.imbue(std::locale::classic());
    out.exceptions(std::ios::failbit | std::ios::badbit);
    out << "NumWindMatricesAndLeafAngles " << static_cast<unsigned>(WindMatrices.size()) << ' '
        << static_cast<unsigned>(LeafAngleMatrices.size()) << std::endl;
    out << "WindResponseAndLimit " << WindResponse << ' ' << WindResponseLimit << std::endl;
    out << "MaxBendAngle " << MaxBendAngle << std::endl;
    out << "BranchExponent " << BranchExponent << std::endl;
    out << "LeafExponent " << LeafExponent << std::endl;
    out << "GustStrengthMinMax " << GustStrengthMin << ' ' << GustStrengthMax << std::endl;
    out << "GustDurationMinMax " << GustDurationMin << ' ' << GustDurationMax << std::endl;
    out << "GustFrequency " << GustFrequency << std::endl;
    WriteOscillation(out, "BranchOscillationX_LaLsHaHs", BranchOscillationX);
    WriteOscillation(out, "BranchOscillationY_LaLsHaHs", BranchOscillationY);
    WriteOscillation(out, "LeafRocking_LaLsHaHs", LeafRocking);
    WriteOscillation(out, "LeafRustling_LaLsHaHs", LeafRustling);
    text = out.str();
  } catch (const std::ios_base::failure&) {
    return nullptr;
  }
  // Allocation happens only after the whole text is built, so a stream failure never leaves a
  // half-filled array.
  std::uint8_t* array = TrackedNewArray<std::uint8_t>(text.size(), "CTreeWindDef::Save, pText");
  if (!text.empty()) std::memcpy(array, text.data(), text.size());
  size = static_cast<std::uint32_t>(text.size());
  return array;
}

std::size_t CTreeWindDef::TableBytes(int numMatrices, int numLeafAngles) {
  // Each matrix or leaf angle also carries one value in each of its two records, which is why two
  // floats are added per entry. For example, TableBytes(0, 5) is (1 + 5) × entry.
  const std::size_t entry = sizeof(stMat4) + 2 * sizeof(float);
  return (static_cast<std::size_t>(std::max(numMatrices, 1)) + static_cast<std::size_t>(std::max(numLeafAngles, 1))) *
         entry;
}

bool CTreeWindDef::Load(const char* text, std::uint32_t length, bool* tablesBeyondText) {
  if (tablesBeyondText != nullptr) *tablesBeyondText = false;
  // A null text is accepted only with zero length; the empty stream then fails at the first read.
  if (text == nullptr && length > 0) return false;
  try {
    std::stringstream in(std::ios::in | std::ios::out | std::ios::binary);
    in.imbue(std::locale::classic());
    in.write(text, length);
    // Reaching the end of the text is a failure too: a complete text always
    // ends with a line break after its twelfth line.
    in.exceptions(std::ios::failbit | std::ios::badbit | std::ios::eofbit);

    // Every recognised keyword adds to counted, duplicates included, so a repeated line can reach
    // twelve while another keyword is never seen. Unknown words, such as the numbers of an
    // unrecognised line, are read and dropped one by one.
    int counted = 0;
    std::string word;
    while (counted < kNumKeywordLines) {
      in >> word;
      if (word == "NumWindMatricesAndLeafAngles") {
        float matrices = 0.0f;
        float angles = 0.0f;
        in >> matrices >> angles;
        // A negative count passes both checks below because TableBytes and SetQuantities raise it
        // to 1.
        const std::int32_t m = TruncateToInt(matrices);
        const std::int32_t a = TruncateToInt(angles);
        if (m > kMaxQuantity || a > kMaxQuantity) return false;
        // With a 400-byte text, the tables may take at most 25600 bytes.
        if (TableBytes(m, a) > kTableBytesPerTextByte * length) {
          if (tablesBeyondText != nullptr) *tablesBeyondText = true;
          return false;
        }
        // This resets the tables and the Values lists but not the oscillation scalars, so scalars
        // parsed before this line keep their values.
        SetQuantities(m, a);
        ++counted;
      } else if (word == "WindResponseAndLimit") {
        in >> WindResponse >> WindResponseLimit;
        ++counted;
      } else if (word == "MaxBendAngle") {
        in >> MaxBendAngle;
        ++counted;
      } else if (word == "BranchExponent") {
        in >> BranchExponent;
        ++counted;
      } else if (word == "LeafExponent") {
        in >> LeafExponent;
        ++counted;
      } else if (word == "GustFrequency") {
        in >> GustFrequency;
        ++counted;
      } else if (word == "GustStrengthMinMax") {
        in >> GustStrengthMin >> GustStrengthMax;
        ++counted;
      } else if (word == "GustDurationMinMax") {
        in >> GustDurationMin >> GustDurationMax;
        ++counted;
      } else if (word == "BranchOscillationX_LaLsHaHs") {
        ReadOscillation(in, BranchOscillationX);
        ++counted;
      } else if (word == "BranchOscillationY_LaLsHaHs") {
        ReadOscillation(in, BranchOscillationY);
        ++counted;
      } else if (word == "LeafRocking_LaLsHaHs") {
        ReadOscillation(in, LeafRocking);
        ++counted;
      } else if (word == "LeafRustling_LaLsHaHs") {
        ReadOscillation(in, LeafRustling);
        ++counted;
      } else if (word == "GustStrengthFreqDuration") {
        // An older single line for the gusts; it stands for three lines.
        float strength = 0.0f;
        float frequency = 0.0f;
        float duration = 0.0f;
        in >> strength >> frequency >> duration;
        // Strength 2, frequency 0.5 and duration 4 give a strength range of 0.5 to 2.5, frequency
        // 0.5 and a duration range of 2 to 6.
        SetGusting(strength * 0.25f, strength * 1.25f, frequency, duration * 0.5f, duration * 1.5f);
        // This can push counted past twelve, which still ends the loop.
        counted += 3;
      }
    }
    // Any text after the twelfth counted line is ignored.
    return true;
  } catch (const std::ios_base::failure&) {
    return false;
  }
}

// --- CTreeWind ----------------------------------------------------------------

CTreeWind::CTreeWind() : m_pDefinition(TrackedNew<CTreeWindDef>("CTreeWind::CTreeWind", this)) {}

CTreeWind::CTreeWind(const CTreeWind& other)
    : m_pDefinition(TrackedNew<CTreeWindDef>("CTreeWind::CTreeWind(copy)", this)) {
  // The destructor does not run when a constructor throws, so the new definition is freed here
  // before the exception is rethrown.
  try {
    *m_pDefinition = *other.m_pDefinition;
  } catch (...) {
    TrackedDelete(m_pDefinition);
    throw;
  }
}

// Self-assignment needs no check here because CTreeWindDef::operator= handles it, and each handle
// keeps its own definition.
CTreeWind& CTreeWind::operator=(const CTreeWind& other) {
  *m_pDefinition = *other.m_pDefinition;
  return *this;
}

CTreeWind::~CTreeWind() { TrackedDelete(m_pDefinition); }

std::uint8_t* CTreeWind::Save(std::uint32_t& size) const { return m_pDefinition->Save(size); }

bool CTreeWind::Load(const char* text, std::uint32_t length, bool* tablesBeyondText) {
  return m_pDefinition->Load(text, length, tablesBeyondText);
}

// This is the size of LeafAngleMatrices, which SetQuantities keeps at 1 or more.
int CTreeWind::GetNumLeafAngles() const { return m_pDefinition->GetNumLeafAngles(); }

}  // namespace trt
