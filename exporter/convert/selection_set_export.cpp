// The named selection pass of the mesh export: each non-empty named vertex
// set of a mesh selection modifier becomes one KT::CMeshSelControl.

#include <algorithm>
#include <cstdint>

#include "controllers/core/mesh_sel_control.h"
#include "exporter/plugin/max_drn.h"
#include "exporter/plugin/plugin_paths.h"
#include "platform/host/inode.h"
#include "platform/host/mesh_select_data.h"
#include "platform/host/modifier.h"
#include "scene/tri_mesh.h"

namespace {

// The host keeps a set of at most 32 bits in one word read in place; longer
// sets are read through its calls, a word at a time.
bool IsEmptySet(const BitArray& set) { return set.IsInline() ? set.GetInlineWord() == 0 : set.IsEmptyImpl(); }

DWORD WordOf(const BitArray& set, int word) { return set.IsInline() ? set.GetInlineWord() : set.GetWord(word); }

}  // namespace

void CMaxDrn::ExportSelectionSets(KT::CTriMesh* mesh, INode* node, TimeValue, Modifier* mod, ModContext* mc) {
  if (mesh == nullptr || mod == nullptr || mc == nullptr || mc->localData == nullptr) return;
  auto* data = static_cast<IMeshSelectData*>(mc->localData->GetInterface(I_MESH_SELECT_DATA));
  if (data == nullptr) return;
  GenericNamedSelSetList& sets = data->GetNamedVertSelList();
  const int count = sets.Count();
  // Every non-empty set stores a bit per vertex of its size however few
  // bits the host lists (sets x vertices in all): the words are admitted
  // against the export's bound before any set is converted.
  std::int64_t words = 0;
  for (int i = 0; i < count; ++i) {
    const BitArray* set = sets.GetSetByIndex(i);
    if (set != nullptr && !IsEmptySet(*set)) words += (static_cast<std::int64_t>(std::max(set->GetSize(), 0)) + 31) / 32;
  }
  const TCHAR* nodeName = node != nullptr ? node->GetName() : nullptr;
  if (!AdmitSelectionWords(nodeName != nullptr ? nodeName : "", words)) return;
  for (int i = 0; i < count; ++i) {
    const BitArray* set = sets.GetSetByIndex(i);
    if (set == nullptr || IsEmptySet(*set)) continue;
    const int size = set->GetSize();
    KT::CBitArray bits(size);
    if (bits.GetBitCount() != size) continue;  // the bits could not be allocated
    // Both keep bit 32w + k of a set in word w under the mask 1 << k: the
    // words are copied as they are.
    for (KT::i32 w = 0; w < bits.GetWordCount(); ++w)
      if (const DWORD word = WordOf(*set, w); word != 0) bits.SetWord(w, word);

    KT::CPointer<KT::CMeshSelControl> control(new (std::nothrow) KT::CMeshSelControl());
    if (!control) return;
    control->SetFrequency(1.0f);
    mesh->AddControl(control.Get());
    const TCHAR* name = sets.GetName(i);
    control->SetName(ToWide(name != nullptr ? name : ""));
    control->SetXYZSelBit(bits);
    control->SetModified();
  }
}
