/*
 * Implements CTreeRT, the model object that owns one tree's engines and geometry, together with
 * the runtime state that all models share. Construction allocates each part through the tracked
 * allocator, hands this model's wind engine to its branch, leaf and frond geometry, and records
 * the model in a list of unique models; the destructor frees the parts and takes the model off
 * that list. A model is used in order: LoadTree parses a block into the engine, the Set* methods
 * adjust lighting and wind before Compute, Compute builds and transforms the geometry once, and
 * GetGeometry hands out pointers into the built arrays. Most public entry points run their bodies
 * through Guarded, which turns any exception into a default result and a message read through
 * GetLastError. The branch builder's settings point at the engines of whichever model was
 * constructed or computed last.
 */
#include "treeruntime/tree_rt.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>

#include "treeruntime/bezier_spline.h"
#include "treeruntime/branch.h"
#include "treeruntime/frond_engine.h"
#include "treeruntime/indexed_geometry.h"
#include "treeruntime/leaf_geometry.h"
#include "treeruntime/lighting_engine.h"
#include "treeruntime/projected_shadow.h"
#include "treeruntime/texture_flip.h"
#include "treeruntime/tree_engine.h"
#include "treeruntime/tree_file_access.h"
#include "treeruntime/tree_map_bank.h"
#include "treeruntime/tree_random.h"
#include "treeruntime/vec.h"
#include "treeruntime/wind_matrices.h"

