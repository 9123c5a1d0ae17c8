#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "controllers/composite/flexi_data.h"
#include "controllers/composite/spring_control.h"
#include "scene/member_text_writer.h"
#include "objectmodel/string_helpers.h"
#include "objectmodel/update_failure.h"
#include "platform/crt_random.h"
#include "scene/sel_node.h"
#include "scene/spatial.h"
#include "tools/drn/commands.h"
#include "tools/drn/report.h"
#include "tools/drn/scene_file.h"

namespace drn {

namespace {

bool ParseTime(const char* text, KT::i32& time) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || value < INT32_MIN || value > INT32_MAX) return false;
  time = static_cast<KT::i32>(value);
  return true;
}

// The spatials of the subtree in the order the transform pass updated them:
// ascending update depth, collection order among equals. A selection node
// updates its selected child's subtree itself; those spatials follow the
// node (each selection node among them followed by its own selected
// subtree in turn), and the children it did not select are not listed.
// The order is built by appending: a stack of the subtrees still being
// listed stands in for inserting each subtree into the middle of the list,
// and for a recursion as deep as selection nodes nest.
std::vector<KT::CSpatial*> UpdateOrder(KT::CSpatial& root) {
  std::vector<KT::CSpatial*> spatials;
  root.CollectSpatials(spatials);
  std::stable_sort(spatials.begin(), spatials.end(), [](const KT::CSpatial* a, const KT::CSpatial* b) {
    return a->GetCachedUpdateDepth() < b->GetCachedUpdateDepth();
  });
  struct Pending {
    std::vector<KT::CSpatial*> spatials;
    std::size_t next = 0;
  };
  std::vector<Pending> pending;
  std::vector<KT::CSpatial*> ordered;
  ordered.reserve(spatials.size());
  const auto append = [&](KT::CSpatial* spatial) {
    ordered.push_back(spatial);
    const KT::CSelNode* selection = KT::DynamicCast<KT::CSelNode>(spatial);
    if (selection == nullptr) return;
    const KT::i32 used = selection->GetUsedChild();
    if (used < 0 || static_cast<KT::u32>(used) >= selection->GetChildCount()) return;
    Pending inner;
    selection->GetChild(static_cast<KT::u32>(used))->CollectSpatials(inner.spatials);
    if (!inner.spatials.empty()) pending.push_back(std::move(inner));
  };
  for (KT::CSpatial* spatial : spatials) {
    append(spatial);
    while (!pending.empty()) {
      Pending& top = pending.back();
      KT::CSpatial* next = top.spatials[top.next++];
      if (top.next == top.spatials.size()) pending.pop_back();
      append(next);
    }
  }
  return ordered;
}

// The line and exit status of a time at which `object` evaluates to a
// number that is not finite.
int SayNotFinite(const char* file, const KT::CBase& object, const char* what, KT::i32 time) {
  std::fflush(stdout);
  std::fprintf(drn::Diagnostics(), "error: %s: %s \"%s\" evaluates to a number that is not finite (%s at %d ms)\n",
               Shown(file).c_str(), object.GetClassRecord().name, Shown(KT::WideToUtf8(object.GetName())).c_str(),
               what, time);
  return 1;
}

// The line and exit status of an update that failed with `result` at
// `time`: the meaning of the result, then what the update recorded of the
// failure (CUpdateFailure): the controller whose step failed, what it is
// bound to, and the object whose update reached it, or that object alone
// when no controller's step failed.
int SayUpdateFailed(const char* file, KT::Result result, KT::i32 time) {
  std::string where;
  const KT::CUpdateFailure& failure = KT::CUpdateFailure::Last();
  if (failure.GetResult() == result && failure.GetObject() != nullptr) {
    if (const KT::CDorun* control = failure.GetControl()) {
      const KT::CDorun* bound = control->GetBoundObject();
      where = KT::DescribeReference(control) + ", bound to " +
              (bound != nullptr ? KT::DescribeReference(bound) : std::string("nothing")) + ", in ";
    }
    where += "the update of " + KT::DescribeReference(failure.GetObject()) + " at " + std::to_string(time) + " ms";
  }
  std::fflush(stdout);
  std::fprintf(drn::Diagnostics(), "error: %s: %s%s%s\n", Shown(file).c_str(), KT::DescribeResult(result),
               where.empty() ? "" : ": ", Shown(where).c_str());
  return FinishWithResult(result);
}

}  // namespace

