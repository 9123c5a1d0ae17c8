// CMaxDrn: the conversion context of one export. It holds the host nodes to
// convert, the root of the converted scene, the export options, the clip
// list, the conversion profile and the progress state; every build,
// validation, reduction and save step runs on it.
//
// The constructor collects the host nodes (CMaxTreeEnumProc over the host
// scene's whole tree), then registers the image classes and every library
// class with the class factory. It does not fail: a null host scene leaves
// the node list empty.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "exporter/convert/host_node_conversions.h"
#include "exporter/convert/key_sampling.h"
#include "exporter/plugin/clip_list.h"
#include "exporter/plugin/conversion_profile.h"
#include "objectmodel/pointer.h"
#include "objectmodel/types.h"
#include "platform/host/interface.h"
#include "platform/host/matrix3.h"
#include "platform/host/scene_export.h"
#include "render/images/image.h"
#include "render/images/thumbnail.h"
#include "render/materials/material_base.h"
#include "scene/node.h"

class BitmapTex;
class ModContext;
class Modifier;
class Mtl;
class StdMat;
class Texmap;

namespace KT {
class CCollectedObjects;
class CStandardMaterial;
class CTextureMap;
class CTriMesh;
}  // namespace KT

// The first record of `profile` whose rig bone (the second name) equals
// `name` exactly; null when there is none.
const ProfileRecord* FindProfileRecord(const std::vector<ProfileRecord>& profile, const KT::WString& name);

class ConvertedNodeIndex;

class CMaxDrn {
 public:
  // The node build mode before any conversion ran.
  static constexpr int kInitialNodeBuildMode = 6;
  static constexpr int kInitialMaxTextureSize = 1024;

  CMaxDrn(IScene* scene, Interface* ip, bool selectedOnly);
  // Releases the root and the thumbnail, clears the caches, then frees the
  // clip list, the UV channel table, the profile and the node list.
  virtual ~CMaxDrn();
  CMaxDrn(const CMaxDrn&) = delete;
  CMaxDrn& operator=(const CMaxDrn&) = delete;

  // Progress on the host's bar (nothing without a host interface): start
  // shows the bar with `title` and resets the percentage to 0; step adds
  // `amount`, caps the percentage at 100 and shows it (without a percent
  // display) with `message`; end closes the bar.
  void StartProgress(const char* title);
  void StepProgress(int amount, const char* message);
  void EndProgress();

  // The root of a hand-only motion: a new node "GestureRoot" whose
  // children are the converted tree's "RHand" and then "LHand" (exactly
  // class KT::CNode), each only when found; the rest of the converted tree
  // is released.
  void BuildGestureRoot();

  // --- node conversion (exporter/convert/node_conversion.cpp) --------------
  // Builds the converted tree once: advances the progress by 5 ("Building
  // Nodes"); with collected nodes and no root yet, keeps `kind` as the node
  // build mode, makes the root (named after the host scene root, custom id
  // of the kind, a keyframe controller with one identity key) and converts
  // the collected nodes in passes until a pass converts none. A node goes
  // under the node made from its host parent (the host's own resolution of
  // the parent, whatever names repeat), and is recorded in conversions; a
  // node whose parent never converts is left out with its subtree.
  void BuildNodes(int kind);
  // Name, shadow flags, Active and Basis of `node` from `inode` at tick t
  // (Inherited too when the host node has a transform controller), then
  // EnsureKeyframeControl. With a controller Basis comes from its
  // sub-controllers' values (the host rotation (x, y, z, w) stored as
  // (-x, -y, -z, w)); without one it is the decomposition of NodeTM x
  // Inverse(ParentTM) (LocalUnderParent); where the parent is singular at
  // t, of the local in controllerlessLocals at tick 0, else of
  // LeastSquaresLocal. Null arguments do nothing.
  void SetNodeTransform(KT::CNode* node, INode* inode, TimeValue t);
  // Gives `node` (a converted node, light or camera) a KT::CKeyframeControl
  // (Frequency 1, one key at time 0 holding its Basis) unless its
  // controller chain already holds a KT::CRTSControl (derived classes
  // included). Null does nothing.
  void EnsureKeyframeControl(KT::CSpatial* node);