namespace trt {
namespace {

// The process-wide state of the runtime that the model keeps. The current
// lighting and frond engines live in the branch builder's settings, which
// is where the branch computation reads them.
struct SRuntimeState {
  // The unique models in construction order, with a null where a model
  // has gone since the list was last closed up (m_uGaps of them): a model
  // leaves its place at once, and the list closes up in one pass once half
  // of it is gaps, so that releasing N models costs about N steps in
  // whatever order they go (a search and a middle erase each cost N^2).
  TreeVector<CTreeRT*>* m_pUniqueTrees = nullptr;
  // Number of null slots in the list since it was last closed up; CloseUpUniqueList resets it to
  // 0, and so does freeing the list.
  std::size_t m_uGaps = 0;
  // Counts listed models: Construct increments it after the push, and only the destructor of a
  // listed model decrements it. At zero the list itself is deleted.
  std::int32_t m_nNumTrees = 0;
  // Overwritten by every SetLastError and cleared only by ResetRuntimeState, so it holds the most
  // recent failure of any model, not necessarily one from the latest call.
  std::string m_strLastError;
  bool m_bStaticOption = false;
};

// One instance shared by every model; nothing in this file synchronises access to it.
SRuntimeState g_cState;


// The printf format attribute lets the compiler check each call's arguments against its format
// string.
void SetLastError(const char* format, ...) __attribute__((format(printf, 1, 2)));
void SetLastError(const char* format, ...) {
  char buffer[1024];
  va_list args;
  va_start(args, format);
  // Messages longer than 1023 characters are cut off; vsnprintf still terminates the buffer.
  std::vsnprintf(buffer, sizeof(buffer), format, args);
  va_end(args);
  g_cState.m_strLastError = buffer;
}

// Runs `body` inside the guard of operation `name`; answers `failure` when
// it throws.
template <typename R, typename F>
R Guarded(const char* name, R failure, F&& body) {
  // A std::exception is recorded with its what() text, anything else with a generic message; in
  // both cases the caller gets `failure`, for example false from LoadTree.
  try {
    return body();
  } catch (const std::exception& e) {
    SetLastError("%s - failed [%s]", name, e.what());
  } catch (...) {
    SetLastError("%s - threw an unknown system exception", name);
  }
  return failure;
}

template <typename F>
void GuardedVoid(const char* name, F&& body) {
  // The body is wrapped in a lambda returning 0 so that Guarded has a result type; the 0 is
  // discarded.
  Guarded(name, 0, [&] {
    body();
    return 0;
  });
}

constexpr const char* kLoadTreeName = "CTreeRT::LoadTree(Memory block)";
constexpr const char* kComputeName = "CTreeRT::Compute";

// The tree sizes of a model that has not been computed.
constexpr float kInitialSizes[7] = {0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f};

}  // namespace

// --- SEmbeddedTexCoords ---------------------------------------------------------

SEmbeddedTexCoords::~SEmbeddedTexCoords() {
  TrackedDeleteArray(m_pLeafTexCoords);
  TrackedDeleteArray(m_pBillboardTexCoords);
  TrackedDeleteArray(m_pFrondTexCoords);
}

// Each entry is eight floats. Returns null when the table is missing, i is outside [0, count), or
// the table's tracked length is too short. Example: count 3 but only 16 floats allocated; i = 2
// needs 24 floats, so null.
const float* SEmbeddedTexCoords::Entry(const float* table, std::int32_t count, std::int32_t i) {
  if (table == nullptr || i < 0 || i >= count) return nullptr;
  if (static_cast<std::uint32_t>(i) * 8u + 8u > TrackedArrayCount(table)) return nullptr;
  return table + 8 * i;
}

// --- SGeometry --------------------------------------------------------------------

CTreeRT::SGeometry::SGeometry() {
  // Three unit axes, then zeros, 1.0 and 255.0 last.
  std::fill(std::begin(m_afTrailing), std::end(m_afTrailing), 0.0f);
  m_afTrailing[0] = 1.0f;
  m_afTrailing[4] = 1.0f;
  m_afTrailing[8] = 1.0f;
  m_afTrailing[kNumTrailingWords - 2] = 1.0f;
  m_afTrailing[kNumTrailingWords - 1] = 255.0f;
}

// The views hold pointers into arrays the model owns (filled by GetGeometry), so the destructor
// only clears them.
CTreeRT::SGeometry::~SGeometry() {
  m_sBranches = SIndexed();
  m_sFronds = SIndexed();
  m_nNumLeafLods = 0;
  m_pLeaves = nullptr;
  m_sBillboard.m_nNumImages = 0;
  m_sBillboard.m_pTexCoordTable = nullptr;
}

// --- construction ------------------------------------------------------------------

void* CTreeRT::operator new(std::size_t size) { return UntrackedAlloc(size); }

// Pairs with operator new: the model object itself comes from the untracked allocator, unlike its
// parts.
void CTreeRT::operator delete(void* block) { UntrackedFree(block); }

// A failure in Construct is caught and recorded, leaving the parts after it unmade; RequireParts
// and the null checks in the destructor and getters allow for such a model.
CTreeRT::CTreeRT() {
  GuardedVoid("CTreeRT::CTreeRT( )", [this] { Construct(); });
}

void CTreeRT::Construct() {
  // The wind engine comes first because the branch, leaf and frond geometry take it, and the
  // branch geometry comes before the engine, which takes the branch geometry.
  m_pWindEngine = TrackedNew<CWindMatrices>("CTreeRT::CTreeRT, m_pWindEngine");
  m_pBranchGeometry = TrackedNew<CIndexedGeometry>("CTreeRT::CTreeRT, m_pBranchGeometry", m_pWindEngine, false);
  m_pEngine = TrackedNew<CTreeEngine>("CTreeRT::CTreeRT, m_pEngine", m_pBranchGeometry);
  m_pLightingEngine = TrackedNew<CLightingEngine>("CTreeRT::CTreeRT, m_pLightingEngine");
  m_pLeafGeometry = TrackedNew<CLeafGeometry>("CTreeRT::CTreeRT, m_pLeafGeometry", m_pWindEngine);
  m_pSimpleBillboard = TrackedNew<SSimpleBillboard>("CTreeRT::CTreeRT, m_pSimpleBillboard");
  m_pTreeSizes = TrackedNewArray<float>(7, "CTreeRT::CTreeRT, m_pTreeSizes");
  // The count starts at 1: this model is its only holder.
  m_pInstancesRefCount = TrackedNew<std::int32_t>("CTreeRT::CTreeRT, m_pInstancesRefCount", 1);
  m_pInstanceList = TrackedNew<TreeVector<CTreeRT*>>("CTreeRT::CTreeRT, m_pInstanceList");
  m_pFrondEngine = TrackedNew<CFrondEngine>("CTreeRT::CTreeRT, m_pFrondEngine");
  m_pFrondGeometry = TrackedNew<CIndexedGeometry>("CTreeRT::CTreeRT, m_pFrondGeometry", m_pWindEngine, true);

  // Made by the first model constructed, or by the first one after the list was freed when the
  // count reached zero.
  if (g_cState.m_pUniqueTrees == nullptr) {
    g_cState.m_pUniqueTrees = TrackedNew<TreeVector<CTreeRT*>>("CTreeRT::CTreeRT, g_pUniqueTrees");
  }
  // Remembering its own index lets the destructor find its slot without a search;
  // CloseUpUniqueList rewrites it whenever slots move.
  m_uUniqueListPlace = g_cState.m_pUniqueTrees->size();
  g_cState.m_pUniqueTrees->push_back(this);
  ++g_cState.m_nNumTrees;
  // The most recently constructed model's lighting engine becomes the branch builder's current
  // one.
  CBranch::Settings().m_pLightingEngine = m_pLightingEngine;
  // Indices 0-2 hold the minimum corner, 3-5 the maximum corner and 6 the width, as ComputeSteps
  // fills them.
  std::copy(std::begin(kInitialSizes), std::end(kInitialSizes), m_pTreeSizes);
  m_pMapBank = TrackedNew<STreeMapBank>("CTreeRT::CTreeRT, m_pMapBank");
  // Set only after the engine exists.
  m_pLeafGeometry->SetEngine(m_pEngine);
}

CTreeRT::~CTreeRT() {
  // 1. A unique model leaves the list (its first occurrence). A model whose
  //    construction failed before it was listed is not in it.
  bool listed = false;
  // Only a model without an instance record is looked for in the list.
  if (m_pInstanceRecord == nullptr && g_cState.m_pUniqueTrees != nullptr) {
    TreeVector<CTreeRT*>& list = *g_cState.m_pUniqueTrees;
    if (m_uUniqueListPlace < list.size() && list[m_uUniqueListPlace] == this) {
      list[m_uUniqueListPlace] = nullptr;
      listed = true;
      // Example: four models with the third, then the second released give two gaps in four, which
      // is not more than half; releasing the first makes three, so the list closes up to the
      // fourth model alone, whose place becomes 0.
      if (++g_cState.m_uGaps > list.size() / 2) CloseUpUniqueList();
    }
  }
  // 2., 3. Only unique models exist in this system: the shared count is
  //    this model's own.
  if (m_pInstancesRefCount != nullptr) --*m_pInstancesRefCount;
  // 4. The last holder frees the parts.
  if (m_pInstancesRefCount == nullptr || *m_pInstancesRefCount <= 0) {
    // The engine's transient data is freed if present; otherwise an error is recorded, but
    // destruction continues.
    if (m_pEngine != nullptr) {
      if (m_pEngine->HasTransientData()) {
        m_pEngine->FreeTransientData();
      } else {
        SetLastError("DeleteTransientData() called with no intact transient data");
      }
    }
    // The branch builder must not keep engines that are about to go.
    SBranchSettings& settings = CBranch::Settings();
    // Settings that point at another model's engines are left alone.
    if (settings.m_pLightingEngine == m_pLightingEngine) settings.m_pLightingEngine = nullptr;
    if (settings.m_pFrondEngine == m_pFrondEngine) settings.m_pFrondEngine = nullptr;

    TrackedDelete(m_pBranchGeometry);
    TrackedDelete(m_pLightingEngine);
    TrackedDelete(m_pWindEngine);
    TrackedDelete(m_pLeafGeometry);
    TrackedDeleteArray(m_pLeafLods);
    TrackedDelete(m_pSimpleBillboard);
    TrackedDelete(m_pEngine);
    TrackedDelete(m_pInstancesRefCount);
    TrackedDelete(m_pInstanceList);
    TrackedDeleteArray(m_pTreeSizes);
    TrackedDelete(m_pCollisionObjects);
    TrackedDelete(m_pEmbeddedTexCoords);
    TrackedDelete(m_pFrondEngine);
    TrackedDelete(m_pFrondGeometry);
    TrackedDeleteArray(m_pLeafLodSizeFactors);
    TrackedDelete(m_pProjectedShadow);
    TrackedDeleteArray(m_pUserData);
    TrackedDelete(m_pMapBank);
  }
  // Freed for every model, whether or not it was the last holder of the parts.
  FreeVector(m_vSectionTokens);
  // 6. A listed model was counted; the last one releases the list.
  if (listed) --g_cState.m_nNumTrees;
  // A model whose construction failed before it was listed never changed the count, so it cannot
  // free the list early.
  if (g_cState.m_nNumTrees == 0 && g_cState.m_pUniqueTrees != nullptr) {
    TrackedDelete(g_cState.m_pUniqueTrees);
    g_cState.m_uGaps = 0;
  }
}

// Throwing lets Guarded callers report "incomplete tree model" for a model whose construction
// stopped part-way.
void CTreeRT::RequireParts() const {
  if (m_pEngine == nullptr || m_pBranchGeometry == nullptr || m_pLeafGeometry == nullptr ||
      m_pLightingEngine == nullptr || m_pWindEngine == nullptr || m_pTreeSizes == nullptr ||
      m_pFrondEngine == nullptr || m_pFrondGeometry == nullptr || m_pMapBank == nullptr) {
    throw std::runtime_error("incomplete tree model");
  }
}

// --- loading, saving, copying ----------------------------------------------------------

bool CTreeRT::LoadTree(const std::uint8_t* block, std::int32_t size) {
  // Any exception in loading gives false and a recorded message.
  return Guarded(kLoadTreeName, false, [&] { return LoadTreeUnguarded(block, size); });
}

// Steps: parse the core data, then the supplemental sections, apply default curves, resync
// geometry flags, normalise the LOD mode, set the wind matrix range, and fill defaults for what
// the block did not supply.
bool CTreeRT::LoadTreeUnguarded(const std::uint8_t* block, std::int32_t size) {
  RequireParts();
  // 1. A null block or a negative size is an empty block: the core fails.
  const std::size_t bytes = block != nullptr && size > 0 ? static_cast<std::size_t>(size) : 0;
  // The block is read in place: it stays as it is for the whole load.
  CTreeFileAccess file = CTreeFileAccess::Borrowing(block, bytes);
  // 2.
  if (!m_pEngine->Parse(file)) return false;
  // 3.
  ParseSupplementalSections(file);
  // 4.
  m_pEngine->ApplyDefaultCurves();
  // 5. The geometry flags follow the loaded methods.
  SetBranchLightingMethod(m_pLightingEngine->m_nBranchLightingMethod);
  // These go through the public setters so the geometry flags are updated too; on an already
  // computed model the setters record an error instead.
  SetLeafLightingMethod(m_pLightingEngine->m_nLeafLightingMethod);
  SetFrondLightingMethod(m_pLightingEngine->m_nFrondLightingMethod);
  // 6.
  if (m_nLodMode == 2) {
    // LOD mode 2 is rewritten as mode 1 with the value 0.5.
    m_nLodMode = 1;
    m_fLodValue16014 = 0.5f;
  }
  // 7.
  m_pWindEngine->SetMatrixRange(0, CWindMatrices::GetNumSharedMatrices());
  // 8., 9.
  if (!m_bReadMapBank) FillMapBankFromCore();
  // Defaults apply only when the block gave no section of its own.
  if (!m_bReadTexCoordControls) m_pEngine->ApplyDefaultTextureControls();
  return true;
}

// Rebuilds the bank from the core's file names: layer 0 of the branch and composite collections is
// replaced, and the leaf and frond lists are rebuilt with one entry per map. Without a projected
// shadow the self-shadow map is left unchanged.
void CTreeRT::FillMapBankFromCore() {
  STreeMapBank& bank = *m_pMapBank;
  bank.m_cBranchMaps.m_astrLayers[0] = m_pEngine->m_strBranchTexture;
  bank.m_vLeafMaps.clear();
  for (const STreeLeafMap& map : m_pEngine->m_cLeafInfo.m_vLeafMaps) {
    STreeMapCollection entry;
    entry.m_astrLayers[0] = map.m_strFileName;
    bank.m_vLeafMaps.push_back(entry);
  }
  bank.m_vFrondMaps.clear();
  for (const SFrondTexture& texture : m_pFrondEngine->m_vTextures) {
    STreeMapCollection entry;
    entry.m_astrLayers[0] = texture.m_strFileName;
    bank.m_vFrondMaps.push_back(entry);
  }
  bank.m_cCompositeMaps.m_astrLayers[0] =
      m_pEmbeddedTexCoords != nullptr ? m_pEmbeddedTexCoords->m_strCompositeMap : std::string();
  if (m_pProjectedShadow != nullptr) bank.m_strSelfShadowMap = m_pProjectedShadow->m_strTexture;
}

// Returns null after the transient data has been freed or on any failure; Clone releases the
// returned buffer with TrackedDeleteArray.
std::uint8_t* CTreeRT::SaveTree(std::uint32_t& size, bool bSaveLeafLods) {
  return Guarded("CTreeRT::SaveTree", static_cast<std::uint8_t*>(nullptr), [&]() -> std::uint8_t* {
    RequireParts();
    if (!m_pEngine->HasTransientData()) {
      SetLastError("cannot Save() after DeleteTransientData() is called");
      return nullptr;
    }
    CTreeFileAccess file;
    m_pEngine->Save(file, bSaveLeafLods);
    SaveSections(file);
    return file.ConvertMemoryToArray(size);
  });
}

// Copies by saving this model without leaf LODs and loading the block into a new, uncomputed
// model. The new model joins the unique list on construction, and deleting it on failure takes it
// off again.
CTreeRT* CTreeRT::Clone() {
  if (m_pEngine == nullptr || !m_pEngine->HasTransientData()) return nullptr;
  std::uint32_t size = 0;
  std::uint8_t* block = SaveTree(size, false);
  if (block == nullptr) return nullptr;
  CTreeRT* copy = nullptr;
  try {
    // The constructor catches its own failures, so only the allocation can throw here.
    copy = new CTreeRT;
  } catch (const std::bad_alloc&) {
    TrackedDeleteArray(block);
    return nullptr;
  }
  const bool loaded = copy->LoadTree(block, static_cast<std::int32_t>(size));
  TrackedDeleteArray(block);
  if (!loaded) {
    delete copy;
    return nullptr;
  }
  return copy;
}

// --- settings ------------------------------------------------------------------------

void CTreeRT::SetTreeSize(float fSize, float fVariance) {
  // The size must be greater than zero; a NaN size also fails that test and is refused.
  GuardedVoid("CTreeRT::SetTreeSize", [&] {
    RequireParts();
    if (!m_pEngine->HasTransientData()) {
      SetLastError("SetTreeSize() has no effect after DeleteTransientData() has been called");
    } else if (fSize > 0.0f) {
      m_pEngine->SetTreeSize(fSize, fVariance);
    } else {
      SetLastError("SetTreeSize() is only valid for size values greater than 0.0");
    }
  });
}

// Method 1 turns static lighting on in the geometry and any other value turns it off. Like all the
// lighting and wind setters, this is refused once the model is computed.
void CTreeRT::SetBranchLightingMethod(std::int32_t method) {
  GuardedVoid("CTreeRT::SetBranchLightingMethod", [&] {
    RequireParts();
    if (m_bComputed) {
      SetLastError("SetBranchLightingMethod() has no effect after Compute() has been called");
      return;
    }
    m_pBranchGeometry->SetStaticLighting(method == 1);
    m_pLightingEngine->m_nBranchLightingMethod = method;
  });
}

void CTreeRT::SetLeafLightingMethod(std::int32_t method) {
  GuardedVoid("CTreeRT::SetLeafLightingMethod", [&] {
    RequireParts();
    if (m_bComputed) {
      SetLastError("SetLeafLightingMethod() has no effect after Compute() has been called");
      return;
    }
    m_pLightingEngine->m_nLeafLightingMethod = method;
    m_pLeafGeometry->SetStaticLighting(method == 1);
  });
}

void CTreeRT::SetFrondLightingMethod(std::int32_t method) {
  GuardedVoid("CTreeRT::SetFrondLightingMethod", [&] {
    RequireParts();
    if (m_bComputed) {
      SetLastError("SetFrondLightingMethod() has no effect after Compute() has been called");
      return;
    }
    m_pFrondGeometry->SetStaticLighting(method == 1);
    m_pLightingEngine->m_nFrondLightingMethod = method;
  });
}

// Method 2 turns leaf wind off; any other value turns it on.
void CTreeRT::SetLeafWindMethod(std::int32_t method) {
  GuardedVoid("CTreeRT::SetLeafWindMethod", [&] {
    RequireParts();
    if (m_bComputed) {
      SetLastError("SetLeafWindMethod() has no effect after Compute() has been called");
      return;
    }
    m_pWindEngine->m_nLeafWindMethod = method;
    m_pLeafGeometry->SetLeafWind(method != 2);
  });
}

namespace {

// Branch and frond wind: leaving method 1 for 2 undoes the bending (the
// vertices go back to their rest positions) before the method changes.
void ApplyStripWindMethod(CIndexedGeometry& geometry, std::int32_t& engineMethod, std::int32_t method) {
  if (method == 2 && engineMethod == 1) {
    geometry.ArmWindEffect();
    geometry.ComputeWindEffect(0);
  }
  engineMethod = method;
  // Method 2 drops the wind data; any other method keeps it.
  geometry.SetWindData(method != 2);
  geometry.SetWindMethod(method);
}

}  // namespace

void CTreeRT::SetBranchWindMethod(std::int32_t method) {
  GuardedVoid("CTreeRT::SetBranchWindMethod", [&] {
    RequireParts();
    if (m_bComputed) {
      SetLastError("SetBranchWindMethod() has no effect after Compute() has been called");
      return;
    }
    ApplyStripWindMethod(*m_pBranchGeometry, m_pWindEngine->m_nBranchWindMethod, method);
  });
}

void CTreeRT::SetFrondWindMethod(std::int32_t method) {
  GuardedVoid("CTreeRT::SetFrondWindMethod", [&] {
    RequireParts();
    if (m_bComputed) {
      SetLastError("SetFrondWindMethod() has no effect after Compute() has been called");
      return;
    }
    ApplyStripWindMethod(*m_pFrondGeometry, m_pWindEngine->m_nFrondWindMethod, method);
  });
}

// Not guarded: on a model without a wind engine the flag is silently not set.
void CTreeRT::SetWindEngineFlag(bool bFlag) {
  if (m_pWindEngine != nullptr) m_pWindEngine->m_bWindEngineFlag = bFlag;
}

void CTreeRT::SetNumWindMatrices(std::int32_t count) {
  // Counts below 2, zero and negatives included, become 1; the resize is process-wide, not per
  // model.
  GuardedVoid("CTreeRT::SetNumWindMatrices", [&] { CWindMatrices::Resize(count < 2 ? 1 : count); });
}

// The flip flag is process-wide, not per model.
void CTreeRT::SetTextureFlip(bool bFlip) { SetTextureFlipFlag(bFlip); }

bool CTreeRT::GetTextureFlip() { return GetTextureFlipFlag(); }

void CTreeRT::SetStaticOption(bool bStatic) { g_cState.m_bStaticOption = bStatic; }

bool CTreeRT::GetStaticOption() { return g_cState.m_bStaticOption; }

// The work limit is process-wide.
void CTreeRT::SetComputeWorkBudget(std::uint64_t units) { SetComputeWorkLimit(units); }

std::uint64_t CTreeRT::GetComputeWorkBudget() { return GetComputeWorkLimit(); }

std::uint64_t CTreeRT::GetCurveTablesMade() { return stBezierSpline::GetTablesMade(); }

// --- computing -------------------------------------------------------------------------

bool CTreeRT::Compute(const float* pTransform, std::uint32_t seed, bool bCombineStrips) {
  // The failure value is read before the body runs, so a throw on a model not yet computed gives
  // false.
  return Guarded(kComputeName, m_bComputed, [&] {
    if (m_bComputed) {
      SetLastError("Compute() called more than once for single tree model (ignored)");
      // A second call recomputes nothing, and its transform and seed are ignored.
      return true;
    }
    ComputeUnguarded(pTransform, seed, bCombineStrips);
    // ComputeSteps sets m_bComputed as its last step, so this is true only if every step finished.
    return m_bComputed;
  });
}

// Example: a budget of 1000 under a limit of 500 gives a scope of 500; a compute that fails with 0
// units left reports 500 used and m_bRanOut true.
bool CTreeRT::Compute(const float* pTransform, std::uint32_t seed, bool bCombineStrips, std::uint64_t budget,
                      SComputeWork& work) {
  // The outermost scope gives the budget; Compute's own scope joins it.
  const CComputeWorkScope scope(std::min(budget, GetComputeWorkLimit()));
  const std::uint64_t before = GetComputeWorkLeft();
  const bool computed = Compute(pTransform, seed, bCombineStrips);
  const std::uint64_t after = GetComputeWorkLeft();
  work.m_uUsed = before - after;
  // A failure with units still left is some other error, not exhaustion.
  work.m_bRanOut = !computed && after == 0;
  return computed;
}

// Unlike the Compute overload, the budget is used as given, not capped by the current limit.
bool CTreeRT::LoadTree(const std::uint8_t* block, std::int32_t size, std::uint64_t budget, SComputeWork& work) {
  const CComputeWorkScope scope(budget);
  const std::uint64_t before = GetComputeWorkLeft();
  const bool loaded = LoadTree(block, size);
  const std::uint64_t after = GetComputeWorkLeft();
  work.m_uUsed = before - after;
  work.m_bRanOut = !loaded && after == 0;
  return loaded;
}

void CTreeRT::ComputeUnguarded(const float* pTransform, std::uint32_t seed, bool bCombineStrips) {
  RequireParts();
  // On its own this scope applies the current limit; under the budget overload it joins the outer
  // scope.
  const CComputeWorkScope budget;
  // A compute builds on empty containers, whatever an earlier failed one
  // left, and a failure takes back everything it made.
  DiscardComputed();
  try {
    ComputeSteps(pTransform, seed, bCombineStrips);
  } catch (...) {
    DiscardComputed();
    throw;
  }
}

// Clears the engine's results, both strip geometries, the fronds, the leaf LODs and the leaf
// record array; m_bComputed, the tree sizes and the collision objects are untouched.
void CTreeRT::DiscardComputed() {
  m_pEngine->DiscardComputed();
  m_pBranchGeometry->ClearGeometry();
  m_pFrondGeometry->ClearGeometry();
  m_pFrondEngine->ClearFronds();
  m_pLeafGeometry->ClearLods();
  TrackedDeleteArray(m_pLeafLods);
  m_nNumFrondLods = 0;
}

// Checks the branch and frond positions, every leaf position in the engine's LOD lists, the leaf
// maps' origins and sizes, four wind values, and the box when it is not empty. A throw reaches
// ComputeUnguarded, which discards the geometry and rethrows, so Compute returns false.
void CTreeRT::RequireFinite(const stRegion& box) const {
  auto finite = [](const float* values, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      if (!std::isfinite(values[i])) return false;
    }
    return true;
  };
  bool ok = true;
  for (const CIndexedGeometry* geometry : {m_pBranchGeometry, m_pFrondGeometry}) {
    const TreeArray<float>& positions = geometry->GetPositions();
    // Once ok is false, the && skips every later scan.
    ok = ok && finite(positions.data(), positions.size());
  }
  const CTreeEngine& engine = *m_pEngine;
  // A null list array gives zero LODs.
  const std::size_t leafLods = engine.m_pLeafLods != nullptr ? TrackedArrayCount(engine.m_pLeafLods) : 0;
  for (std::size_t l = 0; ok && l < leafLods; ++l) {
    for (const SBillboardLeaf& leaf : engine.m_pLeafLods[l]) {
      ok = ok && finite(&leaf.m_vPosition.x, 1) && finite(&leaf.m_vPosition.y, 1) && finite(&leaf.m_vPosition.z, 1);
    }
  }
  // The cards are made from the leaf maps' origins and sizes.
  for (const STreeLeafMap& map : engine.m_cLeafInfo.m_vLeafMaps) {
    const float values[6] = {map.m_vOrigin.x,       map.m_vOrigin.y,       map.m_vOrigin.z,
                             map.m_vAbsoluteSize.x, map.m_vAbsoluteSize.y, map.m_vAbsoluteSize.z};
    ok = ok && finite(values, 6);
  }
  // The wind values that turn the leaf cards.
  const CWindMatrices& wind = *m_pWindEngine;
  const float turns[4] = {wind.m_fStrength, wind.m_fAmplitude, wind.m_fRockingScale, wind.m_fRustlingScale};
  ok = ok && finite(turns, 4);
  if (!box.IsEmpty()) {
    for (int k = 0; k < 3; ++k) ok = ok && std::isfinite(box.m_cMin[k]) && std::isfinite(box.m_cMax[k]);
  }
  if (!ok) throw std::domain_error("the tree data gives a vertex or box that is not finite");
}

