#include "exporter/plugin/export_road.h"

#include <algorithm>
#include <new>
#include <string>

#include "exporter/plugin/clip_list.h"
#include "exporter/plugin/conversion_profile.h"
#include "exporter/plugin/max_drn.h"
#include "exporter/plugin/plugin_paths.h"
#include "exporter/ui/ostrel_max_exp_dlg.h"
#include "exporter/validation/rig_checks.h"
#include "exporter/validation/skeleton_fixups.h"
#include "exporter/validation/validation_report.h"
#include "exporter/validation/validation_report_text.h"
#include "objectmodel/collectors.h"
#include "platform/file_system.h"
#include "platform/ui/ui_script.h"

namespace {

constexpr SClass_ID kLightSuperClass = 0x30;
constexpr SClass_ID kCameraSuperClass = 0x20;

void ShowError(const char* text) { MessageBoxA(nullptr, text, "Error", MB_OK); }

constexpr SClass_ID kGeometrySuperClass = 0x10;

// The mesh steps of a character or a scene without animation.
void BuildModel(CMaxDrn& context) {
  context.CreateMeshes();
  KT::CCollectedObjects collected(context.root.Get());
  context.ResetUvwClipControls(&collected);
  context.RemoveMaterialAnimation(&collected);
}

void RemoveLightsAndCameras(CMaxDrn& context) {
  context.RemoveNodesOfSuperClasses({kLightSuperClass, kCameraSuperClass});
}

// Keyframes of a biped (with the empty profile list) or of the node tree.
void BuildMotionKeys(CMaxDrn& context, bool biped, int ticksPerFrame) {
  if (biped) {
    context.BuildBipedKeyframes(ticksPerFrame, {});
  } else {
    context.BuildHierarchyKeyframes(ticksPerFrame);
  }
}

// The build steps of a content type; false when the conversion profile
// cannot be read (nothing built). `option` is the export option, which a
// motion (type 2) turns into "Animation Only". A character's motion fills
// `gaps` with what its clips leave out.
bool BuildScene(CMaxDrn& context, const ExportChoices& choices, int ticksPerFrame, const std::string& baseName,
                int& option, std::vector<MotionClipGap>& gaps) {
  // Only the two types of the panel read a conversion profile.
  if (choices.contentType == 13 || choices.contentType == 14) {
    KT::Result result = KT::kOk;
    const std::string profilePath = GetDataFilePath(kConversionProfileFile);
    int openError = 0;
    LoadConversionProfile(result, profilePath, context.profile, &openError);
    if (KT::Failed(result)) {
      ShowError(("Failed to open conversion profile! " + ShownPath(profilePath) + ": " +
                 KT::Platform::DescribeFileError(openError))
                    .c_str());
      return false;
    }
  }
  KT::WString rootName = ToWide(baseName);
  bool renameRoot = true;
  switch (choices.contentType) {
    case 0:
    case 1:
    case 12:
      BuildModel(context);
      context.CleanRigBoneNodes();
      RemoveLightsAndCameras(context);
      break;
    case 2:
      renameRoot = false;
      if (choices.biped) {
        if (!context.LoadBaseBoneFile(ToWide(GetBaseBoneFilePath(choices.handOnly)))) {
          // The rest of the type's steps need the skeleton; what was built
          // so far is validated and saved as it is.
          ShowError("Failed to open base bone file!");
          return true;
        }
        context.BuildBipedKeyframes(ticksPerFrame, {});
      } else {
        context.BuildHierarchyKeyframes(ticksPerFrame);
        if (choices.handOnly) context.BuildGestureRoot();
      }
      RemoveLightsAndCameras(context);
      option = 2;
      break;
    case 3:
      if (option == 1) {
        BuildModel(context);
      } else {
        BuildMotionKeys(context, choices.biped, ticksPerFrame);
        if (option == 2) {
          context.BuildUvwAnimation(ticksPerFrame);
        } else {
          context.CreateMeshes();
        }
      }
      RemoveLightsAndCameras(context);
      if (option == 2) rootName = u"KT_MotionRoot";
      break;
    case 4:
    case 5:
      if (option == 1) {
        BuildModel(context);
      } else if (option == 2) {
        context.BuildPropKeyframes(ticksPerFrame);
        context.BuildUvwAnimation(ticksPerFrame);
      } else {
        context.BuildPropKeyframes(ticksPerFrame);
        context.CreateMeshes();
        context.GenerateScript();
      }
      RemoveLightsAndCameras(context);
      break;
    case 6:
    case 7:
      BuildModel(context);
      RemoveLightsAndCameras(context);
      rootName = choices.contentType == 6 ? u"TerrainRoot" : u"SkyRoot";
      break;
    case 8:
      context.CreateMeshes();
      RemoveLightsAndCameras(context);
      rootName = u"WaterRoot";
      break;
    case 9:
      context.BuildKeyframes(ticksPerFrame);
      context.CreateLights();
      context.MoveNodesOfSuperClassToRoot(kLightSuperClass);
      context.RemoveNodesOfSuperClass(kCameraSuperClass);
      context.RemoveNodesOfSuperClass(kGeometrySuperClass);
      rootName = u"LightRoot";
      break;
    case 10:
      context.BuildKeyframes(ticksPerFrame);
      context.CreateCamera();
      context.MoveNodesOfSuperClassToRoot(kCameraSuperClass);
      context.RemoveNodesOfSuperClass(kLightSuperClass);
      context.RemoveNodesOfSuperClass(kGeometrySuperClass);
      rootName = u"CameraRoot";
      break;
    case 11:
      context.CreateMeshes();
      context.CleanRigBoneNodes();
      RemoveLightsAndCameras(context);
      break;
    default: {
      context.BuildNodes(0);
      // One walk serves the profile pass and the mesh pass's node index:
      // no node is added, removed or moved before the meshes go in.
      KT::CCollectedObjects built(context.root.Get());
      context.ApplyProfileToKeys(&built);
      const bool motion = choices.contentType == 13 && option == 2;
      if (motion) {
        const std::vector<KT::WString> leftOut = FixupMotionSkeleton(context);
        context.BuildHierarchyKeyframes(ticksPerFrame);
        // Only a sampled motion is told about: the sampling bounds, which
        // cover every clip for every kept keyed bone, bound this walk too.
        if (!context.samplingRefused) gaps = FindMotionClipGaps(context, leftOut, ticksPerFrame);
        context.BuildUvwAnimation(ticksPerFrame);
        rootName = u"KT_MotionRoot";
      } else {
        context.CreateMeshes(&built);
        // One walk serves the three clean-up passes while none finds
        // anything to change.
        KT::CCollectedObjects collected(context.root.Get());
        context.ResetUvwClipControls(&collected);
        context.RemoveMaterialAnimation(&collected);
        context.CleanRigBoneNodes(&collected);
        FixupRigSkeleton(context);
      }
      RemoveLightsAndCameras(context);
      break;
    }
  }
  if (renameRoot) context.SetRootName(rootName);
  return true;
}


}  // namespace

