// Writing the scene description file.
#include <tinyxml.h>

#include <cstdio>
#include <memory>

#include "platform/atomic_file_writer.h"
#include "platform/file_system.h"
#include "platform/host/description_file.h"
#include "platform/host/description_node_order.h"
#include "platform/host/host_scene.h"
#include "platform/inheritance_rule.h"
#include "platform/text_encoding.h"

namespace KT::Host {

namespace {

// Nine significant digits give every float back exactly.
std::string Number(float v) {
  // %.9g prints a float with nine significant digits after promoting it to double. For example,
  // 0.1f becomes "0.100000001" and 1.0f becomes "1". The 32-byte buffer is enough for any float
  // written this way.
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.9g", static_cast<double>(v));
  return buffer;
}

// Joins `count` floats with single spaces and no trailing space. A count of zero gives an empty
// string.
std::string Numbers(const float* v, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out += ' ';
    out += Number(v[i]);
  }
  return out;
}

std::string Numbers(const std::vector<float>& v) { return Numbers(v.data(), v.size()); }
// Reads three consecutive floats starting at p.x, so it depends on x, y and z being laid out next
// to each other.
std::string Numbers(const Point3& p) { return Numbers(&p.x, 3); }
std::string Numbers(const Quat& q) {
  // Copies the quaternion so it is written in x y z w order.
  const float v[4] = {q.x, q.y, q.z, q.w};
  return Numbers(v, 4);
}

// Flattens all points into one run of numbers. For example, {(1,2,3),(4,5,6)} gives "1 2 3 4 5 6";
// an empty vector gives "".
std::string Points(const std::vector<Point3>& points) {
  std::string out;
  for (const Point3& p : points) {
    if (!out.empty()) out += ' ';
    out += Numbers(p);
  }
  return out;
}

// Each element must be an iterable of integers. Every index of every triple is written in order,
// separated by single spaces.
template <typename Triple>
std::string Indices(const std::vector<Triple>& triples) {
  std::string out;
  for (const auto& t : triples) {
    for (const auto i : t) {
      if (!out.empty()) out += ' ';
      out += std::to_string(i);
    }
  }
  return out;
}

// "0 3 7-9" for bits 0, 3, 7, 8 and 9 (the list is ascending).
std::string Bits(const SetBitsDesc& bits) {
  std::string out;
  // Each run becomes one token, so a run of a single bit is written as just its number.
  for (const SetBitsDesc::Run& run : bits.Runs()) {
    if (!out.empty()) out += ' ';
    out += std::to_string(run.first);
    // Only a run longer than one bit gets the "-last" part. For example, the run 7..9 writes
    // "7-9".
    if (run.last > run.first) out += '-' + std::to_string(run.last);
  }
  return out;
}

// Compares exactly against a default-constructed Matrix3. Any float difference, however small,
// counts as not identity.
bool IsIdentity(const Matrix3& m) { return m == Matrix3(); }

// Builds the XML tree for one description. It keeps a reference to the description, so the
// description must outlive the writer. Error() is meaningful only after Write has returned false.
class Writer {
 public:
  explicit Writer(const SceneDescription& d) : d_(d) {}
  bool Write(TiXmlDocument& doc);
  const std::string& Error() const { return error_; }

 private:
  // Treats a narrow string as Windows-1252 and converts it to UTF-8 for the document.
  std::string Utf8(const std::string& narrow) { return Platform::Windows1252ToUtf8(narrow); }
  // LinkEndChild takes ownership of the new element, and the linked node is returned as an
  // element. Children therefore appear in the order they are added.
  TiXmlElement* Add(TiXmlElement* parent, const char* name) {
    return parent->LinkEndChild(new TiXmlElement(name))->ToElement();
  }
  // Adds an element whose only child is the given text, even when that text is empty.
  void AddText(TiXmlElement* parent, const char* name, const std::string& text) {
    TiXmlElement* e = Add(parent, name);
    e->LinkEndChild(new TiXmlText(text));
  }
  // Writes one Key element per key: "t" is the tick and "v" is the space-separated values.
  void Keys(TiXmlElement* parent, const KeyList<std::vector<float>>& keys) {
    for (const auto& k : keys) {
      TiXmlElement* key = Add(parent, "Key");
      key->SetAttribute("t", k.t);
      key->SetAttribute("v", Numbers(k.v));
    }
  }
  void Params(TiXmlElement* e, const ParamSet& params) {
    // rfind at position 0 is a prefix test. Values whose names begin with "amount:" are left out
    // of the attributes.
    for (const auto& [name, value] : params.values)
      if (name.rfind("amount:", 0) != 0) e->SetAttribute(name, Numbers(value));
  }
  // Writes one Track per animated parameter, each holding its keys.
  void Tracks(TiXmlElement* e, const ParamSet& params) {
    for (const auto& [name, keys] : params.tracks) {
      TiXmlElement* track = Add(e, "Track");
      track->SetAttribute("param", name);
      Keys(track, keys);
    }
  }
  void Bitmap(TiXmlElement* parent, const BitmapDesc& b);
  void Map(TiXmlElement* parent, const MapDesc& map);
  void Material(TiXmlElement* top, const MaterialDesc& m);
  void Node(TiXmlElement* top, int index);
  void Mesh(TiXmlElement* parent, const MeshDesc& mesh);
  void Modifier(TiXmlElement* parent, const ModifierDesc& m);