void CTreeRT::ComputeSteps(const float* pTransform, std::uint32_t seed, bool bCombineStrips) {
  CTreeEngine& engine = *m_pEngine;
  // 2. The branch builder consults this model's engines, whichever model
  //    was constructed last.
  SBranchSettings& settings = CBranch::Settings();
  settings.m_pFrondEngine = m_pFrondEngine;
  settings.m_pLightingEngine = m_pLightingEngine;

  // 3. The seed follows the rule of the data's seed token.
  if (seed == 0) {
    CTreeRandom::Seed(-1);
    // The draw lies between 2 and 1000000 and is truncated, for example 531.7 to 531.
    engine.m_nSeed = TruncateToInt(CTreeRandom::GetUniform(2.0f, 1000000.0f));
  } else if (seed != 1) {
    engine.m_nSeed = static_cast<std::int32_t>(seed);
  }
  // A size set after loading (as a scene's tree sets it) is the size the
  // tree grows to; the engine itself only applies it to later parses.
  if (engine.m_fOverrideSize > -1.0f) {
    engine.m_fSize = engine.m_fOverrideSize;
    engine.m_fSizeVariance = engine.m_fOverrideVariance;
  }
  engine.Compute(m_fLeafLodSizeFactor);

  // 4.
  m_pFrondEngine->Compute(m_pFrondGeometry, m_pLightingEngine);
  // Read after the frond compute, which sets the frond geometry's LOD count.
  m_nNumFrondLods = m_pFrondGeometry->GetNumLods();
  // 5.
  engine.m_cLeafInfo.InitTables(static_cast<std::int32_t>(engine.m_cLeafInfo.m_vLeafMaps.size()));
  // 6.
  if (m_pLightingEngine->m_nLeafLightingMethod == 1) ComputeLeafStaticLightingUnguarded();
  // 7.
  m_pWindEngine->SetWindInfo(engine.m_cWindInfo);
  // 8. Never more LODs than the engine holds lists for.
  const std::int32_t leafLods =
      std::min(engine.GetNumLeafLods(), static_cast<std::int32_t>(TrackedArrayCount(engine.m_pLeafLods)));
  // Example: the engine reports 4 LODs but holds only 3 lists, so 3 are used; a negative count
  // becomes 0.
  m_pLeafGeometry->Init(std::max(leafLods, 0), engine.m_pLeafLods, engine.m_cLeafInfo, m_fLeafLodSizeFactor);
  // 9.
  TrackedDeleteArray(m_pLeafLods);
  // One record per leaf LOD, filled later by GetGeometry.
  m_pLeafLods = TrackedNewArray<SGeometry::SLeaf>(static_cast<std::size_t>(m_pLeafGeometry->GetNumLods()),
                                                  "CTreeRT::Compute, m_pLeafLods");
  // 10.
  if (m_pEmbeddedTexCoords != nullptr) {
    const SEmbeddedTexCoords& coords = *m_pEmbeddedTexCoords;
    for (std::int32_t i = 0; i < coords.m_nNumLeafMaps; ++i) {
      // Maps without a complete entry keep their current texture coordinates.
      if (const float* uv = SEmbeddedTexCoords::Entry(coords.m_pLeafTexCoords, coords.m_nNumLeafMaps, i)) {
        m_pLeafGeometry->SetTextureCoords(i, uv);
      }
    }
    // A vertex's tag is one byte: maps past the 256th can match no vertex,
    // so a list of millions of them costs no pass over the vertices.
    const std::int32_t frondMaps = std::min(coords.m_nNumFrondMaps, CIndexedGeometry::kNumTextureTags);
    for (std::int32_t i = 0; i < frondMaps; ++i) {
      // Entry checks bounds against the full count and table length, not the capped loop count.
      if (const float* uv = SEmbeddedTexCoords::Entry(coords.m_pFrondTexCoords, coords.m_nNumFrondMaps, i)) {
        m_pFrondGeometry->ApplyTexCoords(i, uv, GetTextureFlipFlag());
      }
    }
  }
  // 11., 12.
  if (bCombineStrips) {
    // Strips are combined before Finish, since Finish closes the geometry.
    m_pBranchGeometry->CombineStrips(false);
    m_pFrondGeometry->CombineStrips(false);
  }
  m_pBranchGeometry->Finish();
  m_pFrondGeometry->Finish();
  // 13. Collision sizes scale by the lengths of the matrix's first three
  //     rows, so that a rotation leaves them as they are.
  if (pTransform != nullptr) {
    // pTransform must point at sixteen floats.
    stMat4 matrix;
    std::copy(pTransform, pTransform + 16, matrix.m);
    // The geometry is transformed before its bounds are taken, so the box and tree sizes are in
    // transformed space.
    m_pBranchGeometry->Transform(matrix);
    m_pLeafGeometry->Transform(matrix);
    m_pFrondGeometry->Transform(matrix);
  }
  // 14., 15. A tree with nothing in it keeps the initial sizes rather than
  //     the empty box's +-3.4e38.
  stRegion box;
  // The box starts empty; each geometry extends it.
  m_pBranchGeometry->ExtendBounds(box);
  m_pLeafGeometry->ExtendBounds(box);
  m_pFrondGeometry->ExtendBounds(box);
  // Nothing the model keeps has changed yet but the geometry, which a
  // failure takes back: the collision objects move only after this.
  RequireFinite(box);
  // The matrix is copied again here, once the finiteness check has passed.
  if (pTransform != nullptr) {
    stMat4 matrix;
    std::copy(pTransform, pTransform + 16, matrix.m);
    if (m_pCollisionObjects != nullptr) {
      float scales[3];
      for (int row = 0; row < 3; ++row) {
        // Example: a rotation combined with a uniform scale of 2 gives three row lengths of 2, so
        // every collision size doubles.
        scales[row] = std::sqrt(matrix.m[4 * row] * matrix.m[4 * row] + matrix.m[4 * row + 1] * matrix.m[4 * row + 1] +
                                matrix.m[4 * row + 2] * matrix.m[4 * row + 2]);
      }
      for (SCollisionObject& object : *m_pCollisionObjects) {
        const stVec3 moved = stVec3(object.m_afPosition[0], object.m_afPosition[1], object.m_afPosition[2]) * matrix;
        object.m_afPosition[0] = moved.x;
        object.m_afPosition[1] = moved.y;
        object.m_afPosition[2] = moved.z;
        // A box scales each dimension by its own row; other objects scale the first dimension by
        // the first row, and a cylinder also scales its second dimension by it.
        if (object.m_uType == SCollisionObject::kBox) {
          for (int k = 0; k < 3; ++k) object.m_afDimensions[k] *= scales[k];
        } else {
          object.m_afDimensions[0] *= scales[0];
          if (object.m_uType == SCollisionObject::kCylinder) object.m_afDimensions[1] *= scales[0];
        }
      }
    }
  }
  // An empty box leaves the sizes as they were.
  if (!box.IsEmpty()) {
    for (int k = 0; k < 3; ++k) {
      m_pTreeSizes[k] = box.m_cMin[k];
      m_pTreeSizes[3 + k] = box.m_cMax[k];
    }
    // The four corners of the box in the x-y plane; the width is twice the farthest corner's
    // distance from the z-axis.
    const float corners[4][2] = {{box.m_cMin[0], box.m_cMin[1]},
                                 {box.m_cMin[0], box.m_cMax[1]},
                                 {box.m_cMax[0], box.m_cMin[1]},
                                 {box.m_cMax[0], box.m_cMax[1]}};
    float largest = 0.0f;
    for (const auto& corner : corners) {
      // FastLength reads up to about 6 percent high: corners at (3, 4) give 5.125 and so a width
      // of 10.25.
      const float distance = FastLength(stVec3(corner[0], corner[1], 0.0f));
      if (distance >= largest) largest = distance;
    }
    m_pTreeSizes[6] = 2.0f * largest;
  }
  // 16.
  if (m_pProjectedShadow != nullptr) {
    // Uses the stored sizes, which are still the initial ones when the box was empty.
    const stVec3 low(m_pTreeSizes[0], m_pTreeSizes[1], m_pTreeSizes[2]);
    const stVec3 high(m_pTreeSizes[3], m_pTreeSizes[4], m_pTreeSizes[5]);
    const stVec3 centre((low.x + high.x) * 0.5f, (low.y + high.y) * 0.5f, (low.z + high.z) * 0.5f);
    // Half the box's diagonal, through the approximate FastDistance.
    const float size = FastDistance(low, high) * 0.5f;
    // Without embedded texture coordinates, null is passed.
    const float* rect = m_pEmbeddedTexCoords != nullptr ? m_pEmbeddedTexCoords->m_afCompositeTexCoords : nullptr;
    const SProjectedShadow& shadow = *m_pProjectedShadow;
    m_pBranchGeometry->ComputeShadowTexCoords(shadow.m_vAxisA, shadow.m_vAxisB, centre, size, rect);
    m_pFrondGeometry->ComputeShadowTexCoords(shadow.m_vAxisA, shadow.m_vAxisB, centre, size, rect);
  }
  // 17.
  m_bComputed = true;
}

