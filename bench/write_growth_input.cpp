// Writes one input of one growth shape for bench/growth_bench.sh: a shape at
// a size, whose cost in `drn` should grow in proportion to that size.
//
//   write_growth_input SHAPE SIZE OUT [BASE_XML]
//
// Scene files (no BASE_XML):
//   shared N      N root nodes whose attachment is one shared node
//   plainnodes N  the same records with no attachment (the shared node still
//                 written first): plain linear work beside `shared`
//   uv N          one older tri-mesh record (version pair 2, 1) listing N UV channel
//                 placeholders (id 0, no map)
//   clipkids K    an older clip control (version pair 2, 6; controller part 2, 2) listing
//                 K keyframe children, each twice
//   clipkidsonce K  the same with each child listed once (beside `clipkids`)
//   chainroots N  N root nodes attaching one chain of N nodes, and a controller
//                 listing its container as owner
//   chainonce N   the same records with only the first root attaching the chain
//   customtail N  N root nodes whose custom-data records lead to one chain of
//                 N records
//   customonce N  the same records with only the first node's leading there
//   nodestar N    a root listing the last of N nodes, each of which lists one
//                 node X (the load settles X's parent: the others give it up)
//   nodestarone N the same records with only the first node listing X
//   loopchain N   a chain of N nodes, each listing the next, the last
//                 listing every node before it too (a loop of the file,
//                 closed by each of those listings with ascending ids)
//   loopchainplain N  the same chain, the last node listing nothing
//   clipshare K   K older clip containers listing one child, the same for all
//   clipeach K    K older clip containers listing a child each
//   manyowners N  N older clip containers listing one controller that lists
//                 each of them as owner twice
//   ownereach N   N containers each listing a controller of its own, which
//                 lists it once
//   owners N      one keyframe controller listing N keyframe controllers (all
//                 roots) as its owners
//   ownersplain N the same controllers, the list empty
//   levels N      a hub node of N children, each holding a custom-data record,
//                 whose ids link the children before the hub (against the
//                 ownership check's levels)
//   levelsfriendly N  the same objects with ids that link the hub first
//   selections N  a root node of N selection nodes, each selecting a node
//                 that holds one leaf node (`drn eval` lists each selected
//                 subtree right after its selection node)
//   selectionsplain N  the same with plain nodes for the selection nodes
//   ownercycle N  N root containers holding one chain of about sqrt(N)
//                 containers, all in one cycle of references (the chain's
//                 owner lists), linked chain first
//   ownerplain N  the same records with the owner lists empty
//   controls N    N root nodes holding one control chain of N keyframe
//                 controllers, all bound to the first root
//   controlsonce N  the same records with only the first root holding the chain
//   boundeach N   N root nodes holding one control chain of N keyframe
//                 controllers, the j-th bound to the j-th root: the same
//                 bytes as `controls` bound element by element
//   tailframe N   a root node with N child nodes, child i's control chain
//                 its own keyframe controller and then one tail of N
//                 controllers shared by all
//   tailswitchers N  N root camera switchers of version 1.04 whose control
//                 chains are their own keyframe controller and then one
//                 tail of N controllers shared by all
//   tailframeonce N, tailswitchersonce N  the same bytes with only the
//                 first chain leading to the tail
//   tailjoins N   tailframe with child i's chain joining the tail at its
//                 i-th controller (chains that join one tail at every
//                 distance from its head)
//   tailjoinsonce N  the same bytes with only the first chain leading to
//                 the tail
//   boundtail N   a root node with N child nodes, child i's chain of
//                 bounding meshes its own mesh and then one tail of N
//                 meshes (following child 0) shared by all
//   boundtailonce N  the same bytes with only the first chain leading to
//                 the tail
//   selflook N    a root node with N child holders, holder i's control chain
//                 its own keyframe controller and then one tail: a look-at
//                 bound to holder 0 and aimed at it, then N keyframe
//                 controllers bound to holder 0
//   childlook N   the same, the look-at aimed at a child of holder 0
//   otherlook N   the same, the look-at aimed at another child of the root
//   blinkself N, blinkhead N, blinkroot N  the same with a blink at the
//                 tail's head, its destination holder 0, the last holder, or
//                 the root
//   selflookonce N ... blinkrootonce N  each of these with only holder 0's
//                 chain leading to the tail (the same bytes but for Next)
//   stair N       a root node with N child holders and N keyframe
//                 controllers, holder k's chain controller k, k - 1, ... 0
//                 (running through the chains of holders k - 1 .. 0), each
//                 bound to the last holder, far down its chain
//   stairown N    the same, controller k bound to holder k
//   stairflat N   the same bytes, each chain its own controller alone
//   ownersinorder N  N older clip containers listing one keyframe
//                 controller, which lists each of them once as its owner,
//                 in the order of their records
//   ownerslastfirst N  the same with the owners listed last record first
//   flexi N       a root node of N child nodes, each animated by a flexible
//                 body controller, all N controllers those of one body (its
//                 first node pinned), saved by the library's own writer
//   flexitrios N  the same nodes and controllers in bodies of three nodes
//                 each: plain linear work beside `flexi`
//   trees N       N root tree objects, each the tree data of the largest
//                 gallery tree (bench/tree_gallery.h, about 50,000 leaves,
//                 about 510 million units of compute each)
//   treessmall N  N root tree objects of the smallest leafy gallery tree
//                 (about 1,000 leaves): work in proportion, beside `trees`
//   smalltrees N  N root tree objects, each a bare three-sided trunk of one
//                 segment (bench/tree_gallery.h `SmallTrunk`): a file of
//                 many small trees, mostly per-tree reading and set-up
//   smalltreesplain N  root nodes filling the bytes of `smalltrees N` (the
//                 same records as plainnodes): plain linear work of the same
//                 bytes, beside `smalltrees`
//   emptytrees N  N root tree objects whose tree-data block is empty (178
//                 bytes a record): each computes and keeps a default model
//   emptytreesplain N  root nodes filling the bytes of `emptytrees N`,
//                 beside `emptytrees`
//   oldskins N    N root skins of the older per-bone form, bound to nothing,
//                 each weighing one far vertex (16 N, within what the file
//                 could hold at 12 bytes a vertex)
//   tableskins N  the same N skins in the current (table) form, one entry each
//   meshskins N   one mesh of 250 N vertices whose control chain is N older
//                 per-bone skins without bones
//   meshtables N  the same with the N skins in the current form, one empty list
//   oldmeshes N   N older meshes (triangles in the mesh record) naming one
//                 level of 100,000 vertices, the same two triangles each
//   oldmeshesnone N  the same records naming no level
//   levelmeshes N N meshes of the current form naming one level of 100,000
//                 vertices
//   levelmeshesnone N  the same records naming no level
// Scene files of the verb search (no BASE_XML; each also as NAMEplain N,
// plain root nodes filling the bytes of NAME N, as are clipkids, clipshare,
// ownercycle and uv):
//   shapeowners N N root vector shapes listing one edge and one line style,
//                 the same for all
//   shapeeach N   the same shapes each listing an edge and a line style of
//                 its own
//   shapelist N   one root shape listing one edge and one line style N times
//   lodrepeat N   one root triangle mesh listing one 4-vertex level as its N
//                 levels of detail, with N empty level-object lists
//   lodeach N     the same with N levels of their own
//   uvchannels N  one older root mesh of two triangles listing one UV map as
//                 its N channels
//   uvchanneleach N  the same with a map for each channel
//   oldmaps N     N root UV maps of the older inline form (pair 2, 0)
//   mapstables N  the same maps in the current form, a map and its data
// Host scene descriptions, edits of BASE_XML (examples/scenes/first_character.xml):
//   helpers N     N helper nodes under one top-level parent
//   helpers500 N  the same N helpers spread over 500 parents
//   blends N      one multi material on KT_Upper holding KT_Skin and N blends,
//                 every blend's two subs one shared standard material
//   multisubs N   the same multi material holding KT_Skin and N blends of no
//                 sub-material, nothing shared (beside `blends`; N standard
//                 materials instead would each sample their animation, five
//                 times a blend's work, and pass the export's bound of
//                 sampled keys at about 80,000)
//   clips N       N one-frame clips in the character's clip list
//   bitmaps N     N blends of no sub-material on KT_Upper (as multisubs), each
//                 masked by one bitmap found nowhere, and N map folders
//                 (absent ones)
//   bitmaponce N  the same blends and map folders, only the first blend
//                 masked (beside `bitmaps`)
//   spellings N   N blends of no sub-material on KT_Upper (as multisubs), blend
//                 k masked by the bitmap "dk/x.png" (one file name in N
//                 spellings, none found from the scene's folder), and N map
//                 folders OUT.maps/dk, made beside OUT, each holding a folder
//                 named x.png (an entry of the name that is no file)
//   spellingsempty N  the same with the map folders empty (beside `spellings`)
//   repeatclips N the character's clip list made N entries of one name
//   otherclips N  the same N entries under another type's clip-list key, the
//                 character's own list as it was (beside `repeatclips`)
//   morph N,V     KT_Upper grown to V vertices, a Morpher of N one-delta
//                 channels (channel k's delta at vertex k mod V)
//   sets N,V      KT_Upper grown to V vertices, N selection sets of every vertex
//   plain V       KT_Upper grown to V vertices, nothing more (beside morph and sets)
//   lights N      N light nodes under one top-level parent (beside helpers N)
//   skinbones N   KT_Upper grown to N vertices, skinned: vertex k weighted 1 on
//                 bone k mod B, B = N / 1000 bone nodes (at least 1, at most
//                 256, the most a skin holds)
//   skinfew N     the same with 16 bones at every size (beside skinbones)
//   setruns N     KT_Upper grown to 3,200 vertices, N selection sets each
//                 listing the first 16 bits of each of its 100 words
//   morphruns N   KT_Upper grown to 3,200 vertices, N Morpher channels each
//                 of 100 deltas (vertices 0 to 99): as many stored vectors as
//                 setruns stores words (beside setruns)
//
// The output is built in memory and written beside OUT, then renamed into
// place; a failed write is an error (exit 1) and leaves no partial file.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "bench/tree_gallery.h"
#include "controllers/composite/flexi_control.h"
#include "controllers/composite/flexi_data.h"
#include "objectmodel/memory_io.h"
#include "objectmodel/stream.h"
#include "platform/atomic_file_writer.h"
#include "scene/node.h"
#include "tests/objectmodel/byte_writer.h"
#include "tests/objectmodel/older_record_shapes.h"
#include "tests/objectmodel/settle_shapes.h"
#include "tests/objectmodel/sharing_shapes.h"

