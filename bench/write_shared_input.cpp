// Inputs whose objects many owners share, each beside the same objects
// without the sharing, for measuring that their load costs in proportion;
// and two measurements of their own.
//
//   write_shared_input SHAPE N OUT     writes a scene file:
//     chain N       N root nodes attaching one chain of N nodes, and a
//                   controller listing an owner (so the link pass asks what
//                   the roots hold)
//     chainplain N  the same objects: the chain's head a root of its own,
//                   no attachment
//     tail N        N root nodes whose custom data are N heads leading to
//                   one tail of N records, and the controller pair
//     tailplain N   the same objects: the heads end at once, one more root
//                   node holds the tail
//     clipshare N   N older clip containers (roots) sharing one keyframe child
//     clipplain N   N older clip containers with a keyframe child each
//     owners N      one keyframe controller listing N owners (N keyframe
//                   controllers, roots)
//     ownersplain N the same controllers, the list empty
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
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "controllers/core/keyframe_control.h"
#include "library/register_library_classes.h"
#include "objectmodel/custom_data.h"
#include "objectmodel/file_io.h"
#include "objectmodel/pointer_set.h"
#include "objectmodel/stream.h"
#include "objectmodel/string_helpers.h"
#include "render/images/image_factory.h"
#include "scene/node.h"
// GCC 12 reports false overflows in the byte writer's appends once they are
// inlined into a file image's header in Release builds.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#pragma GCC diagnostic ignored "-Warray-bounds"
#include "tests/objectmodel/byte_writer.h"
#pragma GCC diagnostic pop