void CTreeRT::ComputeLeafStaticLighting() {
  GuardedVoid("CTreeRT::ComputeLeafStaticLighting", [this] { ComputeLeafStaticLightingUnguarded(); });
}

void CTreeRT::ComputeLeafStaticLightingUnguarded() {
  RequireParts();
  // The centre comes from the stored sizes. Within ComputeSteps this runs before the sizes are
  // updated, so it uses those of a previous compute, or (0.5, 0.5, 0.5) from the initial sizes on
  // the first one.
  const stVec3 centre((m_pTreeSizes[0] + m_pTreeSizes[3]) / 2.0f, (m_pTreeSizes[1] + m_pTreeSizes[4]) / 2.0f,
                      (m_pTreeSizes[2] + m_pTreeSizes[5]) / 2.0f);
  m_pLightingEngine->LightLeaves(centre, m_pEngine->m_pLeafLods, m_pEngine->GetNumLeafLods());
}

// --- reading ----------------------------------------------------------------------------

void CTreeRT::FillIndexed(SGeometry::SIndexed& out, const CIndexedGeometry& geometry, std::int32_t numLods,
                          float value) const {
  // Empty arrays are passed on as null pointers, not as the data() of an empty container.
  auto floats = [](const TreeArray<float>& v) -> const float* { return v.empty() ? nullptr : v.data(); };
  auto bytes = [](const TreeArray<std::uint8_t>& v) -> const std::uint8_t* { return v.empty() ? nullptr : v.data(); };
  out.m_nNumLods = numLods;
  // The strip arrays are passed on as the geometry returns them, without the empty-to-null
  // mapping.
  out.m_pNumStrips = geometry.GetNumStrips();
  out.m_pStripLengths = geometry.GetStripLengths();
  out.m_pStrips = geometry.GetStripStarts();
  out.m_nNumVertices = geometry.GetVertexCount();
  out.m_pColors = geometry.GetColors().empty() ? nullptr : geometry.GetColors().data();
  out.m_pNormals = floats(geometry.GetNormals());
  out.m_pBinormals = floats(geometry.GetBinormals());
  out.m_pTangents = floats(geometry.GetTangents());
  out.m_pCoords = floats(geometry.GetPositions());
  out.m_pWindWeights1 = floats(geometry.GetWindWeights1());
  out.m_pWindWeights2 = floats(geometry.GetWindWeights2());
  out.m_pWindMatrixIndices1 = bytes(geometry.GetWindMatrices1());
  out.m_pWindMatrixIndices2 = bytes(geometry.GetWindMatrices2());
  out.m_pLodFadeHints = floats(geometry.GetLodFades());
  out.m_fSectionValue = value;
  for (int layer = 0; layer < CIndexedGeometry::kNumTexLayers; ++layer) {
    out.m_apTexCoords[layer] = floats(geometry.GetTexLayer(layer));
  }
}

