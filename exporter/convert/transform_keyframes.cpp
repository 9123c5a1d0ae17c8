// The transform keyframe passes of the conversion context.

#include <functional>

#include "controllers/core/clip_key.h"
#include "controllers/core/keyframe_control.h"
#include "controllers/core/rts_clip_control.h"
#include "exporter/convert/key_sampling.h"
#include "exporter/convert/node_conversion.h"
#include "exporter/plugin/max_drn.h"
#include "platform/host/control.h"
#include "platform/host/inode.h"

namespace {

// The common start of the passes: the collected nodes that converted and
// have a transform controller are found; when the pass may sample `grids`
// for each of them (AdmitSampling), Inherited is copied and `visit` runs
// for each.
void ForEachKeyedNode(CMaxDrn& context, const std::vector<SamplingGrid>& grids, int ticksPerFrame,
                      const std::function<void(KT::CNode*, INode*, Control*)>& visit) {
  if (context.nodes.empty() || !context.root) return;
  struct Keyed {
    KT::CNode* node;
    INode* inode;
    Control* tm;
  };
  std::vector<Keyed> keyed;
  const ConvertedNodeIndex index(context);
  for (INode* inode : context.nodes) {
    KT::CNode* node = index.Find(inode);
    if (node == nullptr) continue;
    Control* tm = inode->GetTMController();
    if (tm == nullptr) continue;
    keyed.push_back({node, inode, tm});
  }
  if (!context.AdmitSampling(grids, static_cast<std::int64_t>(keyed.size()), ticksPerFrame)) return;
  for (const Keyed& k : keyed) {
    k.node->SetInherited(k.tm->GetInheritanceFlags());
    visit(k.node, k.inode, k.tm);
  }
}


// A new keyframe controller named after the clip, holding the node's keys
// sampled over the clip: Basis overwritten by the sub-controllers.
KT::CPointer<KT::CKeyframeControl> SampleClip(CMaxDrn& context, const ClipRecord& clip, KT::CNode* node, Control* tm,
                                              int ticksPerFrame) {
  KT::CPointer<KT::CKeyframeControl> control(new (std::nothrow) KT::CKeyframeControl());
  if (!control) return control;
  control->ClearRtsKeys();
  control->SetName(clip.Name);
  control->SetFrequency(1.0f);
  // Admitted before: both ends lie in the tick range.
  const auto origin = static_cast<TimeValue>(FrameToTick(clip.From, ticksPerFrame));
  const auto end = static_cast<TimeValue>(FrameToTick(clip.To, ticksPerFrame));
  // The rest transform the parts the controller does not answer come from:
  // as converted, not as the profile corrected it (the clip's keys are
  // corrected when its file is written).
  const auto rest = context.restBeforeProfile.find(node);
  const KT::CRtsTransform& base = rest != context.restBeforeProfile.end() ? rest->second.second : node->GetBasis();
  for (TimeValue t : SampleTicks(origin, end, context.sampleRate, ticksPerFrame)) {
    const KT::CRtsTransform rts = ControllerTransform(tm, base, t, context.ip);
    control->AddRtsKey(KeyTimeFromTicks(t, origin, ticksPerFrame), kSampledKeyFramesPerSecond, rts, KT::TT_LINEAR,
                       kSampledKeyStrength);
  }
  return control;
}

}  // namespace

void CMaxDrn::BuildHierarchyKeyframes(int ticksPerFrame) {
  StepProgress(10, "Building Keyframes");
  ForEachKeyedNode(*this, ClipGrids(clips, ticksPerFrame), ticksPerFrame, [&](KT::CNode* node, INode*, Control* tm) {
    RemoveKeyframeControl(node);
    for (const ClipRecord& clip : clips) {
      KT::CPointer<KT::CKeyframeControl> control = SampleClip(*this, clip, node, tm, ticksPerFrame);
      if (control) node->AddControl(control.Get());
    }
  });
}

void CMaxDrn::BuildPropKeyframes(int ticksPerFrame) {
  StepProgress(10, "Building Keyframes");
  ForEachKeyedNode(*this, ClipGrids(clips, ticksPerFrame), ticksPerFrame, [&](KT::CNode* node, INode*, Control* tm) {
    RemoveKeyframeControl(node);
    KT::CPointer<KT::CRTSClipControl> clipControl(new (std::nothrow) KT::CRTSClipControl());
    if (!clipControl) return;
    node->AddControl(clipControl.Get());
    for (const ClipRecord& clip : clips) {
      KT::CPointer<KT::CKeyframeControl> control = SampleClip(*this, clip, node, tm, ticksPerFrame);
      if (control) clipControl->AddChild(control.Get());
    }
    // One clip of no child that plays without end.
    KT::CClipKey key(KT::kZeroTime, -1);
    key.LoopCount = 0;
    key.TransitionStrength = kSampledKeyStrength;
    clipControl->AddClipKey(key, kSampledKeyFramesPerSecond);
  });
}

void CMaxDrn::BuildKeyframes(int ticksPerFrame) {
  StepProgress(10, "Build Keyframes");
  const Interval range = ip != nullptr ? ip->GetAnimRange() : Interval(0, 0);
  ForEachKeyedNode(*this, {RangeGrid(range.Start(), range.End())}, ticksPerFrame, [&](KT::CNode* node, INode* inode, Control*) {
    KT::CPointer<KT::CKeyframeControl> control;
    if (KT::CDorun* first = node->GetFirstControl())
      control = static_cast<KT::CKeyframeControl*>(
          first->Find(nullptr, &KT::CKeyframeControl::StaticClassRecord(), true, false));
    if (!control) {
      control = new (std::nothrow) KT::CKeyframeControl();
      if (!control) return;
      node->AddControl(control.Get());
    }
    control->ClearRtsKeys();
    control->SetFrequency(1.0f);
    for (TimeValue t : SampleTicks(range.Start(), range.End(), sampleRate, ticksPerFrame)) {
      control->AddRtsKey(KeyTimeFromTicks(t, range.Start(), ticksPerFrame), kSampledKeyFramesPerSecond,
                         DecomposeHostMatrix(inode->GetNodeTM(t)), KT::TT_LINEAR, kSampledKeyStrength);
    }
  });
}