  const SceneDescription& d_;
  std::string error_;
};

// Every attribute is written each time, including zero offsets and unit tiling.
void Writer::Bitmap(TiXmlElement* parent, const BitmapDesc& b) {
  TiXmlElement* e = Add(parent, "Bitmap");
  e->SetAttribute("file", Utf8(b.file));
  e->SetAttribute("uvwSource", b.uvwSource);
  e->SetAttribute("channel", b.channel);
  e->SetAttribute("uOffset", Number(b.uOffset));
  e->SetAttribute("vOffset", Number(b.vOffset));
  e->SetAttribute("uTiling", Number(b.uTiling));
  e->SetAttribute("vTiling", Number(b.vTiling));
}

void Writer::Map(TiXmlElement* parent, const MapDesc& map) {
  switch (map.kind) {
    case MapKind::kBitmap:
      // A bitmap map without a bitmap writes nothing at all.
      if (map.bitmap.has_value()) Bitmap(parent, *map.bitmap);
      break;
    // The NormalBump element is written even when it has no bitmap child.
    case MapKind::kNormalBump: {
      TiXmlElement* e = Add(parent, "NormalBump");
      if (map.bitmap.has_value()) Bitmap(e, *map.bitmap);
      break;
    }
    case MapKind::kReflection:
      // A reflection map carries no data, so only an empty element is written.
      Add(parent, "Reflection");
      break;
  }
}

void Writer::Material(TiXmlElement* top, const MaterialDesc& m) {
  TiXmlElement* e = Add(top, "Material");
  e->SetAttribute("id", m.id);
  e->SetAttribute("name", Utf8(m.name));
  switch (m.cls) {
    case MaterialClass::kStandard: {
      e->SetAttribute("class", "standard");
      Params(e, m.params);
      if (m.twoSided) e->SetAttribute("twoSided", 1);
      Tracks(e, m.params);
      for (std::size_t i = 0; i < m.slots.size(); ++i) {
        const SlotDesc& slot = m.slots[i];
        // Slots with no map are skipped, and so are bitmap maps without a bitmap, so no empty Slot
        // element appears. The slot's position in the list is kept in "index", which is why gaps
        // are allowed.
        if (!slot.map.has_value() || (slot.map->kind == MapKind::kBitmap && !slot.map->bitmap.has_value())) continue;
        TiXmlElement* s = Add(e, "Slot");
        s->SetAttribute("index", static_cast<int>(i));
        s->SetAttribute("amount", Number(slot.amount));
        Map(s, *slot.map);
      }
      break;
    }
    case MaterialClass::kMulti:
    case MaterialClass::kBlend:
      e->SetAttribute("class", m.cls == MaterialClass::kMulti ? "multi" : "blend");
      // One Sub is written per entry, even for an empty name. This keeps each sub's position, and
      // an empty name just omits "ref".
      for (const std::string& sub : m.subs) {
        TiXmlElement* s = Add(e, "Sub");
        if (!sub.empty()) s->SetAttribute("ref", sub);
      }
      // Only blend materials get a Mask, and only when one is set.
      if (m.cls == MaterialClass::kBlend && m.mask.has_value()) Map(Add(e, "Mask"), *m.mask);
      break;
  }
}

void Writer::Mesh(TiXmlElement* parent, const MeshDesc& mesh) {
  TiXmlElement* e = Add(parent, "Mesh");
  // Verts is omitted for a mesh with no vertices, but Face elements still follow.
  if (!mesh.verts.empty()) AddText(e, "Verts", Points(mesh.verts));
  for (const FaceDesc& f : mesh.faces) {
    TiXmlElement* face = Add(e, "Face");
    // Wraps the face's three vertex indices in a one-element vector so Indices can flatten them. A
    // smoothing group or material id of 0 is omitted.
    face->SetAttribute("v", Indices(std::vector<std::array<DWORD, 3>>{f.v}));
    if (f.smooth != 0) face->SetAttribute("smooth", std::to_string(f.smooth));
    if (f.mtl != 0) face->SetAttribute("mtl", std::to_string(f.mtl));
  }
  if (!mesh.colors.empty()) AddText(e, "Colors", Points(mesh.colors));
  if (!mesh.colorFaces.empty()) AddText(e, "ColorFaces", Indices(mesh.colorFaces));
  for (const MapChannelDesc& map : mesh.maps) {
    TiXmlElement* m = Add(e, "Map");
    m->SetAttribute("channel", map.channel);
    // Unlike the mesh's own lists, a map channel always writes its Verts and Faces, even when they
    // are empty.
    AddText(m, "Verts", Points(map.verts));
    AddText(m, "Faces", Indices(map.faces));
    // Each keyed vertex set follows as another Verts element with a "t" tick attribute.
    for (const auto& key : map.keys) {
      TiXmlElement* verts = Add(m, "Verts");
      verts->SetAttribute("t", key.t);
      verts->LinkEndChild(new TiXmlText(Points(key.v)));
    }
  }
  // Normals is written when either list is nonempty, and then both children are always written.
  if (!mesh.normals.empty() || !mesh.normalFaces.empty()) {
    TiXmlElement* n = Add(e, "Normals");
    AddText(n, "Verts", Points(mesh.normals));
    AddText(n, "Faces", Indices(mesh.normalFaces));
  }
}

void Writer::Modifier(TiXmlElement* parent, const ModifierDesc& m) {
  // Indexes d_.nodes directly, so every bone and physique target must be a valid node index.
  auto nodeName = [&](int index) { return Utf8(d_.nodes[static_cast<std::size_t>(index)].name); };
  switch (m.kind) {
    case ModifierKind::kSkin:
    case ModifierKind::kPhysique: {
      const bool skin = m.kind == ModifierKind::kSkin;
      TiXmlElement* e = Add(parent, skin ? "Skin" : "Physique");
      // Bones are written as node names in list order. Skin weights refer back to this list by
      // position.
      for (const int bone : m.bones) Add(e, "Bone")->SetAttribute("node", nodeName(bone));
      for (const VertexWeightsDesc& v : m.vertices) {
        TiXmlElement* vertex = Add(e, "Vertex");
        vertex->SetAttribute("i", v.i);
        // Only Physique vertices carry a "type".
        if (!skin) vertex->SetAttribute("type", v.type);
        for (const WeightDesc& w : v.weights) {
          TiXmlElement* weight = Add(vertex, "W");
          if (skin) {
            // A skin weight's target is written as a number, its index into the Bone list above.
            weight->SetAttribute("bone", w.target);
          } else {
            // A physique weight's target is a node index, so it is written as that node's name.
            weight->SetAttribute("node", nodeName(w.target));
          }
          weight->SetAttribute("w", Number(w.w));
        }
      }
      break;
    }
    case ModifierKind::kMorpher: {
      TiXmlElement* e = Add(parent, "Morpher");
      for (const MorphChannelDesc& c : m.channels) {
        TiXmlElement* channel = Add(e, "Channel");
        channel->SetAttribute("name", Utf8(c.name));
        for (const MorphDeltaDesc& d : c.deltas) {
          TiXmlElement* delta = Add(channel, "D");
          delta->SetAttribute("i", d.i);
          delta->SetAttribute("v", Numbers(d.v));
        }
      }
      break;
    }
    case ModifierKind::kMeshSelect: {
      TiXmlElement* e = Add(parent, "MeshSelect");
      // "excluded" is written only when set; a reader treats its absence as not excluded.
      if (m.excluded) e->SetAttribute("excluded", 1);
      for (const SelectionSetDesc& s : m.sets) {
        TiXmlElement* set = Add(e, "Set");
        set->SetAttribute("name", Utf8(s.name));
        // Each set stores its total element count next to the runs of selected bits.
        set->SetAttribute("size", s.size);
        set->SetAttribute("bits", Bits(s.bits));
      }
      break;
    }
    case ModifierKind::kUvwMap:
    case ModifierKind::kUnwrap: {
      // Both modifier kinds share this element layout and differ only by element name.
      TiXmlElement* e = Add(parent, m.kind == ModifierKind::kUvwMap ? "UvwMap" : "Unwrap");
      e->SetAttribute("channel", m.channel);
      if (m.excluded) e->SetAttribute("excluded", 1);
      break;
    }
  }
}

void Writer::Node(TiXmlElement* top, int index) {
  const NodeDesc& n = d_.nodes[static_cast<std::size_t>(index)];
  TiXmlElement* e = Add(top, "Node");
  e->SetAttribute("name", Utf8(n.name));
  // The parent is referenced by name, not index. This is why Write orders nodes so that names
  // resolve back to the same node.
  if (n.parent >= 0) e->SetAttribute("parent", Utf8(d_.nodes[static_cast<std::size_t>(n.parent)].name));
  if (n.selected) e->SetAttribute("selected", 1);
  if (n.hidden) e->SetAttribute("hidden", 1);
  // Shadow flags are written only when off, so their absence means on. A wire color of 0 is
  // omitted.
  if (!n.castShadows) e->SetAttribute("castShadows", 0);
  if (!n.receiveShadows) e->SetAttribute("receiveShadows", 0);
  if (n.wireColor != 0) {
    // GetRValue, GetGValue and GetBValue split the packed color into "r g b".
    e->SetAttribute("wireColor", std::to_string(GetRValue(n.wireColor)) + " " + std::to_string(GetGValue(n.wireColor)) +
                                     " " + std::to_string(GetBValue(n.wireColor)));
  }
  if (!n.material.empty()) e->SetAttribute("material", n.material);
  // Reads twelve consecutive floats from m[0][0], and only when the matrix differs from identity.
  if (!IsIdentity(n.local)) e->SetAttribute("local", Numbers(&n.local.m[0][0], 12));
  if (n.controller != ControllerKind::kNone) {
    TiXmlElement* t = Add(e, "Transform");
    // The table is indexed by the controller's enum value, so its order must follow
    // ControllerKind. Entry 0 stays empty because kNone never reaches here.
    static const char* const kKinds[] = {"", "prs", "bipedSlave", "bipedBody", "footstep"};
    t->SetAttribute("controller", kKinds[static_cast<int>(n.controller)]);
    // An inherit of 0 is omitted. Write has already rejected values past kInheritAllBits.
    if (n.inherit != 0) t->SetAttribute("inherit", std::to_string(n.inherit));
    if (n.position) {
      TiXmlElement* p = Add(t, "Position");
      for (const auto& k : *n.position) {
        TiXmlElement* key = Add(p, "Key");
        key->SetAttribute("t", k.t);
        key->SetAttribute("v", Numbers(k.v));
      }
    }
    if (n.rotation) {
      TiXmlElement* r = Add(t, "Rotation");
      for (const auto& k : *n.rotation) {
        TiXmlElement* key = Add(r, "Key");
        key->SetAttribute("t", k.t);
        key->SetAttribute("v", Numbers(k.v));
      }
    }
    if (n.scale) {
      TiXmlElement* s = Add(t, "Scale");
      for (const auto& k : *n.scale) {
        TiXmlElement* key = Add(s, "Key");
        key->SetAttribute("t", k.t);
        key->SetAttribute("v", Numbers(k.v));
      }
    }
  }
  // The offset is written in full, with all three parts, when any part differs from zero position,
  // identity rotation or unit scale.
  if (!(n.offsetPos == Point3()) || !(n.offsetRot == Quat()) || !(n.offsetScale == Point3(1.0f, 1.0f, 1.0f))) {
    TiXmlElement* o = Add(e, "Offset");
    o->SetAttribute("pos", Numbers(n.offsetPos));
    o->SetAttribute("rot", Numbers(n.offsetRot));
    o->SetAttribute("scale", Numbers(n.offsetScale));
  }
  switch (n.object) {
    case ObjectKind::kHelper:
      break;  // no object element means a helper
    case ObjectKind::kMesh:
      // An object kind of mesh, light or camera requires the matching pointer to be set, since it
      // is dereferenced without a check.
      Mesh(e, *n.mesh);
      break;
    case ObjectKind::kBone:
      Add(e, "Bone");
      break;
    case ObjectKind::kLight: {
      TiXmlElement* l = Add(e, "Light");
      l->SetAttribute("type", n.light->type);
      Params(l, n.light->params);
      Tracks(l, n.light->params);
      break;
    }
    case ObjectKind::kCamera: {
      TiXmlElement* c = Add(e, "Camera");
      if (n.camera->ortho) c->SetAttribute("ortho", 1);
      c->SetAttribute("horzLine", n.camera->horzLine);
      c->SetAttribute("manualClip", n.camera->manualClip);
      Params(c, n.camera->params);
      Tracks(c, n.camera->params);
      break;
    }
  }
  // The Modifiers element is omitted when there are none. Otherwise modifiers are written in the
  // node's own order.
  if (!n.modifiers.empty()) {
    TiXmlElement* mods = Add(e, "Modifiers");
    for (const ModifierDesc& m : n.modifiers) Modifier(mods, m);
  }
}

bool Writer::Write(TiXmlDocument& doc) {
  // The description is validated before anything is added to `doc`, so a rejected description
  // leaves the document empty.
  error_ = CheckDescription(d_);
  if (!error_.empty()) return false;
  // A description's inherit holds the nine flag bits and no other.
  for (const NodeDesc& n : d_.nodes) {
    // Inherit is checked only on nodes that have a controller, matching Node, which writes it only
    // inside Transform.
    if (n.controller != ControllerKind::kNone && n.inherit > kInheritAllBits) {
      error_ = "node \"" + Utf8(n.name) + "\": inherit " + std::to_string(n.inherit) + " is past " +
               std::to_string(kInheritAllBits) + ", the nine flag bits a description holds";
      return false;
    }
  }
  // The XML declaration is added first, so it precedes the HostScene root.
  doc.LinkEndChild(new TiXmlDeclaration("1.0", "UTF-8", ""));
  TiXmlElement* top = doc.LinkEndChild(new TiXmlElement("HostScene"))->ToElement();
  top->SetAttribute("ticksPerFrame", d_.ticksPerFrame);
  top->SetAttribute("start", d_.start);
  top->SetAttribute("end", d_.end);
  top->SetAttribute("root", Utf8(d_.rootName));
  for (const PropertyDesc& p : d_.properties) {
    TiXmlElement* e = Add(top, "Property");
    std::string name;
    // A failure here leaves a half-built document. FormatDescription prints only when Write
    // succeeds, so that document is never emitted.
    if (!Platform::Utf16ToUtf8(p.name, name)) {
      error_ = "a property name is not valid UTF-16";
      return false;
    }
    e->SetAttribute("name", name);
    e->SetAttribute("type", p.isString ? "string" : "int");
    // Each property writes its value in the form its isString flag selects.
    e->SetAttribute("value", p.isString ? Utf8(p.text) : std::to_string(p.intValue));
  }
  for (const std::string& folder : d_.mapFolders) Add(top, "MapFolder")->SetAttribute("path", folder);
  for (const MaterialDesc& m : d_.materials) Material(top, m);
  // An order in which every node named by a reference reads back as the
  // same node: the tree's order where names do not repeat.
  std::vector<int> order;
  // The order is computed after materials are written. A failure reports its reason through
  // error_.
  if (!DescriptionNodeOrder(d_, order, error_)) return false;
  for (const int node : order) Node(top, node);
  return true;
}

}  // namespace

// Produces the whole file text in memory. On failure, `text` is left untouched and `error` holds
// the writer's message.
bool FormatDescription(const SceneDescription& description, std::string& text, std::string& error) {
  TiXmlDocument doc;
  Writer writer(description);
  if (!writer.Write(doc)) {
    error = writer.Error();
    return false;
  }
  TiXmlPrinter printer;
  // Nested elements are indented by two spaces.
  printer.SetIndent("  ");
  doc.Accept(&printer);
  text = printer.CStr();
  // Clears `error` only on success, so callers can reuse one string across calls.
  error.clear();
  return true;
}

bool WriteDescriptionFile(const SceneDescription& description, const std::string& path, std::string& error) {
  std::string text;
  // Formatting finishes before the file is touched, so an invalid description never reaches the
  // disk.
  if (!FormatDescription(description, text, error)) return false;
  // A failed write leaves the file that was there as it was.
  int failure = 0;
  // The platform call reports the reason for a failure as a code, which is turned into text
  // together with the path.
  if (!Platform::WriteWholeFileAtomically(path, text.data(), text.size(), &failure)) {
    error = "cannot write " + path + ": " + Platform::DescribeFileError(failure);
    return false;
  }
  return true;
}

}  // namespace KT::Host