// Each requested part is filled on its own; a missing part records an error and the others are
// still filled.
void CTreeRT::GetGeometry(SGeometry& geometry, std::uint32_t requestBits) {
  GuardedVoid("CTreeRT::GetGeometry", [&] {
    if ((requestBits & kBranchGeometry) != 0) {
      if (m_pBranchGeometry == nullptr) {
        SetLastError("no branch geometry exists, possible prior call to DeleteBranchGeometry");
      } else {
        FillIndexed(geometry.m_sBranches, *m_pBranchGeometry, GetNumBranchLodLevels(), m_fBranchValue75);
      }
    }
    if ((requestBits & kFrondGeometry) != 0) {
      if (m_pFrondGeometry == nullptr) {
        SetLastError("no frond geometry exists, possible prior call to DeleteFrondGeometry");
      } else {
        FillIndexed(geometry.m_sFronds, *m_pFrondGeometry, m_nNumFrondLods, m_fFrondValue75);
      }
    }
    if ((requestBits & kLeafGeometry) != 0) {
      if (m_pLeafGeometry == nullptr) {
        SetLastError("no leaf geometry exists, possible prior call to DeleteLeafGeometry");
      } else {
        // Before Compute there are no leaf records to hand out.
        const std::int32_t count = static_cast<std::int32_t>(TrackedArrayCount(m_pLeafLods));
        geometry.m_nNumLeafLods = count;
        geometry.m_pLeaves = m_pLeafLods;
        for (std::int32_t i = 0; i < count; ++i) {
          // Each call recomputes every leaf record in place.
          m_pLeafGeometry->ComputeLod(i, m_pLeafLods[i], 0.0f, 0.0f, m_fLeafLodSizeFactor);
        }
      }
    }
    if ((requestBits & kBillboardGeometry) != 0) {
      SGeometry::SBillboard& billboard = geometry.m_sBillboard;
      // Width is the tree size at index 6 and height the maximum z; both default to 1.0 when there
      // are no sizes.
      billboard.m_fWidth = m_pTreeSizes != nullptr ? m_pTreeSizes[6] : 1.0f;
      billboard.m_fHeight = m_pTreeSizes != nullptr ? m_pTreeSizes[5] : 1.0f;
      if (m_pEmbeddedTexCoords != nullptr) {
        // With a horizontal billboard the image count is one less than the stored number of
        // billboards.
        billboard.m_nNumImages = m_pEmbeddedTexCoords->m_nNumBillboards - (m_bHorizontalBillboard ? 1 : 0);
        billboard.m_pTexCoordTable = m_pEmbeddedTexCoords->m_pBillboardTexCoords;
      }
      std::fill(std::begin(billboard.m_afValues), std::end(billboard.m_afValues), 0.0f);
      billboard.m_afLimits[0] = 255.0f;
      billboard.m_afLimits[1] = 255.0f;
      billboard.m_fSectionValue = m_fBillboardValue75;
    }
  });
}

