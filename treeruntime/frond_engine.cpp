/*
 * Turns fronds recorded frame by frame into geometry, and reads and writes the frond file
 * sections. A frond is opened with AddFrond, filled with AddFrame and closed with FinishFrond,
 * which measures it and picks its texture, width and start angle. Compute then sorts the fronds
 * into per-LOD lists by size. It builds vertices only for the fronds in the LOD 0 list: crossed
 * blades for frond type 0, or a profile swept along the frames otherwise. Each LOD then gets
 * strips over those vertices. Every engine shares one set of scratch rows, which are freed when
 * the last engine is destroyed.
 */
#include "treeruntime/frond_engine.h"

#include <algorithm>
#include <cmath>

#include "treeruntime/branch.h"
#include "treeruntime/indexed_geometry.h"
#include "treeruntime/lighting_engine.h"
#include "treeruntime/tree_random.h"

namespace trt {
namespace {

namespace token {
// Section delimiters only; the field tokens between them are written as literals in the parse and
// save methods below.
constexpr std::int32_t kTextureInfoBegin = 13000;
constexpr std::int32_t kTextureInfoEnd = 13001;
constexpr std::int32_t kTextureList = 13008;
constexpr std::int32_t kTextureBegin = 14000;
constexpr std::int32_t kTextureEnd = 14001;
constexpr std::int32_t kSupplementalBegin = 25000;
constexpr std::int32_t kSupplementalEnd = 25001;
}  // namespace token

// The smallest texture record: its leading token and 14001.
constexpr std::size_t kMinTextureBytes = 8;
// Below this length a cross product gives no usable direction.
constexpr float kShortCross = 0.1f;

// Work rows shared by every frond engine: the blade directions of one blade
// and the profile points, normals and tangents of one frond.
struct Scratch {
  // The number of live engines; the scratch rows are released when it falls back to 0.
  std::int32_t instances = 0;
  // Overwritten for each blade, so only one blade's directions are held at a time.
  TreeVector<stVec3> bladeDirections;
  TreeVector<stVec3> profilePoints;
  TreeVector<stVec3> profileNormals;
  TreeVector<stVec3> profileTangents;
  // Two frames of profile points, normals and tangents turned by the frame.
  TreeVector<stVec3> turnedProfile;
  TreeVector<float> profileEdgeAngles;
  TreeArray<std::int32_t> strip;
};

// One instance for the whole process, shared by every CFrondEngine; nothing here guards against
// two engines building at the same time.
Scratch g_cScratch;

float Length(const stVec3& v) { return std::sqrt(Dot(v, v)); }

// The normalised cross product a x b, or `fallback` when it is too short to
// give a direction.
stVec3 CrossOr(const stVec3& a, const stVec3& b, const stVec3& fallback) {
  stVec3 c = Cross(a, b);
  // A cross product of unit vectors shorter than 0.1 means the inputs are nearly parallel, so the
  // fallback is used instead of normalising noise.
  if (Length(c) < kShortCross) return fallback;
  c.Normalize();
  return c;
}

stVec3 Mean(const stVec3& a, const stVec3& b) { return (a + b) * 0.5f; }

}  // namespace

void SFrond::AddFrame(const stFrondFrame& frame) {
  // A frond keeps its frames inline only while none have gone to the vector, there is inline room,
  // and the capacity given to AddFrond fits inline. A frond announced with more than kInlineFrames
  // frames therefore uses the vector from its first frame.
  if (m_vFrames.empty() && m_nNumFrames < kInlineFrames && m_nFrameCapacity <= kInlineFrames) {
    m_acInlineFrames[m_nNumFrames] = frame;
  } else {
    // More frames than fit inline: they all move to the vector.
    if (m_vFrames.empty()) m_vFrames.assign(m_acInlineFrames, m_acInlineFrames + m_nNumFrames);
    m_vFrames.push_back(frame);
  }
  ++m_nNumFrames;
}

CFrondEngine::CFrondEngine() {
  m_pProfile = TrackedNew<stBezierSpline>("CFrondEngine::CFrondEngine, m_pProfile", kDefaultProfileText);
  ++g_cScratch.instances;
}

CFrondEngine::~CFrondEngine() {
  TrackedDelete(m_pProfile);
  // The shared scratch rows outlive any single engine and are freed only when the last one goes.
  if (--g_cScratch.instances == 0) {
    FreeVector(g_cScratch.bladeDirections);
    FreeVector(g_cScratch.profilePoints);
    FreeVector(g_cScratch.profileNormals);
    FreeVector(g_cScratch.profileTangents);
    FreeVector(g_cScratch.turnedProfile);
    FreeVector(g_cScratch.profileEdgeAngles);
    FreeVector(g_cScratch.strip);
  }
}

std::int32_t CFrondEngine::GetInstanceCount() { return g_cScratch.instances; }

std::size_t CFrondEngine::GetScratchCapacity() {
  // Counts reserved capacity in bytes rather than used size, so it shows what the scratch rows
  // still hold between computes.
  return (g_cScratch.bladeDirections.capacity() + g_cScratch.profilePoints.capacity() +
          g_cScratch.profileNormals.capacity() + g_cScratch.profileTangents.capacity() +
          g_cScratch.turnedProfile.capacity()) *
             sizeof(stVec3) +
         g_cScratch.strip.capacity() * sizeof(std::int32_t) + g_cScratch.profileEdgeAngles.capacity() * sizeof(float);
}

// --- fronds ---------------------------------------------------------------------

SFrond& CFrondEngine::AddFrond(std::int32_t frameCount) {
  m_vFronds.emplace_back();
  SFrond& frond = m_vFronds.back();
  // Only a capacity hint: it decides whether this frond's frames start inline (see
  // SFrond::AddFrame). m_nNumFrames still counts the frames actually added.
  frond.m_nFrameCapacity = frameCount;
  return frond;
}

void CFrondEngine::AddFrame(const stFrondFrame& frame) {
  // Frames always go to the most recently added frond; with no frond open, the frame is dropped.
  if (!m_vFronds.empty()) m_vFronds.back().AddFrame(frame);
}

void CFrondEngine::FinishFrond(float scale) {
  if (m_vFronds.empty()) return;
  SFrond& frond = m_vFronds.back();
  const stFrondFrame* frames = frond.Frames();
  float length = 0.0f;
  // The length is the polyline length through the frame positions; a frond of 0 or 1 frames has
  // length 0.
  for (std::int32_t s = 1; s < frond.m_nNumFrames; ++s) {
    length += FastDistance(frames[s - 1].m_vPosition, frames[s].m_vPosition);
  }
  frond.m_fLength = length;
  if (!m_vTextures.empty()) {
    // The draw is taken only when textures exist, so the random sequence depends on whether the
    // texture list is empty.
    const std::int32_t draw = TruncateToInt(CTreeRandom::GetUniform(0.0f, 100000.0f));
    const std::int32_t count = static_cast<std::int32_t>(m_vTextures.size());
    // The double modulo keeps the index in [0, count) even for a negative remainder.
    const std::int32_t index = ((draw % count) + count) % count;
    const SFrondTexture& texture = m_vTextures[static_cast<std::size_t>(index)];
    frond.m_ucTexture = static_cast<std::uint8_t>(index);
    // Texture values 0 and 1 scale the half width together, and values 2 and 3 bound the start
    // angle. For example, values 0.5 and 0.4 on a frond of length 10 at scale 1 give a half width
    // of 2.
    frond.m_fHalfWidth = texture.m_afValues[0] * length * scale * texture.m_afValues[1];
    float angle = CTreeRandom::GetUniform(texture.m_afValues[2], texture.m_afValues[3]);
    // The size includes this frond, so the start angle is negated for the 1st, 3rd, 5th... frond
    // and kept for the even ones.
    if (m_vFronds.size() % 2 != 0) angle = -angle;
    frond.m_fStartAngle = angle;
  } else {
    frond.m_ucTexture = 0;
    frond.m_fStartAngle = 0.0f;
    frond.m_fHalfWidth = length * scale;
  }
  frond.m_fSize = length * scale;
}

void CFrondEngine::ClearFronds() {
  // Both lists go together because m_vLodFronds holds indices into m_vFronds.
  FreeVector(m_vFronds);
  FreeVector(m_vLodFronds);
}

void CFrondEngine::GetSupplemental(float& threshold, std::int32_t& levelCount, std::int32_t& upperKind,
                                   std::int32_t& lowerKind) const {
  threshold = m_fKindThreshold;
  levelCount = m_nKindLevelCount;
  upperKind = m_nUpperKind;
  lowerKind = m_nLowerKind;
}

// --- sections -------------------------------------------------------------------

void CFrondEngine::ParseFrondTextureInfo(CTreeFileAccess& file) {
  CTreeFileAccess::CParseContext context(file, "frond info");
  // Fields may come in any order, and a field given twice keeps its last value; any token not
  // listed here ends the parse with an error.
  for (std::int32_t t = file.ParseToken(); t != token::kTextureInfoEnd; t = file.ParseToken()) {
    switch (t) {
      case 13002: m_nFirstFrondLevel = file.ParseToken(); break;
      case 13003: m_nFrondType = file.ParseToken(); break;
      case 13004: m_nNumBlades = file.ParseToken(); break;
      case 13005: file.ParseSpline(*m_pProfile); break;
      case 13006: m_nProfileSegments = file.ParseToken(); break;
      case 13007: m_ucFrondsEnabled = file.ParseByte(); break;
      case 13009:
        // The LOD count sizes the per-LOD frond lists and strip tables; an
        // absurd one is malformed, as the branch and leaf LOD counts are.
        m_nNumLods = file.ParseToken();
        if (m_nNumLods > kMaxLods) throw TreeFileError("malformed frond info (token %d)", t);
        break;
      case 13010: m_fLodFractionFirst = file.ParseFloat(); break;
      case 13011: m_fLodFractionLast = file.ParseFloat(); break;
      case 13012: m_fPriorityRandomness = file.ParseFloat(); break;
      case 13013: m_fLargeFrondMargin = file.ParseFloat(); break;
      case 14007: m_nMinExtraFrames = file.ParseToken(); break;
      case 14008: m_nMinProfileHalf = file.ParseToken(); break;
      case token::kTextureList: {
        // A second texture list replaces the first rather than adding to it.
        m_vTextures.clear();
        const std::int32_t count = file.ParseToken();
        // Checks the data's count before the loop, with kMinTextureBytes as the size of each
        // record.
        file.RequireCount(count, kMinTextureBytes);
        for (std::int32_t i = 0; i < count; ++i) {
          SFrondTexture texture;
          file.ParseToken();  // the record's start token, not tested
          for (std::int32_t f = file.ParseToken(); f != token::kTextureEnd; f = file.ParseToken()) {
            if (f == 14002) {
              texture.m_strFileName = StripDirectories(file.ParseString());
            } else if (f >= 14003 && f <= 14006) {
              // Tokens 14003 to 14006 fill m_afValues[0] to [3]; FinishFrond reads all four.
              texture.m_afValues[f - 14003] = file.ParseFloat();
            } else {
              throw TreeFileError("malformed frond texture information (token %d)", f);
            }
          }
          m_vTextures.push_back(std::move(texture));
        }
        break;
      }
      default: throw TreeFileError("malformed frond info (token %d)", t);
    }
  }
}

// Writes every field, whatever its value, in the order ParseFrondTextureInfo accepts. Directories
// are stripped from file names on save as well as on parse.
void CFrondEngine::SaveFrondTextureInfo(CTreeFileAccess& file) const {
  file.SaveToken(token::kTextureInfoBegin);
  file.SaveToken(13002);
  file.SaveToken(m_nFirstFrondLevel);
  file.SaveToken(13003);
  file.SaveToken(m_nFrondType);
  file.SaveToken(13004);
  file.SaveToken(m_nNumBlades);
  file.SaveToken(13005);
  file.SaveSpline(*m_pProfile);
  file.SaveToken(13006);
  file.SaveToken(m_nProfileSegments);
  file.SaveToken(13007);
  file.SaveByte(m_ucFrondsEnabled);
  file.SaveToken(13009);
  file.SaveToken(m_nNumLods);
  const std::pair<std::int32_t, float> fractions[] = {
      {13010, m_fLodFractionFirst}, {13011, m_fLodFractionLast}, {13012, m_fPriorityRandomness},
      {13013, m_fLargeFrondMargin}};
  for (const auto& [t, value] : fractions) {
    file.SaveToken(t);
    file.SaveFloat(value);
  }
  file.SaveToken(14007);
  file.SaveToken(m_nMinExtraFrames);
  file.SaveToken(14008);
  file.SaveToken(m_nMinProfileHalf);
  file.SaveToken(token::kTextureList);
  file.SaveToken(static_cast<std::int32_t>(m_vTextures.size()));
  for (const SFrondTexture& texture : m_vTextures) {
    file.SaveToken(token::kTextureBegin);
    file.SaveToken(14002);
    file.SaveString(StripDirectories(texture.m_strFileName));
    for (int i = 0; i < 4; ++i) {
      file.SaveToken(14003 + i);
      file.SaveFloat(texture.m_afValues[i]);
    }
    file.SaveToken(token::kTextureEnd);
  }
  file.SaveToken(token::kTextureInfoEnd);
}

// 25007 is stored as 0 or 1 whatever byte the file holds.
void CFrondEngine::ParseSupplementalFrondInfo(CTreeFileAccess& file) {
  CTreeFileAccess::CParseContext context(file, "supplemental frond info");
  std::int32_t t = file.ParseToken();
  // The section holds at least one field: 25001 in first place is malformed.
  do {
    switch (t) {
      case 25002: m_fKindThreshold = file.ParseFloat(); break;
      case 25003: m_nKindLevelCount = file.ParseToken(); break;
      case 25004: m_nUpperKind = file.ParseToken(); break;
      case 25005: m_nLowerKind = file.ParseToken(); break;
      case 25006: m_nFrondSegments = file.ParseToken(); break;
      case 25007: m_ucSegmentCountFlag = file.ParseByte() != 0 ? 1 : 0; break;
      default: throw TreeFileError("malformed supplemental frond info (token %d)", t);
    }
    t = file.ParseToken();
  } while (t != token::kSupplementalEnd);
}

void CFrondEngine::SaveSupplementalFrondInfo(CTreeFileAccess& file) const {
  file.SaveToken(token::kSupplementalBegin);
  // 25003 is written before 25002; the parser takes the fields in any order, so the section reads
  // back the same.
  file.SaveToken(25003);
  file.SaveToken(m_nKindLevelCount);
  file.SaveToken(25002);
  file.SaveFloat(m_fKindThreshold);
  file.SaveToken(25004);
  file.SaveToken(m_nUpperKind);
  file.SaveToken(25005);
  file.SaveToken(m_nLowerKind);
  file.SaveToken(25006);
  file.SaveToken(m_nFrondSegments);
  file.SaveToken(25007);
  file.SaveByte(m_ucSegmentCountFlag);
  file.SaveToken(token::kSupplementalEnd);
}

// --- geometry -------------------------------------------------------------------

float CFrondEngine::LodFade(std::int32_t lod, std::int32_t lods) {
  // The last LOD gets -1; the others get 1 - (lod + 1) / lods. With 3 LODs that gives 0.667 for
  // LOD 0, 0.333 for LOD 1 and -1 for LOD 2.
  if (lod >= lods - 1) return -1.0f;
  return 1.0f - static_cast<float>(lod + 1) / static_cast<float>(lods);
}

bool CFrondEngine::StaticLighting() const {
  return m_pLightingEngine != nullptr && m_pLightingEngine->m_nFrondLightingMethod == 1;
}

void CFrondEngine::SelectLods() {
  float total = 0.0f;
  float largest = 0.0f;
  for (const SFrond& frond : m_vFronds) {
    total += frond.m_fSize;
    largest = std::max(largest, frond.m_fSize);
  }
  // Fronds larger than (1 - margin) x the largest skip the random priority and lead every LOD.
  // With sizes 4, 3, 2 and 1 and a margin of 0.2, only the frond of size 4 passes 3.2.
  const float threshold = (1.0f - m_fLargeFrondMargin) * largest;
  TreeVector<std::int32_t> candidates;
  TreeVector<std::int32_t> large;
  for (std::size_t i = 0; i < m_vFronds.size(); ++i) {
    SFrond& frond = m_vFronds[i];
    if (frond.m_fSize > threshold) {
      large.push_back(static_cast<std::int32_t>(i));
      continue;
    }
    // r mixes each size with largest², so a randomness of 0 ranks candidates purely by size, and
    // larger values let smaller fronds rise. The draws are made in frond order.
    const float r = CTreeRandom::GetUniform(0.0f, m_fPriorityRandomness);
    frond.m_fPriority = r * largest * largest + (1.0f - r) * frond.m_fSize;
    candidates.push_back(static_cast<std::int32_t>(i));
  }
  auto higher = [this](std::int32_t a, std::int32_t b) {
    return m_vFronds[static_cast<std::size_t>(a)].m_fPriority > m_vFronds[static_cast<std::size_t>(b)].m_fPriority;
  };
  std::stable_sort(candidates.begin(), candidates.end(), higher);
  std::stable_sort(large.begin(), large.end(), higher);
  // The large fronds go to the front one by one.
  for (const std::int32_t index : large) candidates.insert(candidates.begin(), index);

  const std::int32_t lods = NumLods();
  m_vLodFronds.assign(static_cast<std::size_t>(lods), TreeVector<std::int32_t>());
  for (std::int32_t l = 0; l < lods; ++l) {
    // The kept fraction runs linearly from the first fraction at LOD 0 to the last fraction at the
    // final LOD.
    const float f = lods == 1 ? m_fLodFractionFirst
                              : m_fLodFractionFirst + (m_fLodFractionLast - m_fLodFractionFirst) *
                                                          static_cast<float>(l) / static_cast<float>(lods - 1);
    const float target = f * total;
    // A target that is zero, negative or NaN leaves this LOD's list empty.
    if (!(target > 0.0f)) continue;
    TreeVector<std::int32_t>& kept = m_vLodFronds[static_cast<std::size_t>(l)];
    float sum = 0.0f;
    // Fronds are taken in rank order until their summed size first exceeds the target. With sizes
    // 4, 3, 2 and 1 and a target of 5, the fronds of size 4 and 3 are kept (sum 7).
    for (std::size_t k = 0; k < candidates.size() && sum <= target; ++k) {
      kept.push_back(candidates[k]);
      sum += m_vFronds[static_cast<std::size_t>(candidates[k])].m_fSize;
    }
    ChargeComputeWork(kept.size(), kComputeWorkPerIndex);
  }
}

void CFrondEngine::Compute(CIndexedGeometry* geometry, const CLightingEngine* lighting) {
  // EmitVertex and the strip builders reach the geometry and lighting through these members, so
  // they must be set before anything is built.
  m_pGeometry = geometry;
  m_pLightingEngine = lighting;
  SelectLods();

  // Settings no geometry can be made from: a blade count below 1 or a
  // profile of fewer than 2 segments would divide by zero.
  bool buildable = m_nFrondType == 0 ? m_nNumBlades >= 1 : m_nProfileSegments >= 2;
  // The count matches what BuildBlades and BuildExtrusion emit: two vertices per frame per blade,
  // or 2 x segments - 1 profile points per frame. It is summed in 64 bits so that data-given
  // counts cannot overflow it before the limit check.
  std::int64_t vertices = 0;
  const TreeVector<std::int32_t> none;
  const TreeVector<std::int32_t>& first = m_vLodFronds.empty() ? none : m_vLodFronds[0];
  for (const std::int32_t index : first) {
    const SFrond& frond = m_vFronds[static_cast<std::size_t>(index)];
    if (frond.m_nNumFrames < 2) continue;
    switch (m_nFrondType) {
      case 0: vertices += static_cast<std::int64_t>(frond.m_nNumFrames) * std::max(m_nNumBlades, 0) * 2; break;
      case 1:
        vertices += (2 * static_cast<std::int64_t>(std::max(m_nProfileSegments, 0)) - 1) * frond.m_nNumFrames;
        break;
      default: throw TreeFileError("default reached in CFrondEngine::Compute()");
    }
  }
  // The limit is checked even when no geometry is given, so a compute that only counts still
  // rejects oversized data.
  if (!buildable) vertices = 0;
  if (vertices > kMaxVertices) throw TreeFileError("frond vertices exceed %d", kMaxVertices);
  if (geometry == nullptr) return;

  geometry->SetNumLods(NumLods());
  // The geometry still receives its LOD count when nothing can be built.
  if (!buildable) return;
  geometry->ReserveVertices(vertices);
  // Clears first vertices left over from an earlier compute, so that only fronds built now get
  // strips below.
  for (SFrond& frond : m_vFronds) frond.m_nFirstVertex = -1;
  for (const std::int32_t index : first) {
    SFrond& frond = m_vFronds[static_cast<std::size_t>(index)];
    if (frond.m_nNumFrames < 2) continue;
    if (m_nFrondType == 0) {
      BuildBlades(frond);
    } else {
      BuildExtrusion(frond);
    }
  }
  // LODs past the first can only reuse the vertices built for LOD 0; they make new strips, not new
  // vertices.
  for (std::int32_t l = 0; l < NumLods(); ++l) {
    geometry->ResetStripCounter();
    for (const std::int32_t index : m_vLodFronds[static_cast<std::size_t>(l)]) {
      const SFrond& frond = m_vFronds[static_cast<std::size_t>(index)];
      // Only a frond built with LOD 0 has vertices to make strips of.
      if (frond.m_nFirstVertex < 0) continue;
      if (m_nFrondType == 0) {
        BuildBladeStrips(l, frond);
      } else {
        BuildExtrusionStrips(l, frond);
      }
    }
  }
}

void CFrondEngine::EmitVertex(const SFrond& frond, const stFrondFrame& frame, const stVec3& position, float u,
                              float v, const stVec3& normal, const stVec3& tangent, const stVec3& binormal) {
  CIndexedGeometry& g = *m_pGeometry;
  g.AddVertex(position);
  g.AddTexCoord(0, u, v, frond.m_ucTexture);
  // Under static lighting a lit colour replaces the normal, tangent and binormal, so the vertex
  // layout depends on the lighting method.
  if (StaticLighting()) {
    const stColor4 color = m_pLightingEngine->LightVertex(position, normal, CLightingEngine::kFrond);
    g.AddColor(color.r, color.g, color.b);
  } else {
    g.AddNormal(normal);
    g.AddTangent(tangent);
    g.AddBinormal(binormal);
  }
  if (g.HasWindData()) {
    g.AddWindData1(frame.m_fWindWeight1, frame.m_ucWindMatrix1);
    g.AddWindData2(frame.m_fWindWeight2, frame.m_ucWindMatrix2);
  }
  // Each vertex's data is added piece by piece, and only this call moves on to the next vertex.
  g.AdvanceVertexCursor();
}

void CFrondEngine::BuildBlades(SFrond& frond) {
  // Vertices are laid out blade by blade, then frame by frame, as a pair (+edge, -edge). Vertex k
  // of blade b is therefore at first + b x 2 x frames + k, which is the run BuildBladeStrips
  // indexes.
  frond.m_nFirstVertex = m_pGeometry->GetVertexCursor();
  frond.m_nPointsPerSection = 2;
  const std::int32_t count = frond.m_nNumFrames;
  const stFrondFrame* frames = frond.Frames();
  // Blades fan over half a turn from the start angle: 3 blades sit at 0, 60 and 120 from it.
  const float step = 180.0f / static_cast<float>(m_nNumBlades);
  const float h = frond.m_fHalfWidth;
  TreeVector<stVec3>& directions = g_cScratch.bladeDirections;
  // Sized by frame count; each blade overwrites the previous blade's directions.
  directions.resize(static_cast<std::size_t>(count));
  for (std::int32_t b = 0; b < m_nNumBlades; ++b) {
    const float angle = static_cast<float>(b) * step + frond.m_fStartAngle;
    for (std::int32_t s = 0; s < count; ++s) {
      // 1. The blade direction: (0, 1, 0) through the frame's orientation
      //    turned by the blade angle (the last frame takes its neighbour's).
      stMat3 orientation = frames[s == count - 1 ? s - 1 : s].m_mOrientation;
      orientation.RotateX(angle);
      const stVec3 d = stVec3(0.0f, 1.0f, 0.0f) * orientation;
      directions[static_cast<std::size_t>(s)] = d;
      // 2. The edge offset.
      stVec3 e;
      if (s == 0) {
        e = d * h;
      } else if (s == count - 1) {
        e = directions[static_cast<std::size_t>(s - 1)] * h;
      } else {
        // An inner frame's edge offset is the mean of its own and the previous frame's direction,
        // which smooths the blade's width where it bends.
        e = Mean(d * h, directions[static_cast<std::size_t>(s - 1)] * h);
      }
      // 3. The frond's axis from its first frame.
      stVec3 axis = frames[s == 0 ? 1 : s].m_vPosition - frames[0].m_vPosition;
      axis.Normalize();
      // 4. Two vertices.
      const stVec3& p = frames[s].m_vPosition;
      const float v = static_cast<float>(s) / static_cast<float>(count - 1);
      const stVec3 binormal = -CrossOr(axis, d, axis);
      // The pair shares v and gets u = 1 and u = 0, so the texture spans the blade's width.
      EmitVertex(frond, frames[s], p + e, 1.0f, v, axis, d, binormal);
      EmitVertex(frond, frames[s], p - e, 0.0f, v, axis, d, binormal);
    }
  }
}

void CFrondEngine::SetFades(std::int32_t lod, const TreeArray<std::int32_t>& strip) {
  const float fade = LodFade(lod, NumLods());
  // Sets the fade on every index in the strip, including an index the strip repeats.
  for (const std::int32_t vertex : strip) m_pGeometry->SetLodFade(vertex, fade);
}

void CFrondEngine::BuildBladeStrips(std::int32_t lod, const SFrond& frond) {
  const std::int32_t perBlade = 2 * frond.m_nNumFrames;
  TreeArray<std::int32_t>& strip = g_cScratch.strip;
  for (std::int32_t b = 0; b < m_nNumBlades; ++b) {
    strip.clear();
    // The 2 x frames consecutive indices of one blade alternate between the two sides, so the
    // strip's triangles cover the blade.
    for (std::int32_t k = 0; k < perBlade; ++k) strip.push_back(frond.m_nFirstVertex + b * perBlade + k);
    m_pGeometry->AddStrip(lod, strip.data(), static_cast<std::int32_t>(strip.size()));
    m_pGeometry->AdvanceStripCounter();
    SetFades(lod, strip);
  }
}

void CFrondEngine::BuildProfile(float halfWidth) {
  const std::int32_t segments = m_nProfileSegments;
  // Both halves share the centre point: 3 segments give 5 points.
  const std::size_t points = static_cast<std::size_t>(2 * segments - 1);
  TreeVector<stVec3>& p = g_cScratch.profilePoints;
  p.resize(points);
  // Subtracting the curve's value at t = 0 puts the centre point (i = segments - 1) at z = 0.
  const float offset = m_pProfile->Evaluate(0.0f) * halfWidth;
  for (std::int32_t i = 0; i < segments; ++i) {
    const float t = 1.0f - static_cast<float>(i) / static_cast<float>(segments - 1);
    // t runs from 1 down to 0, so y runs from -halfWidth up to 0. With 3 segments and a half width
    // of h, y is -h, -h/2 and 0.
    p[static_cast<std::size_t>(i)] = stVec3(0.0f, -t * halfWidth, m_pProfile->Evaluate(t) * halfWidth - offset);
  }
  // The other half mirrors the first across the centre.
  for (std::int32_t i = segments - 2, at = segments; i >= 0; --i, ++at) {
    const stVec3& q = p[static_cast<std::size_t>(i)];
    p[static_cast<std::size_t>(at)] = stVec3(q.x, -q.y, q.z);
  }

  // Normal angles: an edge's own angle plus pi/2 at the ends, the mean of
  // the two edges' angles plus pi/2 inside.
  TreeVector<stVec3>& normals = g_cScratch.profileNormals;
  TreeVector<stVec3>& tangents = g_cScratch.profileTangents;
  normals.resize(points);
  tangents.resize(points);
  // Each edge's angle once (the inner points take two edges each).
  TreeVector<float>& edges = g_cScratch.profileEdgeAngles;
  // Compute only builds a profile of at least 2 segments (3 points), so edges[0] exists.
  edges.resize(points > 1 ? points - 1 : 0);
  for (std::size_t from = 0; from + 1 < points; ++from) {
    const stVec3 e = p[from + 1] - p[from];
    edges[from] = std::atan2(e.z, e.y);
  }
  for (std::size_t k = 0; k < points; ++k) {
    float angle = 0.0f;
    if (k == 0) {
      angle = edges[0];
    } else if (k + 1 == points) {
      angle = edges[k - 1];
    } else {
      angle = (edges[k - 1] + edges[k]) * 0.5f;
    }
    const float theta = angle + kHalfPi;
    stVec3 normal(0.0f, std::cos(theta), std::sin(theta));
    normal.Normalize();
    // This works out to the unit edge direction (0, cos angle, sin angle) in the profile plane,
    // perpendicular to the normal.
    stVec3 tangent(0.0f, -std::cos(theta + kHalfPi), -std::sin(theta + kHalfPi));
    tangent.Normalize();
    normals[k] = normal;
    tangents[k] = tangent;
  }
}

void CFrondEngine::BuildExtrusion(SFrond& frond) {
  BuildProfile(frond.m_fHalfWidth);
  const TreeVector<stVec3>& points = g_cScratch.profilePoints;
  const TreeVector<stVec3>& normals = g_cScratch.profileNormals;
  const TreeVector<stVec3>& tangents = g_cScratch.profileTangents;
  const std::int32_t count = static_cast<std::int32_t>(points.size());
  frond.m_nFirstVertex = m_pGeometry->GetVertexCursor();
  frond.m_nPointsPerSection = count;
  const stFrondFrame* frames = frond.Frames();
  // Each frame's profile turned by its orientation serves twice: as the
  // frame's own and as the previous one of the next frame.
  TreeVector<stVec3>& turned = g_cScratch.turnedProfile;
  // Two halves of 3 x count vectors each, holding point, normal and tangent interleaved per
  // profile point. The halves swap roles after each frame.
  turned.resize(6 * static_cast<std::size_t>(count));
  stVec3* current = turned.data();
  stVec3* previous = current + 3 * count;
  for (std::int32_t s = 0; s < frond.m_nNumFrames; ++s) {
    stMat3 orientation = frames[s].m_mOrientation;
    orientation.RotateX(frond.m_fStartAngle);
    for (std::int32_t k = 0; k < count; ++k) {
      const std::size_t i = static_cast<std::size_t>(k);
      current[3 * k] = points[i] * orientation;
      current[3 * k + 1] = normals[i] * orientation;
      current[3 * k + 2] = tangents[i] * orientation;
    }
    // The first frame is its own previous one.
    if (s == 0) std::copy(current, current + 3 * count, previous);
    // Compute builds only fronds of at least 2 frames, so this division is never by zero.
    const float v = static_cast<float>(s) / static_cast<float>(frond.m_nNumFrames - 1);
    for (std::int32_t k = 0; k < count; ++k) {
      const stVec3* now = current + 3 * k;
      const stVec3* before = previous + 3 * k;
      // Each vertex sits on its frame, offset by the mean of this frame's and the previous frame's
      // turned profile, which eases bends between frames.
      const stVec3 position = frames[s].m_vPosition + Mean(now[0], before[0]);
      stVec3 normal = Mean(now[1], before[1]);
      normal.Normalize();
      stVec3 tangent = Mean(now[2], before[2]);
      tangent.Normalize();
      const stVec3 binormal = CrossOr(tangent, normal, normal);
      const float u = static_cast<float>(k) / static_cast<float>(count - 1);
      // Vertices are laid out frame by frame, point by point, so frame s point k is at first + s x
      // count + k, as BuildExtrusionStrips indexes them.
      EmitVertex(frond, frames[s], position, u, v, normal, tangent, binormal);
    }
    std::swap(current, previous);
  }
}

void CFrondEngine::BuildExtrusionStrips(std::int32_t lod, const SFrond& frond) {
  const std::int32_t frames = frond.m_nNumFrames;
  const std::int32_t points = frond.m_nPointsPerSection;
  const std::int32_t lods = NumLods();
  // f falls from 1 at LOD 0 to 0 at the last LOD; each LOD keeps the floor plus f of what lies
  // above it.
  const float f = lods == 1 ? 1.0f : 1.0f - static_cast<float>(lod) / static_cast<float>(lods - 1);
  // 1. Frames and profile points this LOD keeps; at least two of each, so
  //    that the steps below never divide by zero.
  //    The floors come from the data (any i32): they are formed in 64
  //    bits, and the rows and columns they give are charged below before
  //    the strip is sized by them.
  const std::int64_t frameFloor = static_cast<std::int64_t>(m_nMinExtraFrames) + 1;
  const std::int64_t pointFloor = 2 * static_cast<std::int64_t>(m_nMinProfileHalf) + 1;
  // Example: 10 frames, 9 points, 3 LODs, LOD 1 (f = 0.5), min extra frames 3 and min profile half
  // 2. The floors are 4 and 5, giving 7 rows and 7 columns.
  std::int32_t rows = TruncateToInt(static_cast<float>(frameFloor) + static_cast<float>(frames - frameFloor) * f);
  std::int32_t columns = TruncateToInt(static_cast<float>(pointFloor) + static_cast<float>(points - pointFloor) * f);
  if (m_ucFullResolution != 0) {
    rows = frames;
    columns = points;
  }
  rows = std::max(rows, 2);
  columns = std::max(columns, 2);
  // 2. Steps through the frond's frames and points.
  const float frameStep = static_cast<float>(frames) / static_cast<float>(rows - 1);
  const float pointStep = static_cast<float>(points) / static_cast<float>(columns - 1);
  // 3. Rows of pairs, back and forth, joined by repeating a row's last index.
  RequireComputeWork(static_cast<std::uint64_t>(rows - 1) * (2 * static_cast<std::uint64_t>(columns) + 1),
                     kComputeWorkPerIndex);
  TreeArray<std::int32_t>& strip = g_cScratch.strip;
  strip.clear();
  for (std::int32_t i = 0; i + 1 < rows; ++i) {
    const bool lastRow = i + 2 == rows;
    const std::int32_t a = std::min(TruncateToInt(static_cast<float>(i) * frameStep), frames - 1);
    std::int32_t b = TruncateToInt(static_cast<float>(i + 1) * frameStep);
    if (lastRow || b > frames - 1) b = frames - 1;
    for (std::int32_t c = 0; c < columns; ++c) {
      // Odd rows run their columns backwards so the strip zigzags. In the example, row 0 visits
      // points 0, 1, 3, 4, 6, 7 and 8.
      const std::int32_t j = i % 2 == 0 ? c : columns - 1 - c;
      std::int32_t k = j == columns - 1 ? points - 1 : TruncateToInt(static_cast<float>(j) * pointStep);
      k = std::min(k, points - 1);
      strip.push_back(frond.m_nFirstVertex + points * a + k);
      strip.push_back(frond.m_nFirstVertex + points * b + k);
    }
    // Repeating the row's last index turns the strip around for the next row; the final row needs
    // no repeat.
    if (!lastRow) strip.push_back(strip.back());
  }
  // 4. (2Q + 1)(R - 1) - 1 indices.
  m_pGeometry->AddStrip(lod, strip.data(), static_cast<std::int32_t>(strip.size()));
  m_pGeometry->AdvanceStripCounter();
  SetFades(lod, strip);
}

}  // namespace trt
