// The export after the panel: what the user chose, taken as one record, and
// the road that converts, validates, thins, thumbnails and saves with it.
// DoExport fills the record from the panel; a caller without the panel
// (a test, a batch tool) can fill it directly.
#pragma once

#include <string>
#include <vector>

#include "exporter/plugin/clip_list.h"
#include "exporter/ui/export_settings.h"
#include "exporter/validation/skeleton_fixups.h"

#include "objectmodel/types.h"
#include "platform/host/interface.h"
#include "platform/host/scene_export.h"

class COstrelMaxExpDlg;

struct ExportChoices {
  int contentType = 13;
  std::string targetPath;  // folder, separator, file name and extension
  std::string folder;      // "Export To:"
  std::string extension;   // of the content type, with its dot
  int thumbnailMode = 0;   // 0: from the template scene; else thumbnailFile
  std::string thumbnailFile;
  bool textureLimit = false;
  int textureSizeIndex = 0;  // into TextureSizeTable
  bool biped = false;
  bool handOnly = false;
  bool optimise = false;
  int exportOption = 0;  // 0 all, 1 geometry only, 2 animation only
  int sampleRate = 1;
  float thresholdR = 0.0f;
  float thresholdT = 0.0f;
  float thresholdS = 0.0f;
  float thresholdP = 0.0f;
};

// The choices stored in the panel's settings: type, thumbnail, texture
// limit, biped switches and optimisation (no target, extension or option).
ExportChoices ChoicesFromSettings(const PanelSettings& settings);
// The choices of a panel that ended with IDOK.
ExportChoices ChoicesFromPanel(const COstrelMaxExpDlg& panel);

// The file-name part of a path without folder (split at `\` and `/`) and
// without extension.
std::string BaseNameOf(const std::string& path);

// What the road did, for a caller that wants to know (the host does not).
struct ExportOutcome {
  // kSampling: a pass refused its sampling grids; kOutOfMemory: an
  // allocation failed (an "Error" box with 0x80000002, saveResult
  // kErrOutOfMemory); kNames: a rig name is on two host nodes (an "Error"
  // box names them, RepeatedRigNameRefusal), nothing built.
  enum class Stop { kNone, kProfile, kValidation, kSampling, kOutOfMemory, kNames };
  Stop stopped = Stop::kNone;
  bool saved = false;   // the save step answered success
  KT::Result saveResult = KT::kOk;  // the save step's code
  std::vector<ClipRecord> clips;    // the clip list the road worked with
  int sampleRate = 1;               // the key sampling rate the road worked with
  // What each clip of a character's motion leaves out (FindMotionClipGaps);
  // empty for every other export.
  std::vector<MotionClipGap> motionGaps;
  // What the export dropped or could not keep as the scene has it (a
  // bitmap found nowhere, a weight on a bone that is gone, a vertex whose
  // weights cannot bind it), one line each; the files are written.
  std::vector<std::string> notices;
  // The thumbnail source (the template scene or the assigned image, as the
  // host gave it) when the content files are written without a thumbnail
  // from it: the file is not there (the "Failed to open thumbnail file!"
  // box has named it) or gave none (thumbnailFromTemplate tells which
  // reading failed); empty when they hold one.
  std::string thumbnailLeftOut;
  bool thumbnailFromTemplate = false;
  // The export decoded its thumbnail image (the file was there and could
  // be held to be decoded), whatever the decode gave; also when the export
  // ran out of memory afterwards (scaling the image, say). False when it
  // stopped before, or when loading the file ran out of memory: its codec
  // then said nothing.
  bool thumbnailRead = false;
};

// How the content of a type is written: one file, one file per clip, or
// none (the types without a save).
enum class SaveKind { kOneFile, kClipFiles, kNone };
SaveKind SaveKindOf(int contentType, int option);

// Steps 4 to 15 of an export: context, progress, options, frame range,
// clip list, build steps of the content type, validation, class removal
// and key reduction, thumbnail, save. Failures are shown in "Error" boxes
// or the Data Validation dialog.
// The "Error" box of an export that ran out of memory.
inline constexpr const char* kExportOutOfMemoryMessage = "Not enough memory to export the scene (0x80000002).";

// No exception leaves it: a failed allocation ends the export as kOutOfMemory.
ExportOutcome RunExportRoad(const ExportChoices& choices, IScene* scene, Interface* ip, bool selectedOnly);

// The outcome of the road's last run in this process, for a caller that
// runs it through DoExport (which answers the host TRUE whatever happened).
const ExportOutcome& LastExportOutcome();
// Makes the last outcome the one of no export, so that an outcome read
// after a run that never reached the export road is not an earlier
// export's.
void ForgetLastExportOutcome();