namespace {

using KT::test::ByteWriter;
using KT::test::SceneImage;

void ObjectHead(ByteWriter& w, std::uint64_t id, std::uint64_t controls = 0, std::uint64_t customData = 0) {
  w.Pair(2, 1).U64(id).WStr(u"").Pair(2, 1).U64(controls).U64(0).U64(customData);
}

void SpatialPart206(ByteWriter& w, std::uint64_t attachment = 0) {
  w.Pair(2, 6).F32(1).F32(1).F32(1).F32(1);
  w.F32(0).F32(0).F32(0).F32(1).F32(0).F32(0).F32(0).F32(1);
  w.F32(0).F32(0).F32(0).U32(0).U64(attachment).U64(0);
  w.U8(1).U8(0).U8(0).U32(2);
}

// A node record (node level at version pair 2, 3) with at most one child.
ByteWriter Node(std::uint64_t id, std::uint64_t attachment, std::uint64_t child, std::uint64_t customData = 0) {
  ByteWriter w;
  ObjectHead(w, id, 0, customData);
  SpatialPart206(w, attachment);
  w.Pair(2, 3).U32(0).U8(1).U8(1).U8(0).U8(0);
  if (child == 0) {
    w.U32(0);
  } else {
    w.U32(1).U64(child);
  }
  return w;
}

// A keyframe controller without keys (controller level at version pair 2, 4) listing `owners`.
ByteWriter Keyframe(std::uint64_t id, const std::vector<std::uint64_t>& owners = {}) {
  ByteWriter w;
  ObjectHead(w, id);
  w.Pair(2, 4).U32(0).F32(0).F32(1).F32(1).U8(1).U64(0).U64(0).U32(static_cast<KT::u32>(owners.size()));
  for (std::uint64_t owner : owners) w.U64(owner);
  w.Pair(2, 2).U32(0);
  w.Pair(3, 0).U32(0).U32(0);
  return w;
}

// A custom-data record (2.02) whose Next is `next`.
ByteWriter Record(std::uint64_t id, std::uint64_t next) {
  ByteWriter w;
  w.Pair(2, 1).U64(id).WStr(u"").Pair(2, 2).U64(next);
  return w;
}

// Two keyframe controllers as roots, the first listing the second as its
// owner: its link asks whether the roots keep the owner alive.
void ControllerPair(SceneImage& image) {
  image.Record("CKeyframeControl", Keyframe(0x6, {0x7}), true);
  image.Record("CKeyframeControl", Keyframe(0x7), true);
}

constexpr std::uint64_t kChain = 0x100000;
constexpr std::uint64_t kRoots = 0x200000;
constexpr std::uint64_t kHeads = 0x300000;

std::string Chain(std::uint64_t n, bool shared) {
  SceneImage image;
  ControllerPair(image);
  if (!shared) image.Record("CNode", Node(0x8, 0, kChain), true);
  for (std::uint64_t i = 0; i < n; ++i) image.Record("CNode", Node(kRoots + i, shared ? kChain : 0, 0), true);
  for (std::uint64_t i = 0; i < n; ++i) image.Record("CNode", Node(kChain + i, 0, i + 1 < n ? kChain + i + 1 : 0));
  const std::vector<KT::u8> data = image.Data();
  return std::string(data.begin(), data.end());
}

std::string Tail(std::uint64_t n, bool shared) {
  SceneImage image;
  ControllerPair(image);
  if (!shared) image.Record("CNode", Node(0x8, 0, 0, kChain), true);
  for (std::uint64_t i = 0; i < n; ++i) image.Record("CNode", Node(kRoots + i, 0, 0, kHeads + i), true);
  for (std::uint64_t i = 0; i < n; ++i) image.Record("CCustomData", Record(kHeads + i, shared ? kChain : 0));
  for (std::uint64_t i = 0; i < n; ++i) image.Record("CCustomData", Record(kChain + i, i + 1 < n ? kChain + i + 1 : 0));
  const std::vector<KT::u8> data = image.Data();
  return std::string(data.begin(), data.end());
}

// An older clip container (controller level at version pair 2, 2, RTS control 2, 2, clip
// level 2, 6) listing one child and no clips.
ByteWriter OldClipContainer(std::uint64_t id, std::uint64_t child) {
  ByteWriter w;
  ObjectHead(w, id);
  w.Pair(2, 2).U32(0).F32(0).F32(1).F32(1).U8(1).U64(0).U64(0);
  w.Pair(2, 2).U32(0);
  w.Pair(2, 6).U32(1).U64(child).U32(1).U8(0).U32(0);
  return w;
}

std::string Clips(std::uint64_t n, bool shared) {
  SceneImage image;
  for (std::uint64_t i = 0; i < n; ++i) {
    image.Record("CRTSClipControl", OldClipContainer(kRoots + i, shared ? kChain : kChain + i), true);
  }
  for (std::uint64_t i = 0; i < (shared ? 1 : n); ++i) image.Record("CKeyframeControl", Keyframe(kChain + i));
  const std::vector<KT::u8> data = image.Data();
  return std::string(data.begin(), data.end());
}

std::string Owners(std::uint64_t n, bool listed) {
  SceneImage image;
  std::vector<std::uint64_t> owners;
  if (listed) {
    for (std::uint64_t i = 0; i < n; ++i) owners.push_back(kRoots + i);
  }
  image.Record("CKeyframeControl", Keyframe(0x6, owners), true);
  for (std::uint64_t i = 0; i < n; ++i) image.Record("CKeyframeControl", Keyframe(kRoots + i), true);
  const std::vector<KT::u8> data = image.Data();
  return std::string(data.begin(), data.end());
}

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
               "usage: write_shared_input SHAPE N OUT   (chain, chainplain, tail, tailplain, clipshare, clipplain,\n"
               "                                         owners, ownersplain)\n"
               "       write_shared_input pointerset N STRIDE\n"
               "       write_shared_input objects OUT\n"
               "       write_shared_input work FILE...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "work") == 0) return Work(argc - 2, argv + 2);
  if (argc == 3 && std::strcmp(argv[1], "objects") == 0) return ObjectHeavyScene(argv[2]);
  std::uint64_t n = 0;
  if (argc != 4 || !ParseCount(argv[2], n)) return Usage();
  const std::string_view shape = argv[1];
  if (shape == "pointerset") {
    std::uint64_t stride = 0;
    if (!ParseCount(argv[3], stride) && std::from_chars(argv[3], argv[3] + std::strlen(argv[3]), stride).ec != std::errc()) {
      return Usage();
    }
    return PointerSet(n, stride);
  }
  std::string bytes;
  if (shape == "chain" || shape == "chainplain") bytes = Chain(n, shape == "chain");
  if (shape == "tail" || shape == "tailplain") bytes = Tail(n, shape == "tail");
  if (shape == "clipshare" || shape == "clipplain") bytes = Clips(n, shape == "clipshare");
  if (shape == "owners" || shape == "ownersplain") bytes = Owners(n, shape == "owners");
  if (bytes.empty()) return Usage();
  std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "error: cannot write %s\n", argv[3]);
    return 1;
  }
  return 0;
}