namespace {

// Counts and vertex counts above this would only make inputs of gigabytes.
constexpr std::uint64_t kMaxCount = 10'000'000;

using KT::test::ByteWriter;
using KT::test::SceneImage;

// Every count and length of the scene files fits in 32 bits at kMaxCount
// (the largest, `shared` at 10,000,000 nodes, is a file of 1.9 GB).
static_assert(kMaxCount * 189 < UINT32_MAX);
constexpr std::uint64_t kMaxSharingCount = 4'000'000;
static_assert(kMaxSharingCount * 2 * 400 < UINT32_MAX);

std::string Text(const std::vector<KT::u8>& data) { return std::string(data.begin(), data.end()); }

std::string FileBytes(const SceneImage& image) { return Text(image.Data()); }

void ObjectHead(ByteWriter& w, std::uint64_t id, const std::u16string& name = u"") {
  KT::test::sharing::ObjectHead(w, id, 0, name);
}

using KT::test::sharing::SpatialPart;

void NodePart203NoChildren(ByteWriter& w) { KT::test::sharing::NodePart(w); }

// `attachment` is 0x10 (every node's attachment the first node) or 0 (none).
std::string RootNodes(std::uint64_t n, std::uint64_t attachment) {
  SceneImage image;
  ByteWriter shared;
  ObjectHead(shared, 0x10, u"shared");
  SpatialPart(shared);
  NodePart203NoChildren(shared);
  image.Record("CNode", shared);
  for (std::uint64_t i = 0; i < n; ++i) {
    ByteWriter node;
    ObjectHead(node, 0x100 + i);
    SpatialPart(node, attachment);
    NodePart203NoChildren(node);
    image.Record("CNode", node, true);
  }
  return FileBytes(image);
}

constexpr float kSquare[12] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};

// An older geometry level (version pair 1, 0): a unit square of two quads' worth of lists.
void OldSquareLevel(ByteWriter& w) {
  w.Pair(1, 0).U32(4);
  for (float v : kSquare) w.F32(v);
  w.U32(0).U32(4).U32(1);
  for (int i = 0; i < 4; ++i) w.F32(1).F32(0).F32(0);
  w.U32(0).U32(0);
  w.U32(4).U32(1).U32(0).U32(1).U32(2).U32(3);
  w.U32(1).U32(0).U32(1).U32(2).U32(3);
  w.U32(0);
}

void PresentList(ByteWriter& w, const std::vector<std::uint32_t>& values) {
  w.U32(1);
  for (std::uint32_t v : values) w.U32(v);
}

// A root node (id 0x10) of N children, each a selection node (or, without
// `selecting`, a plain node) holding a node that holds one leaf node.
std::string SelectionNodes(std::uint64_t n, bool selecting) {
  SceneImage image;
  std::vector<std::uint64_t> children;
  children.reserve(n);
  for (std::uint64_t i = 0; i < n; ++i) children.push_back(0x100 + 3 * i);
  KT::test::sharing::Node(image, 0x10, 0, children, true);
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::uint64_t id = 0x100 + 3 * i;
    ByteWriter w;
    ObjectHead(w, id);
    SpatialPart(w);
    KT::test::sharing::NodePart(w, {id + 1});
    if (selecting) {
      w.Pair(1, 2).U32(0).U32(0);  // the select values
      image.Record("CSelNode", w);
    } else {
      image.Record("CNode", w);
    }
    KT::test::sharing::Node(image, id + 1, 0, {id + 2}, false);
    KT::test::sharing::Node(image, id + 2, 0, {}, false);
  }
  return FileBytes(image);
}

std::string UvPlaceholders(std::uint64_t n) {
  const std::vector<std::uint32_t> corners = {0, 1, 2, 0, 2, 3};
  SceneImage image;
  ByteWriter mesh;
  ObjectHead(mesh, 0x10, u"mesh");
  SpatialPart(mesh);
  mesh.Pair(2, 2).U64(0).U64(0x20).U8(0);  // shared object, level 0 by id, flag
  mesh.Pair(2, 1).U32(2);                  // tri-mesh version pair 2, 1; two triangles
  PresentList(mesh, corners);
  PresentList(mesh, corners);
  mesh.U32(0);
  PresentList(mesh, corners);
  PresentList(mesh, {0, 1});
  PresentList(mesh, {1, 1});
  mesh.U32(static_cast<KT::u32>(n));
  for (std::uint64_t i = 0; i < n; ++i) mesh.U64(0);
  mesh.U32(2).U32(0).U32(0).U32(1).U32(1).U32(1).U32(1);
  image.Record("CTriMesh", mesh, true);
  ByteWriter level;
  ObjectHead(level, 0x20, u"old level");
  OldSquareLevel(level);
  image.Record("CGeometryData", level);
  ByteWriter map;
  ObjectHead(map, 0x60, u"uv");
  map.Pair(2, 1).U32(4);
  for (float v : kSquare) map.F32(v);
  map.U64(0);
  image.Record("CUvwMap", map);
  return FileBytes(image);
}

// `listings` is how often the list names each child (1 or 2).
std::string ClipChildren(std::uint64_t k, std::uint64_t listings) {
  constexpr std::uint64_t kFirstChild = 0x1000;
  SceneImage image;
  ByteWriter clip;
  clip.Pair(2, 1).U64(0x20).WStr(u"");
  clip.Pair(2, 1).U64(0).U64(0).U64(0);
  clip.Pair(2, 2).U32(0).F32(0).F32(1).F32(1).U8(1).U64(0).U64(0);  // controller part, pair 2, 2
  clip.Pair(2, 2).U32(0);                                             // RTS control part
  clip.Pair(2, 6).U32(static_cast<KT::u32>(listings * k));
  for (std::uint64_t pass = 0; pass < listings; ++pass) {
    for (std::uint64_t i = 0; i < k; ++i) clip.U64(kFirstChild + i);
  }
  clip.U32(static_cast<KT::u32>(listings * k));
  for (std::uint64_t i = 0; i < listings * k; ++i) clip.U8(0);
  clip.U32(0);  // no clips
  image.Record("CRTSClipControl", clip, true);
  for (std::uint64_t i = 0; i < k; ++i) KT::test::sharing::KeyframeControl(image, kFirstChild + i, {});
  return FileBytes(image);
}

// Appends the pieces to `out` (no temporary strings joined by operator+,
// which GCC 12 warns about wrongly in Release).
void Append(std::string& out, std::initializer_list<std::string_view> pieces) {
  for (std::string_view piece : pieces) out.append(piece);
}

std::string Num(std::uint64_t v) { return std::to_string(v); }

// Position of `what` in `text` at or after `from`; a base without it cannot
// take the edit.
std::size_t Find(const std::string& text, std::string_view what, std::size_t from = 0) {
  const std::size_t at = text.find(what, from);
  if (at == std::string::npos) {
    std::string message;
    Append(message, {"BASE_XML has no '", what, "' to edit"});
    throw std::runtime_error(message);
  }
  return at;
}

