// The writing of content files by the conversion context: one file at the
// target path, or one file per clip.

#include "exporter/plugin/content_file.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <map>
#include <new>
#include <set>

#include "controllers/core/clip_child_selection.h"
#include "controllers/core/data_clip_control.h"
#include "controllers/core/keyframe_control.h"
#include "controllers/core/rts_clip_control.h"
#include "exporter/plugin/max_drn.h"
#include "exporter/plugin/plugin_paths.h"
#include "exporter/plugin/world_bound_between_keys.h"
#include "objectmodel/chain_walk.h"
#include "objectmodel/collectors.h"
#include "objectmodel/file_io.h"
#include "objectmodel/raw_data.h"
#include "objectmodel/stream.h"
#include "objectmodel/version_data.h"
#include "platform/file_system.h"
#include "platform/text_encoding.h"
#include "platform/ui/ui_script.h"
#include "render/images/image.h"
#include "scene/finite_numbers.h"
#include "scene/spatial.h"

namespace {

// The identification record of a content file, or null without memory.
KT::CPointer<KT::CVersionData> MakeVersionRecord() {
  KT::CPointer<KT::CVersionData> record(new (std::nothrow) KT::CVersionData());
  if (!record) return record;
  record->SetName(kVersionRecordName);
  record->SetApp(kVersionAppName, kVersionAppVersion);
  return record;
}

// Writes the stream to the open device; the first failure.
KT::Result WriteContent(KT::CStream& stream, KT::CBase* object, bool gesture, KT::CThumbnail* thumbnail) {
  stream.AddRootObject(object);
  KT::CPointer<KT::CRawData> marker(new (std::nothrow) KT::CRawData());
  if (!marker) return KT::kErrOutOfMemory;
  marker->SetName(kExporterRecordName);
  stream.AddRootObject(marker.Get());
  if (gesture) {
    KT::CPointer<KT::CVersionData> first = MakeVersionRecord();
    if (!first) return KT::kErrOutOfMemory;
    stream.AddExtendInfo(first.Get());
  }
  KT::CPointer<KT::CVersionData> version = MakeVersionRecord();
  if (!version) return KT::kErrOutOfMemory;
  version->SetDataVersion(kContentDataVersion);
  stream.AddExtendInfo(version.Get());
  if (thumbnail != nullptr) stream.SetThumbnail(thumbnail);
  return stream.Save(kContentSaveFlags);
}

// The plain keyframe controls in the control chains of a converted tree
// that belong to one clip each, taken out of their chains while the clip
// files are written. Each clip file then clones the tree with only its own
// controls put back: a clip costs the tree and its own keys, not every
// clip's (cloning the whole tree and taking the other clips' controls out
// of the copy cost every clip's keys and a chain search per control).
//
// Which controls are parts: with the keyframe filter (node build modes 0,
// 2 and 3) every keyframe control of a chain, and it goes back only for
// the clip of its name; without a node build (a biped motion keyed on a
// base-bone scene) those named after a clip of the list, each for its own
// clip (unnamed ones and those of names outside the list stay in place);
// other modes have none.
class ClipChainParts {
 public:
  enum class Kind { kNone, kEveryKeyframeControl, kClipNamed };

  ClipChainParts(KT::CBase* root, const std::vector<ClipRecord>& clips, Kind kind) {
    if (kind == Kind::kNone) return;
    const bool everyKeyframeControl = kind == Kind::kEveryKeyframeControl;
    std::set<KT::WString> clipNames;
    for (const ClipRecord& clip : clips) clipNames.insert(clip.Name);
    std::vector<KT::CKeyframeControl*> controls;
    KT::CollectObjects(controls, root, nullptr, false, false);
    // The objects whose chains hold keyframe controls, each once, in the
    // order they were met; their chains are read in chain order.
    std::vector<KT::CDorun*> objects;
    std::set<KT::CDorun*> seen;
    for (KT::CKeyframeControl* control : controls) {
      KT::CDorun* object = control->GetObject();
      if (object != nullptr && seen.insert(object).second) objects.push_back(object);
    }
    for (KT::CDorun* object : objects) {
      std::vector<Part> pending;  // parts waiting for the next element that stays
      KT::CChainWalk::Each(KT::WalkVisitKind::kChainEdit, object->GetFirstControl(), [&](KT::CDorun* e) {
        auto* control = KT::DynamicCast<KT::CKeyframeControl>(e);
        const bool part = control != nullptr && e->GetBoundObject() == object &&
                          (everyKeyframeControl || (!control->GetName().empty() && clipNames.count(control->GetName()) != 0));
        if (part) {
          pending.push_back({object, control, nullptr});
          return KT::kOk;
        }
        for (Part& p : pending) p.anchor = e;
        parts_.insert(parts_.end(), pending.begin(), pending.end());
        pending.clear();
        return KT::kOk;
      });
      parts_.insert(parts_.end(), pending.begin(), pending.end());
    }
    for (std::size_t i = 0; i < parts_.size(); ++i) byName_[parts_[i].control->GetName()].push_back(i);
    for (const Part& p : parts_) p.object->RemoveControl(p.control.Get());
  }
  // Every part goes back where it was.
  ~ClipChainParts() {
    for (const Part& p : parts_) PutBack(p);
  }
  ClipChainParts(const ClipChainParts&) = delete;
  ClipChainParts& operator=(const ClipChainParts&) = delete;