  // --- transform keyframes (exporter/convert/transform_keyframes.cpp) ----
  // Each advances the progress by 10, then keys every collected node that
  // converted and has a host transform controller (Inherited copied from
  // it); sampling follows SampleTicks and KeyTimeFromTicks.
  // One KT::CKeyframeControl per clip, named after it, replacing the
  // node's keyframe controller; each key is Basis overwritten by the
  // sub-controllers' values.
  void BuildHierarchyKeyframes(int ticksPerFrame);
  // The same keyframe controllers as layers of one new KT::CRTSClipControl,
  // followed by one clip key (time 0, ClipID -1, LoopCount 0).
  void BuildPropKeyframes(int ticksPerFrame);
  // One KT::CKeyframeControl per node (the one in its chain is reused and
  // cleared) over the animation range, each key the decomposed world
  // matrix, times measured from the range start.
  void BuildKeyframes(int ticksPerFrame);

  // The converted node of a host node: the node BuildNodes made from it
  // while it stands under the root (through nodeIndex while a pass set
  // it), never a node found by the host node's name; by name only for a
  // tree not made from the host's nodes (conversions empty).
  KT::CNode* ConvertedNodeOf(INode* inode) const;

  // --- sampling bounds (exporter/convert/key_sampling.cpp) ----------------
  // Whether a pass may sample `grids` (one per clip, or the animation
  // range) at the sample rate, adding `keysPerSample` keys per sample. Each
  // grid must not end before it starts, its first and last tick must lie
  // in the signed 32-bit tick range and it may hold at most
  // kMaxGridSamples samples; the keys of the pass must fit under
  // kMaxExportSampledKeys with what the earlier passes sampled
  // (sampledKeys, which grows by the share). Otherwise an "Error"
  // box names the grid or the key count, samplingRefused is set and every
  // later call answers false at once: the road saves nothing.
  bool AdmitSampling(const std::vector<SamplingGrid>& grids, std::int64_t keysPerSample, int ticksPerFrame);
  // Whether the morph pass may store `targets` target vectors for the node
  // named `nodeName`: each counts as one sampled key against
  // kMaxExportSampledKeys (sampledKeys grows by them). Otherwise an "Error"
  // box names the node and the count, and samplingRefused is set, as
  // AdmitSampling does.
  bool AdmitMorphTargets(const std::string& nodeName, std::int64_t targets);
  // Whether the selection pass may store `words` 32-bit words of selection
  // bits (each set of n vertices stores ceil(n / 32)) for the node named
  // `nodeName`: each word counts as one sampled key against
  // kMaxExportSampledKeys, as AdmitMorphTargets counts a target vector.
  bool AdmitSelectionWords(const std::string& nodeName, std::int64_t words);
  // Sets samplingRefused and shows `text` in an "Error" box; false.
  bool RefuseSampling(const std::string& text);
  // --- node clean-up (exporter/convert/node_cleanup.cpp) -------------------
  // Each returns at once without collected nodes or root and passes over
  // host nodes that did not convert. A host node matches when its object
  // evaluated at tick 0 (hidden included) has the super class `superClass`.
  // Takes each matching converted node, with its subtree, out of its parent.
  void RemoveNodesOfSuperClass(SClass_ID superClass);
  // RemoveNodesOfSuperClass for each of `superClasses` in turn, with each
  // host node's object asked for its super class once.
  void RemoveNodesOfSuperClasses(std::initializer_list<SClass_ID> superClasses);
  // Moves each matching converted node whose parent is not the root
  // directly under the root (appended); its Basis stays as it is.
  void MoveNodesOfSuperClassToRoot(SClass_ID superClass);
  // Takes out (with its subtree) each converted node whose host transform
  // controller is the footstep controller, class (0x3011, 0).
  void RemoveNodesOfClass();
  // Names the root; nothing without a root.
  void SetRootName(const KT::WString& name);
  // When the profile holds a record for bone `name` (FindProfileRecord),
  // `matrix` becomes that record's matrix x `matrix`; else it stays.
  void ApplyProfileMatrix(KT::CMatrix4& matrix, const KT::WString& name) const;