void Replace(std::string& text, std::string_view what, const std::string& with) {
  text.replace(Find(text, what), what.size(), with);
}

std::string HelperChildren(std::string base, std::uint64_t n, std::uint64_t parents) {
  const auto parent_name = [parents](std::uint64_t p) {
    return parents == 1 ? std::string("HelperParent") : std::string("HelperParent").append(Num(p));
  };
  std::string nodes;
  for (std::uint64_t p = 0; p < parents; ++p) Append(nodes, {"<Node name=\"", parent_name(p), "\"><Helper/></Node>\n"});
  for (std::uint64_t i = 0; i < n; ++i) {
    Append(nodes, {"<Node name=\"h", Num(i), "\" parent=\"", parent_name(i % parents), "\"><Helper/></Node>\n"});
  }
  // Before the document's closing tag, its last one.
  const std::string_view end = "</HostScene>";
  const std::size_t at = base.rfind(end);
  if (at == std::string::npos) throw std::runtime_error("BASE_XML has no '</HostScene>' to edit");
  base.insert(at, nodes);
  return base;
}

// One multi material on KT_Upper holding KT_Skin and N blends; with
// `shared`, every blend's two subs are one shared standard material, without
// it the blends have no sub-material.
std::string BlendsOnUpper(std::string base, std::uint64_t n, bool shared) {
  std::string mats;
  if (shared) mats = "<Material id=\"shared\" name=\"Shared\" class=\"standard\" diffuse=\"0.5 0.5 0.5\" />\n";
  const std::string_view subs = shared ? "><Sub ref=\"shared\"/><Sub ref=\"shared\"/></Material>\n" : " />\n";
  for (std::uint64_t i = 0; i < n; ++i) {
    Append(mats, {"<Material id=\"b", Num(i), "\" name=\"B", Num(i), "\" class=\"blend\"", subs});
  }
  mats += "<Material id=\"big\" name=\"BigMulti\" class=\"multi\"><Sub ref=\"skin\"/>";
  for (std::uint64_t i = 0; i < n; ++i) Append(mats, {"<Sub ref=\"b", Num(i), "\"/>"});
  mats += "</Material>\n<Node name=\"KT_Upper\" material=\"big\">";
  Replace(base, "<Node name=\"KT_Upper\" material=\"skin\">", mats);
  return base;
}

std::string OneFrameClips(std::string base, std::uint64_t n) {
  std::string end;
  Append(end, {"end=\"", Num((n + 2) * 160), "\""});
  Replace(base, "end=\"9600\"", end);
  const std::string_view list = "name=\"Ostrel_G5_Human_MClip\" type=\"string\" value=\"";
  const std::size_t from = Find(base, list) + list.size();
  const std::size_t to = Find(base, "\"", from);
  std::string clips;
  for (std::uint64_t i = 0; i < n; ++i) Append(clips, {"C", Num(i), "&amp;#%", Num(i), " to ", Num(i + 1), "*;@"});
  base.replace(from, to - from, clips);
  return base;
}

// N blends of no sub-material on KT_Upper, the first `masked` of them
// masked by the bitmap "lost.png" that no folder holds, and N map folders.
std::string MaskedBlends(std::string base, std::uint64_t n, std::uint64_t masked) {
  std::string mats;
  for (std::uint64_t i = 0; i < n; ++i) {
    Append(mats, {"<Material id=\"b", Num(i), "\" name=\"B", Num(i), "\" class=\"blend\"",
                  i < masked ? "><Mask><Bitmap file=\"lost.png\"/></Mask></Material>\n" : " />\n"});
  }
  mats += "<Material id=\"big\" name=\"BigMulti\" class=\"multi\"><Sub ref=\"skin\"/>";
  for (std::uint64_t i = 0; i < n; ++i) Append(mats, {"<Sub ref=\"b", Num(i), "\"/>"});
  mats += "</Material>\n";
  for (std::uint64_t i = 0; i < n; ++i) Append(mats, {"<MapFolder path=\"absent/maps", Num(i), "\"/>\n"});
  mats += "<Node name=\"KT_Upper\" material=\"big\">";
  Replace(base, "<Node name=\"KT_Upper\" material=\"skin\">", mats);
  return base;
}

// N blends of no sub-material on KT_Upper, blend k masked by the bitmap
// "dk/x.png", and N map folders `folders`/dk (named in the description as
// `relative`/dk), made anew on disk, each holding a folder x.png when
// `nonFiles` is set, else empty.
std::string SpelledBitmaps(std::string base, std::uint64_t n, const std::filesystem::path& folders,
                           const std::string& relative, bool nonFiles) {
  std::error_code error;
  std::filesystem::remove_all(folders, error);
  if (error) throw std::runtime_error("cannot remove " + folders.string() + ": " + error.message());
  std::string mats;
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::string folder = "d" + Num(i);
    std::filesystem::create_directories(nonFiles ? folders / folder / "x.png" : folders / folder, error);
    if (error) throw std::runtime_error("cannot make a folder in " + folders.string() + ": " + error.message());
    Append(mats, {"<Material id=\"b", Num(i), "\" name=\"B", Num(i), "\" class=\"blend\"><Mask><Bitmap file=\"", folder,
                  "/x.png\"/></Mask></Material>\n"});
  }
  mats += "<Material id=\"big\" name=\"BigMulti\" class=\"multi\"><Sub ref=\"skin\"/>";
  for (std::uint64_t i = 0; i < n; ++i) Append(mats, {"<Sub ref=\"b", Num(i), "\"/>"});
  mats += "</Material>\n";
  for (std::uint64_t i = 0; i < n; ++i) Append(mats, {"<MapFolder path=\"", relative, "/d", Num(i), "\"/>\n"});
  mats += "<Node name=\"KT_Upper\" material=\"big\">";
  Replace(base, "<Node name=\"KT_Upper\" material=\"skin\">", mats);
  return base;
}

// The character's clip list made N entries of one name; with `elsewhere`,
// the entries go under the type-2 key and the list stays as it was.
std::string RepeatedClips(std::string base, std::uint64_t n, bool elsewhere) {
  std::string entries;
  for (std::uint64_t i = 0; i < n; ++i) entries += "Walk&amp;#%0 to 30*;@";
  if (elsewhere) {
    std::string property = "<Property name=\"Ostrel3_CharAnimation_MClip\" type=\"string\" value=\"";
    Append(property, {entries, "\" />\n<Material "});
    Replace(base, "<Material ", property);
    return base;
  }
  const std::string_view list = "name=\"Ostrel_G5_Human_MClip\" type=\"string\" value=\"";
  const std::size_t from = Find(base, list) + list.size();
  const std::size_t to = Find(base, "\"", from);
  base.replace(from, to - from, entries);
  return base;
}

// KT_Upper's 28 vertices and faces kept and `vertices` - 28 more appended:
// vertex k at (k mod 1000, k div 1000, 1 if k mod 3 == 1 else 0), faces
// (3j, 3j+1, 3j+2) over the new ones, so no face is degenerate. `morpher`
// opens its Modifiers, `sets` its MeshSelect.
std::string GrownUpper(std::string base, std::uint64_t vertices, const std::string& morpher,
                       const std::string& sets) {
  const std::size_t node = Find(base, "<Node name=\"KT_Upper\"");
  const std::size_t verts_end = Find(base, "</Verts>", node);
  const std::uint64_t extra = vertices - 28;
  std::string grown = " ";
  for (std::uint64_t k = 0; k < extra; ++k) {
    if (k != 0) grown += ' ';
    Append(grown, {Num(k % 1000), " ", Num(k / 1000), k % 3 == 1 ? " 1" : " 0"});
  }
  grown += "</Verts>";
  for (std::uint64_t t = 0; t + 2 < extra; t += 3) {
    Append(grown, {"<Face v=\"", Num(28 + t), " ", Num(29 + t), " ", Num(30 + t), "\" />"});
  }
  base.replace(verts_end, std::string_view("</Verts>").size(), grown);
  const std::string_view modifiers = "<Modifiers>";
  base.insert(Find(base, modifiers, node) + modifiers.size(), morpher);
  const std::string_view select = "<MeshSelect>";
  base.insert(Find(base, select, node) + select.size(), sets);
  return base;
}

std::string OneDeltaMorpher(std::string base, std::uint64_t n, std::uint64_t vertices) {
  std::string morpher = "<Morpher>";
  for (std::uint64_t k = 0; k < n; ++k) {
    Append(morpher, {"<Channel name=\"m", Num(k), "\"><D i=\"", Num(k % vertices), "\" v=\"1 0 0\"/></Channel>"});
  }
  morpher += "</Morpher>";
  return GrownUpper(std::move(base), vertices, morpher, "");
}

