/*
 * Writes a plain-text account of a scene as read back through host SDK calls. ReportScene first
 * collects every node through the tree enumeration. It writes a scene line, one line per requested
 * user-defined property, and a summary line per node with its transform at each tick. With kFull
 * detail it adds Report::Node for each node, which covers the controller, the object at each tick,
 * the material tree and the modifier stack. Report accumulates lines in out_, indented two spaces
 * per indent_ level. materialsShown_ lives for the whole report, so a material is written in full
 * only once across all nodes.
 */
#include "platform/host/scene_report.h"

#include <cstdarg>
#include <cstdio>
#include <unordered_set>

#include "platform/host/control.h"
#include "platform/host/gen_camera.h"
#include "platform/host/gen_light.h"
#include "platform/host/inode.h"
#include "platform/host/mesh_select_data.h"
#include "platform/host/modifier.h"
#include "platform/host/morpher.h"
#include "platform/host/mtl.h"
#include "platform/host/physique_interface.h"
#include "platform/host/skin_interface.h"
#include "platform/host/unwrap_interface.h"
#include "platform/text_encoding.h"

namespace KT::Host {

namespace {

// Materials nest as deep as a file makes them; the account stops here.
constexpr int kMaxMaterialDepth = 64;

class Report {
 public:
  // Both ip and ticks are held by reference, so they must outlive the Report.
  Report(Interface& ip, const std::vector<TimeValue>& ticks) : ip_(ip), ticks_(ticks) {}
  // This moves the text out, leaving out_ in a moved-from state; call it once, at the end.
  std::string Take() { return std::move(out_); }

  // The attribute lets the compiler check the arguments against the format as it does for printf.
  void Line(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    out_.append(static_cast<std::size_t>(indent_) * 2, ' ');
    va_list args;
    va_start(args, format);
    char buffer[512];
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    // vsnprintf answers the length the whole line needs. When that reaches 512, the first va_list
    // has been used up, so the arguments are restarted and the text is formatted again into a
    // buffer of exactly n + 1; a 600-character line gets a 601-byte buffer. A negative answer
    // writes nothing, but the line end is still added.
    if (n >= static_cast<int>(sizeof buffer)) {
      std::vector<char> big(static_cast<std::size_t>(n) + 1);
      va_start(args, format);
      std::vsnprintf(big.data(), big.size(), format, args);
      va_end(args);
      out_ += big.data();
    } else if (n > 0) {
      out_ += buffer;
    }
    out_ += '\n';
  }

  // Host names are narrow code-page text; the account is UTF-8.
  // Code-page text as UTF-8, its control characters as \xNN: a name holding
  // a line end stays on its line of the report.
  static std::string Text(const TCHAR* narrow) {
    // A null name is shown as "(null)" rather than being read.
    if (narrow == nullptr) return "(null)";
    return Platform::ShowControlCharacters(Platform::Windows1252ToUtf8(narrow));
  }
  // %.9g gives nine significant digits, enough to recover each float exactly. Values are joined by
  // single spaces, with no leading space.
  static std::string Numbers(const float* v, int n) {
    std::string s;
    char buffer[32];
    for (int i = 0; i < n; ++i) {
      std::snprintf(buffer, sizeof buffer, "%s%.9g", i == 0 ? "" : " ", static_cast<double>(v[i]));
      s += buffer;
    }
    return s;
  }
  // This reads the 12 floats stored from m[0][0] on, as one row after another.
  static std::string Numbers(const Matrix3& m) { return Numbers(&m.m[0][0], 12); }
  static std::string Numbers(const Point3& p) { return Numbers(&p.x, 3); }

  void Node(INode* node);
  void Controller(Control* control);
  void Object(INode* node);
  void Mesh(::Mesh& mesh);
  void Material(Mtl* mtl, int depth);
  void Map(Texmap* map, int depth);
  void Modifiers(INode* node);
  void Modifier(INode* node, ::Modifier* m, ModContext* context);