  // Puts the parts named `clip` back (or takes them out again).
  void Attach(const KT::WString& clip) {
    for (const std::size_t i : PartsOf(clip)) PutBack(parts_[i]);
  }
  void Detach(const KT::WString& clip) {
    for (const std::size_t i : PartsOf(clip)) parts_[i].object->RemoveControl(parts_[i].control.Get());
  }

 private:
  struct Part {
    KT::CDorun* object;
    KT::CPointer<KT::CKeyframeControl> control;
    KT::CDorun* anchor;  // the element after it that stays in the chain; null: the chain's end
  };

  const std::vector<std::size_t>& PartsOf(const KT::WString& clip) const {
    static const std::vector<std::size_t> none;
    const auto found = byName_.find(clip);
    return found != byName_.end() ? found->second : none;
  }
  // Parts that share an anchor go back in chain order, each in front of it.
  static void PutBack(const Part& p) {
    if (p.control->GetObject() != nullptr) return;
    if (p.anchor == nullptr || KT::Failed(p.object->InsertControl(p.anchor, p.control.Get())))
      p.object->AddControl(p.control.Get());
  }

  std::vector<Part> parts_;
  std::map<KT::WString, std::vector<std::size_t>> byName_;
};

// The clip containers of one class in a converted tree, each cloned into a
// clip file with only the children that file keeps (ClipChildrenKept) and
// the clips that go with them (CClip::RestrictClone): a clip's copy costs
// the children it keeps, not every clip's (cloning every child and
// removing the others from the copy cost every clip's keys, and each
// removal searched the child list and renumbered the whole clip list).
//
// When the copy is evaluated before it is written (the profile bake of the
// keyframe filter), the containers are trimmed only after it, as ever: so
// the copy also holds, until DropPlayed, the children the containers' clips
// play, and the evaluation writes what it always wrote.
template <typename Container>
class ClipContainerCuts {
 public:
  ClipContainerCuts() = default;
  ~ClipContainerCuts() { Lift(); }
  ClipContainerCuts(const ClipContainerCuts&) = delete;
  ClipContainerCuts& operator=(const ClipContainerCuts&) = delete;