  // --- keyframe reduction (exporter/convert/keyframe_reduction.cpp) --------
  // Thins every animated controller under the root with the thresholds R,
  // T, S and P (nothing without a root), in this order: each KT::CNode's
  // keyframe controllers (the layers of its KT::CRTSClipControl when it has
  // one, else the keyframe controller of its chain); the material
  // attribute controllers (light, then self, then texture keys); the UVW
  // map controllers; each light's colour, point-light and spot-light
  // controllers; the camera controllers. Each object is thinned once.
  void OptimizeKeyframes();

  // --- light conversion (exporter/convert/light_conversion.cpp) ------------
  // Advances the progress by 20 ("Create Lights"); with collected nodes and
  // a root, runs BuildLight at tick 0 for each collected node with the
  // converted node of its name (exactly class KT::CNode; null when none).
  void CreateLights();
  // Nothing when `node` or `inode` is null or the host object at t (hidden
  // included) is not a light. Else advances the progress by 2 ("Build
  // Light: <host name>"); a host light type outside 0 to 4 stops here. Types 0
  // (omni), 1 and 3 (spots), 2 and 4 (directional) give a KT::CPointLight,
  // KT::CSpotLight or KT::CDirectionalLight and the custom id 0x8000100,
  // 0x8000200 or 0x8000300 on `node`. Point and spot lights sit at the
  // origin with the range of the far attenuation end; spots and
  // directional lights look along (0, 0, -1); spots get Falloff 1 and
  // Theta and Phi from the full hotspot and falloff angles in radians
  // (not halved). Basis = the host object's offset from its node (ObjectTM
  // x Inverse(NodeTM)); Rgb = the host colour, unscaled (Multiplier stays
  // 1). Over the animation range (SampleTicks, KeyTimeFromTicks from the
  // range start) a KT::CLightControl keys the colour and a
  // KT::CPointLightControl the range or a KT::CSpotLightControl (1,
  // falloff, hotspot) and the range, all at Frequency 1. Then
  // EnsureKeyframeControl on the light and the light is appended under
  // `node`. A light that cannot be allocated leaves `node` with its custom
  // id and no light.
  void BuildLight(KT::CNode* node, INode* inode, TimeValue t);

  // --- camera conversion (exporter/convert/camera_conversion.cpp) ----------
  // Advances the progress by 15 ("Create Camera"); with collected nodes and
  // a root, runs BuildCamera at tick 0 for each collected node with the
  // converted node of its name (null when none).
  void CreateCamera();
  // Nothing when `node` or `inode` is null or the host object at t (hidden
  // included) is not a camera. Else advances the progress by 2 ("Build
  // Camera: <host name>") and appends a KT::CCamera under `node`:
  // FrustumFov = the state's fov, FrustumN = nearRange when above 0 else
  // 1, FrustumF = farRange, Perspective unless orthographic, Basis = the
  // host object's offset from its node; the other fields keep their
  // defaults and no custom id is written. A KT::CCameraControl
  // (Frequency 1) keys the fov at every sample of the animation range,
  // then EnsureKeyframeControl runs on the camera.
  void BuildCamera(KT::CNode* node, INode* inode, TimeValue t);