// Writes min x, y, z then max x, y, z; without sizes the initial ones are written.
void CTreeRT::GetBoundingBox(float* pBox) const {
  if (pBox == nullptr) {
    SetLastError("GetBoundingBox() expects a non-NULL parameter");
    return;
  }
  for (int k = 0; k < 6; ++k) pBox[k] = m_pTreeSizes != nullptr ? m_pTreeSizes[k] : kInitialSizes[k];
}

std::int32_t CTreeRT::GetNumBranchLodLevels() const {
  return m_pEngine != nullptr ? m_pEngine->m_nNumBranchLods : 0;
}

// --- parts made in code ----------------------------------------------------------------

void CTreeRT::SetUserData(const char* text) {
  // The old text is freed first; a null or empty text leaves no user data, and the copy includes
  // the terminator.
  TrackedDeleteArray(m_pUserData);
  if (text == nullptr || *text == '\0') return;
  const std::size_t length = std::strlen(text);
  m_pUserData = TrackedNewArray<char>(length + 1, "CTreeRT::CopyUserData, pCopy");
  std::memcpy(m_pUserData, text, length + 1);
}

// Created on the first call; later calls return the same object.
TreeVector<SCollisionObject>& CTreeRT::MakeCollisionObjects() {
  if (m_pCollisionObjects == nullptr) {
    m_pCollisionObjects =
        TrackedNew<TreeVector<SCollisionObject>>("CTreeRT::ParseCollisionObjects, m_pCollisionObjects");
  }
  return *m_pCollisionObjects;
}