  // Indexes every container of the class under `root` (the exact class,
  // as the clip files have always filtered them). Without memory for it,
  // Restrict answers kErrOutOfMemory.
  void Prepare(KT::CBase* root) {
    try {
      std::vector<Container*> containers;
      KT::CollectObjects(containers, root, nullptr, false, false);
      cuts_.reserve(containers.size());
      for (Container* container : containers) {
        const KT::u32 count = container->GetChildCount();
        std::vector<const KT::WString*> names(count, nullptr);
        for (KT::u32 i = 0; i < count; ++i) {
          if (const auto* child = container->GetChild(i)) names[i] = &child->GetName();
        }
        std::vector<KT::u32> played;
        for (const KT::CClipKey& clip : container->GetClips()) {
          if (container->GetClipChild(clip) != nullptr) played.push_back(static_cast<KT::u32>(clip.ClipID));
        }
        std::sort(played.begin(), played.end());
        played.erase(std::unique(played.begin(), played.end()), played.end());
        cuts_.push_back({container, ClipChildrenKept(names), {}, std::move(played), {}, {}});
        const KT::Result r = cuts_.back().clips.Build(container->GetClips(), count);
        if (KT::Failed(r)) prepared_ = r;
      }
    } catch (const std::bad_alloc&) {
      prepared_ = KT::kErrOutOfMemory;
    }
  }
  // Restricts the copy of every container to what the file of `clip`
  // keeps and, with `withPlayed`, to the children its clips play, until
  // Lift; the first failure (Prepare's included), with nothing restricted
  // then.
  KT::Result Restrict(const KT::WString& clip, bool withPlayed) {
    KT::Result r = prepared_;
    std::vector<KT::u32> kept;
    for (Cut& cut : cuts_) {
      if (KT::Failed(r)) break;
      cut.dropped.clear();
      try {
        cut.kept.Find(clip, kept);
        if (withPlayed && !cut.played.empty()) {
          std::vector<KT::u32> both;
          std::set_union(kept.begin(), kept.end(), cut.played.begin(), cut.played.end(), std::back_inserter(both));
          // The positions in the copy of the children the file does not keep.
          for (std::size_t j = 0, k = 0; j < both.size(); ++j) {
            if (k < kept.size() && kept[k] == both[j]) {
              ++k;
            } else {
              cut.dropped.push_back(static_cast<KT::u32>(j));
            }
          }
          kept.swap(both);
        }
      } catch (const std::bad_alloc&) {
        r = KT::kErrOutOfMemory;
        break;
      }
      r = cut.clips.Select(kept, cut.selection);
      if (KT::Succeeded(r)) cut.container->RestrictClone(&cut.selection);
    }
    if (KT::Failed(r)) Lift();
    return r;
  }
  // Every container copies whole again.
  void Lift() {
    for (Cut& cut : cuts_) cut.container->RestrictClone(nullptr);
  }
  // Takes the played children that the file does not keep out of the
  // containers' copies (found through the clone map), from the last: the
  // copies end as the restriction without them would have made them.
  void DropPlayed(const KT::CloneMap& cloneMap) {
    for (const Cut& cut : cuts_) {
      if (cut.dropped.empty()) continue;
      const auto found = cloneMap.find(cut.container.Get());
      auto* copy = found != cloneMap.end() ? KT::DynamicCast<Container>(found->second.Get()) : nullptr;
      if (copy == nullptr) continue;
      for (auto j = cut.dropped.rbegin(); j != cut.dropped.rend(); ++j) {
        if (auto* child = copy->GetChild(*j)) copy->RemoveChild(child);
      }
    }
  }

 private:
  struct Cut {
    KT::CPointer<Container> container;
    ClipChildrenKept kept;
    KT::CClipsByChild clips;  // over the container's clip list, which stays as it is while the files are written
    std::vector<KT::u32> played;   // the children its clips play, ascending
    KT::ClipChildSelection selection;
    std::vector<KT::u32> dropped;  // positions in the copy of played children the file does not keep
  };

  std::vector<Cut> cuts_;
  KT::Result prepared_ = KT::kOk;
};

// Shows the box of a file that was not written, unless the refusal of a
// number that is not finite has named the file already: one box per file.
void ReportFailedSave(const std::string& path, KT::Result result, int systemError = 0) {
  if (systemError == kSaveRefusedNonFinite) return;
  MessageBoxA(nullptr, FailedSaveMessage(path, result, systemError).c_str(), "Error", MB_OK);
}

}  // namespace

bool IsUsableClipName(const KT::WString& name) {
  if (name.empty() || name == u"." || name == u"..") return false;
  return name.find_first_of(u"\\/") == KT::WString::npos;
}

KT::WString ClipFilePath(const std::string& folder, const KT::WString& name, const std::string& extension) {
  KT::WString path = ToWide(folder);
  if (path.empty() || (path.back() != u'\\' && path.back() != u'/')) path += u'\\';
  return path + name + ToWide(extension);
}

std::string FailedSaveMessage(const std::string& path, KT::Result result, int systemError) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(result));
  const std::string reason = systemError != 0 ? ": " + KT::Platform::DescribeFileError(systemError) : std::string();
  return "Failed to save \"" + ShownPath(path) + "\"" + reason + " (" + code + ").";
}

ClipChildrenKept::ClipChildrenKept(const std::vector<const KT::WString*>& names)
    : count_(static_cast<KT::u32>(names.size())) {
  for (KT::u32 i = 0; i < count_; ++i) {
    if (names[i] == nullptr) {
      emptySlots_.push_back(i);
    } else {
      byName_[*names[i]].push_back(i);
    }
  }
}