  // --- biped keyframes (exporter/convert/biped_keyframes.cpp) --------------
  // Samples the biped's animation into one KT::CKeyframeControl per clip
  // (named after it, Frequency 1) on every node of exactly class KT::CNode
  // under the root (the root included), each node's earlier keyframe
  // controller removed and its inherit mask set to 0x1C0. Shows "Building
  // Biped Keyframes" (0), and after each clip advances by 30 / clip count
  // (30 without clips). Nothing more without collected nodes or root.
  // First each biped or footstep transform controller (0x9154, 0x9156,
  // 0x3011) is told the export option 1 through its interface 0x100101.
  //
  // Without a base-bone scene each node follows the host node of its name
  // (world NodeTM); a node without one stays on the identity (its Basis
  // reset) until an earlier node of the sample was found, and follows its
  // parent with its own Basis afterwards. Keys are world x Inverse(parent
  // world).
  //
  // With a base-bone scene (baseBoneLoaded) the converted tree is the base
  // skeleton and `profileList` names the host bone of each base bone:
  // "LowerTorso" follows "Bip01 Pelvis" (its rotation corrected by its own
  // record when there is one) moved by BaseOffset, the offset of the base
  // pelvis from the frame of its hips; the subtree of "UpperTorso" keeps
  // the base skeleton's distance D from the pelvis. A node without a
  // record, or whose record names "*-=-*", is keyed with its own Basis;
  // the others with their local matrix whose rotation (except for
  // "LowerTorso") is corrected by the record. BaseOffset and D come from
  // the rest pose of the base skeleton (Basis composed down the tree); when
  // "LowerTorso", "UpperTorso", "LThigh" or "RThigh" is missing they are
  // the identity and zero and the upper body is not moved.
  void BuildBipedKeyframes(int ticksPerFrame, const std::vector<ProfileRecord>& profileList);

  // --- behaviour script (exporter/plugin/behaviour_script.cpp) -------------
  // Advances the progress by 10 ("Generate Fenwa Script"); with collected
  // nodes and a root, gives the root the behaviour script of the clip
  // names (BuildBehaviourScriptXml). When that succeeded, every child of
  // each KT::CRTSClipControl under the root becomes Static and every child
  // of each KT::CUvwMapClipControl is renamed "PerformChannel_" + its name;
  // a failed script leaves the controls as they are.
  void GenerateScript();

  // --- content files (exporter/plugin/content_file.cpp) ---------------------
  // Every content file is one save of a stream (flags 0x1F) whose roots are
  // the scene and an empty KT::CRawData "OstrelMaxExp_500", whose extension
  // list holds a KT::CVersionData "FileAppVersion" (AppName "Ostrel",
  // AppVersion 5000100, DataVersion -1), preceded in gesture files by one
  // with DataVersion 0, and whose thumbnail is the context's thumbnail.
  // Writes that file at `path` with `object` as the first root. result: 0;
  // kErrInvalidArg when an object under `object` describes a number that is
  // not finite (an "Error" box, NonFiniteContentMessage; nothing written);
  // the file device's code when the file cannot be opened (nothing
  // written); kErrOutOfMemory when a record cannot be made; the stream's
  // code when the save fails, and the partly written file is removed.
  // saveError: the system's error number of a failed open or close (0
  // otherwise), for the box that names the file. Before anything is
  // written, a copy of the tree is evaluated at each of `evaluatedTimes`
  // (ms): a world matrix there that is not finite or at or past half the
  // float range, or a bound between two of the times that reaches it, gives
  // kErrInvalidArg, an "Error" box (NonFiniteContentMessage, naming the
  // object, what was found and the time or times) and nothing written.
  void SaveContentFile(KT::Result& result, const KT::WString& path, KT::CBase* object, bool gesture,
                       const std::vector<KT::i32>& evaluatedTimes = {0});
  int saveError = 0;
  // Progress step 0 "Save File..."; no root: kErrNotFound and nothing
  // written; else PrepareForSave and the root written to `targetPath`
  // (narrow, the active code page) without the gesture record. A file
  // that is not written is shown in an "Error" box (FailedSaveMessage).
  void SaveFile(KT::Result& result, const std::string& targetPath);
  // Progress step 0 "Save Animation Clip Files..."; no root: kErrNotFound
  // and nothing written (each clip's file shown as not written); no node
  // under the root: kDone. Otherwise
  // PrepareForSave, then for each clip in list order a copy of the root
  // (through a fresh clone map and remap; a failure of either ends the
  // save with its code) is filtered to the clip and written to
  // ClipFilePath(folder, clip Name, extension), as a gesture file when the
  // root is named "GestureRoot":
  // - node build modes 0, 2 and 3: every KT::CKeyframeControl named other
  //   than the clip leaves its object's chain, then BakeProfileIntoKeys;
  //   other modes: every KT::CRTSClipControl keeps the clip's children
  //   (ClipChildrenKept);
  // - in every mode every KT::CUvwMapClipControl keeps the clip's children.
  // The copy holds only what the clip's file keeps (the other clips'
  // keyframe controls and container children are left out of the clone),
  // so each clip costs the tree and its own keys.
  // A clip Name that IsUsableClipName refuses writes no file
  // (kErrInvalidArg). Every clip file that is not written is shown in an
  // "Error" box and the next clip is written all the same; the answer is
  // the first failure, else 0.
  void SaveClipFiles(KT::Result& result, const std::string& folder, const std::string& extension);
  // The save of the content types that write no file: kErrNotAvailable
  // (0x80000001), nothing written.
  void SaveUnsupportedFile(KT::Result& result, const std::string& path);
  // With the texture limit on, every KT::CImage under the root larger than
  // maxTextureSize on a side is resized to min(side, maxTextureSize) on
  // each side separately (the proportions are not kept); 0. With the limit
  // off nothing changes and the answer is kDone.
  void PrepareForSave(KT::Result& result);