SEmbeddedTexCoords& CTreeRT::MakeEmbeddedTexCoords() {
  if (m_pEmbeddedTexCoords == nullptr) {
    m_pEmbeddedTexCoords = TrackedNew<SEmbeddedTexCoords>("CTreeRT::ParseTextureCoordInfo, m_pEmbeddedTexCoords");
  }
  return *m_pEmbeddedTexCoords;
}

SProjectedShadow& CTreeRT::MakeProjectedShadow() {
  if (m_pProjectedShadow == nullptr) {
    m_pProjectedShadow = TrackedNew<SProjectedShadow>("CTreeRT::ParseShadowProjectionInfo, m_pProjectedShadow");
  }
  return *m_pProjectedShadow;
}

// --- process-wide state -------------------------------------------------------------------

const std::string& CTreeRT::GetLastError() { return g_cState.m_strLastError; }

std::int32_t CTreeRT::GetNumTrees() { return g_cState.m_nNumTrees; }

// Closes up first so the caller sees no null entries; the result is null when no list exists.
const TreeVector<CTreeRT*>* CTreeRT::GetUniqueTrees() {
  CloseUpUniqueList();
  return g_cState.m_pUniqueTrees;
}

// Compacts in place and keeps the order. Example: [A, null, B, null] becomes [A, B], and B's place
// becomes 1.
void CTreeRT::CloseUpUniqueList() {
  if (g_cState.m_pUniqueTrees == nullptr || g_cState.m_uGaps == 0) return;
  TreeVector<CTreeRT*>& list = *g_cState.m_pUniqueTrees;
  std::size_t kept = 0;
  for (CTreeRT* model : list) {
    if (model == nullptr) continue;
    model->m_uUniqueListPlace = kept;
    list[kept++] = model;
  }
  list.resize(kept);
  g_cState.m_uGaps = 0;
}

// Null once the owning model has been destroyed.
const CLightingEngine* CTreeRT::GetCurrentLightingEngine() { return CBranch::Settings().m_pLightingEngine; }

const CFrondEngine* CTreeRT::GetCurrentFrondEngine() { return CBranch::Settings().m_pFrondEngine; }

void CTreeRT::ResetRuntimeState() {
  g_cState.m_strLastError.clear();
  g_cState.m_bStaticOption = false;
  SetTextureFlipFlag(false);
  SetComputeWorkLimit(kComputeWorkBudget);
  // The engine pointers and the unused wind table are cleared only when no model remains; the
  // random generator is always reset.
  if (g_cState.m_nNumTrees == 0) {
    CBranch::Settings().m_pLightingEngine = nullptr;
    CBranch::Settings().m_pFrondEngine = nullptr;
    CWindMatrices::ReleaseUnusedTable();
  }
  Random::ResetGenerator();
}

}  // namespace trt