void ClipChildrenKept::Find(const KT::WString& clip, std::vector<KT::u32>& out) const {
  out.clear();
  const auto named = byName_.find(clip);
  if (named != byName_.end()) {
    std::merge(emptySlots_.begin(), emptySlots_.end(), named->second.begin(), named->second.end(),
               std::back_inserter(out));
  } else {
    out = emptySlots_;
  }
  if (out.empty() && count_ > 0) out.push_back(count_ - 1);
}

namespace {

// What the refusals of content say the holder holds, each followed by
// " (WHERE).".
constexpr const char* kHoldsNonFinite = "holds a number that is not finite";
constexpr const char* kHoldsPastBound = "holds a number at or past half the float range";
constexpr const char* kCanReachBound = "can reach half the float range";

// `"PATH" is not written: CLASS "NAME" FINDING (WHERE).`, one line whatever
// the path and the name hold, in code-page text as the host's message box
// shows it.
std::string RefusedContentMessage(const std::string& path, const KT::CBase& holder, const char* finding,
                                  const std::string& where) {
  using KT::Platform::ShowCodePageControlCharacters;
  return "\"" + ShowCodePageControlCharacters(path) + "\" is not written: " + holder.GetClassRecord().name + " \"" +
         ShowCodePageControlCharacters(ToNarrow(holder.GetName())) + "\" " + finding + " (" + where + ").";
}

}  // namespace

std::string NonFiniteContentMessage(const std::string& path, const KT::CBase& holder, const std::string& member) {
  return RefusedContentMessage(path, holder, kHoldsNonFinite, member);
}

std::string WorldPastBoundMessage(const std::string& path, const KT::CBase& holder, bool reached, KT::i32 from,
                                  KT::i32 to) {
  const std::string where = from == to ? "at " + std::to_string(from)
                                       : "between " + std::to_string(from) + " and " + std::to_string(to);
  return RefusedContentMessage(path, holder, reached ? kHoldsPastBound : kCanReachBound,
                               "its world matrix " + where + " ms");
}

bool IsNonFiniteContentMessage(const std::string& text) {
  if (text.empty() || text[0] != '"' || text.find("\" is not written: ") == std::string::npos) return false;
  for (const char* finding : {kHoldsNonFinite, kHoldsPastBound, kCanReachBound}) {
    if (text.find("\" " + std::string(finding) + " (") != std::string::npos) return true;
  }
  return false;
}

namespace {

// Where the number the stream refused sits: the member the object's class
// describes that holds a number that is not finite, else (a member no
// description lists, such as a morph target's offsets) its byte offset in
// the object's record.
std::string NonFiniteMember(const KT::CStream::NonFiniteNumber& refused) {
  std::u16string member;
  if (!KT::DescribesOnlyFiniteNumbers(*refused.object, &member)) return ToNarrow(member);
  return "the number at byte " + std::to_string(refused.recordOffset) + " of its record";
}

// What a reader computes from the file: the tree under `object` evaluated
// at each of `times` (ms), on a copy so that the content written stays as
// it is. Answers the refusal's text for the first object, parents first,
// whose world matrix holds a number that is not finite, else, when the
// bound on the times between them (WorldBoundBetweenKeys) leaves the float
// range, for the first interval and object where it does; else nothing
// (also when the tree is no spatial tree). A tree that cannot be copied cannot be
// checked: `copied` then holds the failure, and the file is not written.
std::string NonFiniteWorldMessage(const std::string& path, KT::CBase* object, const std::vector<KT::i32>& times,
                                  KT::Result& copied) {
  KT::CloneMap cloneMap;
  KT::CPointer<KT::CBase> copy;
  copied = KT::CloneObject(copy, cloneMap, object, 0);
  if (KT::Succeeded(copied)) copied = copy->RemapAllReferences(cloneMap);
  if (KT::Failed(copied)) return {};
  auto* root = KT::DynamicCast<KT::CSpatial>(copy.Get());
  if (root == nullptr) return {};
  std::vector<KT::CSpatial*> spatials{root};
  KT::CollectObjects(spatials, root, nullptr, true, false);
  WorldBoundBetweenKeys between(spatials);
  for (const KT::i32 time : times) {
    root->UpdateScene(time, 0, 0.0f, true, nullptr, false);
    const KT::CSpatial* reached = between.Observe();
    for (const KT::CSpatial* spatial : spatials) {
      const KT::CMatrix4& m = spatial->GetWorldMatrix();
      for (int row = 0; row < 4; ++row) {
        for (int col = 0; col < 4; ++col) {
          if (std::isfinite(m.m[row][col])) continue;
          return NonFiniteContentMessage(path, *spatial, "its world matrix at " + std::to_string(time) + " ms");
        }
      }
    }
    // Finite, but at or past the bound at this time.
    if (reached != nullptr) return WorldPastBoundMessage(path, *reached, true, time, time);
  }
  // Within the bound at every key time; a reader also asks the times
  // between them, where only the bound of what the keys can blend to is
  // known.
  const UnboundedWorld unbounded = between.FindUnbounded(times);
  if (unbounded.spatial == nullptr) return {};
  return WorldPastBoundMessage(path, *unbounded.spatial, false, unbounded.from, unbounded.to);
}

// The key times (ms) a clip's file is sampled at, as the keyframes are
// built; a clip the sampling would not admit (reversed, outside the tick
// range or over the bound) is evaluated at its start only.
std::vector<KT::i32> ClipKeyTimes(const ClipRecord& clip, int sampleRate, int ticksPerFrame) {
  const std::int64_t first = FrameToTick(clip.From, ticksPerFrame);
  const std::int64_t last = FrameToTick(clip.To, ticksPerFrame);
  if (last < first || first < INT32_MIN || last > INT32_MAX ||
      SampleCount(first, last, sampleRate, ticksPerFrame) > kMaxGridSamples)
    return {0};
  std::vector<KT::i32> times;
  for (const KeySample& sample :
       SampleGrid(static_cast<TimeValue>(first), static_cast<TimeValue>(last), sampleRate, ticksPerFrame))
    times.push_back(sample.time);
  return times;
}

}  // namespace