SaveKind SaveKindOf(int contentType, int option) {
  switch (contentType) {
    case 2:
      return SaveKind::kClipFiles;
    case 3:
    case 5:
    case 13:
      return option == 2 ? SaveKind::kClipFiles : SaveKind::kOneFile;
    case 4:
    case 6:
    case 7:
    case 8:
      return SaveKind::kNone;
    default:
      return SaveKind::kOneFile;
  }
}

ExportChoices ChoicesFromSettings(const PanelSettings& s) {
  ExportChoices c;
  c.contentType = s.contentType;
  c.thumbnailMode = s.thumbnailMode;
  c.thumbnailFile = s.thumbnailFile;
  c.textureLimit = s.textureLimit;
  c.textureSizeIndex = s.textureSizeIndex;
  c.biped = s.biped;
  c.handOnly = s.handOnly;
  c.optimise = s.optimise;
  c.sampleRate = s.sampleRate;
  c.thresholdR = s.thresholdR;
  c.thresholdT = s.thresholdT;
  c.thresholdS = s.thresholdS;
  c.thresholdP = s.thresholdP;
  return c;
}

ExportChoices ChoicesFromPanel(const COstrelMaxExpDlg& panel) {
  const PanelSettings& s = panel.settings;
  ExportChoices c = ChoicesFromSettings(s);
  c.targetPath = panel.GetExportPath();
  c.folder = panel.GetExportFolder();
  c.extension = ExtensionForType(static_cast<unsigned>(s.contentType), panel.exportOption, s.handOnly);
  c.exportOption = static_cast<int>(panel.exportOption);
  return c;
}