// N light nodes under one top-level parent, as HelperChildren writes helpers.
std::string LightChildren(std::string base, std::uint64_t n) {
  std::string nodes = "<Node name=\"LightParent\"><Helper/></Node>\n";
  for (std::uint64_t i = 0; i < n; ++i) Append(nodes, {"<Node name=\"l", Num(i), "\" parent=\"LightParent\"><Light type=\"0\"/></Node>\n"});
  const std::string_view end = "</HostScene>";
  const std::size_t at = base.rfind(end);
  if (at == std::string::npos) throw std::runtime_error("BASE_XML has no '</HostScene>' to edit");
  base.insert(at, nodes);
  return base;
}

// KT_Upper grown to `vertices` vertices and skinned on `bones` new top-level
// bone nodes, vertex k weighted 1 on bone k mod `bones`.
std::string SkinnedUpper(std::string base, std::uint64_t vertices, std::uint64_t bones) {
  std::string skin = "<Skin>";
  for (std::uint64_t b = 0; b < bones; ++b) Append(skin, {"<Bone node=\"sb", Num(b), "\"/>"});
  for (std::uint64_t k = 0; k < vertices; ++k)
    Append(skin, {"<Vertex i=\"", Num(k), "\"><W bone=\"", Num(k % bones), "\" w=\"1\"/></Vertex>"});
  skin += "</Skin>";
  base = GrownUpper(std::move(base), vertices, skin, "");
  std::string nodes;
  for (std::uint64_t b = 0; b < bones; ++b) Append(nodes, {"<Node name=\"sb", Num(b), "\"><Bone/></Node>\n"});
  base.insert(base.rfind("</HostScene>"), nodes);
  return base;
}

// KT_Upper grown to 3,200 vertices (100 words of selection bits) and N sets
// each listing the first 16 bits of every word, or N Morpher channels each
// of 100 deltas (as many stored vectors as the sets store words).
constexpr std::uint64_t kRunVertices = 3200;

std::string RunSets(std::string base, std::uint64_t n) {
  std::string runs;
  for (std::uint64_t w = 0; w < kRunVertices / 32; ++w) {
    if (w != 0) runs += ' ';
    Append(runs, {Num(32 * w), "-", Num(32 * w + 15)});
  }
  std::string sets;
  for (std::uint64_t k = 0; k < n; ++k)
    Append(sets, {"<Set name=\"r", Num(k), "\" size=\"", Num(kRunVertices), "\" bits=\"", runs, "\"/>"});
  return GrownUpper(std::move(base), kRunVertices, "", sets);
}

std::string RunMorphs(std::string base, std::uint64_t n) {
  std::string deltas;
  for (std::uint64_t v = 0; v < kRunVertices / 32; ++v) Append(deltas, {"<D i=\"", Num(v), "\" v=\"1 0 0\"/>"});
  std::string morpher = "<Morpher>";
  for (std::uint64_t k = 0; k < n; ++k) Append(morpher, {"<Channel name=\"r", Num(k), "\">", deltas, "</Channel>"});
  morpher += "</Morpher>";
  return GrownUpper(std::move(base), kRunVertices, morpher, "");
}

std::string EveryVertexSets(std::string base, std::uint64_t n, std::uint64_t vertices) {
  std::string sets;
  for (std::uint64_t k = 0; k < n; ++k) {
    Append(sets, {"<Set name=\"s", Num(k), "\" size=\"", Num(vertices), "\" bits=\"0-", Num(vertices - 1), "\"/>"});
  }
  return GrownUpper(std::move(base), vertices, "", sets);
}

// --- Vector shapes, levels of detail and UV channels (the verb search) -------

// A line style record (pair 1, 2) of no fill style.
void LineStyle(SceneImage& image, std::uint64_t id) {
  ByteWriter w;
  ObjectHead(w, id);
  w.Pair(1, 2).U64(0).F32(1);
  for (int i = 0; i < 5; ++i) w.F32(1);
  w.U32(0).U32(0).U32(0).U8(0).F32(4);
  image.Record("CLineStyle", w);
}

// An edge record (pair 1, 0) of one curve segment.
void Edge(SceneImage& image, std::uint64_t id) {
  ByteWriter w;
  ObjectHead(w, id);
  w.Pair(1, 0).U32(1).F32(0).F32(1).F32(1).F32(1).F32(0).F32(0);
  w.U16(0).U16(0).U16(1).U8(1);
  image.Record("CEdge", w);
}

void ShapeRecord(SceneImage& image, std::uint64_t id, const std::vector<std::uint64_t>& lines,
                 const std::vector<std::uint64_t>& edges) {
  ByteWriter w;
  ObjectHead(w, id);
  w.Pair(1, 0).U32(0);
  w.U32(static_cast<KT::u32>(lines.size()));
  for (std::uint64_t line : lines) w.U64(line);
  w.U32(static_cast<KT::u32>(edges.size()));
  for (std::uint64_t edge : edges) w.U64(edge);
  w.F32(32768).F32(1).U32(0).F32(1).F32(1);
  image.Record("CShape", w, true);
}

// `n` root shapes. With `shared` each lists one edge and one line style, the
// same for all (elements of n owners); without it each lists its own.
std::string ShapeOwners(std::uint64_t n, bool shared) {
  constexpr std::uint64_t kFirstShape = 0x10000000;
  constexpr std::uint64_t kFirstElement = 0x100000;
  SceneImage image;
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::uint64_t element = kFirstElement + 2 * (shared ? 0 : i);
    ShapeRecord(image, kFirstShape + i, {element + 1}, {element});
  }
  for (std::uint64_t i = 0; i < (shared ? 1 : n); ++i) {
    Edge(image, kFirstElement + 2 * i);
    LineStyle(image, kFirstElement + 2 * i + 1);
  }
  return FileBytes(image);
}

// One root shape listing one edge and one line style `n` times each.
std::string ShapeListingOneEdge(std::uint64_t n) {
  SceneImage image;
  ShapeRecord(image, 0x10, std::vector<std::uint64_t>(n, 0x21), std::vector<std::uint64_t>(n, 0x20));
  Edge(image, 0x20);
  LineStyle(image, 0x21);
  return FileBytes(image);
}

// One root triangle mesh of `n` levels of detail and as many empty lists of
// level objects: with `shared` its every level the one 4-vertex level, else
// `n` 4-vertex levels of their own.
std::string MeshLevels(std::uint64_t n, bool shared) {
  constexpr std::uint64_t kFirstLevel = 0x100000;
  SceneImage image;
  ByteWriter mesh;
  ObjectHead(mesh, 0x10, u"mesh");
  SpatialPart(mesh);
  mesh.Pair(2, 4).U64(0).U32(static_cast<KT::u32>(n));
  for (std::uint64_t i = 0; i < n; ++i) mesh.U64(kFirstLevel + (shared ? 0 : i));
  mesh.U8(0).U8(0).U32(0);
  mesh.Pair(2, 5).F32(0.3f).F32(0.05f).F32(0.1f).F32(0.025f).U32(static_cast<KT::u32>(n));
  for (std::uint64_t i = 0; i < n; ++i) mesh.U32(0);
  image.Record("CTriMesh", mesh, true);
  for (std::uint64_t i = 0; i < (shared ? 1 : n); ++i) KT::test::older::Level(image, kFirstLevel + i, 4);
  return FileBytes(image);
}

// A current UV map (pair 2, 1: four coordinates) and its data (pair 1, 0:
// two triangles' corners, four vertices).
void UvMap(SceneImage& image, std::uint64_t id, bool root) {
  ByteWriter map;
  ObjectHead(map, id);
  map.Pair(2, 1).U32(4);
  for (float v : kSquare) map.F32(v);
  map.U64(id + 1);
  image.Record("CUvwMap", map, root);
  ByteWriter data;
  ObjectHead(data, id + 1);
  data.Pair(1, 0).U32(6).U32(0).U32(1).U32(2).U32(0).U32(2).U32(3).U32(4).U32(0).U32(1).U32(2).U32(3);
  image.Record("CUvwMapData", data);
}

// One older root mesh (as OlderMeshesOnOneLevel's) of two triangles on a
// 4-vertex level, listing `n` UV channels: with `shared` every channel the
// one map, else a map each.
std::string MeshChannels(std::uint64_t n, bool shared) {
  constexpr std::uint64_t kFirstMap = 0x100000;
  SceneImage image;
  KT::test::older::Level(image, 0x30, 4);
  ByteWriter w;
  ObjectHead(w, 0x10);
  SpatialPart(w);
  w.Pair(2, 2).U64(0).U64(0x30).U8(0);
  w.Pair(2, 1).U32(2).U32(1);
  for (std::uint32_t t = 0; t < 2; ++t) w.U32(0).U32(1 + t).U32(2 + t);
  for (int i = 0; i < 5; ++i) w.U32(0);
  w.U32(static_cast<KT::u32>(n));
  for (std::uint64_t i = 0; i < n; ++i) w.U64(kFirstMap + 2 * (shared ? 0 : i));
  w.U32(0);
  image.Record("CTriMesh", w, true);
  for (std::uint64_t i = 0; i < (shared ? 1 : n); ++i) UvMap(image, kFirstMap + 2 * i, false);
  return FileBytes(image);
}