  // --- thumbnail and template scenes (exporter/plugin/template_scenes.cpp) --
  // fromTemplate: `path` is a scene file whose thumbnail section (if any)
  // becomes the thumbnail (null when it holds none or another class);
  // result 0, or the file device's or the stream's code with the
  // thumbnail left as it was. Otherwise `path` is an image file, scaled to
  // 125 x 125 and converted to pixel layout 1 into a new thumbnail;
  // result 0 also when the image cannot be read (no thumbnail is made
  // then, the old one stays); `imageResult`, when given, takes the code of
  // the image file's load (its read and decode, before the scaling):
  // kErrOutOfMemory when the file could not be held to be decoded, say.
  void WriteThumbnail(KT::Result& result, const KT::WString& path, bool fromTemplate,
                      KT::Result* imageResult = nullptr);
  // Reads the scene file at `path` (false when it cannot be opened or
  // loaded, nothing changed); marks the base-bone scene loaded; its root 0,
  // when a KT::CNode, becomes the root (else there is none), every node
  // under it gets the inherit word 0x1000000, and the scene is updated once
  // at time 0. True.
  bool LoadBaseBoneFile(const KT::WString& path);

  // --- control-data passes of the mesh export ------------------------------
  // Each reads one modifier of the host node's stack and hangs what it yields
  // on the exported mesh; virtual so that a test can record the dispatch.
  virtual void ExportSkinModifier(KT::CTriMesh* mesh, INode* node, TimeValue t, Modifier* mod);
  virtual void ExportPhysique(KT::CTriMesh* mesh, INode* node, TimeValue t, Modifier* mod);
  virtual void ExportMorph(KT::CTriMesh* mesh, INode* node, TimeValue t, Modifier* mod);
  virtual void ExportSelectionSets(KT::CTriMesh* mesh, INode* node, TimeValue t, Modifier* mod, ModContext* mc);
  virtual void ExportUvwAnimation(KT::CTriMesh* mesh, INode* node, TimeValue t, Modifier* mod, ModContext* mc);