int RunEval(int argc, char** argv) {
  // --play switches the simulations on (the class-wide Play flags of the
  // springs and the flexible bodies), as a host does while it plays.
  const bool play = argc > 0 && std::strcmp(argv[0], "--play") == 0;
  if (play) {
    --argc;
    ++argv;
  }
  std::vector<KT::i32> times;
  for (int i = 1; i < argc; ++i) {
    KT::i32 t = 0;
    if (!ParseTime(argv[i], t)) {
      std::fprintf(drn::Diagnostics(), "drn eval: '%s' is not a time in milliseconds\n", Shown(argv[i]).c_str());
      return 2;
    }
    times.push_back(t);
  }
  if (argc < 2) {
    std::fprintf(drn::Diagnostics(), "usage: drn eval [--play] FILE TIME [TIME ...]\n");
    return 2;
  }
  LoadedScene scene;
  KT::Result r = LoadSceneFile(argv[0], 0x1E, 0x1F, scene);
  if (!scene.opened) return 1;
  if (KT::Failed(r)) return FinishWithResult(r);
  KT::CSpatial* root = KT::DynamicCast<KT::CSpatial>(scene.stream.GetRootObject(0));
  if (root == nullptr) {
    std::fprintf(drn::Diagnostics(), "error: %s: the first root is not a spatial object\n", Shown(argv[0]).c_str());
    return FinishWithResult(KT::kErrNotFound);
  }
  // Loading reseeds the generator from the clock (particle controllers do
  // on construction): a fixed start makes the random draws, and so the
  // output, the same on every run.
  CrtSrand(1);
  KT::CSpringControl::SetPlay(play);
  KT::CFlexiData::SetPlay(play);
  for (const KT::i32 time : times) {
    r = root->UpdateScene(time, 0, 0.0f, true, nullptr, false);
    std::printf("time %d\n", time);
    if (KT::Failed(r)) return SayUpdateFailed(argv[0], r, time);
    // What the file evaluates to is printed only where it is finite: the
    // load refuses stored numbers that are not, but finite numbers can
    // still compose past the float range (positions near it on a node and
    // its parent). Such a time ends the run with exit 1, naming the first
    // object, in update order, and what of it left the range.
    const std::vector<KT::CSpatial*> ordered = UpdateOrder(*root);
    for (KT::CSpatial* spatial : ordered) {
      const KT::CMatrix4& m = spatial->GetWorldMatrix();
      if (std::all_of(&m.m[0][0], &m.m[0][0] + 16, [](float v) { return std::isfinite(v); })) continue;
      return SayNotFinite(argv[0], *spatial, "its world matrix", time);
    }
    for (KT::CSpatial* spatial : ordered) {
      const KT::CMatrix4& m = spatial->GetWorldMatrix();
      std::printf("  %s %s", Shown(KT::WideToUtf8(spatial->GetName())).c_str(), spatial->GetClassRecord().name);
      for (int row = 0; row < 4; ++row) {
        for (int col = 0; col < 4; ++col) std::printf(" %.6g", static_cast<double>(m.m[row][col]));
      }
      std::printf("\n");
    }
    // Objects the data pass updated.
    std::vector<KT::CDorun*> animated;
    root->CollectAnimated(animated);
    for (KT::CDorun* object : animated) {
      bool finite = true;
      const std::string text = KT::DescribeObject(*object, false, 1, &finite);
      if (!finite) return SayNotFinite(argv[0], *object, "a member the update computed", time);
      std::fputs(text.c_str(), stdout);
    }
  }
  return FinishWithResult(r, argv[0]);
}

}  // namespace drn