// `n` root UV maps of the older inline form (pair 2, 0): four coordinates,
// two triangles' corners and four vertices each, present; with `current`
// the same maps in the current form (a map and its data).
std::string OlderUvMaps(std::uint64_t n, bool current) {
  constexpr std::uint64_t kFirstMap = 0x100000;
  SceneImage image;
  for (std::uint64_t i = 0; i < n; ++i) {
    if (current) {
      UvMap(image, kFirstMap + 2 * i, true);
      continue;
    }
    ByteWriter map;
    ObjectHead(map, kFirstMap + 2 * i);
    map.Pair(2, 0).U32(4).U32(1);
    for (float v : kSquare) map.F32(v);
    map.U32(2).U32(1).U32(0).U32(1).U32(2).U32(0).U32(2).U32(3);
    map.U32(4).U32(1).U32(0).U32(1).U32(2).U32(3);
    image.Record("CUvwMap", map, true);
  }
  return FileBytes(image);
}

bool ParseCount(std::string_view text, std::uint64_t& value) {
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  return !text.empty() && ec == std::errc() && ptr == end && value <= kMaxCount;
}

std::string ReadFile(const char* path) {
  std::error_code error;
  if (std::filesystem::is_directory(path, error)) {
    std::string message;
    Append(message, {"BASE_XML ", path, " is a folder"});
    throw std::runtime_error(message);
  }
  std::ifstream in(path, std::ios::binary);
  std::string text;
  if (in) text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  std::string message;
  if (!in && !in.eof()) Append(message, {"cannot read BASE_XML ", path});
  if (message.empty() && text.empty()) Append(message, {"BASE_XML ", path, " is empty or not a file"});
  if (!message.empty()) throw std::runtime_error(message);
  return text;
}

// `n` root tree objects (record pair 2, 1 after the dorun part: the tree
// data's length and bytes, Seed 1, Size and SizeVariance -1, ten empty
// references), each holding gallery tree `gallery`.
std::string RootTrees(std::uint64_t n, const std::vector<std::uint8_t>& data) {
  SceneImage image;
  for (std::uint64_t i = 0; i < n; ++i) {
    ByteWriter w;
    ObjectHead(w, 0x100 + i);
    w.Pair(2, 1).U32(static_cast<std::uint32_t>(data.size())).Bytes(data);
    w.U32(1).F32(-1.0f).F32(-1.0f);
    for (int r = 0; r < 10; ++r) w.U64(0);
    image.Record("CTree", w, true);
  }
  return FileBytes(image);
}

std::string RootTrees(std::uint64_t n, const bench::tree_gallery::Gallery& shape) {
  return RootTrees(n, bench::tree_gallery::BuildTree(shape));
}

// --- chains that many children of one root share, for `drn eval` ----------------

namespace sharing = KT::test::sharing;

// Holder i is kHolderFirst + i; one more node (a child of holder 0, or of
// the root) is kHolderFirst + n.
constexpr std::uint64_t kHolderFirst = sharing::kRootFirst + 1;

// A holder node: a child of the root whose control chain starts at
// `control`, with `children`.
void HolderNode(SceneImage& image, std::uint64_t id, std::uint64_t control, const std::vector<std::uint64_t>& children) {
  ByteWriter w;
  w.Pair(2, 1).U64(id).WStr(u"").Pair(2, 1).U64(control).U64(0).U64(0);
  sharing::SpatialPart(w);
  sharing::NodePart(w, children);
  image.Record("CNode", w);
}

// The base, dorun, controller (2.04) and transform controller (2.02 with
// `slaveMode`) parts of a transform controller bound to `object`, followed
// by `next`.
ByteWriter TransformControlParts(std::uint64_t id, std::uint64_t object, std::uint64_t next, std::uint32_t slaveMode) {
  ByteWriter w;
  ObjectHead(w, id);
  w.Pair(2, 4).U32(0).F32(0).F32(1).F32(1).U8(1).U64(object).U64(next).U32(0);
  w.Pair(2, 2).U32(slaveMode);
  return w;
}

// A look-at controller (2.05) of one key (1.02, at time 0) aimed at `target`.
void LookAtControl(SceneImage& image, std::uint64_t id, std::uint64_t object, std::uint64_t next, std::uint64_t target) {
  ByteWriter w = TransformControlParts(id, object, next, 2);
  w.Pair(2, 5).U32(1);
  w.Pair(1, 0).I32(0).Pair(1, 0).U32(0).F32(60).Pair(1, 2);
  w.F32(1).F32(0).F32(0).F32(0).F32(1).F32(0);                  // LookDir, UpDir
  w.F32(0).F32(0).F32(0).F32(1).F32(1);                         // Offset, Weight
  w.F32(0.5f).F32(0.5f).F32(0.5f).F32(0.5f).U64(target).U64(0);  // limits, target, no reference
  w.F32(1).F32(0).F32(0);                                       // Basic Axis
  image.Record("CLookAtControl", w);
}

// A blink controller (1.03) moving toward `dst` by a weight keyed 0 at 0 ms
// and 1 at 500 ms, the plane off.
void BlinkControl(SceneImage& image, std::uint64_t id, std::uint64_t object, std::uint64_t next, std::uint64_t dst) {
  ByteWriter w = TransformControlParts(id, object, next, 0);
  w.Pair(1, 3).U64(dst).F32(0).F32(0).F32(0).F32(1).U8(0);
  for (int i = 0; i < 16; ++i) w.F32(i % 5 == 0 ? 1.0f : 0.0f);
  w.U32(2).I32(0).I32(500).U32(2).F32(0).F32(1).U32(2).U32(0).U32(0);
  image.Record("CBlinkControl", w);
}

// What heads the shared tail, and what it reads: a look-at aimed at the
// first holder (the object it is bound to), at a child of it, or at
// another child of the root; a blink whose destination is the first
// holder, the last holder, or the root.
enum class TailReader { kLookSelf, kLookChild, kLookOther, kBlinkSelf, kBlinkLast, kBlinkRoot };

// A root node with `n` holder children, holder i's control chain its own
// keyframe controller and then one tail: the reader, bound to holder 0,
// and `n` keyframe controllers bound to holder 0. With `shared` every
// holder's chain leads to the tail; without it only holder 0's does (the
// reference: the same bytes but for the ids of Next).
std::string TailHeadedByAReader(std::uint64_t n, TailReader reader, bool shared) {
  SceneImage image;
  const std::uint64_t extra = kHolderFirst + n;
  std::vector<std::uint64_t> children;
  children.reserve(n + 1);
  for (std::uint64_t i = 0; i < n; ++i) children.push_back(kHolderFirst + i);
  if (reader == TailReader::kLookOther) children.push_back(extra);
  sharing::Node(image, sharing::kRootFirst, 0, children, true);
  for (std::uint64_t i = 0; i < n; ++i) {
    HolderNode(image, kHolderFirst + i, sharing::kOwnControlFirst + i,
               i == 0 && reader == TailReader::kLookChild ? std::vector<std::uint64_t>{extra}
                                                          : std::vector<std::uint64_t>{});
  }
  if (reader == TailReader::kLookChild || reader == TailReader::kLookOther) sharing::Node(image, extra, 0, {}, false);
  for (std::uint64_t i = 0; i < n; ++i) {
    sharing::KeyframeControl(image, sharing::kOwnControlFirst + i, {}, false, kHolderFirst + i,
                             shared || i == 0 ? sharing::kChainFirst : 0);
  }
  const std::uint64_t first = kHolderFirst;
  const std::uint64_t after = n > 0 ? sharing::kChainFirst + 1 : 0;
  switch (reader) {
    case TailReader::kLookSelf: LookAtControl(image, sharing::kChainFirst, first, after, first); break;
    case TailReader::kLookChild:
    case TailReader::kLookOther: LookAtControl(image, sharing::kChainFirst, first, after, extra); break;
    case TailReader::kBlinkSelf: BlinkControl(image, sharing::kChainFirst, first, after, first); break;
    case TailReader::kBlinkLast: BlinkControl(image, sharing::kChainFirst, first, after, kHolderFirst + n - 1); break;
    case TailReader::kBlinkRoot: BlinkControl(image, sharing::kChainFirst, first, after, sharing::kRootFirst); break;
  }
  for (std::uint64_t j = 0; j < n; ++j) {
    sharing::KeyframeControl(image, sharing::kChainFirst + 1 + j, {}, false, first,
                             j + 1 < n ? sharing::kChainFirst + 2 + j : 0);
  }
  return FileBytes(image);
}

