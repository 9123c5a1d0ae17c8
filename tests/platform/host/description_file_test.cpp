#include "platform/host/description_file.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "platform/host/host_scene.h"
#include "platform/host/inode.h"
#include "platform/host/morpher.h"
#include "platform/host/object.h"
#include "platform/host/scene_report.h"
#include "platform/host/host_fixtures.h"
#include "support/temp_folder.h"

namespace KT::Host {
namespace {

const std::vector<TimeValue> kTicks = {-160, 0, 800, 1600, 2400, 3200, 4000};

// Everything the scene answers through the SDK, at the ticks.
std::string Answers(const SceneDescription& d) {
  std::string error;
  std::unique_ptr<HostScene> scene = HostScene::Create(d, &error);
  EXPECT_NE(scene, nullptr) << error;
  if (scene == nullptr) return {};
  const ActiveHostScene active(*scene);
  std::vector<std::u16string> names;
  for (const PropertyDesc& p : scene->Properties()) names.push_back(p.name);
  return ReportScene(*scene, *scene, names, kTicks, ReportDetail::kFull);
}

// Built, written, read again: the same answers, and writing the read
// description gives the same text.
void ExpectRoundTrip(const SceneDescription& built, const std::string& folder = ".") {
  std::string text, error;
  ASSERT_TRUE(FormatDescription(built, text, error)) << error;
  SceneDescription read;
  ASSERT_TRUE(ParseDescription(text, folder, read, error)) << error << "\n" << text;
  EXPECT_EQ(Answers(read), Answers(built));
  std::string again;
  ASSERT_TRUE(FormatDescription(read, again, error)) << error;
  EXPECT_EQ(again, text);
}

TEST(DescriptionFile, KeyedHierarchyRoundTrips) { ExpectRoundTrip(Testing::KeyedHierarchy()); }

TEST(DescriptionFile, SkinnedPropRoundTrips) { ExpectRoundTrip(Testing::SkinnedProp(false)); }

TEST(DescriptionFile, PhysiquePropRoundTrips) { ExpectRoundTrip(Testing::SkinnedProp(true)); }

TEST(DescriptionFile, MaterialsRoundTrip) {
  KT::Testing::TempFolder folder;
  ASSERT_TRUE(folder.Valid());
  ExpectRoundTrip(Testing::Materials(folder.Native("maps")), folder.Native());
}

TEST(DescriptionFile, LightsAndCamerasRoundTrip) { ExpectRoundTrip(Testing::LightsAndCameras()); }

TEST(DescriptionFile, PropertiesAndSceneSettingsRoundTrip) {
  SceneBuilder b;
  b.TicksPerFrame(200).Range(-400, 9000).RootName("R\xE9sum\xE9");
  b.IntProperty(u"Ostrel3_Type", 13).StringProperty(u"Ostrel3_Info_Author", "Caf\xE9 & <co>").IntProperty(u"N\u00E4me", -5);
  ExpectRoundTrip(b.Description());
}

TEST(DescriptionFile, FileOnDiskReadsBackWithMapFoldersRelativeToIt) {
  KT::Testing::TempFolder folder;
  ASSERT_TRUE(folder.Valid());
  folder.WriteFile("scene.xml",
                   "<HostScene ticksPerFrame='80' start='0' end='800'>\n"
                   "  <MapFolder path='textures'/>\n"
                   "  <Node name='A'/>\n"
                   "</HostScene>\n");
  SceneDescription d;
  std::string error;
  ASSERT_TRUE(ReadDescriptionFile(folder.Native("scene.xml"), d, error)) << error;
  EXPECT_EQ(d.ticksPerFrame, 80);
  EXPECT_EQ(d.end, 800);
  EXPECT_EQ(d.rootName, "Root");
  ASSERT_EQ(d.mapFolders.size(), 1u);
  EXPECT_EQ(d.mapFolders[0], folder.Native("textures"));
  EXPECT_EQ(d.hostFolder, folder.Native());
  ASSERT_EQ(d.nodes.size(), 1u);
  EXPECT_EQ(d.nodes[0].object, ObjectKind::kHelper);
  EXPECT_TRUE(d.nodes[0].castShadows);
  EXPECT_TRUE(d.nodes[0].receiveShadows);

  ASSERT_TRUE(WriteDescriptionFile(d, folder.Native("copy.xml"), error)) << error;
  SceneDescription copy;
  ASSERT_TRUE(ReadDescriptionFile(folder.Native("copy.xml"), copy, error)) << error;
  EXPECT_EQ(Answers(copy), Answers(d));
  EXPECT_FALSE(ReadDescriptionFile(folder.Native("absent.xml"), copy, error));
  // The reason alone: the callers put the path before it.
  EXPECT_EQ(error, "No such file or directory");
  EXPECT_FALSE(ReadDescriptionFile(folder.Native(), copy, error));
  EXPECT_EQ(error, "is a folder");
}

TEST(DescriptionFile, ReferencesMayPointForwardAndDuplicateNamesTakeTheNearestBefore) {
  const std::string text =
      "<HostScene>\n"
      "<Node name='Child' parent='X'/>\n"  // no X before it: the first after
      "<Node name='X'/>\n"
      "<Node name='X' parent='X'/>\n"      // the first X
      "<Node name='Leaf' parent='X'/>\n"   // the nearest X before: the second
      "</HostScene>\n";
  SceneDescription d;
  std::string error;
  ASSERT_TRUE(ParseDescription(text, ".", d, error)) << error;
  ASSERT_EQ(d.nodes.size(), 4u);
  EXPECT_EQ(d.nodes[0].parent, 1);
  EXPECT_EQ(d.nodes[1].parent, -1);
  EXPECT_EQ(d.nodes[2].parent, 1);
  EXPECT_EQ(d.nodes[3].parent, 2);
}

struct Refusal {
  const char* what;
  const char* body;  // inside <HostScene>, starting on line 2
  const char* expected;
};

class DescriptionRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(DescriptionRefusal, NamesTheLine) {
  const std::string text = std::string("<HostScene>\n") + GetParam().body + "\n</HostScene>\n";
  SceneDescription d;
  std::string error;
  EXPECT_FALSE(ParseDescription(text, ".", d, error));
  EXPECT_EQ(error.substr(0, std::string(GetParam().expected).size()), GetParam().expected) << error;
  EXPECT_TRUE(d.nodes.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DescriptionRefusal,
    ::testing::Values(
        Refusal{"unknown element", "<Node name='A'/>\n<Nodes/>", "line 3: unknown element <Nodes>"},
        Refusal{"unknown attribute", "<Node name='A' colour='1'/>", "line 2: unknown attribute 'colour' of <Node>"},
        Refusal{"bad number", "<Node name='A'>\n<Transform><Position><Key t='0' v='1 x 2'/></Position></Transform>\n</Node>",
                "line 3: bad number in v"},
        Refusal{"number out of range", "<Node name='A' wireColor='0 256 0'/>", "line 2: 'wireColor'"},
        Refusal{"infinite number", "<Node name='A' local='1 0 0 0 1 0 0 0 1 0 0 inf'/>", "line 2: bad number"},
        Refusal{"too few numbers", "<Node name='A' local='1 0 0'/>", "line 2: 'local' needs 12 numbers"},
        Refusal{"unknown parent", "<Node name='A'/>\n<Node name='B' parent='Nobody'/>", "line 3: no node named 'Nobody'"},
        Refusal{"parent cycle", "<Node name='A' parent='B'/>\n<Node name='B' parent='A'/>", "line 2: node 'A' is its own ancestor"},
        Refusal{"own parent", "<Node name='A' parent='A'/>", "line 2: node 'A' is its own ancestor"},
        Refusal{"two nested scales past the float range",
                "<Node name='A'><Transform><Scale><Key t='0' v='1e20 1 1'/></Scale></Transform></Node>\n"
                "<Node name='B' parent='A'><Transform><Scale><Key t='0' v='1 1 1'/><Key t='9' v='1 -1e20 1'/></Scale>"
                "</Transform></Node>",
                "line 3: node 'B': its scale with its parents' stretches lengths past the float range"},
        Refusal{"an offset scale past the float range under its parent's",
                "<Node name='A'><Transform><Scale><Key t='0' v='1e20 1 1'/></Scale></Transform></Node>\n"
                "<Node name='B' parent='A'><Offset scale='1 1 1e20'/></Node>",
                "line 3: node 'B': its scale with its parents' stretches lengths past the float range"},
        // B leaves A's scale out (448) but passes its own on to C: A's
        // 1e-30 shrinks nothing of C's 1e60.
        Refusal{"scales past the float range below a scale left out",
                "<Node name='A'><Transform><Scale><Key t='0' v='1e-30 1e-30 1e-30'/></Scale></Transform></Node>\n"
                "<Node name='B' parent='A'><Transform inherit='448'><Scale><Key t='0' v='1e30 1e30 1e30'/></Scale></Transform></Node>\n"
                "<Node name='C' parent='B'><Transform><Scale><Key t='0' v='1e30 1 1'/></Scale></Transform></Node>",
                "line 4: node 'C': its scale with its parents' stretches lengths past the float range"},
        Refusal{"unknown material", "<Node name='A' material='m'/>", "line 2: no material with id 'm'"},
        // A lone CR ends a line, for the parser and the checks before it.
        Refusal{"lone carriage returns", "<Node name='A'/>\r\r</Node>", "line 4: </Node> does not close <HostScene>"},
        Refusal{"carriage returns inside a name", "<Node name='A\r\r\r'/>\r\n<Node name='B' parent='Nobody'/>",
                "line 6: no node named 'Nobody'"},
        Refusal{"material cycle",
                "<Material id='a' class='multi'><Sub ref='b'/></Material>\n<Material id='b' class='multi'><Sub ref='a'/></Material>",
                "line 2: material 'a' contains itself"},
        Refusal{"face past the vertices", "<Node name='A'>\n<Mesh><Verts>0 0 0</Verts><Face v='0 0 1'/></Mesh>\n</Node>",
                "line 3: a face names vertex 1 of 1"},
        Refusal{"skin vertex past the mesh",
                "<Node name='A'><Mesh><Verts>0 0 0</Verts></Mesh>\n<Modifiers><Skin><Bone node='A'/>\n<Vertex i='1'/></Skin></Modifiers></Node>",
                "line 4: vertex 1 is not a vertex"},
        Refusal{"skin bone index", "<Node name='A'><Mesh><Verts>0 0 0</Verts></Mesh>\n<Modifiers><Skin>\n<Vertex i='0'><W bone='0' w='1'/></Vertex></Skin></Modifiers></Node>",
                "line 4: bone 0 is not one of the skin's 0 bones"},
        Refusal{"selection bit past the size", "<Node name='A'><Modifiers>\n<MeshSelect><Set name='s' size='4' bits='2-4'/></MeshSelect></Modifiers></Node>",
                "line 3: bit '2-4' is outside"},
        Refusal{"track of an unknown parameter", "<Material id='m'>\n<Track param='glow'/></Material>", "line 3: unknown track parameter 'glow'"},
        Refusal{"two objects", "<Node name='A'><Bone/>\n<Helper/></Node>", "line 3: a node holds one object"},
        Refusal{"text where none belongs", "<Node name='A'>hello</Node>", "line 2: <Node> holds no text"},
        Refusal{"name outside the code page", "<Node name='\xC4\x80'/>", "line 2: text"},
        Refusal{"malformed XML", "<Node name='A'>\n</Nod>", "line "},
        Refusal{"missing name", "<Node parent='A'/>", "line 2: <Node> needs 'name'"},
        Refusal{"map channel out of range", "<Node name='A'><Mesh>\n<Map channel='100'/></Mesh></Node>", "line 3: 'channel' must be"},
        Refusal{"animated coordinates of another count",
                "<Node name='A'>\n<Mesh><Map channel='1'><Verts>0 0 0</Verts><Verts t='5'>0 0 0 1 1 1</Verts></Map></Mesh></Node>",
                "line 3: map channel 1: animated coordinates"}),
    [](const ::testing::TestParamInfo<Refusal>& info) {
      std::string name = info.param.what;
      for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      return name;
    });

// A scale a child does not inherit does not bound it: two nested scales of
// 1e20 are read when the inner one leaves the outer's scale out (448,
// 511), and refused when it takes it (0, 7, and 56: with rotation off the
// parent's scale part still passes).
TEST(DescriptionFile, ScalesAChildLeavesOutDoNotBoundIt) {
  for (const auto& [inherit, read] : {std::pair{"448", true}, {"511", true}, {"0", false}, {"56", false}, {"7", false}}) {
    const std::string text = std::string("<HostScene><Node name='A'><Transform><Scale><Key t='0' v='1e20 1 1'/></Scale></Transform></Node>") +
                             "<Node name='B' parent='A'><Transform inherit='" + inherit +
                             "'><Scale><Key t='0' v='1 1e20 1'/></Scale></Transform></Node></HostScene>";
    SceneDescription d;
    std::string error;
    EXPECT_EQ(ParseDescription(text, ".", d, error), read) << inherit << ": " << error;
  }
}

TEST(DescriptionFile, RefusesDeepNestingBeforeParsing) {
  std::string text = "<HostScene>\n";
  for (int i = 0; i < 100000; ++i) text += "<Node name='a'>";
  SceneDescription d;
  std::string error;
  EXPECT_FALSE(ParseDescription(text, ".", d, error));
  EXPECT_EQ(error, "line 2: elements nested too deeply");
}

// Lines end as the XML parser ends them: LF, CR, CR LF and LF CR each end
// one line, whether the scan before parsing, the parser or the reader
// refuses.
TEST(DescriptionFile, EveryLineEndCountsOnce) {
  const struct {
    const char* what;
    std::string text;
    const char* expected;
  } rows[] = {
      {"CR, reader", "<HostScene>\r<Node name='A'/>\r<Nodes/>\r</HostScene>", "line 3: unknown element <Nodes>"},
      {"CR LF, reader", "<HostScene>\r\n<Node name='A'/>\r\n<Nodes/>\r\n</HostScene>", "line 3: unknown element <Nodes>"},
      {"LF CR, reader", "<HostScene>\n\r<Node name='A'/>\n\r<Nodes/>\n\r</HostScene>", "line 3: unknown element <Nodes>"},
      {"CR CR, reader", "<HostScene>\r\r<Nodes/></HostScene>", "line 3: unknown element <Nodes>"},
      {"CR, scan", "<HostScene>\r<Node name='A'>\r</Foo>\r</HostScene>", "line 3: </Foo> does not close <Node>"},
      {"CR, unclosed at the end", "<HostScene>\r<Node name='A'>\r", "line 2: an element is not closed"},
      {"CR, zero byte", std::string("<HostScene>\r\r\0</HostScene>", 27), "line 3: a zero byte"},
      {"CR, bad byte", "<HostScene>\r<Node name='\xE9'/></HostScene>", "line 2: the description is not UTF-8 text (byte 0xE9)"},
      {"UTF-16 without a mark", std::string("<\0H\0", 4), "line 1: the description is UTF-16 text; it must be UTF-8"},
      {"UTF-16 big-endian mark", std::string("\xFE\xFF\0<", 4), "line 1: the description is UTF-16 text; it must be UTF-8"},
  };
  for (const auto& row : rows) {
    SceneDescription d;
    std::string error;
    EXPECT_FALSE(ParseDescription(row.text, ".", d, error)) << row.what;
    EXPECT_EQ(error, row.expected) << row.what;
  }
}

TEST(DescriptionFile, RefusesAZeroByteAndATopOtherThanHostScene) {
  SceneDescription d;
  std::string error;
  EXPECT_FALSE(ParseDescription(std::string("<HostScene>\n\0</HostScene>", 25), ".", d, error));
  EXPECT_EQ(error, "line 2: a zero byte");
  EXPECT_FALSE(ParseDescription("<Scene/>", ".", d, error));
  EXPECT_EQ(error, "line 1: unknown element <Scene>");
  EXPECT_FALSE(ParseDescription("", ".", d, error));
}

// Whole files of the description fuzzer's seed corpus, each refused with
// its line; the line always lies between 1 and the file's last line.
struct SeedRefusal {
  const char* file;
  const char* expected;
};

class DescriptionSeedRefusal : public ::testing::TestWithParam<SeedRefusal> {};

std::string ReadSeed(const std::string& name) {
  std::ifstream in(std::string(KT_DESCRIPTION_CORPUS_DIR) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST_P(DescriptionSeedRefusal, NamesALineOfTheFile) {
  const std::string text = ReadSeed(GetParam().file);
  SceneDescription d;
  std::string error;
  EXPECT_FALSE(ParseDescription(text, ".", d, error));
  EXPECT_EQ(error, GetParam().expected);
  EXPECT_TRUE(d.nodes.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Seeds, DescriptionSeedRefusal,
    ::testing::Values(
        // 45,000 of each would pass a guard that lets the count go below
        // zero; the first stray end tag is refused.
        SeedRefusal{"refuse_stray_end_tags.xml", "line 1: the end tag </a> closes nothing"},
        SeedRefusal{"refuse_end_tag_closing_nothing_inside.xml", "line 2: </a> does not close <HostScene>"},
        SeedRefusal{"refuse_mismatched_end_tag.xml", "line 3: </Foo> does not close <Node>"},
        SeedRefusal{"refuse_lone_carriage_returns.xml", "line 2: unknown attribute 'colour' of <Node>"},
        SeedRefusal{"refuse_utf16.xml", "line 1: the description is UTF-16 text; it must be UTF-8"},
        SeedRefusal{"refuse_latin1_name.xml", "line 2: the description is not UTF-8 text (byte 0xE9)"},
        SeedRefusal{"refuse_node_after_scene.xml", "line 3: <Node> stands outside <HostScene>"},
        SeedRefusal{"refuse_text_after_scene.xml", "line 2: text after </HostScene>"},
        SeedRefusal{"refuse_text_before_scene.xml", "line 1: text before <HostScene>"},
        SeedRefusal{"refuse_doctype.xml", "line 1: only one leading XML declaration may stand outside <HostScene>"},
        SeedRefusal{"refuse_second_declaration.xml", "line 2: only one leading XML declaration may stand outside <HostScene>"},
        SeedRefusal{"refuse_cdata_outside.xml", "line 2: CDATA outside <HostScene>"},
        SeedRefusal{"refuse_unclosed_on_one_line.xml", "line 1: an element is not closed"},
        SeedRefusal{"refuse_unclosed_node.xml", "line 2: an element is not closed"},
        SeedRefusal{"refuse_empty.xml", "line 1: no <HostScene> element"},
        SeedRefusal{"refuse_comment_only.xml", "line 2: no <HostScene> element"},
        SeedRefusal{"refuse_deep_nesting.xml", "line 2: elements nested too deeply"},
        SeedRefusal{"refuse_zero_reference_in_name.xml", "line 2: a reference to code point zero"},
        SeedRefusal{"refuse_zero_hex_reference_in_text.xml", "line 3: a reference to code point zero"},
        SeedRefusal{"refuse_name_outside_code_page.xml", "line 2: text '\xEF\xBF\xBF' has characters the host's code page lacks"},
        SeedRefusal{"refuse_morph_delta_past_mesh.xml", "line 4: vertex 3 is not a vertex of the node's mesh"},
        SeedRefusal{"refuse_morph_delta_far_past_mesh.xml", "line 4: vertex 16777215 is not a vertex of the node's mesh"},
        SeedRefusal{"refuse_set_past_mesh.xml", "line 4: set size 16777216 is more than the mesh's 3 vertices"},
        SeedRefusal{"refuse_skin_vertex_twice.xml", "line 5: vertex 1 given twice"},
        SeedRefusal{"refuse_material_id_twice.xml", "line 3: material id 'm' used twice"},
        // Stored 100 times larger, 1e37 is past the float range.
        SeedRefusal{"refuse_morph_delta_past_float_range.xml",
                    "line 4: a morph delta past 3.4e36 (it is stored 100 times larger, past the float range)"},
        // Each finite, the two together (6e38) are not.
        SeedRefusal{"refuse_nested_far_positions.xml", "line 3: node 'B': its position with its parents' lies past the float range"},
        SeedRefusal{"refuse_nested_local_scales.xml",
                    "line 3: node 'B': its scale with its parents' stretches lengths past the float range"},
        // A mesh evaluates finite: a vertex of 3e38 under a scale of 10, a
        // vertex of 3e38 beside a translation of 3e38, a morph target of
        // 1e38 (100 times 1e36) added to a vertex of 3e38.
        SeedRefusal{"refuse_far_vertex_under_scale.xml",
                    "line 4: node 'A': vertex 1 with the node's transform lies past the float range"},
        SeedRefusal{"refuse_far_vertex_beside_translation.xml",
                    "line 3: node 'A': vertex 2 with the node's transform lies past the float range"},
        SeedRefusal{"refuse_morph_delta_on_far_vertex.xml",
                    "line 6: node 'Face': the Morpher channel 'Frown' takes vertex 1 past the float range with the node's "
                    "transform"},
        // Skinned through a bone scaled 1e-19 at its bind pose and 1 at its
        // last key, a vertex of 1e20 lands at 1e39.
        SeedRefusal{"refuse_far_vertex_through_growing_bone.xml",
                    "line 6: node 'A': the weights of vertex 1 take it past the float range through its bones"},
        // A bone flattened at tick 0, by its own scale key or by a parent's
        // 1e-8 that it takes; weights whose negative part totals -1e10.
        SeedRefusal{"refuse_vertex_on_bone_scaled_to_zero.xml",
                    "line 6: node 'A': vertex 1 is weighted on 'B', whose scale at tick 0 (its bind pose) is zero on "
                    "some axis, or below 1.2e-7, which the export stores as zero: the bind pose cannot be undone"},
        SeedRefusal{"refuse_vertex_on_bone_under_a_tiny_scale.xml",
                    "line 9: node 'A': vertex 1 is weighted on 'B', whose scale at tick 0 (its bind pose) is zero on "
                    "some axis, or below 1.2e-7, which the export stores as zero: the bind pose cannot be undone"},
        SeedRefusal{"refuse_cancelling_skin_weights.xml",
                    "line 8: node 'A': the negative weights of vertex 2 total -1e+10, below -1000: single-precision "
                    "skinning cannot blend them (the part of 1 they leave cancels them)"},
        // The flags are nine bits.
        SeedRefusal{"refuse_inherit_past_nine_bits.xml", "line 3: 'inherit' must be a whole number from 0 to 511"},
        // B leaves A's 1e-30 out; its own 1e30 and C's make 1e60.
        SeedRefusal{"refuse_scales_below_a_scale_left_out.xml",
                    "line 4: node 'C': its scale with its parents' stretches lengths past the float range"},
        // 51 carriage returns inside a name: the refusal's line is the 57th
        // of 58.
        SeedRefusal{"refuse_reference_after_carriage_returns.xml", "line 57: no node named 'sameA'"}),
    [](const ::testing::TestParamInfo<SeedRefusal>& info) {
      std::string name = info.param.file;
      name = name.substr(0, name.find('.'));
      return name;
    });

TEST(DescriptionFile, AcceptsOneLeadingDeclarationAndCommentsAroundTheScene) {
  SceneDescription d;
  std::string error;
  EXPECT_TRUE(ParseDescription("\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!-- a -->\n<HostScene>\n<Node name='A'/>\n</HostScene>\n<!-- b -->\n \n",
                               ".", d, error))
      << error;
  EXPECT_EQ(d.nodes.size(), 1u);
}

// Keys of a track may come in any order; a later key at a time already
// keyed replaces the earlier one, as keys inserted one by one would.
TEST(DescriptionFile, KeysInAnyOrderAreSortedAndTheLaterOfOneTimeStands) {
  SceneDescription d;
  std::string error;
  ASSERT_TRUE(ParseDescription(ReadSeed("hostile_keys_reverse_order.xml"), ".", d, error)) << error;
  ASSERT_EQ(d.nodes.size(), 1u);
  ASSERT_TRUE(d.nodes[0].position.has_value());
  const KeyList<Point3>& keys = *d.nodes[0].position;
  ASSERT_EQ(keys.size(), 50u);
  EXPECT_EQ(keys.front().t, 1);
  EXPECT_EQ(keys.back().t, 50);
  EXPECT_EQ(keys[8].t, 9);
  EXPECT_EQ(keys[8].v.x, 9.0f);
  EXPECT_EQ(keys[9].t, 10);
  EXPECT_EQ(keys[9].v.x, 99.0f);
}

// Twenty nodes share a name: the child takes the last of them before it.
TEST(DescriptionFile, MorphDeltasAndSelectionBitsAreKeptAsWritten) {
  // Deltas out of order and one vertex twice (the later stands); ranges
  // that overlap. What is kept is what the text lists: two deltas, one run.
  SceneDescription d;
  std::string error;
  ASSERT_TRUE(ParseDescription(ReadSeed("hostile_morph_deltas_and_bits_out_of_order.xml"), ".", d, error)) << error;
  ASSERT_EQ(d.nodes.size(), 1u);
  ASSERT_EQ(d.nodes[0].modifiers.size(), 2u);
  const std::vector<MorphDeltaDesc>& deltas = d.nodes[0].modifiers[0].channels.at(0).deltas;
  ASSERT_EQ(deltas.size(), 2u);
  EXPECT_EQ(deltas[0].i, 1);
  EXPECT_EQ(deltas[1].i, 3);
  EXPECT_EQ(deltas[1].v, Point3(0, 0, 4));
  const SetBitsDesc& bits = d.nodes[0].modifiers[1].sets.at(0).bits;
  ASSERT_EQ(bits.Runs().size(), 1u);
  EXPECT_EQ(bits.Runs()[0].first, 0);
  EXPECT_EQ(bits.Runs()[0].last, 3);
  EXPECT_EQ(bits.size(), 4u);

  // The host answers a delta for every vertex up to the last one listed.
  std::unique_ptr<HostScene> scene = HostScene::Create(d, &error);
  ASSERT_NE(scene, nullptr) << error;
  auto* derived = dynamic_cast<IDerivedObject*>(scene->NodeAt(0)->GetObjectRef());
  ASSERT_NE(derived, nullptr);
  MorpherModifier* morpher = nullptr;
  for (int m = 0; m < derived->NumModifiers() && morpher == nullptr; ++m)
    morpher = dynamic_cast<MorpherModifier*>(derived->GetModifier(m));
  ASSERT_NE(morpher, nullptr);
  EXPECT_EQ(morpher->NumChannelDeltas(0), 4);
  const Point3 expected[] = {Point3(), Point3(2, 0, 0), Point3(), Point3(0, 0, 4)};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(morpher->GetChannelDelta(0, i), expected[i]) << i;
}

TEST(DescriptionFile, AReferenceTakesTheNearestOfManyNodesOfItsNameBeforeIt) {
  SceneDescription d;
  std::string error;
  ASSERT_TRUE(ParseDescription(ReadSeed("hostile_duplicate_names.xml"), ".", d, error)) << error;
  ASSERT_EQ(d.nodes.size(), 21u);
  EXPECT_EQ(d.nodes[20].parent, 19);
}

// Position keys 2^32 - 1 ticks apart: at tick 0 the blend is halfway, the
// key-time differences taken in 64 bits.
TEST(DescriptionFile, KeysAtTheTickExtremesInterpolateHalfwayAtZero) {
  SceneDescription d;
  std::string error;
  ASSERT_TRUE(ParseDescription(ReadSeed("hostile_keys_at_tick_extremes.xml"), ".", d, error)) << error;
  const Point3 at0 = EvalKeys(*d.nodes[0].position, 0, Point3());
  EXPECT_FLOAT_EQ(at0.x, 0.5f);
  const Point3 atEnd = EvalKeys(*d.nodes[0].position, std::numeric_limits<TimeValue>::max(), Point3());
  EXPECT_EQ(atEnd.x, 1.0f);
  const Point3 atStart = EvalKeys(*d.nodes[0].position, std::numeric_limits<TimeValue>::min(), Point3());
  EXPECT_EQ(atStart.x, 0.0f);
}

// Keys near the float limits: a blend of two keys lies between them
// (a + (b - a)f overflows when they have opposite signs), and a rotation
// key is made unit length without squaring its components in single
// precision (1e20 squared is past the float range).
// Meshes whose points stay inside the float range however they evaluate
// are read: the refusals above are no wider than they must be.
TEST(DescriptionFile, MeshPointsInsideTheFloatRangeAreRead) {
  const char* const scenes[] = {
      // A vertex of 3e38 at rest.
      "<HostScene><Node name='A'><Mesh><Verts>0 0 0 3e38 0 0 0 1 0</Verts><Face v='0 1 2'/></Mesh></Node></HostScene>",
      // 1.7e38 beside a translation of 1.6e38: 3.3e38.
      "<HostScene><Node name='A' local='1 0 0 0 1 0 0 0 1 1.6e38 0 0'><Mesh><Verts>0 0 0 1.7e38 0 0 0 1 0</Verts>"
      "<Face v='0 1 2'/></Mesh></Node></HostScene>",
      // Two targets of 1e38 (deltas of 1e36) on a vertex of 1e38.
      "<HostScene><Node name='A'><Mesh><Verts>1e38 0 0 0 0 0 0 1 0</Verts><Face v='0 1 2'/></Mesh><Modifiers><Morpher>"
      "<Channel name='a'><D i='0' v='1e36 0 0'/></Channel><Channel name='b'><D i='0' v='0 1e36 0'/></Channel>"
      "</Morpher></Modifiers></Node></HostScene>",
      // A vertex of 3e37 under a scale of 10 on a node whose parent scales by 1.
      "<HostScene><Node name='P'/><Node name='A' parent='P'><Transform><Scale><Key t='0' v='10 10 10'/></Scale>"
      "</Transform><Mesh><Verts>3e37 0 0 0 0 0 0 1 0</Verts><Face v='0 1 2'/></Mesh></Node></HostScene>",
  };
  for (const char* text : scenes) {
    SceneDescription d;
    std::string error;
    EXPECT_TRUE(ParseDescription(text, ".", d, error)) << text << ": " << error;
  }
}

// Skinning blends by the weights as written: a weight that takes a skinned
// point, or the blended matrix that moves it, past the float range is
// refused at its <Vertex> line; ordinary weights on far points are read.
// Reads each case's text: read or refused with `refusal`, as the case says.
template <typename Cases>
void ExpectReadOrRefused(const Cases& cases, const std::string& refusal) {
  for (const auto& c : cases) {
    SceneDescription d;
    std::string error;
    EXPECT_EQ(ParseDescription(c.text, ".", d, error), c.read) << c.text << ": " << error;
    if (!c.read) {
      EXPECT_EQ(error, refusal) << c.text;
    }
  }
}

TEST(DescriptionFile, SkinWeightsThatTakeAPointPastTheFloatRangeAreRefused) {
  const std::string head = "<HostScene><Node name='B'/><Node name='A'";
  const std::string mesh = "><Mesh><Verts>0 0 0 @ 0 0 0 1 0</Verts><Face v='0 1 2'/></Mesh><Modifiers>";
  const auto scene = [&](const std::string& local, const std::string& vertex, const std::string& modifiers) {
    std::string m = mesh;
    m.replace(m.find('@'), 1, vertex);
    return head + local + m + modifiers + "</Modifiers></Node></HostScene>";
  };
  const std::string refusal = "line 2: node 'A': the weights of vertex 1 take it past the float range through its bones";
  const struct {
    std::string text;
    bool read;
  } cases[] = {
      // A vertex of 1e37 at a weight of 100: 1e39.
      {scene("", "1e37", "<Skin><Bone node='B'/>\n<Vertex i='1'><W bone='0' w='100'/></Vertex></Skin>"), false},
      {scene("", "1e37", "<Physique>\n<Vertex i='1' type='5'><W node='B' w='100'/></Vertex></Physique>"), false},
      // A rigid physique vertex moves with weight 1 whatever it says.
      {scene("", "3e38", "<Physique>\n<Vertex i='1' type='1'><W node='B' w='100'/></Vertex></Physique>"), true},
      {scene("", "3e38", "<Skin><Bone node='B'/>\n<Vertex i='1'><W bone='0' w='0.5'/><W bone='0' w='0.5'/></Vertex></Skin>"),
       true},
      // A weight of -1 leaves 2 to the mesh's own transform: 3 x 1e38 is read, 3 x 2e38 is not.
      {scene("", "1e38", "<Skin><Bone node='B'/>\n<Vertex i='1'><W bone='0' w='-1'/></Vertex></Skin>"), true},
      {scene("", "2e38", "<Skin><Bone node='B'/>\n<Vertex i='1'><W bone='0' w='-1'/></Vertex></Skin>"), false},
      // A point at the origin under a scale of 1e10: a weight of 1e30 makes
      // the blended matrix's entries 1e40.
      {scene(" local='1e10 0 0 0 1e10 0 0 0 1e10 0 0 0'", "0",
             "<Skin><Bone node='B'/>\n<Vertex i='1'><W bone='0' w='1e30'/></Vertex></Skin>"),
       false},
  };
  ExpectReadOrRefused(cases, refusal);
}

// Through each bone: its bind pose (tick 0) and its world transform at
// every key. A bone scaled 1e-6 binds a point of 1e38 at 1e44, but brings
// it back at every key, so it lands at 1e38; keyed back to scale 1 it
// lands at 1e44; placed 1e33 out, its bind's translation is 1e39.
TEST(DescriptionFile, SkinnedPointsAreBoundedThroughTheirBones) {
  const auto scene = [](const std::string& bone, const std::string& vertex, const std::string& weight) {
    return "<HostScene>" + bone + "<Node name='A'><Mesh><Verts>0 0 0 " + vertex +
           " 0 0 0 1 0</Verts><Face v='0 1 2'/></Mesh><Modifiers><Skin><Bone node='B'/>\n<Vertex i='1'><W bone='0' w='" +
           weight + "'/></Vertex></Skin></Modifiers></Node></HostScene>";
  };
  const std::string tiny = "<Node name='B' local='1e-6 0 0 0 1e-6 0 0 0 1e-6 0 0 0'/>";
  const std::string grows =
      "<Node name='B'><Transform><Scale><Key t='0' v='1e-6 1e-6 1e-6'/><Key t='100' v='1 1 1'/></Scale></Transform></Node>";
  const std::string far = "<Node name='B' local='1e-6 0 0 0 1e-6 0 0 0 1e-6 1e33 0 0'/>";
  // A parent scaled 1e-19 that its child does not inherit (448): the child
  // binds at its own size.
  const std::string parent =
      "<Node name='P' local='1e-19 0 0 0 1e-19 0 0 0 1e-19 0 0 0'/><Node name='B' parent='P'><Transform inherit='448'/></Node>";
  const struct {
    std::string text;
    bool read;
  } cases[] = {
      {scene(tiny, "1e38", "1"), true},      {scene(grows, "1e38", "1"), false}, {scene(grows, "1e32", "1"), true},
      {scene(far, "1", "1"), false},         {scene(parent, "1e20", "1"), true}, {scene(parent, "3e38", "1"), true},
      {scene(tiny, "3e38", "1"), true},      {scene(grows, "1", "1e33"), false},
  };
  ExpectReadOrRefused(cases, "line 2: node 'A': the weights of vertex 1 take it past the float range through its bones");
}

// Skinning must also put a point that stays in range where the mesh puts it
// at rest. A bone flattened at tick 0 (a scale of 0 on some axis, or below
// 1.2e-7, which the export stores as 0, its own or taken from a parent)
// has a bind pose that cannot be undone: a vertex with a weight on it is
// refused at its <Vertex> line; a weight of 0 on it, a flattening the bone
// does not inherit (448) or one after tick 0 is read. Negative weights
// that total below -1000 cancel in single precision: refused; -1000 is read.
TEST(DescriptionFile, SkinnedPointsThatSkinningCannotPlaceAreRefused) {
  const auto scene = [](const std::string& bones, const std::string& modifier) {
    return "<HostScene>" + bones +
           "<Node name='A'><Mesh><Verts>0 0 0 0 0 1 0 1 0</Verts><Face v='0 1 2'/></Mesh><Modifiers>" + modifier +
           "</Modifiers></Node></HostScene>";
  };
  const auto skin = [](const std::string& weights) {
    return "<Skin><Bone node='B'/><Bone node='C'/>\n<Vertex i='1'>" + weights + "</Vertex></Skin>";
  };
  const std::string flat = "<Node name='C'/><Node name='B'><Transform><Scale><Key t='0' v='1 0 1'/></Scale></Transform></Node>";
  const std::string tiny = "<Node name='C'/><Node name='B' local='1 0 0 0 1e-8 0 0 0 1 0 0 0'/>";
  const std::string flatLater =
      "<Node name='C'/><Node name='B'><Transform><Scale><Key t='0' v='1 1 1'/><Key t='100' v='0 0 0'/></Scale></Transform></Node>";
  const auto under = [](const std::string& inherit) {
    return "<Node name='C'/><Node name='P' local='1e-8 0 0 0 1e-8 0 0 0 1e-8 0 0 0'/><Node name='B' parent='P'>"
           "<Transform inherit='" + inherit + "'/></Node>";
  };
  const std::string onB = "vertex 1 is weighted on 'B', whose scale at tick 0 (its bind pose) is zero on some axis, or below "
                          "1.2e-7, which the export stores as zero: the bind pose cannot be undone";
  const struct {
    std::string text;
    std::string refusal;  // empty: read
  } cases[] = {
      {scene(flat, skin("<W bone='0' w='1'/>")), onB},
      {scene(flat, skin("<W bone='1' w='1'/><W bone='0' w='-0.5'/>")), onB},
      {scene(flat, skin("<W bone='1' w='1'/><W bone='0' w='0'/>")), ""},
      {scene(tiny, skin("<W bone='0' w='1'/>")), onB},
      {scene(flatLater, skin("<W bone='0' w='1'/>")), ""},
      {scene(under("0"), skin("<W bone='0' w='1'/>")), onB},
      {scene(under("56"), skin("<W bone='0' w='1'/>")), onB},
      {scene(under("448"), skin("<W bone='0' w='1'/>")), ""},
      {scene(under("511"), skin("<W bone='0' w='1'/>")), ""},
      {scene(flat, "<Physique>\n<Vertex i='1' type='1'><W node='B' w='0'/></Vertex></Physique>"), onB},
      {scene(flat, "<Physique>\n<Vertex i='1' type='5'><W node='C' w='1'/><W node='B' w='0.5'/></Vertex></Physique>"), onB},
      {scene(under("0"), skin("<W bone='1' w='-600'/><W bone='0' w='0'/><W bone='1' w='-400'/>")), ""},
      {scene(under("0"), skin("<W bone='1' w='-600'/><W bone='1' w='-400.5'/>")),
       "the negative weights of vertex 1 total -1000.5, below -1000: single-precision skinning cannot blend them (the "
       "part of 1 they leave cancels them)"},
      {scene(flatLater, "<Physique>\n<Vertex i='1' type='5'><W node='C' w='2'/><W node='B' w='-1e10'/></Vertex></Physique>"),
       "the negative weights of vertex 1 total -1e+10, below -1000: single-precision skinning cannot blend them (the "
       "part of 1 they leave cancels them)"},
      {scene(under("0"), "<Physique>\n<Vertex i='1' type='1'><W node='C' w='-1e10'/></Vertex></Physique>"), ""},
  };
  for (const auto& c : cases) {
    SceneDescription d;
    std::string error;
    EXPECT_EQ(ParseDescription(c.text, ".", d, error), c.refusal.empty()) << c.text << ": " << error;
    if (!c.refusal.empty()) {
      EXPECT_EQ(error, "line 2: node 'A': " + c.refusal) << c.text;
    }
  }
}

TEST(DescriptionFile, KeysNearTheFloatLimitsGiveFiniteValues) {
  const KeyList<Point3> positions = {{0, Point3(3e38f, -1.0f, 0.0f)}, {100, Point3(-3e38f, 1.0f, 0.0f)}};
  const struct {
    TimeValue t;
    float x;
  } blends[] = {{0, 3e38f}, {25, 1.5e38f}, {50, 0.0f}, {100, -3e38f}};
  for (const auto& b : blends) {
    const Point3 p = EvalKeys(positions, b.t, Point3());
    EXPECT_FLOAT_EQ(p.x, b.x) << b.t;
    EXPECT_TRUE(std::isfinite(p.y)) << b.t;
  }
  const KeyList<Quat> one = {{0, Quat(0.0f, -1e20f, 0.0f, 1.0f)}};
  const Quat unit = EvalKeys(one, 0, Quat());
  EXPECT_EQ(unit.y, -1.0f);
  EXPECT_FLOAT_EQ(unit.w, 1e-20f);
  const KeyList<Quat> two = {{0, Quat(0.0f, -1e20f, 0.0f, 1.0f)}, {100, Quat(0.0f, 0.0f, 0.0f, 2.0f)}};
  const Quat half = EvalKeys(two, 50, Quat());
  EXPECT_NEAR(half.x, 0.0f, 1e-6f);
  EXPECT_NEAR(half.y, -0.70710678f, 1e-6f);
  EXPECT_NEAR(half.z, 0.0f, 1e-6f);
  EXPECT_NEAR(half.w, 0.70710678f, 1e-6f);
}

// The tree as the host builds it, whatever the order of the node list: each
// node in the tree's order with its name, the place of its parent in that
// order, and the places of the nodes its skin bones and physique weights
// name.
std::string DescriptionTreeShape(const SceneDescription& d) {
  std::vector<std::vector<int>> children(d.nodes.size() + 1);
  for (std::size_t i = 0; i < d.nodes.size(); ++i)
    children[static_cast<std::size_t>(d.nodes[i].parent + 1)].push_back(static_cast<int>(i));
  std::vector<int> order;
  std::vector<int> place(d.nodes.size(), -1);
  std::vector<int> stack(children[0].rbegin(), children[0].rend());
  while (!stack.empty()) {
    const int at = stack.back();
    stack.pop_back();
    place[static_cast<std::size_t>(at)] = static_cast<int>(order.size());
    order.push_back(at);
    const auto& below = children[static_cast<std::size_t>(at + 1)];
    stack.insert(stack.end(), below.rbegin(), below.rend());
  }
  std::string shape;
  for (const int i : order) {
    const NodeDesc& n = d.nodes[static_cast<std::size_t>(i)];
    shape += n.name + " under " + (n.parent < 0 ? "root" : std::to_string(place[static_cast<std::size_t>(n.parent)]));
    for (const ModifierDesc& m : n.modifiers) {
      for (const int bone : m.bones) shape += " bone " + std::to_string(place[static_cast<std::size_t>(bone)]);
      if (m.kind != ModifierKind::kPhysique) continue;
      for (const VertexWeightsDesc& v : m.vertices)
        for (const WeightDesc& w : v.weights) shape += " weight " + std::to_string(place[static_cast<std::size_t>(w.target)]);
    }
    shape += "\n";
  }
  return shape;
}

// Written and read again: the same tree, every name meaning the same node,
// the nodes written in `expectedOrder` (their names, space separated), and
// writing again gives the same text.
void ExpectNamesKept(const SceneDescription& d, const std::string& expectedOrder) {
  std::string text, error;
  ASSERT_TRUE(FormatDescription(d, text, error)) << error;
  SceneDescription read;
  ASSERT_TRUE(ParseDescription(text, ".", read, error)) << error << "\n" << text;
  EXPECT_EQ(DescriptionTreeShape(read), DescriptionTreeShape(d)) << text;
  std::string order;
  for (const NodeDesc& n : read.nodes) order += (order.empty() ? "" : " ") + n.name;
  EXPECT_EQ(order, expectedOrder);
  EXPECT_EQ(Answers(read), Answers(d));
  std::string again;
  ASSERT_TRUE(FormatDescription(read, again, error)) << error;
  EXPECT_EQ(again, text);
}

// A skin on a one-vertex mesh whose one bone is `bone`.
std::string SkinNaming(const std::string& bone) {
  return "<Mesh><Verts>0 0 0</Verts></Mesh><Modifiers><Skin><Bone node='" + bone +
         "'/><Vertex i='0'><W bone='0' w='1'/></Vertex></Skin></Modifiers>";
}

struct RepeatedNames {
  const char* what;
  std::string body;  // inside <HostScene root='Root'>
  const char* written;
};

// Descriptions read from files where written in the tree's order a name
// would read back as another node of that name.
TEST(DescriptionFile, RepeatedNamesReadBackAsTheSameNodes) {
  const RepeatedNames rows[] = {
      {"a name seen again further down the tree before a later child of the first",
       "<Node name='a'/><Node name='b' parent='a'/><Node name='c' parent='a'/><Node name='a' parent='b'/>", "a b c a"},
      {"a chain whose names repeat, with a branch",
       "<Node name='n0'/><Node name='n1' parent='n0'/><Node name='n2' parent='n1'/><Node name='n3' parent='n2'/>"
       "<Node name='n4' parent='n2'/><Node name='n1' parent='n3'/><Node name='n2' parent='n1'/><Node name='n5' parent='n1'/>",
       "n0 n1 n2 n3 n1 n4 n2 n5"},
      {"two children of their parent's name",
       "<Node name='a' parent='a'/><Node name='a'/><Node name='a' parent='a'/>", "a a a"},
      {"a parent of the root's name",
       "<Node name='Root'/><Node name='a' parent='Root'/><Node name='c' parent='Root'/><Node name='Root' parent='a'/>",
       "Root a c Root"},
      {"a skin bone of a name seen again further down the tree",
       "<Node name='x'/><Node name='b' parent='x'/><Node name='m' parent='x'>" + SkinNaming("b") +
           "</Node><Node name='b' parent='b'/>",
       "x b m b"},
      {"a physique weight of a name seen again further down the tree",
       "<Node name='x'/><Node name='b' parent='x'/><Node name='m' parent='x'><Mesh><Verts>0 0 0</Verts></Mesh>"
       "<Modifiers><Physique><Vertex i='0' type='1'><W node='b' w='1'/></Vertex></Physique></Modifiers></Node>"
       "<Node name='b' parent='b'/>",
       "x b m b"},
      {"two names of which one needs its child first and the other its parent first",
       "<Node name='b' parent='b'/><Node name='b'/><Node name='m' parent='b'>" + SkinNaming("b") +
           "</Node><Node name='c'/><Node name='c' parent='c'/><Node name='k'>" + SkinNaming("c") + "</Node>",
       "b b m c c k"},
  };
  for (const RepeatedNames& row : rows) {
    SCOPED_TRACE(row.what);
    SceneDescription d;
    std::string error;
    ASSERT_TRUE(ParseDescription("<HostScene root='Root'>" + row.body + "</HostScene>", ".", d, error)) << error;
    ExpectNamesKept(d, row.written);
  }
}

// Descriptions made in code, whose own order would not read back either.
TEST(DescriptionFile, RepeatedNamesOfABuiltSceneReadBackAsTheSameNodes) {
  {
    SCOPED_TRACE("a name seen again further down the tree");
    SceneBuilder b;
    const int a = b.AddNode("a").Index();
    const int below = b.AddNode("b", a).Index();
    b.AddNode("a", below);
    b.AddNode("c", a);
    ExpectNamesKept(b.Description(), "a b c a");
  }
  {
    // Only the child first, its parent second, puts the skin where "b"
    // means its parent.
    SCOPED_TRACE("a skin bone whose only child of its name comes first");
    SceneBuilder b;
    const int bone = b.AddNode("b").Index();
    b.AddNode("b", bone);
    ModifierDesc skin = Testing::Modifier(ModifierKind::kSkin);
    skin.bones = {bone};
    b.AddNode("m", bone).Modifier(skin);
    ExpectNamesKept(b.Description(), "b b m");
  }
}

struct InexpressibleNames {
  const char* what;
  std::function<void(SceneBuilder&)> build;
  const char* expected;
};

// What no order of a file can express is refused, naming the node whose
// reference would read back as another node.
TEST(DescriptionFile, WriterRefusesNamesAFileCannotTellApart) {
  const InexpressibleNames rows[] = {
      {"three children of their parent's name",
       [](SceneBuilder& b) {
         const int a = b.AddNode("a").Index();
         for (int i = 0; i < 3; ++i) b.AddNode("a", a);
       },
       "node \"a\": a file cannot name its parent apart from the other nodes named \"a\""},
      {"two children of the root's name under a node of it",
       [](SceneBuilder& b) {
         const int a = b.AddNode("Root").Index();
         b.AddNode("Root", a);
         b.AddNode("Root", a);
       },
       "node \"Root\": a file cannot name its parent apart from the other nodes named \"Root\""},
      {"two children of their parent's name whose parent has it too",
       [](SceneBuilder& b) {
         const int a = b.AddNode("a").Index();
         const int mid = b.AddNode("a", a).Index();
         b.AddNode("a", mid);
         b.AddNode("a", mid);
       },
       "node \"a\": a file cannot name its parent apart from the other nodes named \"a\""},
      {"a skin bone of its owner's name",
       [](SceneBuilder& b) {
         const int bone = b.AddNode("b").Index();
         ModifierDesc skin = Testing::Modifier(ModifierKind::kSkin);
         skin.bones = {bone};
         b.AddNode("b").Modifier(skin);
       },
       "node \"b\": a modifier names another node \"b\", which a file reads as the node itself"},
      {"inheritance flags past the nine bits",
       [](SceneBuilder& b) {
         b.AddNode("a").Controller(ControllerKind::kPrs, 511);
         b.AddNode("b").Controller(ControllerKind::kPrs, 512);
       },
       "node \"b\": inherit 512 is past 511, the nine flag bits a description holds"},
      {"a skin that comes after a later node of its bone's name among the root's children",
       [](SceneBuilder& b) {
         const int bone = b.AddNode("b").Index();
         b.AddNode("b");
         ModifierDesc skin = Testing::Modifier(ModifierKind::kSkin);
         skin.bones = {bone};
         b.AddNode("m").Modifier(skin);
       },
       "node \"m\": the writer finds no node order in which every name it refers to reads back as the same node"},
  };
  for (const InexpressibleNames& row : rows) {
    SCOPED_TRACE(row.what);
    SceneBuilder b;
    row.build(b);
    std::string text, error;
    EXPECT_FALSE(FormatDescription(b.Description(), text, error));
    EXPECT_EQ(error, row.expected);
  }
}

// The file is written beside its target and renamed over it: a target that
// cannot be replaced is named with the reason.
TEST(DescriptionFile, AWriteThatFailsNamesTheFileAndTheReason) {
  KT::Testing::TempFolder folder;
  ASSERT_TRUE(folder.Valid());
  SceneBuilder b;
  b.AddNode("A");
  std::string error;
  EXPECT_FALSE(WriteDescriptionFile(b.Description(), folder.Native(), error));
  EXPECT_EQ(error, "cannot write " + folder.Native() + ": is a folder");
  EXPECT_FALSE(WriteDescriptionFile(b.Description(), folder.Native("absent/scene.xml"), error));
  EXPECT_EQ(error, "cannot write " + folder.Native("absent/scene.xml") + ": No such file or directory");
}

TEST(DescriptionFile, WriterRefusesWhatCheckDescriptionRefuses) {
  SceneBuilder b;
  b.AddNode("A", 5);
  std::string text, error;
  EXPECT_FALSE(FormatDescription(b.Description(), text, error));
  EXPECT_EQ(error, "node \"A\": parent is not a node");
}

}  // namespace
}  // namespace KT::Host