  Interface& ip_;
  const std::vector<TimeValue>& ticks_;
  std::string out_;
  int indent_ = 0;
  // The materials already written out: a material that many owners share
  // (nodes, or multi materials nested a level each) is written once, so the
  // account grows with the materials, not with the paths to them.
  std::unordered_set<Mtl*> materialsShown_;
};

// Unknown ids answer null, so the caller writes the raw id pair instead.
const char* ModifierName(const Class_ID& id) {
  if (id == SKIN_CLASS_ID) return "Skin";
  if (id == PHYSIQUE_CLASS_ID) return "Physique";
  if (id == MORPHER_CLASS_ID) return "Morpher";
  if (id == MESH_SELECT_CLASS_ID) return "MeshSelect";
  if (id == UVW_MAP_CLASS_ID) return "UvwMap";
  if (id == UNWRAP_UVW_CLASS_ID) return "Unwrap";
  return nullptr;
}

std::string ModifierList(INode* node) {
  std::string list;
  // Each derived object holds its own modifiers and leads through GetObjRef to the next object
  // down. The walk ends at the first object that is not derived, so the modifiers are listed from
  // the top of the chain down.
  for (::Object* o = node->GetObjectRef(); o != nullptr && o->SuperClassID() == SUPER_DERIVED_OBJECT;) {
    auto* derived = static_cast<IDerivedObject*>(o);
    for (int i = 0; i < derived->NumModifiers(); ++i) {
      ::Modifier* m = derived->GetModifier(i);
      if (m == nullptr) continue;
      const Class_ID id = m->ClassID();
      char other[48];
      std::snprintf(other, sizeof other, "(0x%X, 0x%X)", id.PartA(), id.PartB());
      if (!list.empty()) list += ',';
      // An unknown modifier shows as its "(0xA, 0xB)" id pair; the list is comma-separated, and
      // "none" stands for an empty one.
      list += ModifierName(id) != nullptr ? ModifierName(id) : other;
    }
    o = derived->GetObjRef();
  }
  return list.empty() ? "none" : list;
}

void Report::Controller(Control* control) {
  if (control == nullptr) {
    Line("controller none");
    return;
  }
  const Class_ID id = control->ClassID();
  Line("controller (0x%X, 0x%X) inherit 0x%X", id.PartA(), id.PartB(), control->GetInheritanceFlags());
  // The biped interface is taken only to report whether it exists, and is released at once.
  void* biped = control->GetInterface(I_BIPED_EXPORT);
  Line("biped interface %s", biped != nullptr ? "yes" : "no");
  if (biped != nullptr) control->ReleaseInterface(I_BIPED_EXPORT, biped);
  struct Sub {
    const char* name;
    Control* c;
  } subs[] = {{"position", control->GetPositionController()},
              {"rotation", control->GetRotationController()},
              {"scale", control->GetScaleController()}};
  // Each of the position, rotation and scale sub-controllers is written once per tick, or as
  // "none" when the node's controller has no such sub-controller.
  for (const Sub& sub : subs) {
    if (sub.c == nullptr) {
      Line("%s none", sub.name);
      continue;
    }
    for (const TimeValue t : ticks_) {
      // valid is reset to the animation range for every tick, since GetValue receives it by
      // reference.
      Interval valid = ip_.GetAnimRange();
      // The value type is chosen by comparing the pointer with the getters again: the rotation
      // controller is read as a Quat, the scale controller as a ScaleValue, and anything else as a
      // Point3.
      if (sub.c == control->GetRotationController()) {
        Quat q;
        sub.c->GetValue(t, &q, valid, CTRL_ABSOLUTE);
        const float v[4] = {q.x, q.y, q.z, q.w};
        Line("%s %d: %s", sub.name, t, Numbers(v, 4).c_str());
      } else if (sub.c == control->GetScaleController()) {
        ScaleValue s;
        sub.c->GetValue(t, &s, valid, CTRL_ABSOLUTE);
        Line("%s %d: %s", sub.name, t, Numbers(s.s).c_str());
      } else {
        Point3 p;
        sub.c->GetValue(t, &p, valid, CTRL_ABSOLUTE);
        Line("%s %d: %s", sub.name, t, Numbers(p).c_str());
      }
    }
  }
}

void Report::Mesh(::Mesh& mesh) {
  // Normals are built first so that getFaceNormal below answers computed values.
  mesh.buildNormals();
  Line("verts %d", mesh.getNumVerts());
  for (int i = 0; i < mesh.getNumVerts(); ++i) Line("v %s", Numbers(mesh.getVert(i)).c_str());
  Line("faces %d", mesh.getNumFaces());
  for (int f = 0; f < mesh.getNumFaces(); ++f) {
    const Face& face = mesh.faces[static_cast<std::size_t>(f)];
    Line("f %u %u %u smooth 0x%X mtl %u normal %s", face.v[0], face.v[1], face.v[2], face.smGroup,
         mesh.getFaceMtlIndex(f), Numbers(mesh.getFaceNormal(f)).c_str());
  }
  Line("colours %d colour faces %d", mesh.getNumVertCol(), static_cast<int>(mesh.vcFace.size()));
  for (const VertColor& c : mesh.vertCol) Line("c %s", Numbers(c).c_str());
  for (const TVFace& f : mesh.vcFace) Line("cf %u %u %u", f.t[0], f.t[1], f.t[2]);
  Line("maps %d", mesh.getNumMaps());
  for (int m = 0; m < mesh.getNumMaps(); ++m) {
    const MeshMap& map = mesh.Map(m);
    // The support flag and the counts are written for every map index, including channels that
    // hold no data.
    Line("map %d support %d verts %d faces %d", m, mesh.mapSupport(m) ? 1 : 0, map.getNumVerts(), map.getNumFaces());
    for (const UVVert& v : map.tv) Line("tv %s", Numbers(v).c_str());
    for (const TVFace& f : map.tf) Line("tf %u %u %u", f.t[0], f.t[1], f.t[2]);
  }
  MeshNormalSpec* propSpec = mesh.GetSpecifiedNormals();
  // A mesh without specified normals ends the mesh account here.
  if (propSpec == nullptr) {
    Line("specified normals none");
    return;
  }
  Line("specified normals %d faces %d", propSpec->GetNumNormals(), propSpec->GetNumFaces());
  for (int i = 0; i < propSpec->GetNumNormals(); ++i) Line("n %s", Numbers(propSpec->Normal(i)).c_str());
  for (int f = 0; f < propSpec->GetNumFaces(); ++f)
    Line("nf %d %d %d", propSpec->Face(f).GetNormalID(0), propSpec->Face(f).GetNormalID(1), propSpec->Face(f).GetNormalID(2));
}

void Report::Object(INode* node) {
  for (const TimeValue t : ticks_) {
    // The object is evaluated again at each tick, so animated objects show their state at that
    // time.
    const ObjectState os = node->EvalWorldState(t);
    ::Object* obj = os.obj;
    if (obj == nullptr) {
      Line("object %d: none", t);
      continue;
    }
    const Class_ID id = obj->ClassID();
    Line("object %d: super 0x%02X class (0x%X, 0x%X) tri %d uvw %d maps %d", t, obj->SuperClassID(), id.PartA(),
         id.PartB(), obj->CanConvertToType(TRIOBJ_CLASS_ID), obj->HasUVW(), obj->NumMaps());
    ++indent_;
    // The mesh is copied before the converted object is deleted, because the deletion frees the
    // mesh the copy is taken from. Only an object made by the conversion is deleted; when the
    // conversion answers obj itself, it belongs to the node's pipeline.
    if (obj->CanConvertToType(TRIOBJ_CLASS_ID)) {
      ::Object* converted = obj->ConvertToType(t, TRIOBJ_CLASS_ID);
      if (converted == nullptr) {
        Line("conversion failed");
      } else {
        ::Mesh copy(static_cast<TriObject*>(converted)->GetMesh());
        if (converted != obj) converted->DeleteMe();
        Mesh(copy);
      }
    }
    if (obj->SuperClassID() == SUPER_LIGHT) {
      auto* light = static_cast<GenLight*>(obj);
      // valid is reset to the animation range before the light is read.
      Interval valid = ip_.GetAnimRange();
      Line("light type %d color %s atten %.9g hotspot %.9g falloff %.9g", light->Type(),
           Numbers(light->GetRGBColor(t, valid)).c_str(), static_cast<double>(light->GetAtten(t, 3, valid)),
           static_cast<double>(light->GetHotspot(t, valid)), static_cast<double>(light->GetFallsize(t, valid)));
    }
    if (obj->SuperClassID() == SUPER_CAMERA) {
      CameraState cs;
      cs.size = 40;
      // The camera is evaluated with an unbounded validity interval; r is EvalCameraState's own
      // answer, written first.
      Interval valid(TIME_NegInfinity, TIME_PosInfinity);
      const int r = static_cast<GenCamera*>(obj)->EvalCameraState(t, valid, &cs);
      Line("camera %d ortho %d fov %.9g tdist %.9g horzLine %d manualClip %d hither %.9g yon %.9g near %.9g far %.9g", r,
           cs.isOrtho, static_cast<double>(cs.fov), static_cast<double>(cs.tdist), cs.horzLine, cs.manualClip,
           static_cast<double>(cs.hither), static_cast<double>(cs.yon), static_cast<double>(cs.nearRange),
           static_cast<double>(cs.farRange));
    }
    --indent_;
  }
}

void Report::Map(Texmap* map, int depth) {
  if (map == nullptr) {
    Line("map none");
    return;
  }
  // Maps share the material depth limit, so a chain of sub-maps deeper than 64 ends in "map ..."
  // instead of recursing further.
  if (depth > kMaxMaterialDepth) {
    Line("map ...");
    return;
  }
  const Class_ID id = map->ClassID();
  Line("map (0x%X, 0x%X) \"%s\" uvwSource %d channel %d reflection %s", id.PartA(), id.PartB(), Text(map->GetName()).c_str(),
       map->GetUVWSource(), map->GetMapChannel(), map->GetInterface(I_REFLECTION_MAP) != nullptr ? "yes" : "no");
  ++indent_;
  // The file name is read only for maps whose class id is the bitmap texture's.
  if (id == BITMAP_TEX_CLASS_ID) Line("file \"%s\"", Text(static_cast<BitmapTex*>(map)->GetMapName()).c_str());
  // Any UV generator is read as a StdUVGen for its offsets and tiling at each tick.
  if (UVGen* gen = map->GetTheUVGen()) {
    auto* std = static_cast<StdUVGen*>(gen);
    for (const TimeValue t : ticks_)
      Line("uv %d: offset %.9g %.9g tiling %.9g %.9g", t, static_cast<double>(std->GetUOffs(t)),
           static_cast<double>(std->GetVOffs(t)), static_cast<double>(std->GetUScl(t)), static_cast<double>(std->GetVScl(t)));
  }
  for (int i = 0; i < map->NumSubTexmaps(); ++i) Map(map->GetSubTexmap(i), depth + 1);
  --indent_;
}

void Report::Material(Mtl* mtl, int depth) {
  if (mtl == nullptr) {
    Line("material none");
    return;
  }
  // The depth test comes before the shown-set insert. A material first met below the limit is not
  // recorded, so a shallower path met later still writes it in full.
  if (depth > kMaxMaterialDepth) {
    Line("material ...");
    return;
  }
  const Class_ID id = mtl->ClassID();
  // The insert fails for a material already written; that meeting prints "as above" with none of
  // its children. This keeps shared materials from repeating and ends cycles in the material
  // graph.
  if (!materialsShown_.insert(mtl).second) {
    Line("material (0x%X, 0x%X) \"%s\" as above", id.PartA(), id.PartB(), Text(mtl->GetName()).c_str());
    return;
  }
  Line("material (0x%X, 0x%X) \"%s\" subs %d maps %d", id.PartA(), id.PartB(), Text(mtl->GetName()).c_str(),
       mtl->NumSubMtls(), mtl->NumSubTexmaps());
  ++indent_;
  // Only Standard materials have their colours, factors and slot amounts read, once per tick.
  if (id == STANDARD_MTL_CLASS_ID) {
    auto* std = static_cast<StdMat*>(mtl);
    Line("twoSided %d", std->GetTwoSided());
    for (const TimeValue t : ticks_) {
      const Color a = std->GetAmbient(t), d = std->GetDiffuse(t), s = std->GetSpecular(t), f = std->GetFilter(t);
      const float colours[12] = {a.r, a.g, a.b, d.r, d.g, d.b, s.r, s.g, s.b, f.r, f.g, f.b};
      const float factors[7] = {std->GetShininess(t), std->GetShinStr(t),   std->GetSelfIllum(t), std->GetOpacity(t),
                                std->GetOpacFalloff(t), std->GetWireSize(t), std->GetIOR(t)};
      float amounts[STD_MAT_SLOT_COUNT];
      for (int i = 0; i < STD_MAT_SLOT_COUNT; ++i) amounts[i] = std->GetTexmapAmt(i, t);
      Line("at %d: colours %s factors %s amounts %s", t, Numbers(colours, 12).c_str(), Numbers(factors, 7).c_str(),
           Numbers(amounts, STD_MAT_SLOT_COUNT).c_str());
    }
  }
  // Sub-materials come first, one level deeper. Each sub-map follows under its own "slot i" line,
  // indented one more level.
  for (int i = 0; i < mtl->NumSubMtls(); ++i) Material(mtl->GetSubMtl(i), depth + 1);
  for (int i = 0; i < mtl->NumSubTexmaps(); ++i) {
    Line("slot %d", i);
    ++indent_;
    Map(mtl->GetSubTexmap(i), depth + 1);
    --indent_;
  }
  --indent_;
}

void Report::Modifier(INode* node, ::Modifier* m, ModContext* context) {
  const Class_ID id = m->ClassID();
  // excluded only reports whether the modifier answers the exclusion interface.
  Line("modifier (0x%X, 0x%X) excluded %s", id.PartA(), id.PartB(),
       m->GetInterface(MODIFIER_EXCLUDED_INTERFACE) != nullptr ? "yes" : "no");
  ++indent_;
  if (id == SKIN_CLASS_ID) {
    // For Skin, each bone's name is written by index, then this node's context data. "points -1"
    // stands for a node without context data. Each vertex lists its bone:weight pairs.
    auto* skin = static_cast<ISkin*>(m->GetInterface(I_SKIN_INTERFACE));
    if (skin != nullptr) {
      for (int b = 0; b < skin->GetNumBones(); ++b)
        Line("bone %d \"%s\"", b, skin->GetBone(b) != nullptr ? Text(skin->GetBone(b)->GetName()).c_str() : "(null)");
      ISkinContextData* data = skin->GetContextInterface(node);
      Line("points %d", data != nullptr ? data->GetNumPoints() : -1);
      for (int i = 0; data != nullptr && i < data->GetNumPoints(); ++i) {
        std::string weights;
        for (int j = 0; j < data->GetNumAssignedBones(i); ++j) {
          char buffer[64];
          std::snprintf(buffer, sizeof buffer, " %d:%.9g", data->GetAssignedBone(i, j),
                        static_cast<double>(data->GetBoneWeight(i, j)));
          weights += buffer;
        }
        Line("vertex %d bones %d%s", i, data->GetNumAssignedBones(i), weights.c_str());
      }
      m->ReleaseInterface(I_SKIN_INTERFACE, skin);
    }
  } else if (id == PHYSIQUE_CLASS_ID) {
    // The context is taken only when the export interface exists, and each vertex, the context and
    // the interface are released in that order.
    auto* phy = static_cast<IPhysiqueExport*>(m->GetInterface(I_PHYSIQUE_EXPORT));
    IPhyContextExport* ctx = phy != nullptr ? phy->GetContextInterface(node) : nullptr;
    Line("context %s", ctx != nullptr ? "yes" : "no");
    if (ctx != nullptr) {
      // Both options are set before any vertex interface is taken, so the vertex types read below
      // follow these settings.
      ctx->ConvertToRigid(TRUE);
      ctx->AllowBlending(TRUE);
      for (int i = 0; i < ctx->GetNumberVertices(); ++i) {
        IPhyVertexExport* v = ctx->GetVertexInterface(i);
        if (v == nullptr) {
          Line("vertex %d none", i);
          continue;
        }
        // A rigid vertex names one bone. Any other type is read as a blended rigid vertex, with
        // each bone's weight, and its type number is written.
        if (v->GetVertexType() == RIGID_TYPE) {
          INode* bone = static_cast<IPhyRigidVertex*>(v)->GetNode();
          Line("vertex %d rigid \"%s\"", i, bone != nullptr ? Text(bone->GetName()).c_str() : "(null)");
        } else {
          auto* blended = static_cast<IPhyBlendedRigidVertex*>(v);
          std::string weights;
          for (int j = 0; j < blended->GetNumberNodes(); ++j) {
            INode* bone = blended->GetNode(j);
            weights += " \"" + (bone != nullptr ? Text(bone->GetName()) : std::string("(null)")) + "\":" +
                       Numbers(std::vector<float>{blended->GetWeight(j)}.data(), 1);
          }
          Line("vertex %d type %d%s", i, v->GetVertexType(), weights.c_str());
        }
        ctx->ReleaseVertexInterface(v);
      }
      phy->ReleaseContextInterface(ctx);
    }
    if (phy != nullptr) m->ReleaseInterface(I_PHYSIQUE_EXPORT, phy);
  } else if (id == MORPHER_CLASS_ID) {
    auto* morpher = static_cast<MorpherModifier*>(m);
    for (int c = 0; c < morpher->NumChannels(); ++c) {
      Line("channel \"%s\" deltas %d", Text(morpher->GetChannelName(c)).c_str(), morpher->NumChannelDeltas(c));
      // The extra two spaces in the format indent the deltas beneath their channel, on top of
      // indent_.
      for (int k = 0; k < morpher->NumChannelDeltas(c); ++k) Line("  d %s", Numbers(morpher->GetChannelDelta(c, k)).c_str());
    }
  } else if (id == MESH_SELECT_CLASS_ID) {
    // The selection sets live in the modifier's local data for this node; with no context or no
    // local data nothing is written.
    auto* data = (context != nullptr && context->localData != nullptr)
                     ? static_cast<IMeshSelectData*>(context->localData->GetInterface(I_MESH_SELECT_DATA))
                     : nullptr;
    if (data != nullptr) {
      GenericNamedSelSetList& list = data->GetNamedVertSelList();
      for (int i = 0; i < list.Count(); ++i) {
        BitArray* bits = list.GetSetByIndex(i);
        std::string on;
        // Only bits whose GetNthBitImpl answer is positive are listed, by index. A null set writes
        // size -1 and no bits.
        for (int b = 0; bits != nullptr && b < bits->GetSize(); ++b)
          if (bits->GetNthBitImpl(b) > 0) {
            on += ' ';
            on += std::to_string(b);
          }
        Line("set \"%s\" size %d empty %d bits%s", Text(list.GetName(i)).c_str(), bits != nullptr ? bits->GetSize() : -1,
             bits != nullptr && bits->IsEmpty() ? 1 : 0, on.c_str());
      }
    }
  } else if (id == UVW_MAP_CLASS_ID) {
    // channel starts at -1, so a failed lookup shows -1 next to its found flag.
    int channel = -1;
    Interval valid(TIME_NegInfinity, TIME_PosInfinity);
    const BOOL found = m->GetParamValue(UVW_MAP_PARAM_CHANNEL, 0, channel, valid);
    Line("channel %d (found %d)", channel, found);
  } else if (id == UNWRAP_UVW_CLASS_ID) {
    // dynamic_cast answers null when the interface is missing or is not an IUnwrapChannel, and -1
    // is written then.
    auto* unwrap = dynamic_cast<IUnwrapChannel*>(m->GetInterface(UNWRAP_CHANNEL_INTERFACE));
    Line("channel %d", unwrap != nullptr ? unwrap->GetMapChannel() : -1);
  }
  --indent_;
}

void Report::Modifiers(INode* node) {
  // This follows the same derived-object chain as ModifierList, passing each modifier's ModContext
  // so that Mesh Select data can be read.
  for (::Object* o = node->GetObjectRef(); o != nullptr && o->SuperClassID() == SUPER_DERIVED_OBJECT;) {
    auto* derived = static_cast<IDerivedObject*>(o);
    for (int i = 0; i < derived->NumModifiers(); ++i)
      if (derived->GetModifier(i) != nullptr) Modifier(node, derived->GetModifier(i), derived->GetModContext(i));
    o = derived->GetObjRef();
  }
}

void Report::Node(INode* node) {
  INode* parent = node->GetParentNode();
  Line("flags root %d selected %d shadows %d %d hidden %d wire 0x%06X", node->IsRootNode(), node->Selected(),
       node->CastShadows(), node->RcvShadows(), node->IsHidden(), node->GetWireColor());
  // Looking the node up by its own name shows whether the name leads back to it. "another node"
  // means a different node answered for the same name.
  INode* byName = ip_.GetINodeByName(node->GetName());
  Line("by name %s", byName == node ? "itself" : (byName != nullptr ? "another node" : "none"));
  // -1 marks a node without a parent.
  Line("parent is root %d", parent != nullptr ? parent->IsRootNode() : -1);
  Controller(node->GetTMController());
  for (const TimeValue t : ticks_) {
    Line("parent tm %d: %s", t, Numbers(node->GetParentTM(t)).c_str());
    Line("object tm %d: %s", t, Numbers(node->GetObjectTM(t)).c_str());
  }
  Object(node);
  Material(node->GetMtl(), 0);
  Modifiers(node);
}

// Every node is recorded in enumeration order, and the callback always answers 0, so the walk
// never stops early.
struct Collect : ITreeEnumProc {
  std::vector<INode*> nodes;
  int callback(INode* node) override {
    nodes.push_back(node);
    return 0;
  }
};

}  // namespace

std::string ReportScene(Interface& ip, IScene& scene, const std::vector<std::u16string>& propertyNames,
                        const std::vector<TimeValue>& ticks, ReportDetail detail) {
  Report r(ip, ticks);
  Collect collect;
  scene.EnumTree(&collect);
  const Interval range = ip.GetAnimRange();
  r.Line("scene ticksPerFrame %d range %d %d nodes %d", GetTicksPerFrame(), range.Start(), range.End(),
         static_cast<int>(collect.nodes.size()));
  for (const std::u16string& name : propertyNames) {
    // The name is copied into a mutable buffer because PROPSPEC takes a non-const wide pointer.
    // The buffer must live until FindProperty returns.
    std::u16string buffer = name;
    PROPSPEC propSpec;
    propSpec.ulKind = PRSPEC_LPWSTR;
    propSpec.lpwstr = buffer.data();
    const int index = ip.FindProperty(PROPSET_USERDEFINED, &propSpec);
    // A negative index means no such property, and it is reported as missing.
    const PROPVARIANT* value = index >= 0 ? ip.GetPropertyVariant(PROPSET_USERDEFINED, index) : nullptr;
    const std::string shown = Platform::ShowControlCharacters(Platform::Utf16ToUtf8Lossy(name));
    if (value == nullptr) {
      r.Line("property \"%s\" missing", shown.c_str());
    } else if (value->vt == VT_I4) {
      r.Line("property \"%s\" int %d", shown.c_str(), static_cast<int>(value->lVal));
    } else if (value->vt == VT_LPSTR) {
      r.Line("property \"%s\" string \"%s\"", shown.c_str(), Report::Text(value->pszVal).c_str());
    } else {
      r.Line("property \"%s\" type %d", shown.c_str(), static_cast<int>(value->vt));
    }
  }
  for (INode* node : collect.nodes) {
    INode* parent = node->GetParentNode();
    Mtl* mtl = node->GetMtl();
    // The summary line evaluates the object at time 0, whatever ticks were asked for.
    const ObjectState os = node->EvalWorldState(0);
    const Class_ID id = os.obj != nullptr ? os.obj->ClassID() : Class_ID();
    r.Line("node \"%s\" parent \"%s\" super 0x%02X class (0x%X, 0x%X) material \"%s\" modifiers %s",
           Report::Text(node->GetName()).c_str(), parent != nullptr ? Report::Text(parent->GetName()).c_str() : "",
           os.obj != nullptr ? os.obj->SuperClassID() : 0u, id.PartA(), id.PartB(),
           mtl != nullptr ? Report::Text(mtl->GetName()).c_str() : "", ModifierList(node).c_str());
    // indent_ is reached directly from outside Report, so the node's transforms and details sit
    // under its summary line.
    ++r.indent_;
    for (const TimeValue t : ticks) r.Line("tm %d: %s", t, Report::Numbers(node->GetNodeTM(t)).c_str());
    // Only kFull adds the controller, object, material and modifier accounts; other detail levels
    // stop at the transforms.
    if (detail == ReportDetail::kFull) r.Node(node);
    --r.indent_;
  }
  return r.Take();
}

}  // namespace KT::Host