// A root node with `n` holder children and `n` keyframe controllers, holder
// k's chain starting at controller k. With `stair` controller k is followed
// by controller k - 1, so that holder k's chain runs through the chains of
// holders k - 1 .. 0, each controller bound to the last holder (whose chain
// holds them all, each far down it) or, with `ownHolder`, to the holder
// whose chain it starts. Without `stair` (the reference: the same bytes but
// for the ids of Next and Object) each chain is its controller alone, bound
// to its holder.
std::string Staircase(std::uint64_t n, bool stair, bool ownHolder) {
  SceneImage image;
  std::vector<std::uint64_t> children;
  children.reserve(n);
  for (std::uint64_t i = 0; i < n; ++i) children.push_back(kHolderFirst + i);
  sharing::Node(image, sharing::kRootFirst, 0, children, true);
  for (std::uint64_t k = 0; k < n; ++k) HolderNode(image, kHolderFirst + k, sharing::kChainFirst + k, {});
  for (std::uint64_t k = 0; k < n; ++k) {
    const std::uint64_t object = stair && !ownHolder ? kHolderFirst + n - 1 : kHolderFirst + k;
    sharing::KeyframeControl(image, sharing::kChainFirst + k, {}, false, object,
                             stair && k > 0 ? sharing::kChainFirst + k - 1 : 0);
  }
  return FileBytes(image);
}

// The shapes of shared tails headed by a reader and of staircases, each
// NAME and its reference NAMEonce (stairflat beside stair and stairown).
struct ReaderShape {
  std::string_view name;
  TailReader reader;
};
constexpr ReaderShape kReaderShapes[] = {
    {"selflook", TailReader::kLookSelf},   {"childlook", TailReader::kLookChild},
    {"otherlook", TailReader::kLookOther}, {"blinkself", TailReader::kBlinkSelf},
    {"blinkhead", TailReader::kBlinkLast}, {"blinkroot", TailReader::kBlinkRoot},
};

// Whether `shape` is one of these: a staircase, or a reader's shape
// (`reader`) with (`shared`) or without its sharing.
bool ChainReaderShape(std::string_view shape, TailReader* reader = nullptr, bool* shared = nullptr) {
  if (shape == "stair" || shape == "stairown" || shape == "stairflat") return true;
  for (const ReaderShape& r : kReaderShapes) {
    const bool once = shape.size() == r.name.size() + 4 && shape.starts_with(r.name) && shape.ends_with("once");
    if (shape != r.name && !once) continue;
    if (reader != nullptr) *reader = r.reader;
    if (shared != nullptr) *shared = !once;
    return true;
  }
  return false;
}

// The file of one of these shapes at `n`.
std::string ChainReaderInput(std::string_view shape, std::uint64_t n) {
  if (shape == "stair" || shape == "stairown" || shape == "stairflat") {
    return Staircase(n, shape != "stairflat", shape == "stairown");
  }
  TailReader reader = TailReader::kLookSelf;
  bool shared = false;
  ChainReaderShape(shape, &reader, &shared);
  return TailHeadedByAReader(n, reader, shared);
}

// Plain root nodes (as `plainnodes`) filling at least `bytes` bytes of file.
std::string PlainNodesOfBytes(std::size_t bytes) {
  const std::size_t one = RootNodes(1, 0).size();
  const std::size_t node = RootNodes(2, 0).size() - one;
  return RootNodes(bytes > one ? (bytes - one + node - 1) / node : 0, 0);
}

// The verb search's scene shapes: each `NAME N`, its natural twin and
// `NAMEplain N`, plain root nodes filling the bytes of `NAME N` (also for
// the older scene shapes the search runs in every verb: clipkids, clipshare,
// ownercycle, uv). Answers false for another name.
bool VerbSearchShape(std::string_view shape, std::uint64_t n, std::string& data) {
  const auto make = [n](std::string_view name, std::string& out) {
    if (name == "shapeowners") out = ShapeOwners(n, true);
    else if (name == "shapeeach") out = ShapeOwners(n, false);
    else if (name == "shapelist") out = ShapeListingOneEdge(n);
    else if (name == "lodrepeat") out = MeshLevels(n, true);
    else if (name == "lodeach") out = MeshLevels(n, false);
    else if (name == "uvchannels") out = MeshChannels(n, true);
    else if (name == "uvchanneleach") out = MeshChannels(n, false);
    else if (name == "oldmaps") out = OlderUvMaps(n, false);
    else if (name == "mapstables") out = OlderUvMaps(n, true);
    else if (name == "clipkids") out = ClipChildren(n, 2);
    else if (name == "clipshare") out = Text(KT::test::sharing::OlderClipsSharingOneChild(n, true));
    else if (name == "ownercycle") out = Text(KT::test::sharing::OwnersOfAChainInOneCycle(n, true));
    else if (name == "uv") out = UvPlaceholders(n);
    else return false;
    return true;
  };
  constexpr std::string_view kPlain = "plain";
  if (shape.size() > kPlain.size() && shape.substr(shape.size() - kPlain.size()) == kPlain) {
    std::string of;
    if (!make(shape.substr(0, shape.size() - kPlain.size()), of)) return false;
    data = PlainNodesOfBytes(of.size());
    return true;
  }
  static constexpr std::string_view kOwn[] = {"shapeowners", "shapeeach", "shapelist", "lodrepeat", "lodeach",
                                               "uvchannels", "uvchanneleach", "oldmaps", "mapstables"};
  if (std::find(std::begin(kOwn), std::end(kOwn), shape) == std::end(kOwn)) return false;
  return make(shape, data);
}

// Whether SHAPE is one of the verb search's (see VerbSearchShape).
bool IsVerbSearchShape(std::string_view shape) {
  static constexpr std::string_view kNames[] = {
      "shapeowners", "shapeeach",     "shapelist",      "lodrepeat",     "lodeach",         "uvchannels",
      "uvchanneleach", "oldmaps",     "mapstables",     "shapelistplain", "lodrepeatplain", "uvchannelsplain",
      "oldmapsplain",  "clipkidsplain", "clipshareplain", "ownercycleplain", "uvplain"};
  return std::find(std::begin(kNames), std::end(kNames), shape) != std::end(kNames);
}

// A root node of n child nodes, each with one flexible body controller, in
// bodies of `perBody` nodes (the last body takes what is left), the first
// node of each pinned; saved by the library's writer.
std::string FlexiBodies(std::uint64_t n, std::uint64_t perBody) {
  KT::CPointer<KT::CNode> root;
  if (KT::Failed(KT::CNode::Create(root))) throw std::bad_alloc();
  for (std::uint64_t first = 0; first < n; first += perBody) {
    const std::uint64_t count = std::min(perBody, n - first);
    KT::CPointer<KT::CFlexiData> body(new KT::CFlexiData());
    body->Dimension[0] = 1;
    body->Dimension[1] = 0;
    body->EditNodes().resize(count);
    std::vector<KT::CFlexiControl*> controls;
    for (std::uint64_t i = 0; i < count; ++i) {
      body->EditNodes()[i].Mass = i == 0 ? 0.0f : 1.0f;
      KT::CPointer<KT::CNode> node;
      if (KT::Failed(KT::CNode::Create(node))) throw std::bad_alloc();
      KT::CPointer<KT::CFlexiControl> control(new KT::CFlexiControl());
      if (KT::Failed(root->AddChild(node.Get())) || KT::Failed(node->AddControl(control.Get()))) {
        throw std::runtime_error("cannot build the flexible bodies");
      }
      controls.push_back(control.Get());
    }
    if (KT::Failed(body->AttachControls(controls))) throw std::runtime_error("cannot attach the controllers");
  }
  KT::CMemoryIo device;
  KT::CStream stream;
  stream.SetDevice(&device);
  stream.AddRootObject(root.Get());
  if (KT::Failed(stream.Save(KT::CStream::kAllSections))) throw std::runtime_error("cannot save the flexible bodies");
  return Text(device.GetData());
}

// Writes an input beside the target and renames it into place, so a failed
// write leaves no partial input behind.
int WriteInput(const char* out_path, const std::string& data) {
  int error = 0;
  if (!KT::Platform::WriteWholeFileAtomically(out_path, data.data(), data.size(), &error)) {
    std::fprintf(stderr, "error: cannot write %s: %s\n", out_path, std::strerror(error));
    return 1;
  }
  return 0;
}

int OutOfMemory(const char* shape, const char* size) {
  std::fprintf(stderr, "error: out of memory making SHAPE '%s' of SIZE '%s'\n", shape, size);
  return 1;
}