void CMaxDrn::SaveContentFile(KT::Result& result, const KT::WString& path, KT::CBase* object, bool gesture,
                              const std::vector<KT::i32>& evaluatedTimes) {
  saveError = 0;
  KT::CFileIo file;
  result = file.OpenWrite(path);
  if (KT::Failed(result)) {
    saveError = file.GetWriteError();
    return;
  }
  KT::Result r;
  bool nonFiniteShown = false;
  {
    // The stream goes before the file is closed: it holds the device.
    KT::CStream stream;
    stream.SetDevice(&file);
    // A number that is not finite would reach every transform a reader
    // computes from the file: the stream refuses every one it would write,
    // whichever step made it and whether or not its class describes it.
    stream.SetRefuseNonFinite(true);
    r = WriteContent(stream, object, gesture, thumbnail.Get());
    const KT::CStream::NonFiniteNumber& refused = stream.GetNonFiniteNumber();
    if (refused.object != nullptr) {
      MessageBoxA(nullptr, NonFiniteContentMessage(ToNarrow(path), *refused.object, NonFiniteMember(refused)).c_str(),
                  "Error", MB_OK);
      nonFiniteShown = true;
    }
  }
  if (KT::Succeeded(r)) {
    // Every stored number is finite; a world matrix that is not, where the
    // file is evaluated, is refused the same way: nothing is written. The
    // stored number, when there is one, is the cause named above instead.
    KT::Result copied = KT::kOk;
    const std::string nonFiniteWorld = NonFiniteWorldMessage(ToNarrow(path), object, evaluatedTimes, copied);
    if (KT::Failed(copied)) {
      r = copied;
    } else if (!nonFiniteWorld.empty()) {
      MessageBoxA(nullptr, nonFiniteWorld.c_str(), "Error", MB_OK);
      nonFiniteShown = true;
      r = KT::kErrInvalidArg;
    }
  }
  if (KT::Failed(r)) {
    // What the device holds is no content file: it never takes the place
    // of the file an earlier export left at the path.
    saveError = nonFiniteShown ? kSaveRefusedNonFinite : file.GetWriteError();
    file.Discard();
    result = r;
    return;
  }
  // A failed flush or close leaves an incomplete file: the old one stays.
  result = file.Close();
  if (KT::Failed(result)) saveError = file.GetWriteError();
}

void CMaxDrn::SaveFile(KT::Result& result, const std::string& targetPath) {
  StepProgress(0, "Save File...");
  if (!root) {
    result = KT::kErrNotFound;
    ReportFailedSave(targetPath, result);
    return;
  }
  KT::Result prepared;
  PrepareForSave(prepared);
  SaveContentFile(result, ToWide(targetPath), root.Get(), false, {0});
  if (KT::Failed(result)) ReportFailedSave(targetPath, result, saveError);
}