  // --- UVW animation and the post-build passes -----------------------------
  // (exporter/convert/uvw_animation_export.cpp, post_build_passes.cpp)
  // The placeholder meshes of an animation-only export: advances the
  // progress by 10 ("Build Uvw Animation"); with a root, each collected node
  // that converted, yields triangles at tick 0 and carries a UVW Map or
  // Unwrap UVW modifier gets a KT::CTriMesh child named after it whose one
  // level holds one KT::CUvwMap per exported host map channel (as many
  // zeroed coordinates as the channel has map vertices, so that sampled
  // keys fit; one zeroed triangle and one vertex entry of index data); then
  // ExportUvwAnimation runs for each such modifier. `ticksPerFrame` is not
  // read: the sampler asks the host.
  void BuildUvwAnimation(int ticksPerFrame);
  // The next three passes may share one walk: given the objects gathered
  // under the root since it last changed, each takes its classes from them,
  // and one that changes the tree makes them forgotten (see
  // KT::CCollectedObjects), so the passes that follow walk the tree again.
  //
  // Replaces every KT::CUvwMapClipControl under the root by a new, empty one
  // on the same object, then takes every KT::CUvwMapControl still in an
  // object's controller chain out of it. Nothing without a root.
  void ResetUvwClipControls(KT::CCollectedObjects* collected = nullptr);
  // Takes every KT::CDataClipControl, then every
  // KT::CMaterialAttributeControl (exact classes) under the root out of its
  // object's controller chain. Nothing without a root.
  void RemoveMaterialAnimation(KT::CCollectedObjects* collected = nullptr);
  // For each node (exactly class KT::CNode) under the root named like a rig
  // bone (IsRigBoneName): its direct children that are meshes
  // (KT::CTriMesh, derived classes included) are taken out; deeper meshes
  // stay. Nothing without a root.
  void CleanRigBoneNodes(KT::CCollectedObjects* collected = nullptr);
  // Evaluates the scene at the zero time, then for each node (exactly
  // KT::CNode, collection order, parents first): its world matrix corrected
  // by ApplyProfileMatrix, brought into its parent's space under its
  // inherit mask and decomposed, becomes its Basis (Dirty set) and the
  // value of key 0 of its first KT::CKeyframeControl; its transform is then
  // updated so that its children see the new pose. Nothing without a root.
  // The nodes come from `collected` when it gathered under the root (the
  // pass adds, removes and moves nothing, so it stays usable afterwards).
  void ApplyProfileToKeys(const KT::CCollectedObjects* collected = nullptr);
  // Re-keys the scene under `root` through the profile: at every time that
  // an RTS key of a KT::CKeyframeControl under it has (ascending, each
  // once) the scene is evaluated, and each node (exactly KT::CNode) with a
  // keyframe controller gets a key (rate 1000, TT_LINEAR, strength 50)
  // holding its corrected pose, computed as in ApplyProfileToKeys. Every
  // pose is taken from the keys as they stood before the pass: a key
  // written at one time never feeds the pose of a later time. Null does
  // nothing.
  void BakeProfileIntoKeys(KT::CNode* root);

  // --- material conversion (exporter/convert/material_conversion.cpp) -----
  // The converted form of a host material at tick t, or null. Standard
  // (2, 0): converted once per context (materialCache) and given its
  // attribute controller. Multi/Sub-Object (0x200, 0): a new
  // KT::CMultiMaterial named after it with each sub-material converted and
  // appended (an empty or unsupported one is skipped, so the later ones
  // move down). Blend (0x250, 0): a new KT::CBlendMaterial with both
  // sub-materials and, when sub-map 0 is a Bitmap whose file loads, that
  // texture as its mask. Null or any other class: null. Multi and Blend
  // results are not cached across calls.
  // Sub-materials are converted from a work list (bounded stack, any
  // depth); within one call a multi or blend reached twice gives the same
  // object both times.
  KT::CPointer<KT::CMaterial> ConvertMaterial(Mtl* mtl, TimeValue t);
  // The standard-material step of ConvertMaterial: the cached or newly
  // converted material (with its attribute controller); null for any other
  // class.
  KT::CPointer<KT::CMaterial> ConvertStandardOrNothing(Mtl* mtl, TimeValue t);
  // A new KT::CStandardMaterial with the host's name, TwoSided, colours and
  // factors at t, and its texture slots: slot 10 a KT::CRefractionMap in
  // channel 10 weighted by the amount at tick 0; slot 9 a KT::CCubeMap in
  // channel 11 when the map answers I_REFLECTION_MAP; slot 8 a
  // KT::CNormalBumpTex around the normal map of a Normal Bump over a
  // Bitmap; slots 0, 3, 5, 7 and 11 never; every other filled slot through
  // ConvertTextureSlot. Null when `mtl` is null or memory runs out.
  KT::CPointer<KT::CStandardMaterial> ConvertStandardMaterial(StdMat* mtl, TimeValue t);
  // Slot `slot` of `mtl` into its channel of `material`: a Bitmap map
  // becomes a KT::CTextureMap filled by LoadTexture, weighted by the slot's
  // amount at t (a slot-8 map reads UV channel 0); a failed lookup leaves
  // the channel empty and answers its code; a map of any other class leaves
  // it empty (kDone). The map's UV placement (ConvertUvTransform) is stored
  // for the channel in every case where the map has a UV generator. Null
  // arguments or a slot without a channel: kErrInvalidArg.
  KT::Result ConvertTextureSlot(StdMat* mtl, KT::CStandardMaterial* material, TimeValue t, Texmap* tex, int slot);