int Usage() {
  std::fprintf(stderr,
               "usage: write_growth_input SHAPE SIZE OUT [BASE_XML]\n"
               "  scene files:   shared N | plainnodes N | uv N | clipkids K | clipkidsonce K |\n"
               "                 chainroots N | chainonce N | customtail N | customonce N | clipshare K |\n"
               "                 clipeach K | manyowners N | ownereach N | owners N | ownersplain N |\n"
               "                 nodestar N | nodestarone N | loopchain N | loopchainplain N |\n"
               "                 levels N | levelsfriendly N | selections N | selectionsplain N |\n"
               "                 controls N | controlsonce N | ownercycle N | ownerplain N |\n"
               "                 boundeach N | ownersinorder N | ownerslastfirst N |\n"
               "                 tailframe N | tailframeonce N | tailswitchers N | tailswitchersonce N |\n"
               "                 tailjoins N | tailjoinsonce N | boundtail N | boundtailonce N |\n"
               "                 selflook N | childlook N | otherlook N | blinkself N | blinkhead N |\n"
               "                 blinkroot N (and each NAMEonce N) | stair N | stairown N | stairflat N |\n"
               "                 oldskins N | tableskins N | meshskins N | meshtables N |\n"
               "                 oldmeshes N | oldmeshesnone N | levelmeshes N | levelmeshesnone N |\n"
               "                 flexi N | flexitrios N |\n"
               "                 shapeowners N | shapeeach N | shapelist N | lodrepeat N | lodeach N |\n"
               "                 uvchannels N | uvchanneleach N | oldmaps N | mapstables N |\n"
               "                 shapelistplain N | lodrepeatplain N | uvchannelsplain N | oldmapsplain N |\n"
               "                 clipkidsplain N | clipshareplain N | ownercycleplain N | uvplain N\n"
               "                 (these up to 4000000); trees N | treessmall N (up to 10000);\n"
               "                 smalltrees N | smalltreesplain N | emptytrees N | emptytreesplain N\n"
               "                 (up to 1000000)\n"
               "  descriptions (edits of BASE_XML): helpers N | helpers500 N | blends N | multisubs N |\n"
               "                 clips N | bitmaps N | bitmaponce N | spellings N | spellingsempty N |\n"
               "                 repeatclips N | otherclips N |\n"
               "                 morph N,V | sets N,V | plain V | lights N | skinbones N |\n"
               "                 skinfew N | setruns N | morphruns N\n"
               "                 (counts up to 10000000, spellings up to 1000000, V and the skins' N\n"
               "                 at least 28)\n"
               "  plainnodes, clipkidsonce, multisubs, chainonce, customonce, clipeach, ownereach:\n"
               "                 shared, clipkids, blends, chainroots, customtail, clipshare, manyowners\n"
               "                 without the sharing\n"
               "                 or the repeats (plain linear work of the same size, beside them);\n"
               "                 ownersplain: owners without the list;\n"
               "                 levelsfriendly: levels in an order the ownership check settles at once;\n"
               "                 bitmaponce, otherclips, selectionsplain: bitmaps, repeatclips, selections\n"
               "                 with one masked blend, the entries under another key, plain nodes;\n"
               "                 spellingsempty: spellings with empty map folders (both make the\n"
               "                 folders OUT.maps/d0 ... beside OUT);\n"
               "                 controlsonce: controls held by the first root only;\n"
               "                 boundeach: controls bound element by element;\n"
               "                 tailframeonce, tailswitchersonce, tailjoinsonce, boundtailonce: tailframe,\n"
               "                 tailswitchers, tailjoins, boundtail with the\n"
               "                 first chain alone leading to the tail;\n"
               "                 ownersinorder, ownerslastfirst: owners in record order, last first;\n"
               "                 selflookonce ... blinkrootonce: the first chain alone leading to the tail;\n"
               "                 stairflat: stair, stairown with each chain its own controller alone;\n"
               "                 treessmall: as many trees of the smallest leafy gallery tree;\n"
               "                 smalltreesplain: plain nodes of the bytes of smalltrees;\n"
               "                 emptytreesplain: plain nodes of the bytes of emptytrees;\n"
               "                 tableskins, meshtables: oldskins, meshskins in the current form;\n"
               "                 oldmeshesnone, levelmeshesnone: oldmeshes, levelmeshes naming no level\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) return Usage();
  const std::string_view shape = argv[1];
  const std::string_view size = argv[2];
  const char* out_path = argv[3];
  const bool older = shape == "oldskins" || shape == "tableskins" || shape == "meshskins" || shape == "meshtables" ||
                     shape == "oldmeshes" || shape == "oldmeshesnone" || shape == "levelmeshes" ||
                     shape == "levelmeshesnone";
  const bool chain_reader = ChainReaderShape(shape);
  const bool scene_file = shape == "shared" || shape == "plainnodes" || shape == "uv" || shape == "clipkids" ||
                          shape == "clipkidsonce" || shape == "chainroots" || shape == "chainonce" ||
                          shape == "customtail" || shape == "customonce" || shape == "clipshare" ||
                          shape == "nodestar" || shape == "nodestarone" || shape == "loopchain" ||
                          shape == "loopchainplain" || shape == "clipeach" || shape == "manyowners" || shape == "ownereach" ||
                          shape == "owners" || shape == "ownersplain" || shape == "levels" || shape == "levelsfriendly" ||
                          shape == "selections" || shape == "selectionsplain" || shape == "controls" ||
                          shape == "controlsonce" || shape == "trees" || shape == "treessmall" ||
                          shape == "smalltrees" || shape == "smalltreesplain" || shape == "ownercycle" ||
                          shape == "ownerplain" || shape == "boundeach" || shape == "tailframe" ||
                          shape == "tailframeonce" || shape == "tailjoins" || shape == "tailjoinsonce" || shape == "tailswitchers" || shape == "tailswitchersonce" ||
                          shape == "boundtail" || shape == "boundtailonce" || shape == "ownersinorder" ||
                          shape == "ownerslastfirst" || shape == "emptytrees" || shape == "emptytreesplain" ||
                          shape == "flexi" || shape == "flexitrios" || older || chain_reader;
  const bool two_sizes = shape == "morph" || shape == "sets";
  const bool description = two_sizes || shape == "helpers" || shape == "helpers500" || shape == "blends" ||
                           shape == "multisubs" || shape == "clips" || shape == "plain" || shape == "lights" ||
                           shape == "skinbones" || shape == "skinfew" || shape == "setruns" || shape == "morphruns" ||
                           shape == "bitmaps" || shape == "bitmaponce" || shape == "spellings" || shape == "spellingsempty" ||
                           shape == "repeatclips" || shape == "otherclips";
  // The verb search's shapes: scene files, one count each.
  if (IsVerbSearchShape(shape)) {
    std::uint64_t count = 0;
    if (argc != 4 || !ParseCount(size, count) || count > kMaxSharingCount) {
      std::fprintf(stderr, "error: bad SIZE '%s' for SHAPE '%s' (a scene file: no BASE_XML)\n", argv[2], argv[1]);
      return Usage();
    }
    try {
      std::string data;
      VerbSearchShape(shape, count, data);
      return WriteInput(out_path, data);
    } catch (const std::bad_alloc&) {
      return OutOfMemory(argv[1], argv[2]);
    }
  }
  if (!scene_file && !description) {
    std::fprintf(stderr, "error: unknown SHAPE '%s'\n", argv[1]);
    return Usage();
  }
  if (scene_file != (argc == 4)) {
    std::fprintf(stderr, "error: SHAPE '%s' %s\n", argv[1], scene_file ? "takes no BASE_XML" : "needs BASE_XML");
    return Usage();
  }
  std::uint64_t n = 0;
  std::uint64_t vertices = 0;
  const std::size_t comma = size.find(',');
  bool size_ok = two_sizes == (comma != std::string_view::npos);
  if (size_ok && two_sizes) {
    size_ok = ParseCount(size.substr(0, comma), n) && ParseCount(size.substr(comma + 1), vertices);
  } else if (size_ok) {
    size_ok = ParseCount(size, n);
    if (shape == "plain") vertices = n;
  }
  if (size_ok && (shape == "skinbones" || shape == "skinfew")) vertices = n;
  if (size_ok && (two_sizes || shape == "plain" || shape == "skinbones" || shape == "skinfew") && vertices < 28)
    size_ok = false;
  // The sharing shapes write two records (of at most about 400 bytes) per
  // count, the selection nodes three of about 200, the older-record shapes
  // one of about 300: their files' sections stay within 32 bits up to this
  // count.
  const bool sharing = shape == "chainroots" || shape == "chainonce" || shape == "customtail" ||
                       shape == "customonce" || shape == "clipshare" || shape == "clipeach" ||
                       shape == "nodestar" || shape == "nodestarone" || shape == "loopchain" ||
                       shape == "loopchainplain" || shape == "manyowners" || shape == "ownereach" || shape == "owners" ||
                       shape == "ownersplain" || shape == "levels" || shape == "levelsfriendly" ||
                       shape == "selections" || shape == "selectionsplain" || shape == "controls" ||
                       shape == "controlsonce" || shape == "ownercycle" || shape == "ownerplain" ||
                       shape == "boundeach" || shape == "tailframe" || shape == "tailframeonce" ||
                       shape == "tailjoins" || shape == "tailjoinsonce" || shape == "tailswitchers" || shape == "tailswitchersonce" || shape == "boundtail" || shape == "boundtailonce" || shape == "ownersinorder" || shape == "ownerslastfirst" || older ||
                       shape == "flexi" || shape == "flexitrios" || chain_reader;
  if (size_ok && sharing && n > kMaxSharingCount) size_ok = false;
  // Each spelling makes a map folder (two with the entry) on disk.
  if (size_ok && (shape == "spellings" || shape == "spellingsempty") && n > 1'000'000) size_ok = false;
  // A tree record holds some 3 KB of tree data.
  if (size_ok && (shape == "trees" || shape == "treessmall") && n > 10000) size_ok = false;
  // A small tree's record is some 4 KB.
  if (size_ok && (shape == "smalltrees" || shape == "smalltreesplain") && n > 1'000'000) size_ok = false;
  if (size_ok && (shape == "emptytrees" || shape == "emptytreesplain") && n > 1'000'000) size_ok = false;
  if (!size_ok) {
    std::fprintf(stderr, "error: bad SIZE '%s' for SHAPE '%s'\n", argv[2], argv[1]);
    return Usage();
  }
  try {
    std::string data;
    if (shape == "shared") {
      data = RootNodes(n, 0x10);
    } else if (shape == "plainnodes") {
      data = RootNodes(n, 0);
    } else if (shape == "uv") {
      data = UvPlaceholders(n);
    } else if (shape == "clipkids") {
      data = ClipChildren(n, 2);
    } else if (shape == "clipkidsonce") {
      data = ClipChildren(n, 1);
    } else if (shape == "chainroots" || shape == "chainonce") {
      data = Text(KT::test::sharing::RootsAttachingOneChain(n, n, shape == "chainroots"));
    } else if (shape == "customtail" || shape == "customonce") {
      data = Text(KT::test::sharing::CustomDataSharingATail(n, n, shape == "customtail"));
    } else if (shape == "nodestar" || shape == "nodestarone") {
      data = Text(KT::test::settle::NodeListedByMany(n, shape == "nodestar"));
    } else if (shape == "loopchain" || shape == "loopchainplain") {
      data = Text(KT::test::settle::ChainListedBackByItsLast(n, KT::test::settle::Ids::kAscending,
                                                              shape == "loopchain"));
    } else if (shape == "clipshare" || shape == "clipeach") {
      data = Text(KT::test::sharing::OlderClipsSharingOneChild(n, shape == "clipshare"));
    } else if (shape == "manyowners" || shape == "ownereach") {
      data = Text(KT::test::sharing::ControllerOfManyOwners(n, shape == "manyowners"));
    } else if (shape == "owners" || shape == "ownersplain") {
      data = Text(KT::test::sharing::ControllerListingOwners(n, shape == "owners"));
    } else if (shape == "levels" || shape == "levelsfriendly") {
      data = Text(KT::test::sharing::RecordsLinkedAgainstLevels(n, shape == "levels"));
    } else if (shape == "selections" || shape == "selectionsplain") {
      data = SelectionNodes(n, shape == "selections");
    } else if (shape == "controls" || shape == "controlsonce") {
      data = Text(KT::test::sharing::RootsSharingOneControlChain(n, n, shape == "controls"));
    } else if (shape == "boundeach") {
      data = Text(KT::test::sharing::RootsSharingOneControlChain(n, n, true, true));
    } else if (shape == "tailframe" || shape == "tailframeonce") {
      data = Text(KT::test::sharing::ChildrenSharingATail(n, shape == "tailframe"));
    } else if (shape == "tailjoins" || shape == "tailjoinsonce") {
      data = Text(KT::test::sharing::ChildrenSharingATail(n, shape == "tailjoins", true));
    } else if (shape == "boundtail" || shape == "boundtailonce") {
      data = Text(KT::test::sharing::ChildrenSharingABoundingTail(n, shape == "boundtail"));
    } else if (shape == "tailswitchers" || shape == "tailswitchersonce") {
      data = Text(KT::test::sharing::OlderSwitchersSharingATail(n, shape == "tailswitchers"));
    } else if (shape == "ownersinorder" || shape == "ownerslastfirst") {
      data = Text(KT::test::sharing::ControllerListingItsOwners(n, shape == "ownerslastfirst"));
    } else if (chain_reader) {
      data = ChainReaderInput(shape, n);
    } else if (shape == "flexi" || shape == "flexitrios") {
      data = FlexiBodies(n, shape == "flexi" ? n : 3);
    } else if (shape == "ownercycle" || shape == "ownerplain") {
      data = Text(KT::test::sharing::OwnersOfAChainInOneCycle(n, shape == "ownercycle"));
    } else if (shape == "oldskins" || shape == "tableskins") {
      data = Text(KT::test::older::UnboundSkins(n, static_cast<KT::u32>(16 * n), shape == "oldskins"));
    } else if (shape == "meshskins" || shape == "meshtables") {
      data = Text(KT::test::older::SkinsOnOneMesh(n, static_cast<KT::u32>(250 * n), shape == "meshskins"));
    } else if (shape == "oldmeshes" || shape == "oldmeshesnone") {
      data = Text(KT::test::older::OlderMeshesOnOneLevel(n, 100000, shape == "oldmeshes"));
    } else if (shape == "levelmeshes" || shape == "levelmeshesnone") {
      data = Text(KT::test::older::MeshesOnOneLevel(n, 100000, shape == "levelmeshes"));
    } else if (shape == "trees" || shape == "treessmall") {
      data = RootTrees(n, bench::tree_gallery::GalleryShape(shape == "trees" ? 4 : 1));
    } else if (shape == "smalltrees") {
      data = RootTrees(n, bench::tree_gallery::SmallTrunk());
    } else if (shape == "smalltreesplain") {
      data = PlainNodesOfBytes(RootTrees(n, bench::tree_gallery::SmallTrunk()).size());
    } else if (shape == "emptytrees") {
      data = RootTrees(n, std::vector<std::uint8_t>());
    } else if (shape == "emptytreesplain") {
      data = PlainNodesOfBytes(RootTrees(n, std::vector<std::uint8_t>()).size());
    } else {
      std::string base = ReadFile(argv[4]);
      if (shape == "helpers") data = HelperChildren(std::move(base), n, 1);
      if (shape == "helpers500") data = HelperChildren(std::move(base), n, 500);
      if (shape == "blends") data = BlendsOnUpper(std::move(base), n, true);
      if (shape == "multisubs") data = BlendsOnUpper(std::move(base), n, false);
      if (shape == "clips") data = OneFrameClips(std::move(base), n);
      if (shape == "bitmaps") data = MaskedBlends(std::move(base), n, n);
      if (shape == "bitmaponce") data = MaskedBlends(std::move(base), n, 1);
      if (shape == "spellings" || shape == "spellingsempty") {
        const std::string relative = std::filesystem::path(out_path).filename().string() + ".maps";
        data = SpelledBitmaps(std::move(base), n, std::string(out_path) + ".maps", relative, shape == "spellings");
      }
      if (shape == "repeatclips") data = RepeatedClips(std::move(base), n, false);
      if (shape == "otherclips") data = RepeatedClips(std::move(base), n, true);
      if (shape == "morph") data = OneDeltaMorpher(std::move(base), n, vertices);
      if (shape == "sets") data = EveryVertexSets(std::move(base), n, vertices);
      if (shape == "plain") data = GrownUpper(std::move(base), vertices, "", "");
      if (shape == "lights") data = LightChildren(std::move(base), n);
      if (shape == "skinbones") data = SkinnedUpper(std::move(base), vertices, std::clamp<std::uint64_t>(n / 1000, 1, 256));
      if (shape == "skinfew") data = SkinnedUpper(std::move(base), vertices, 16);
      if (shape == "setruns") data = RunSets(std::move(base), n);
      if (shape == "morphruns") data = RunMorphs(std::move(base), n);
    }
    return WriteInput(out_path, data);
  } catch (const std::bad_alloc&) {
    return OutOfMemory(argv[1], argv[2]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "error: %s\n", e.what());
    return 1;
  }
  return 0;
}
