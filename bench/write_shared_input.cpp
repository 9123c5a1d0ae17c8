// Measurements for loads whose objects many owners share (the inputs
// themselves, each beside its unshared reference, come from
// write_growth_input):
//
//   write_shared_input pointerset N STRIDE   inserts N keys STRIDE bytes
//                   apart into a CPointerSet and looks each up (for an
//                   instruction count beside a stride of 8)
//   write_shared_input objects OUT   writes the object-heavy scene of
//                   scene_file_bench (20,000 nodes under one root, each with
//                   a keyframe controller of 8 keys) as the library saves it
//   write_shared_input work FILE...  loads each scene file and prints the
//                   units of its load's work budget it used, the budget,
//                   and the share
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "controllers/core/keyframe_control.h"
#include "library/register_library_classes.h"
#include "objectmodel/custom_data.h"
#include "objectmodel/file_io.h"
#include "objectmodel/pointer_set.h"
#include "objectmodel/stream.h"
#include "objectmodel/string_helpers.h"
#include "render/images/image_factory.h"
#include "scene/node.h"

namespace {

bool ParseCount(const char* text, std::uint64_t& value) {
  const char* end = text + std::strlen(text);
  const auto [ptr, ec] = std::from_chars(text, end, value);
  return ec == std::errc() && ptr == end && value > 0 && value <= 10'000'000;
}

int PointerSet(std::uint64_t n, std::uint64_t stride) {
  KT::CPointerSet set;
  std::uint64_t found = 0;
  for (std::uint64_t i = 0; i < n; ++i) set.Insert(reinterpret_cast<const void*>((i + 1) * stride));
  for (std::uint64_t i = 0; i < n; ++i) found += set.Contains(reinterpret_cast<const void*>((i + 1) * stride));
  std::printf("keys %llu, found %llu\n", static_cast<unsigned long long>(n), static_cast<unsigned long long>(found));
  return found == n ? 0 : 1;
}

int ObjectHeavyScene(const char* path) {
  KT::CPointer<KT::CNode> root(new KT::CNode());
  for (KT::u32 i = 0; i < 20000; ++i) {
    KT::CPointer<KT::CNode> node(new KT::CNode());
    KT::CPointer<KT::CKeyframeControl> control(new KT::CKeyframeControl());
    KT::CRtsTransform pose = KT::kIdentityTransform;
    for (KT::u32 k = 0; k < 8; ++k) {
      pose.Translate = {static_cast<float>(k), 0.001f * static_cast<float>(i), -2.0f};
      control->AddRtsKey(static_cast<KT::i32>(k * 100), 30.0f, pose);
    }
    node->AddControl(control.Get());
    root->AddChild(node.Get());
  }
  KT::CFileIo file;
  KT::CStream stream;
  KT::Result r = file.OpenWrite(KT::Utf8ToWide(path));
  if (KT::Succeeded(r)) r = stream.SetDevice(&file);
  if (KT::Succeeded(r)) r = stream.AddRootObject(root.Get());
  if (KT::Succeeded(r)) r = stream.Save(KT::CStream::kAllSections);
  if (KT::Succeeded(r)) r = file.Close();
  if (KT::Failed(r)) {
    std::fprintf(stderr, "error: cannot write %s: result 0x%08X\n", path, static_cast<unsigned>(r));
    return 1;
  }
  return 0;
}

int Work(int count, char** paths) {
  KT::ImageFactory::RegisterImageClasses();
  KT::RegisterCustomDataClasses();
  KT::RegisterLibraryClasses();
  int status = 0;
  for (int i = 0; i < count; ++i) {
    KT::CFileIo file;
    if (KT::Failed(file.OpenRead(KT::Utf8ToWide(paths[i])))) {
      std::fprintf(stderr, "error: cannot open %s\n", paths[i]);
      status = 1;
      continue;
    }
    KT::CStream stream;
    stream.SetDevice(&file);
    const KT::Result r = stream.Load(0x1E, KT::CStream::kAllSections);
    const double share = static_cast<double>(stream.GetLoadWorkUsed()) / static_cast<double>(stream.GetLoadWorkBudget());
    std::printf("%s: result 0x%08X, work %llu of %llu (%.4f%%)\n", paths[i], static_cast<unsigned>(r),
                static_cast<unsigned long long>(stream.GetLoadWorkUsed()),
                static_cast<unsigned long long>(stream.GetLoadWorkBudget()), 100.0 * share);
    if (KT::Failed(r)) status = 1;
  }
  return status;
}

int Usage() {
  std::fprintf(stderr,
               "usage: write_shared_input pointerset N STRIDE\n"
               "       write_shared_input objects OUT\n"
               "       write_shared_input work FILE...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "work") == 0) return Work(argc - 2, argv + 2);
  if (argc == 3 && std::strcmp(argv[1], "objects") == 0) return ObjectHeavyScene(argv[2]);
  std::uint64_t n = 0;
  std::uint64_t stride = 0;
  if (argc != 4 || std::strcmp(argv[1], "pointerset") != 0 || !ParseCount(argv[2], n)) return Usage();
  // Any positive stride: the keys are compared, never read.
  const char* end = argv[3] + std::strlen(argv[3]);
  const auto [ptr, ec] = std::from_chars(argv[3], end, stride);
  if (ec != std::errc() || ptr != end || stride == 0) return Usage();
  return PointerSet(n, stride);
}