  // --- texture lookup (exporter/convert/texture_lookup.cpp) ---------------
  // Gives `map` the image of the bitmap's file: what BMMGetFullFilename
  // finds (a relative name from the scene file's folder, then the file on
  // the map folders), read by the bytes the lookup found it by (its native
  // path), so that a folder whose name holds a `\` or characters the code
  // page lacks is no obstacle. Each name as entered is looked up once for
  // the context's life (bitmapLookups, found or not).
  // One KT::CImage (storage kind 1, named after the file title) per file
  // for the context's life (textureCache, under the native path by which
  // the file was first found: another spelling of the same file, `./a.png`
  // or `maps/../a.png`, takes the same image). With UVW source 0 and a
  // map channel inside uvChannels, uUvwChannel becomes that entry (-1 reads
  // as 0xFFFFFFFF). kOk; null argument: kErrInvalidArg; a name found
  // nowhere, or only as entries that cannot be used: kErrFileSize (what the
  // decoder answers for a missing file); a file that does not decode: the
  // decoder's code, nothing cached and the map unchanged.
  // A file that does not load adds a line naming `owner` (the material)
  // and the file to notices: missing only when the lookup found nothing of
  // the name, else unreadable with the reason in words (the lookup's: "is a
  // folder", "Too many levels of symbolic links"; or the decoder's: "empty
  // file", "Permission denied", "not a PNG image that can be decoded ...").
  KT::Result LoadTexture(KT::CTextureMap* map, BitmapTex* tex, Mtl* owner = nullptr);

  // --- material attribute animation (material_attribute_animation.cpp) ----
  // Attaches a KT::CMaterialAttributeControl named after `mtl` (Frequency
  // 1) to `material` and gives it one light, self and texture key per tick
  // of SampleTicks over the host's animation range, at KeyTimeFromTicks
  // from the range start: light = the colours and lighting factors,
  // self = opacity, falloff and SoftThresh 0, texture = the amounts of
  // slots 1, 2, 4, 6, 8, 9 and 10, the other channels 1.0. Null arguments do
  // nothing.
  void BuildMaterialAttributeControl(StdMat* mtl, KT::CStandardMaterial* material);

  // --- mesh export (exporter/convert/mesh_export.cpp) ---------------------
  // Advances the progress by 14 ("Create Mesh"), then, with a root and
  // collected nodes, runs CreateMesh at tick 0 for each collected node
  // whose converted KT::CNode (exact class, found by name) exists. The
  // converted nodes are indexed from `collected` when it gathered under the
  // root; the meshes change the tree, so it is forgotten afterwards.
  void CreateMeshes(KT::CCollectedObjects* collected = nullptr);
  // Builds a KT::CTriMesh named after `node` under `parent` from the node's
  // triangles at t: positions, colours, corners (order {0, 2, 1} under a
  // mirrored object transform), smoothing-group or explicit normal
  // sharing with normals computed from the positions, one UV channel per
  // used map channel (uvChannels records the numbering), the converted or
  // default material, material ids, then ExportModifierData and
  // EnsureKeyframeControl. Objects that do not convert to triangles, and
  // bone objects, build nothing. A mesh without vertices, or one whose
  // face, colour-face, map-face or explicit-normal indices point outside
  // their arrays, stays an empty named mesh (Basis and flags set). Null
  // arguments do nothing.
  void CreateMesh(KT::CNode* parent, INode* node, TimeValue t);
  // Walks the node's derived objects from its object reference down, each
  // one's modifiers in index order, and hands Physique, Skin, Morpher, mesh
  // select, UVW Map and Unwrap UVW modifiers to their pass (the last three
  // only when they do not answer MODIFIER_EXCLUDED_INTERFACE, and with the
  // modifier's context). Other modifiers are passed over.
  void ExportModifierData(KT::CTriMesh* mesh, INode* node, TimeValue t);

