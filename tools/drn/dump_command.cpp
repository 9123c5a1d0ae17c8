#include <cstdio>
#include <string>
#include <unordered_set>
#include <vector>

#include "scene/member_text_writer.h"
#include "tools/drn/commands.h"
#include "tools/drn/report.h"
#include "tools/drn/scene_file.h"

namespace drn {

namespace {

// Collects the objects an object owns, in the order it reports them.
class OwnedCollector : public KT::CReferenceVisitor {
 public:
  void Visit(KT::CBase* object, KT::u32 owned) override {
    if (object != nullptr && owned != 0) found.push_back(object);
  }
  std::vector<KT::CBase*> found;
};

// Hands `start` and everything it owns to `put`, one object's text at a
// time, each object once, depth first. The walk keeps its own stack, so
// long chains cost no call depth.
void DumpReachable(KT::CBase* start, std::unordered_set<const KT::CBase*>& printed, const DumpSink& put) {
  std::vector<KT::CBase*> pending{start};
  while (!pending.empty()) {
    KT::CBase* object = pending.back();
    pending.pop_back();
    if (object == nullptr || !printed.insert(object).second) continue;
    KT::WriteObject(*object, false, 1, put);
    OwnedCollector owned;
    object->EnumReferences(owned);
    for (auto it = owned.found.rbegin(); it != owned.found.rend(); ++it) pending.push_back(*it);
  }
}

std::string Heading(const char* title, std::size_t index) { return std::string(title) + " [" + std::to_string(index) + "]\n"; }

}  // namespace

void WriteSceneText(const KT::CStream& stream, const DumpSink& put) {
  std::unordered_set<const KT::CBase*> printed;
  if (KT::CBase* thumbnail = stream.GetThumbnail()) {
    put("thumbnail\n");
    DumpReachable(thumbnail, printed, put);
  }
  for (KT::u32 i = 0; i < stream.GetObjectCount(); ++i) {
    put(Heading("object", i));
    DumpReachable(stream.GetObject(i), printed, put);
  }
  for (KT::u32 i = 0; i < stream.GetExtendInfoCount(); ++i) {
    put(Heading("extension", i));
    DumpReachable(stream.GetExtendInfo(i), printed, put);
  }
  for (KT::u32 i = 0; i < stream.GetRootObjectCount(); ++i) {
    put(Heading("root", i));
    DumpReachable(stream.GetRootObject(i), printed, put);
  }
  // Objects the root tree holds that no owning reference from a root
  // reaches: a geometry's bone boxes, records that only plain references
  // name, records nothing names.
  const std::vector<KT::CPointer<KT::CBase>>& loaded = stream.GetLoadedObjects();
  for (std::size_t i = 0; i < loaded.size(); ++i) {
    if (printed.count(loaded[i].Get()) != 0) continue;
    put(Heading("record", i));
    DumpReachable(loaded[i].Get(), printed, put);
  }
}

std::string DumpSceneText(const KT::CStream& stream) {
  std::string out;
  WriteSceneText(stream, [&out](const std::string& text) { out += text; });
  return out;
}

int RunDump(int argc, char** argv) {
  if (argc != 1) {
    std::fprintf(drn::Diagnostics(), "usage: drn dump FILE\n");
    return 2;
  }
  LoadedScene scene;
  const KT::Result r = LoadSceneFile(argv[0], 0x1E, 0x1F, scene);
  if (!scene.opened) return 1;
  // A refused file is its error line and the result, as in `drn info`:
  // what the load made before it refused the file is no content of the
  // file, and it can differ with the order the records linked in (the
  // numbering of their ids) where the refusal does not.
  if (KT::Failed(r)) return FinishWithResult(r);
  // Printed as it is made, so the text costs one object's at a time
  // beside the loaded scene.
  WriteSceneText(scene.stream, [](const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); });
  return FinishWithResult(r);
}

}  // namespace drn