std::string BaseNameOf(const std::string& path) {
  const std::size_t slash = path.find_last_of("\\/");
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.find_last_of('.');
  if (dot != std::string::npos) name.erase(dot);
  return name;
}

namespace {

ExportOutcome& LastOutcomeOfExportRoad() {
  static ExportOutcome last;
  return last;
}

// `thumbnailRead` is set once the thumbnail's decode has run, so that it
// outlives an allocation failure after it.
ExportOutcome RunExportSteps(const ExportChoices& choices, IScene* scene, Interface* ip, bool selectedOnly,
                             bool& thumbnailRead) {
  ExportOutcome outcome;
  CMaxDrn context(scene, ip, selectedOnly);
  context.StartProgress("Exporting...");

  if (choices.optimise) {
    // A rate below 1 would sample nothing; 1 samples every frame.
    context.sampleRate = std::max(1, choices.sampleRate);
    context.thresholdR = choices.thresholdR;
    context.thresholdT = choices.thresholdT;
    context.thresholdS = choices.thresholdS;
    context.thresholdP = choices.thresholdP;
  }
  context.limitTextures = choices.textureLimit;
  const int sizeIndex = std::clamp(choices.textureSizeIndex, 0, static_cast<int>(std::size(TextureSizeTable)) - 1);
  context.maxTextureSize = static_cast<int>(TextureSizeTable[sizeIndex]);

  const std::string baseName = BaseNameOf(choices.targetPath);

  const int ticksPerFrame = GetTicksPerFrame();
  int startFrame = 0;
  int endFrame = 0;
  if (ip != nullptr && ticksPerFrame != 0) {
    const Interval range = ip->GetAnimRange();
    startFrame = range.Start() / ticksPerFrame;
    endFrame = range.End() / ticksPerFrame;
  }

  std::vector<ClipRecord> clips;
  KT::Result clipResult = KT::kOk;
  ReadClipList(clipResult, ip, choices.contentType, clips);
  // Two clips of one name would share one file: the later clip's file
  // replaces the earlier's, so only the later clip is converted and no
  // file mixes the keys of two clips.
  DropRepeatedClipNames(clips);
  if (clips.empty()) {
    // The whole range stands in for the clip list: a range that ends before
    // it starts is refused by its own name before anything is built.
    if (endFrame < startFrame) {
      ShowError(("the animation range ends before it starts (frame " + std::to_string(startFrame) + " to frame " +
                 std::to_string(endFrame) + ")")
                    .c_str());
      context.EndProgress();
      outcome.stopped = ExportOutcome::Stop::kSampling;
      outcome.notices = std::move(context.notices);
    return outcome;
    }
    clips.push_back(ClipRecord{ToWide(baseName), startFrame, endFrame});
  }
  context.clips = clips;
  outcome.clips = clips;
  outcome.sampleRate = context.sampleRate;

  // A character's rig is found by name: a rig name on two host nodes is
  // refused before anything is built.
  if (choices.contentType == 13 || choices.contentType == 14) {
    const std::string repeated = RepeatedRigNameRefusal(context.nodes);
    if (!repeated.empty()) {
      ShowError(repeated.c_str());
      context.EndProgress();
      outcome.stopped = ExportOutcome::Stop::kNames;
      outcome.notices = std::move(context.notices);
      return outcome;
    }
  }

  int option = choices.exportOption;
  if (!BuildScene(context, choices, ticksPerFrame, baseName, option, outcome.motionGaps)) {
    context.EndProgress();
    outcome.stopped = ExportOutcome::Stop::kProfile;
    outcome.notices = std::move(context.notices);
    return outcome;
  }
  // A pass refused to sample past the tick range or the sampling bounds:
  // its "Error" box said why, and a partial scene is not written.
  if (context.samplingRefused) {
    context.EndProgress();
    outcome.stopped = ExportOutcome::Stop::kSampling;
    outcome.notices = std::move(context.notices);
    return outcome;
  }

  ValidationReport report;
  switch (choices.contentType) {
    case 0:
      CheckCharacterData(context, 1, report);
      break;
    case 12:
      CheckCharacterData(context, 0, report);
      break;
    case 13:
      if (option != 2) CheckCharacterData(context, 2, report);
      break;
    case 14:
      CheckFaceData(context, report);
      break;
    default:
      break;
  }
  if (BuildValidationReport(report)) {
    context.EndProgress();
    outcome.stopped = ExportOutcome::Stop::kValidation;
    outcome.notices = std::move(context.notices);
    return outcome;
  }

  context.RemoveNodesOfClass();
  if (choices.optimise) context.OptimizeKeyframes();

  const bool fromTemplate = choices.thumbnailMode == 0;
  const std::string thumbnailSource = fromTemplate ? GetThumbnailTemplatePath() : choices.thumbnailFile;
  if (FileExists(thumbnailSource)) {
    KT::Result thumbResult = KT::kOk;
    KT::Result imageResult = KT::kOk;
    const KT::WString wideSource = ToWide(thumbnailSource);
    try {
      context.WriteThumbnail(thumbResult, wideSource, fromTemplate, &imageResult);
    } catch (const std::bad_alloc&) {
      // Only a codec throws on the way (the file is held without throwing):
      // the decode ran.
      thumbnailRead = true;
      throw;
    }
    thumbnailRead = imageResult != KT::kErrOutOfMemory;
  } else {
    // The box names the file the user gave (or the template) after the
    // plug-in's own words.
    ShowError(("Failed to open thumbnail file! " + ShownPath(thumbnailSource)).c_str());
  }
  // A file that is there but gives no thumbnail shows no box: the outcome
  // says so, as it says when the file is not there.
  if (!context.thumbnail) {
    outcome.thumbnailLeftOut = thumbnailSource;
    outcome.thumbnailFromTemplate = fromTemplate;
  }

  KT::Result saveResult = KT::kOk;
  switch (SaveKindOf(choices.contentType, option)) {
    case SaveKind::kClipFiles:
      context.SaveClipFiles(saveResult, choices.folder, choices.extension);
      break;
    case SaveKind::kOneFile:
      context.SaveFile(saveResult, choices.targetPath);
      break;
    case SaveKind::kNone:
      context.SaveUnsupportedFile(saveResult, choices.targetPath);
      break;
  }
  outcome.saveResult = saveResult;
  outcome.saved = !KT::Failed(saveResult);
  context.EndProgress();
  outcome.notices = std::move(context.notices);
  return outcome;
}

}  // namespace

const ExportOutcome& LastExportOutcome() { return LastOutcomeOfExportRoad(); }

void ForgetLastExportOutcome() { LastOutcomeOfExportRoad() = ExportOutcome(); }

ExportOutcome RunExportRoad(const ExportChoices& choices, IScene* scene, Interface* ip, bool selectedOnly) {
  ExportOutcome outcome;
  bool thumbnailRead = false;
  // A failed allocation anywhere in the conversion ends the export in an
  // "Error" box; the context and everything built are released on the way
  // out, and no exception reaches the host.
  try {
    outcome = RunExportSteps(choices, scene, ip, selectedOnly, thumbnailRead);
  } catch (const std::bad_alloc&) {
    outcome = ExportOutcome();
    outcome.stopped = ExportOutcome::Stop::kOutOfMemory;
    outcome.saveResult = KT::kErrOutOfMemory;
    ShowError(kExportOutOfMemoryMessage);
    if (ip != nullptr) ip->ProgressEnd();
  }
  outcome.thumbnailRead = thumbnailRead;
  LastOutcomeOfExportRoad() = outcome;
  return outcome;
}