  std::vector<INode*> nodes;                 // host nodes to convert, in collection order
  KT::CPointer<KT::CNode> root;              // root of the converted scene
  // The node BuildNodes made from each host node (the scene root's is the
  // root): every step that acts on a host node's converted node asks here.
  HostNodeConversions conversions;
  int nodeBuildMode = kInitialNodeBuildMode;
  // The local transforms BuildNodes found for host nodes without a
  // transform controller whose parent is singular at tick 0
  // (ControllerlessLocals).
  std::unordered_map<INode*, Matrix3> controllerlessLocals;
  std::vector<ProfileRecord> profile;        // conversion profile (types 13 and 14)
  // Each node's rest transform as converted, before ApplyProfileToKeys
  // corrected it (the pointer keeps the node, and so its address, alive):
  // the parts its host controller does not answer are sampled from it, so
  // that the profile, which the motion's keys get once per clip
  // (BakeProfileIntoKeys), does not come into them twice.
  std::unordered_map<const KT::CNode*, std::pair<KT::CPointer<KT::CNode>, KT::CRtsTransform>> restBeforeProfile;
  IScene* scene;
  Interface* ip;
  bool selectedOnly;
  int progress = 0;                          // 0-100
  bool baseBoneLoaded = false;
  int sampleRate = 1;                        // key reduction
  float thresholdR = 0.0f;
  float thresholdT = 0.0f;
  float thresholdS = 0.0f;
  float thresholdP = 0.0f;
  bool limitTextures = false;
  int maxTextureSize = kInitialMaxTextureSize;
  KT::CPointer<KT::CThumbnail> thumbnail;
  // For the mesh converted last: host map channel -> index of the UV
  // channel written for it, -1 when none was.
  std::vector<KT::i32> uvChannels;
  std::vector<ClipRecord> clips;
  // The index of converted nodes while a pass that adds, removes and moves
  // no node runs (CreateMeshes), for the lookups of its steps (the skin's
  // bones); null otherwise.
  const ConvertedNodeIndex* nodeIndex = nullptr;
  std::int64_t sampledKeys = 0;     // admitted by AdmitSampling so far
  bool samplingRefused = false;     // a pass was refused: nothing is saved
  // What the conversion dropped or could not keep as the scene has it, one
  // line each in the host's code page (a bitmap found nowhere, a weight
  // whose bone is gone): the export goes on and its caller names them.
  std::vector<std::string> notices;
  // The lookup tables of the conversion: converted standard materials by
  // host material, decoded images by resolved file path, and each bitmap
  // name as entered with what the host's lookup answered for it (found or
  // not), so that a name is looked up once per export however many maps
  // use it.
  struct ResolvedBitmap {
    // The found file's path in the file system's own bytes (BitmapInfo's
    // NativeName), the path it is read by; empty when none was found.
    std::string native;
    // None found: why an entry of the name that was there cannot be used
    // (a folder, a FIFO, a link loop); empty when nothing was there.
    std::string trouble;
  };
  std::unordered_map<Mtl*, KT::CPointer<KT::CMaterial>> materialCache;
  std::map<std::string, KT::CPointer<KT::CImage>> textureCache;
  std::unordered_map<std::string, ResolvedBitmap> bitmapLookups;
  // The path each found file (device and file number) was first found by:
  // the key of its image in textureCache, whatever spelling finds it later.
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::string> bitmapFiles;
};