void CMaxDrn::SaveClipFiles(KT::Result& result, const std::string& folder, const std::string& extension) {
  StepProgress(0, "Save Animation Clip Files...");
  if (!root) {
    result = KT::kErrNotFound;
    for (const ClipRecord& clip : clips) ReportFailedSave(ToNarrow(ClipFilePath(folder, clip.Name, extension)), result);
    return;
  }
  std::vector<KT::CNode*> nodes;
  KT::CollectObjects(nodes, root.Get(), nullptr, true, false);
  if (nodes.empty()) {
    result = KT::kDone;
    return;
  }
  KT::Result prepared;
  PrepareForSave(prepared);
  const bool gesture = root->GetName() == kGestureRootName;
  const bool filterKeyframes = nodeBuildMode == 0 || nodeBuildMode == 2 || nodeBuildMode == 3;

  result = KT::kOk;
  ClipChainParts parts(root.Get(), clips,
                       filterKeyframes                               ? ClipChainParts::Kind::kEveryKeyframeControl
                       : nodeBuildMode == kInitialNodeBuildMode ? ClipChainParts::Kind::kClipNamed
                                                                     : ClipChainParts::Kind::kNone);
  // The transform clip containers keep only the clip's children outside
  // the keyframe filter; the UVW ones in every mode.
  ClipContainerCuts<KT::CRTSClipControl> rtsCuts;
  ClipContainerCuts<KT::CUvwMapClipControl> uvwCuts;
  if (!filterKeyframes) rtsCuts.Prepare(root.Get());
  uvwCuts.Prepare(root.Get());
  for (const ClipRecord& clip : clips) {
    const KT::WString path = ClipFilePath(folder, clip.Name, extension);
    if (!IsUsableClipName(clip.Name)) {
      if (!KT::Failed(result)) result = KT::kErrInvalidArg;
      ReportFailedSave(ToNarrow(path), KT::kErrInvalidArg);
      continue;
    }
    KT::CloneMap cloneMap;
    KT::CPointer<KT::CBase> clone;
    parts.Attach(clip.Name);
    KT::Result r = rtsCuts.Restrict(clip.Name, false);
    if (KT::Succeeded(r)) r = uvwCuts.Restrict(clip.Name, filterKeyframes);
    if (KT::Succeeded(r)) r = KT::CloneObject(clone, cloneMap, root.Get(), 0);
    rtsCuts.Lift();
    uvwCuts.Lift();
    parts.Detach(clip.Name);
    if (KT::Succeeded(r)) r = clone->RemapAllReferences(cloneMap);
    if (KT::Failed(r)) {
      // A copy that cannot be made leaves nothing to write for any clip.
      ReportFailedSave(ToNarrow(path), r);
      if (!KT::Failed(result)) result = r;
      return;
    }
    auto* copy = KT::DynamicCast<KT::CNode>(clone.Get());

    // The copy holds no other clip's keyframe controls (ClipChainParts)
    // and its clip containers only the clip's children (ClipContainerCuts),
    // and, for the bake, the UVW children their clips play.
    if (filterKeyframes) {
      BakeProfileIntoKeys(copy);
      uvwCuts.DropPlayed(cloneMap);
    }

    SaveContentFile(r, path, clone.Get(), gesture, ClipKeyTimes(clip, sampleRate, GetTicksPerFrame()));
    if (KT::Failed(r)) {
      ReportFailedSave(ToNarrow(path), r, saveError);
      if (!KT::Failed(result)) result = r;
    }
    clone.Release();
    cloneMap.clear();
  }
}

void CMaxDrn::SaveUnsupportedFile(KT::Result& result, const std::string&) { result = KT::kErrNotAvailable; }

void CMaxDrn::PrepareForSave(KT::Result& result) {
  if (!limitTextures) {
    result = KT::kDone;
    return;
  }
  std::vector<KT::CImage*> images;
  KT::CollectObjects(images, root.Get(), nullptr, false, false);
  for (KT::CImage* image : images) {
    const KT::KTImage& picture = image->GetImage();
    const KT::i32 width = std::min(picture.Width, maxTextureSize);
    const KT::i32 height = std::min(picture.Height, maxTextureSize);
    if (width != picture.Width || height != picture.Height) image->Resize(width, height, nullptr);
  }
  result = KT::kOk;
}
