// drn export SCENE.xml OUT_FOLDER [options]: loads a scene description into
// the host stand-in and runs the exporter plug-in on it as the host does.
// The options are written into the scene's file properties first, where
// the export panel and its option dialog read them; the panel and the
// option dialog are then confirmed as they open.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "exporter/plugin/clip_list.h"
#include "exporter/plugin/content_file.h"
#include "exporter/plugin/dlg_valid.h"
#include "exporter/plugin/export_road.h"
#include "exporter/plugin/ostrel_max_exp.h"
#include "exporter/plugin/ostrel_max_exp_class_desc.h"
#include "exporter/plugin/plugin_paths.h"
#include "exporter/plugin/template_scenes.h"
#include "exporter/ui/export_settings.h"
#include "exporter/ui/ostrel_max_exp_dlg.h"
#include "platform/atomic_file_writer.h"
#include "platform/file_system.h"
#include "platform/host/description_file.h"
#include "platform/host/host_scene.h"
#include "platform/host/plugin_runner.h"
#include "platform/path_walk.h"
#include "platform/text_encoding.h"
#include "platform/ui/ui_script.h"
#include "platform/ui/wnd.h"
#include "tools/drn/commands.h"
#include "tools/drn/committed_files.h"
#include "tools/drn/made_folders.h"
#include "tools/drn/report.h"
#include "tools/drn/scene_file.h"
#include "tools/drn/test_hold.h"

namespace drn {

namespace {

void PrintExportUsage() {
  std::fprintf(drn::Diagnostics(),
               "usage: drn export SCENE.xml OUT_FOLDER [--name NAME] [--type 0..14] [--biped] [--hand-only] "
               "[--option all|geometry|animation] [--clips NAME:FROM-TO,...] [--optimize RATE,R,T,S,P] "
               "[--thumbnail IMAGE] [--max-texture 4096|2048|1024|512|256|none] [--selected] [--host-folder DIR]\n"
               "       drn export --about\n");
}

// What the user typed is UTF-8; the host and the plug-in speak the host's
// code page. The host* fields hold the code-page forms.
struct ExportArgs {
  std::string scene;
  std::string out;
  std::string name;
  bool nameGiven = false;
  std::string hostFolder;
  bool selected = false;
  bool biped = false;
  bool handOnly = false;
  bool hasType = false;
  int type = 13;
  bool hasOption = false;
  int option = 0;
  bool hasClips = false;
  std::vector<ClipRow> clips;
  bool hasOptimize = false;
  int rate = 1;
  float thresholds[4] = {0, 0, 0, 0};
  bool hasThumbnail = false;
  std::string thumbnail;
  bool hasTexture = false;
  bool textureLimit = false;
  int textureIndex = 0;
  std::string hostOut;        // the output folder, ending in '/'
  std::string hostName;
  std::string hostThumbnail;
};

// The user's text in the host's code page; an error naming `what` when the
// code page cannot hold it.
// `out` may be `text` itself: the conversion goes through a copy, so the
// refusal shows the name as typed.
std::string ToHostText(const std::string& text, const std::string& what, std::string& out) {
  std::string converted;
  if (KT::Platform::Utf8ToWindows1252(text, converted)) {
    out = std::move(converted);
    return "";
  }
  if (KT::Platform::FindMalformedUtf8(text) != std::string::npos) return what + " is not UTF-8 text";
  return what + " '" + text + "' has characters the host's code page (Windows-1252) cannot hold";
}

// A path the host takes: its text in the code page, without a '\\', which
// the host reads as a folder separator where this system reads a character
// of a name (the path would name another file than the one typed).
std::string ToHostPath(const std::string& path, const std::string& what, std::string& out) {
  if (path.find('\\') != std::string::npos) {
    return what + " '" + path + "' holds a '\\', which the host reads as a folder separator";
  }
  return ToHostText(path, what, out);
}

bool HasControlCharacter(const std::string& text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
}

// Why `name` cannot name a file inside OUT_FOLDER at all; empty when it can.
std::string FileNameFault(const std::string& name) {
  if (name.empty()) return "is empty";
  if (name.find_first_of("\\/") != std::string::npos || name == "." || name == "..")
    return "is not a file name inside OUT_FOLDER (no '/', '\\', '.' or '..')";
  return "";
}

// Why `name` cannot name the export's file in OUT_FOLDER; empty when it can.
// The name is used whole: a dot inside it is no extension.
std::string ContentNameFault(const std::string& name) {
  const std::string fault = FileNameFault(name);
  if (!fault.empty()) return fault;
  if (name[0] == '.') return "starts with a dot (the file would be hidden)";
  if (HasControlCharacter(name)) return "holds a control character";
  return "";
}

// Why `name` cannot name a clip; empty when it can. A clip's file is named
// after it in OUT_FOLDER, and the clip list's separators would split it
// into other clips when the list is read back.
std::string ClipNameFault(const std::string& name) {
  const std::string fault = FileNameFault(name);
  if (!fault.empty()) return fault;
  for (const char* separator : {"&#%", "*;@"})
    if (name.find(separator) != std::string::npos) return std::string("holds the clip list's separator '") + separator + "'";
  if (HasControlCharacter(name)) return "holds a control character";
  return "";
}

bool EqualsIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

bool ParseInt(const std::string& text, int& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (*end != '\0' || v < -1000000000L || v > 1000000000L) return false;
  value = static_cast<int>(v);
  return true;
}

// A finite number: "nan", "inf" and values past the float range are no
// threshold.
bool ParseFloat(const std::string& text, float& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  value = std::strtof(text.c_str(), &end);
  return *end == '\0' && std::isfinite(value);
}

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(separator, start);
    parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return parts;
    start = at + 1;
  }
}

// NAME:FROM-TO, the last ':' separating the name.
bool ParseClip(const std::string& text, ClipRow& clip) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  const std::string range = text.substr(colon + 1);
  const std::size_t dash = range.find('-', 1);
  if (dash == std::string::npos) return false;
  clip.name = text.substr(0, colon);
  return ParseInt(range.substr(0, dash), clip.start) && ParseInt(range.substr(dash + 1), clip.end);
}

// OUT_FOLDER as the export uses it: read as the shell's cd reads a path,
// each ".." taking back the name before it, so that "a/../keep" is "keep"
// whatever "a" is (the folders it makes and takes back are the ones the
// path names, never "a"), without a trailing separator.
std::string NormalOutFolder(const std::string& typed) {
  std::string normal = std::filesystem::path(typed).lexically_normal().string();
  while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  return normal.empty() ? std::string(".") : normal;
}

// Answers an error text, empty when the arguments are good.
std::string ParseArgs(int argc, char** argv, ExportArgs& a) {
  std::vector<std::string> positional;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    std::string v;
    if (arg == "--selected") {
      a.selected = true;
    } else if (arg == "--biped") {
      a.biped = true;
    } else if (arg == "--hand-only") {
      a.handOnly = true;
    } else if (arg == "--name") {
      if (!value(a.name)) return "--name needs a name";
      a.nameGiven = true;
    } else if (arg == "--host-folder") {
      if (!value(a.hostFolder) || a.hostFolder.empty()) return "--host-folder needs a folder";
    } else if (arg == "--type") {
      if (!value(v) || !ParseInt(v, a.type) || a.type < 0 || a.type > 14) return "--type takes 0 to 14";
      a.hasType = true;
    } else if (arg == "--option") {
      if (!value(v)) return "--option takes all, geometry or animation";
      if (v == "all") {
        a.option = 0;
      } else if (v == "geometry") {
        a.option = 1;
      } else if (v == "animation") {
        a.option = 2;
      } else {
        return "--option takes all, geometry or animation";
      }
      a.hasOption = true;
    } else if (arg == "--clips") {
      if (!value(v)) return "--clips takes NAME:FROM-TO,...";
      for (const std::string& part : Split(v, ',')) {
        ClipRow clip;
        if (!ParseClip(part, clip)) return "--clips: '" + Shown(part) + "' is not NAME:FROM-TO";
        const std::string fault = ClipNameFault(clip.name);
        if (!fault.empty()) return "--clips: the clip name '" + Shown(clip.name) + "' " + fault;
        a.clips.push_back(clip);
      }
      a.hasClips = true;
    } else if (arg == "--optimize") {
      const std::vector<std::string> parts = value(v) ? Split(v, ',') : std::vector<std::string>{};
      if (parts.size() != 5 || !ParseInt(parts[0], a.rate)) return "--optimize takes RATE,R,T,S,P";
      for (int k = 0; k < 4; ++k)
        if (!ParseFloat(parts[k + 1], a.thresholds[k])) return "--optimize takes RATE,R,T,S,P";
      a.hasOptimize = true;
    } else if (arg == "--thumbnail") {
      if (!value(a.thumbnail) || a.thumbnail.empty()) return "--thumbnail needs an image file";
      a.hasThumbnail = true;
    } else if (arg == "--max-texture") {
      if (!value(v)) return "--max-texture takes 4096, 2048, 1024, 512, 256 or none";
      a.hasTexture = true;
      if (v == "none") {
        a.textureLimit = false;
      } else {
        bool found = false;
        for (int k = 0; k < 5; ++k) {
          if (v == std::to_string(TextureSizeTable[k])) {
            a.textureIndex = k;
            found = true;
          }
        }
        if (!found) return "--max-texture takes 4096, 2048, 1024, 512, 256 or none";
        a.textureLimit = true;
      }
    } else if (arg.size() > 1 && arg[0] == '-') {
      return "unknown option '" + arg + "'";
    } else {
      positional.push_back(arg);
    }
  }
  if (positional.size() != 2) return "SCENE.xml and OUT_FOLDER are needed";
  a.scene = positional[0];
  a.out = positional[1];
  if (a.out.empty()) return "OUT_FOLDER is empty";
  a.out = NormalOutFolder(a.out);
  const char* nameSource = "--name";
  if (!a.nameGiven) {
    // The scene file's name less its own ".xml": any other dot is part of
    // the name.
    a.name = std::filesystem::path(a.scene).filename().string();
    if (a.name.size() > 4 && EqualsIgnoringCase(a.name.substr(a.name.size() - 4), ".xml")) a.name.resize(a.name.size() - 4);
    nameSource = "the scene file's name";
  }
  // The name becomes the file name in OUT_FOLDER: like a clip's, it may not
  // lead out of it.
  const std::string nameFault = ContentNameFault(a.name);
  if (!nameFault.empty()) return std::string(nameSource) + " '" + Shown(a.name) + "' " + nameFault;
  std::string error = ToHostText(a.name, nameSource, a.hostName);
  if (error.empty()) error = ToHostPath(a.out, "OUT_FOLDER", a.hostOut);
  if (error.empty() && a.hasThumbnail) error = ToHostPath(a.thumbnail, "--thumbnail", a.hostThumbnail);
  for (ClipRow& clip : a.clips) {
    if (error.empty()) error = ToHostText(clip.name, "--clips name", clip.name);
  }
  if (!error.empty()) return error;
  if (a.hostOut.back() != '/' && a.hostOut.back() != '\\') a.hostOut += '/';
  return "";
}

// The folder holding drn, where the build puts host/plugins/KTMaxExp/.
std::string DefaultHostFolder() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return "host/";
  return (self.parent_path() / "host").string() + "/";
}

// The content types the panel offers; the others run without it.
bool IsPanelType(int type) { return type == 13 || type == 14; }

// Writes the options into the file properties the panel reads. For a type
// the panel does not offer, the panel keys keep their type and the option
// keys of `type` are written.
void WriteOptions(Interface* ip, const ExportArgs& a) {
  PanelSettings panel;
  LoadPanelSettings(ip, panel);
  const int optionType = a.hasType && !IsPanelType(a.type) ? a.type : 13;
  if (a.hasType && IsPanelType(a.type)) panel.contentType = a.type;
  if (!IsPanelType(panel.contentType)) panel.contentType = 13;
  if (a.biped) panel.biped = true;
  if (a.handOnly) panel.handOnly = true;
  if (a.hasOptimize) {
    panel.optimise = true;
    panel.sampleRate = a.rate;
    panel.thresholdR = a.thresholds[0];
    panel.thresholdT = a.thresholds[1];
    panel.thresholdS = a.thresholds[2];
    panel.thresholdP = a.thresholds[3];
  }
  if (a.hasThumbnail) {
    panel.thumbnailMode = 1;
    panel.thumbnailFile = a.hostThumbnail;
  }
  if (a.hasTexture) {
    panel.textureLimit = a.textureLimit;
    panel.textureSizeIndex = a.textureIndex;
  }
  OptionSettings option;
  option.contentType = optionType;
  ReadOptionSettings(ip, option);
  if (a.hasOption) option.exportOption = a.option;
  if (a.hasClips) option.clips = a.clips;
  SavePanelSettings(ip, panel, {&option});
}

// The choices the panel would take from the file properties, for a type it
// does not offer: the road runs from the conversion on, without the panel.
ExportChoices ChoicesFromProperties(Interface* ip, int type, const std::string& folder, const std::string& name) {
  PanelSettings panel;
  LoadPanelSettings(ip, panel);
  OptionSettings option;
  option.contentType = type;
  ReadOptionSettings(ip, option);
  ExportChoices c = ChoicesFromSettings(panel);
  c.contentType = type;
  c.exportOption = option.exportOption;
  c.folder = folder;
  c.extension = ExtensionForType(static_cast<unsigned>(type), static_cast<unsigned>(option.exportOption), panel.handOnly);
  c.targetPath = folder + name + c.extension;
  return c;
}

void PrintChoices(Interface* ip, int type) {
  PanelSettings panel;
  LoadPanelSettings(ip, panel);
  OptionSettings option;
  option.contentType = IsPanelType(type) ? 13 : type;
  ReadOptionSettings(ip, option);
  static const char* const kOptions[] = {"all", "geometry", "animation"};
  std::fprintf(drn::Diagnostics(), "type %d\n", IsPanelType(type) ? panel.contentType : type);
  if (panel.biped) std::fprintf(drn::Diagnostics(), "biped\n");
  if (panel.handOnly) std::fprintf(drn::Diagnostics(), "hand only\n");
  if (IsPanelType(type) ? panel.contentType == 13 : !ClipListKey(type).empty()) {
    const int o = option.exportOption;
    std::fprintf(drn::Diagnostics(), "option %s\n", o >= 0 && o <= 2 ? kOptions[o] : "?");
    std::string clips;
    for (const ClipRow& c : option.clips) {
      if (!clips.empty()) clips.append(1, ',');
      clips.append(KT::Platform::Windows1252ToUtf8(c.name)).append(1, ':').append(std::to_string(c.start));
      clips.append(1, '-').append(std::to_string(c.end));
    }
    std::fprintf(drn::Diagnostics(), "clips %s\n", clips.empty() ? "(none: one clip over the whole range)" : clips.c_str());
  }
  if (panel.optimise) {
    std::fprintf(drn::Diagnostics(), "optimize %d,%g,%g,%g,%g\n", panel.sampleRate, panel.thresholdR, panel.thresholdT,
                 panel.thresholdS, panel.thresholdP);
  } else {
    std::fprintf(drn::Diagnostics(), "optimize off\n");
  }
  if (panel.thumbnailMode == 0) {
    std::fprintf(drn::Diagnostics(), "thumbnail auto\n");
  } else {
    std::fprintf(drn::Diagnostics(), "thumbnail %s\n", Shown(KT::Platform::Windows1252ToUtf8(panel.thumbnailFile)).c_str());
  }
  const int index = panel.textureSizeIndex;
  if (panel.textureLimit && index >= 0 && index < 5) {
    std::fprintf(drn::Diagnostics(), "max texture %u\n", TextureSizeTable[index]);
  } else {
    std::fprintf(drn::Diagnostics(), "max texture none\n");
  }
}

// The files this run has written whole (committed_files.h): told by the
// writers themselves as each commits, so a file another process writes
// meanwhile is none of them, and one written through a pipe or a terminal
// is.
std::mutex g_committedLock;
CommittedFiles g_committed;
std::uint64_t g_commitCount = 0;

void RecordCommitted(const std::string& path, const KT::Platform::AtomicFileWriter::Committed& committed) {
  const std::lock_guard<std::mutex> lock(g_committedLock);
  g_committed[path] = CommittedFile{committed, ++g_commitCount};
}

bool IsContentFile(const std::string& name) {
  static const char* const kExtensions[] = {".zAvatar",  ".zMotion", ".zFace",  ".zHand",  ".zAcc", ".zProp", ".zAnim",
                                            ".zTerrain", ".zSky",    ".zWater", ".zLight", ".zCam", ".Drn"};
  const std::size_t dot = name.rfind('.');
  const std::string ext = dot == std::string::npos ? std::string() : name.substr(dot);
  return std::any_of(std::begin(kExtensions), std::end(kExtensions), [&](const char* e) { return ext == e; });
}

// Why the host folder cannot serve, in the system's words; empty when it
// can.
std::string HostFolderFault(const std::string& folder) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(folder, error);
  if (error) return error.message();
  if (!std::filesystem::is_directory(status)) return "is not a folder";
  return "";
}

// The longest file name the file system takes in `folder`, or in its
// nearest existing ancestor when it is still to be made.
long LongestFileName(const std::string& folder) {
  std::filesystem::path at = folder.empty() ? std::filesystem::path(".") : std::filesystem::path(folder);
  std::error_code error;
  while (!std::filesystem::exists(at, error) && at.has_parent_path() && at.parent_path() != at) at = at.parent_path();
  if (!std::filesystem::exists(at, error)) at = ".";
  const long longest = pathconf(at.c_str(), _PC_NAME_MAX);
  return longest > 0 ? longest : 255;
}

// The content files the export is to write in OUT_FOLDER (UTF-8 paths): one
// file named after the export, or one per clip of the list (the export's
// name when the list is empty).
std::vector<std::string> TargetFiles(Interface* ip, const ExportArgs& a, int type) {
  PanelSettings panel;
  LoadPanelSettings(ip, panel);
  const int contentType = IsPanelType(type) ? panel.contentType : type;
  OptionSettings option;
  option.contentType = IsPanelType(type) ? 13 : type;
  ReadOptionSettings(ip, option);
  const char* extension = ExtensionForType(static_cast<unsigned>(contentType), static_cast<unsigned>(option.exportOption),
                                           panel.handOnly);
  std::vector<std::string> names;
  switch (SaveKindOf(contentType, option.exportOption)) {
    case SaveKind::kNone:
      break;
    case SaveKind::kOneFile:
      names.push_back(a.name);
      break;
    case SaveKind::kClipFiles: {
      std::vector<ClipRecord> clips;
      KT::Result result = KT::kOk;
      ReadClipList(result, ip, contentType, clips);
      for (const ClipRecord& clip : clips) names.push_back(KT::Platform::Utf16ToUtf8Lossy(clip.Name));
      if (clips.empty()) names.push_back(a.name);
      break;
    }
  }
  std::vector<std::string> paths;
  for (const std::string& name : names) paths.push_back((std::filesystem::path(a.out) / (name + extension)).string());
  return paths;
}

// Why a content file cannot be written at `path`, in the system's words
// ("is a folder", "File name too long": its name, or the whole path, longer
// than the system takes); empty when nothing stands in the way that can be
// seen before the conversion.
std::string TargetFault(const std::string& path, long longestName) {
  std::error_code error;
  if (std::filesystem::is_directory(path, error)) return KT::Platform::DescribeFileError(EISDIR);
  if (static_cast<long>(std::filesystem::path(path).filename().string().size()) > longestName || path.size() >= PATH_MAX)
    return KT::Platform::DescribeFileError(ENAMETOOLONG);
  return "";
}

// The plug-in's data file the export of `type` cannot do without, missing
// from the host folder: its path (one separator) and the system's reason;
// empty when every such file is there. The panel's types read the
// conversion profile, a biped motion its base skeleton.
std::string HostDataFault(Interface* ip, const std::string& hostFolder, int type) {
  PanelSettings panel;
  LoadPanelSettings(ip, panel);
  std::vector<const char*> needed;
  if (IsPanelType(type)) needed.push_back(kConversionProfileFile);
  if (type == 2 && panel.biped) needed.push_back(panel.handOnly ? kHandBaseBoneFile : kFullBaseBoneFile);
  for (const char* name : needed) {
    std::string path = DataFilePathIn(hostFolder, name);
    std::replace(path.begin(), path.end(), '\\', '/');
    const int error = KT::Platform::CheckReadableFile(path);
    if (error != 0) return "the plug-in's data file " + path + ": " + KT::Platform::DescribeFileError(error);
  }
  return "";
}

// Refuses a clip-list property of the scene holding an entry that is not
// NAME&#%FROM to TO*;@: the lenient reading would make it another clip or
// drop it. Read as the scene stores it, before the options are written
// over it (they are written back in the lenient reading's form). Answers
// the refusal, empty when every entry is a clip.
std::string CheckClipListEntries(Interface* ip, int type) {
  const std::u16string key = ClipListKey(type);
  std::string value;
  std::string entry;
  std::string reason;
  if (key.empty() || !GetStringFileProperty(ip, key, value) || !FindMalformedClipEntry(value, entry, reason)) return "";
  return "the clip-list property " + KT::Platform::Utf16ToUtf8Lossy(key) + ": the entry '" +
         Shown(KT::Platform::Windows1252ToUtf8(entry)) + "' " + reason;
}

// Refuses a clip of the list the export reads (from --clips or the
// clip-list property) whose name cannot name a clip file, and names each
// clip given again under an earlier clip's name: the later clip's file
// replaces the earlier's. Answers the refusal, empty when the list can be
// exported.
std::string CheckClipList(Interface* ip, int type) {
  std::vector<ClipRecord> clips;
  KT::Result result = KT::kOk;
  ReadClipList(result, ip, type, clips);
  // The next clip of the same name after each (none: the list's size),
  // found through one map so that a long list costs its length.
  std::vector<std::size_t> next(clips.size(), clips.size());
  std::map<KT::WString, std::size_t> seen;
  for (std::size_t k = clips.size(); k-- > 0;) {
    const auto [at, added] = seen.try_emplace(clips[k].Name, k);
    if (!added) {
      next[k] = at->second;
      at->second = k;
    }
  }
  for (std::size_t k = 0; k < clips.size(); ++k) {
    const std::string name = KT::Platform::Utf16ToUtf8Lossy(clips[k].Name);
    const std::string fault = ClipNameFault(name);
    if (!fault.empty()) return "the clip name '" + Shown(name) + "' " + fault;
    const std::size_t later = next[k];
    if (later == clips.size()) continue;
    std::fprintf(drn::Diagnostics(),
                 "drn export: clip \"%s\" is listed twice: frames %d-%d replace frames %d-%d, one file for the later clip\n",
                 Shown(name).c_str(), clips[later].From, clips[later].To, clips[k].From, clips[k].To);
  }
  return "";
}

// The folder on the way to `path` at fault when the system refused to look
// at `path` with `error`: walking up to the nearest folder it can look at,
// that folder when it is no folder, or when the user may not search it
// (EACCES); otherwise the name below it, where the system stopped (a link
// loop, a name too long, a link leading where the user may not search).
std::string FolderAtFault(const std::string& path, int error) {
  std::string below = path;
  std::string at = KT::Platform::NativeFolderOf(path);
  for (;;) {
    struct stat status {};
    if (stat(at.c_str(), &status) == 0) {
      if (!S_ISDIR(status.st_mode) || (error == EACCES && access(at.c_str(), X_OK) != 0)) return at;
      return below;
    }
    const std::string parent = KT::Platform::NativeFolderOf(at);
    if (parent == at) return below;
    below = at;
    at = parent;
  }
}

// Why the export cannot write into OUT_FOLDER, before anything is
// converted: the folder at fault (when it is not OUT_FOLDER itself) and the
// system's reason; empty when OUT_FOLDER is a folder the user may write, or
// the folders it names can be made in the nearest one that exists.
std::string OutFolderFault(const std::string& out) {
  const auto fault = [&out](const std::string& at, int error) {
    return (at == out ? std::string() : at + ": ") + KT::Platform::DescribeFileError(error);
  };
  std::string at = out;
  for (;;) {
    struct stat status {};
    if (stat(at.c_str(), &status) == 0) {
      int error = 0;
      if (!S_ISDIR(status.st_mode)) {
        error = ENOTDIR;
      } else if (access(at.c_str(), W_OK | X_OK) != 0) {
        error = errno;
      }
      return error == 0 ? std::string() : fault(at, error);
    }
    int error = errno;
    // A link to nothing is there, but no folder can be made in its place.
    struct stat link {};
    if (error == ENOENT && lstat(at.c_str(), &link) == 0) return fault(at, ENOTDIR);
    if (error != ENOENT) {
      // Where the system stopped: a folder on the way that cannot be
      // searched, is no folder, loops or has a name too long.
      return fault(FolderAtFault(at, error), error);
    }
    const std::string parent = KT::Platform::NativeFolderOf(at);
    if (parent == at) return fault(at, error);
    at = parent;
  }
}

// Where the Data Validation report of the export goes.
std::string ReportPath(const ExportArgs& a) { return (std::filesystem::path(a.out) / (a.name + ".validation.txt")).string(); }

// Why the image file `path` (`hostPath` in the host's code page) cannot be
// the content files' thumbnail, read as the export reads it (decoded,
// scaled and converted); empty when it can. A folder, an empty file and a
// file that is no image are each named as such. The decode's own open
// judges what it opens; only a failure is looked at again, for its reason.
// The codecs' lines of this decode are kept in `codecLines`: for a file
// that cannot be read they are said here, before the line refusing it; a
// file that can is decoded again by the export, which says them then, so
// they are kept until it is known whether it did.
std::string ThumbnailFault(const std::string& path, const std::string& hostPath,
                           std::optional<SetAsideCodecLines>& codecLines) {
  KT::CPointer<KT::CThumbnail> thumbnail;
  codecLines.emplace();
  const KT::Result r = ReadThumbnailImage(ToWide(hostPath), thumbnail);
  if (KT::Succeeded(r)) {
    codecLines->StopKeeping();
    return std::string();
  }
  codecLines->Say();
  const std::string unreadable = DescribeUnreadableFile(path);
  return unreadable.empty() ? DescribeImageFailure(r) : unreadable;
}

// Why the export wrote its content files without a thumbnail: the source
// the export read (as a path of one separator) and what was wrong with it.
std::string ThumbnailLeftOutReason(const ExportOutcome& outcome) {
  std::string source = KT::Platform::Windows1252ToUtf8(outcome.thumbnailLeftOut);
  std::replace(source.begin(), source.end(), '\\', '/');
  std::string reason = DescribeUnreadableFile(source);
  if (reason.empty()) reason = outcome.thumbnailFromTemplate ? "holds no thumbnail the export can read" : "not an image";
  const char* what = outcome.thumbnailFromTemplate ? "the thumbnail template" : "the thumbnail";
  return std::string(what) + " " + source + ": " + reason;
}

// The paths the export takes that the system cannot look at (a folder the
// user may not search, a link loop, a name too long) are refused before
// anything is read or made, each in one line with the path and the
// system's reason. OUT_FOLDER must be a folder the user may write, or one
// that can be made. False after the line. `thumbnailLines`: the codec
// lines of the thumbnail's check (ThumbnailFault).
bool RefusePathsBeforeWork(const ExportArgs& a, std::optional<SetAsideCodecLines>& thumbnailLines) {
  if (a.hasThumbnail) {
    if (const int error = KT::Platform::LookUpError(a.thumbnail)) {
      std::fprintf(drn::Diagnostics(), "drn export: --thumbnail %s: %s\n", Shown(a.thumbnail).c_str(),
                   KT::Platform::DescribeFileError(error).c_str());
      return false;
    }
  }
  const std::string outFault = OutFolderFault(a.out);
  if (!outFault.empty()) {
    std::fprintf(drn::Diagnostics(), "drn export: OUT_FOLDER %s: %s\n", Shown(a.out).c_str(), Shown(outFault).c_str());
    return false;
  }
  if (a.hasThumbnail) {
    const std::string thumbnailFault = ThumbnailFault(a.thumbnail, a.hostThumbnail, thumbnailLines);
    if (!thumbnailFault.empty()) {
      std::fprintf(drn::Diagnostics(), "drn export: --thumbnail %s: %s\n", Shown(a.thumbnail).c_str(),
                   Shown(thumbnailFault).c_str());
      return false;
    }
  }
  return true;
}

// One line per clip of a character's motion that leaves keyed bones out
// (an ancestor of each is not a motion bone) or keeps no keyed rig bone;
// the files are written as they are.
void PrintMotionGaps(const std::vector<MotionClipGap>& gaps) {
  const auto quoted = [](std::string& line, const KT::WString& name) {
    line.append(1, '"').append(KT::Platform::Utf16ToUtf8Lossy(name)).append(1, '"');
  };
  for (const MotionClipGap& gap : gaps) {
    std::string line = "drn export: motion ";
    quoted(line, gap.clip);
    if (!gap.keyedBonesLeftOut.empty()) {
      line.append(" leaves out the keyed bones");
      const char* separator = " ";
      for (const KT::WString& bone : gap.keyedBonesLeftOut) {
        line.append(separator);
        quoted(line, bone);
        separator = ", ";
      }
      line.append(": an ancestor of each is not a motion bone");
    }
    if (gap.noKeyedBone) line.append(gap.keyedBonesLeftOut.empty() ? " holds no keyed rig bone" : "; it holds no keyed rig bone");
    std::fprintf(drn::Diagnostics(), "%s\n", Shown(line).c_str());
  }
}

// The dialog's texts end their lines in CR LF; what drn writes ends them in
// LF alone. (The report shows its names' control characters itself.)
std::string PlainLineEnds(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out.push_back(text[i]);
  }
  return out;
}

// Names each clip of the export's list that begins before or ends after
// the animation range: the export samples it all the same.
void WarnClipsOutsideRange(Interface* ip, int type) {
  std::vector<ClipRecord> clips;
  KT::Result result = KT::kOk;
  ReadClipList(result, ip, type, clips);
  const int ticksPerFrame = GetTicksPerFrame();
  if (ticksPerFrame <= 0) return;
  const Interval range = ip->GetAnimRange();
  const int first = range.Start() / ticksPerFrame;
  const int last = range.End() / ticksPerFrame;
  for (const ClipRecord& clip : clips) {
    if (clip.From >= first && clip.To <= last) continue;
    std::fprintf(drn::Diagnostics(), "drn export: clip \"%s\" (frames %d-%d) reaches outside the animation range (frames %d-%d)\n",
                 Shown(KT::Platform::Utf16ToUtf8Lossy(clip.Name)).c_str(), clip.From, clip.To, first, last);
  }
}

int PrintAbout() {
  const PluginEntryPoints plugin = OstrelMaxExpEntryPoints();
  std::printf("description %s\n", plugin.LibDescription != nullptr ? plugin.LibDescription() : "");
  OstrelMaxExp exporter;
  std::printf("classes %d\n", plugin.LibNumberClasses != nullptr ? plugin.LibNumberClasses() : 0);
  std::printf("version 0x%08lX\n", static_cast<unsigned long>(plugin.LibVersion != nullptr ? plugin.LibVersion() : 0));
  // What the class descriptor of class 0 answers the host; index 1 has none.
  ClassDesc2* desc = plugin.LibClassDesc != nullptr ? plugin.LibClassDesc(0) : nullptr;
  if (desc != nullptr) {
    const Class_ID id = desc->ClassID();
    std::printf("class name %s\n", desc->ClassName());
    std::printf("internal name %s\n", desc->InternalName() != nullptr ? desc->InternalName() : "");
    std::printf("category %s\n", desc->Category());
    std::printf("class id (0x%08lX, 0x%08lX)\n", static_cast<unsigned long>(id.PartA()),
                static_cast<unsigned long>(id.PartB()));
    std::printf("super class id 0x%lX\n", static_cast<unsigned long>(desc->SuperClassID()));
    std::printf("public %d\n", desc->IsPublic());
    std::printf("ok to create %d\n", desc->OkToCreate(nullptr));
    std::printf("instance %s\n", desc->HInstance() == nullptr ? "null" : "set");
    auto* created = static_cast<SceneExport*>(desc->Create(FALSE));
    std::printf("creates %s\n", created != nullptr ? "an exporter" : "nothing");
    delete created;
  }
  std::printf("class descriptor 1 %s\n",
              plugin.LibClassDesc != nullptr && plugin.LibClassDesc(1) != nullptr ? "set" : "null");
  std::printf("long description %s\n", exporter.LongDesc());
  std::printf("short description %s\n", exporter.ShortDesc());
  std::printf("author %s\n", exporter.AuthorName());
  std::printf("copyright %s\n", exporter.CopyrightMessage());
  std::printf("other messages \"%s\" \"%s\"\n", exporter.OtherMessage1(), exporter.OtherMessage2());
  std::printf("exporter version %u\n", exporter.Version());
  std::printf("extensions");
  for (int k = 0; k < exporter.ExtCount(); ++k) std::printf(" %s", exporter.Ext(k));
  std::printf("\n");
  return 0;
}

}  // namespace

int RunExport(int argc, char** argv) {
  if (argc == 1 && std::string(argv[0]) == "--about") return PrintAbout();
  ExportArgs a;
  const std::string argError = ParseArgs(argc, argv, a);
  if (!argError.empty()) {
    std::fprintf(drn::Diagnostics(), "drn export: %s\n", Shown(argError).c_str());
    PrintExportUsage();
    return 2;
  }
  // Every line from here on is held until the writes have said whether a
  // content file went to standard output's or standard error's object: the
  // checks below decode the thumbnail, whose codec may warn.
  const HeldReport held(true);
  // The host folder (with the plug-in's data) is checked before anything
  // is read or made: it names the path tried.
  const std::string hostFolderTried = a.hostFolder.empty() ? DefaultHostFolder() : a.hostFolder;
  const std::string hostFolderFault = HostFolderFault(hostFolderTried);
  if (!hostFolderFault.empty()) {
    std::fprintf(drn::Diagnostics(), "drn export: %s %s: %s\n", a.hostFolder.empty() ? "the host folder beside drn" : "--host-folder",
                 Shown(hostFolderTried).c_str(), Shown(hostFolderFault).c_str());
    return 2;
  }
  // The thumbnail check's codec lines, kept until the export has decoded
  // the thumbnail again (its decode says them) or is known not to have:
  // a refusal below ends the run before that decode, and says them before
  // the line refusing.
  std::optional<SetAsideCodecLines> thumbnailLines;
  if (!RefusePathsBeforeWork(a, thumbnailLines)) return 2;
  const auto sayThumbnailLines = [&thumbnailLines] {
    if (thumbnailLines) thumbnailLines->Say();
  };
  KT::Host::SceneDescription description;
  std::string error;
  // The error may quote the file's text (a name holding a line end): shown
  // on one line, as every line drn prints of a name.
  if (!KT::Host::ReadDescriptionFile(a.scene, description, error)) {
    sayThumbnailLines();
    std::fprintf(drn::Diagnostics(), "drn export: %s: %s\n", Shown(a.scene).c_str(), Shown(error).c_str());
    return 2;
  }
  std::string hostFolder;
  const std::string hostFolderError = ToHostPath(hostFolderTried, "the host folder", hostFolder);
  if (!hostFolderError.empty()) {
    sayThumbnailLines();
    std::fprintf(drn::Diagnostics(), "drn export: %s\n", Shown(hostFolderError).c_str());
    return 2;
  }
  if (hostFolder.back() != '/' && hostFolder.back() != '\\') hostFolder += '/';
  description.hostFolder = hostFolder;
  std::unique_ptr<KT::Host::HostScene> scene;
  try {
    scene = KT::Host::HostScene::Create(std::move(description), &error);
  } catch (const std::bad_alloc&) {
    error = "not enough memory for the scene";
  }
  if (scene == nullptr) {
    sayThumbnailLines();
    std::fprintf(drn::Diagnostics(), "drn export: %s: %s\n", Shown(a.scene).c_str(), Shown(error).c_str());
    return 2;
  }
  const KT::Host::ActiveHostScene active(*scene);
  const int type = a.hasType ? a.type : 13;
  // --clips replaces the scene's clip list; without it the list is the
  // export's and its entries must be clips.
  const std::string entryError = a.hasClips ? std::string() : CheckClipListEntries(scene.get(), type);
  if (!entryError.empty()) {
    sayThumbnailLines();
    std::fprintf(drn::Diagnostics(), "drn export: %s\n", Shown(entryError).c_str());
    return 2;
  }
  WriteOptions(scene.get(), a);
  const std::string hostDataFault = HostDataFault(scene.get(), hostFolderTried.back() == '/' ? hostFolderTried : hostFolderTried + "/", type);
  if (!hostDataFault.empty()) {
    sayThumbnailLines();
    std::fprintf(drn::Diagnostics(), "drn export: %s %s: %s\n", a.hostFolder.empty() ? "the host folder beside drn" : "--host-folder",
                 Shown(hostFolderTried).c_str(), Shown(hostDataFault).c_str());
    return 2;
  }

  // What can be seen before the conversion is refused before it: a clip
  // name that cannot name a clip, a content file that cannot be written.
  const std::string clipError = CheckClipList(scene.get(), type);
  if (!clipError.empty()) {
    sayThumbnailLines();
    std::fprintf(drn::Diagnostics(), "drn export: %s\n", Shown(clipError).c_str());
    return 2;
  }
  const long longestName = LongestFileName(a.out);
  std::vector<std::string> targets = TargetFiles(scene.get(), a, type);
  // The Data Validation report is written beside them when its dialog shows.
  targets.push_back(ReportPath(a));
  for (const std::string& target : targets) {
    const std::string fault = TargetFault(target, longestName);
    if (!fault.empty()) {
      sayThumbnailLines();
      std::fprintf(drn::Diagnostics(), "drn export: cannot write %s: %s\n", Shown(target).c_str(), Shown(fault).c_str());
      return 2;
    }
  }
  {
    // Only this run's writes: an earlier export in the same process
    // (the tests run several) wrote none of them.
    const std::lock_guard<std::mutex> lock(g_committedLock);
    g_committed.clear();
    g_commitCount = 0;
  }
  KT::Platform::AtomicFileWriter::SetCommittedHook(RecordCommitted);
  WarnClipsOutsideRange(scene.get(), type);

  // OUT_FOLDER is made for the export and the folders made for it are
  // taken back when nothing was written into it.
  // A test may hold the export once bytes first reach a temporary file.
  if (HoldAsked("write")) {
    KT::Platform::AtomicFileWriter::SetStepHook([](KT::Platform::AtomicFileWriter::Step step, const std::string&) {
      if (step == KT::Platform::AtomicFileWriter::Step::kWrote) HoldAt("write");
    });
  }
  MadeFolders madeFolders;
  int folderError = 0;
  std::string folderAtFault;
  // The folder the export writes into, as its making walked to it: an
  // earlier report is removed only from that folder.
  KT::Platform::FolderIdentity outIdentity;
  KT::Platform::UniqueDescriptor outReached;
  if (!madeFolders.Make(a.out, outIdentity, outReached, folderError, folderAtFault)) {
    sayThumbnailLines();
    std::fprintf(drn::Diagnostics(), "drn export: cannot make the folder %s: %s%s\n", Shown(a.out).c_str(),
                 folderAtFault == a.out ? "" : Shown(folderAtFault + ": ").c_str(),
                 KT::Platform::DescribeFileError(folderError).c_str());
    // After the line: the take-back names the folders made that it leaves.
    madeFolders.TakeBack();
    return 2;
  }
  HoldAt("saving");
  // From here every act of the export on a name under OUT_FOLDER (its
  // content files, the report written or removed, the look of the listing
  // check) goes into the folder the making reached, from its descriptor:
  // a folder on the way moved or swapped for a link meanwhile sends no
  // byte where the link points. Whether OUT_FOLDER's name still leads there
  // is the listing check's to say.
  const KT::Platform::WalkAnchor outAnchor(a.out, std::move(outReached));
  if (!outAnchor.Held()) {
    // Another export of this process holds its own: never written by name.
    madeFolders.TakeBack();
    sayThumbnailLines();
    std::fprintf(drn::Diagnostics(), "drn export: cannot hold the folder %s: %s\n", Shown(a.out).c_str(),
                 KT::Platform::DescribeFileError(EBUSY).c_str());
    return 2;
  }

  // The panel (of the types that show it) is confirmed as it opens; when
  // the Data Validation dialog opens, its texts are taken before it is
  // closed.
  bool validationShown = false;
  std::string critical;
  std::string warnings;
  UiScript& script = UiScript::Current();
  script.Clear();
  if (IsPanelType(type)) script.Click(IDOK);
  script.Call([&] {
    for (CWnd* w = CWnd::GetFocus(); w != nullptr; w = w->GetParent()) {
      if (auto* dialog = dynamic_cast<CDlgValid*>(w)) {
        validationShown = true;
        critical = dialog->criticalErrors;
        warnings = dialog->warnings;
        return;
      }
    }
  });
  script.Click(IDOK);

  bool ran = true;
  ForgetLastExportOutcome();
  if (IsPanelType(type)) {
    // The host hands the plug-in the file name the user chose with the
    // plug-in's extension; the plug-in takes only that extension off, so a
    // dot inside the name stays.
    KT::Host::PluginRunLog log;
    ran = KT::Host::RunPluginExport(*scene, OstrelMaxExpEntryPoints(), a.hostOut + a.hostName + ".zAvatar", FALSE,
                                    a.selected ? 1u : 0u, log);
  } else {
    RunExportRoad(ChoicesFromProperties(scene.get(), type, a.hostOut, a.hostName), scene.get(), scene.get(), a.selected);
  }
  const ExportOutcome& outcome = LastExportOutcome();
  // The export's decode of the thumbnail has said the check's lines; an
  // export that ended before it (a validation stop, say) has not.
  if (thumbnailLines) {
    if (outcome.thumbnailRead) {
      thumbnailLines->Drop();
    } else {
      thumbnailLines->Say();
    }
  }

  PrintChoices(scene.get(), type);
  // What the host and the plug-in show is code-page text; the user reads UTF-8.
  using KT::Platform::Windows1252ToUtf8;
  // A step names the object it works on (a mesh, say): one line each.
  for (const KT::Host::ProgressEvent& e : scene->ProgressLog()) {
    const std::string text = Shown(Windows1252ToUtf8(e.text));
    if (e.kind == KT::Host::ProgressEvent::Kind::kStart) std::fprintf(drn::Diagnostics(), "%s\n", text.c_str());
    if (e.kind == KT::Host::ProgressEvent::Kind::kUpdate) std::fprintf(drn::Diagnostics(), "%3d%% %s\n", e.percent, text.c_str());
  }
  std::string lastError;
  for (const RecordedMessage& m : script.Messages()) {
    // One line each: a box's own line ends, and those of the names in it,
    // are shown as \x0A.
    std::fprintf(drn::Diagnostics(), "%s: %s\n", Shown(Windows1252ToUtf8(m.caption)).c_str(),
                 Shown(Windows1252ToUtf8(m.text)).c_str());
    if (m.caption == "Error") lastError = Windows1252ToUtf8(m.text);
  }
  // One line each, whatever the names in them hold.
  for (const std::string& notice : outcome.notices)
    std::fprintf(drn::Diagnostics(), "drn export: %s\n", Shown(Windows1252ToUtf8(notice)).c_str());
  // The report of this export, or none: a report of an earlier export with
  // the same name would be taken for this one's.
  bool reportFailed = false;
  const std::string reportPath = ReportPath(a);
  if (validationShown) {
    const std::string text = "Critical Errors:\n" + PlainLineEnds(Windows1252ToUtf8(critical)) + "\nWarnings:\n" +
                             PlainLineEnds(Windows1252ToUtf8(warnings)) + "\n";
    std::fprintf(drn::Diagnostics(), "%s", text.c_str());
    int error = 0;
    if (!KT::Platform::WriteWholeFileAtomically(reportPath, text.data(), text.size(), &error)) {
      std::fprintf(drn::Diagnostics(), "drn export: cannot write %s: %s\n", Shown(reportPath).c_str(),
                   KT::Platform::DescribeFileError(error).c_str());
      reportFailed = true;
    }
  } else {
    // Walked as the writes were, from the folder OUT_FOLDER's making
    // reached, the name itself removed (a link as a link, never the file
    // it leads to): what a write there would refuse is not removed
    // either, nor a name of any other folder (ESTALE), nor a file
    // this export wrote (a content file whose name links to the report's).
    // What stays (another user's file or link of that name in a shared
    // sticky folder, a file of this export's, one the system keeps) would
    // be taken for this export's report: said, and the export fails as a
    // report it could not write fails it.
    std::vector<KT::Platform::FileIdentity> ownFiles;
    {
      const std::lock_guard<std::mutex> lock(g_committedLock);
      for (const auto& entry : g_committed) ownFiles.push_back({entry.second.identity.device, entry.second.identity.file});
    }
    const int error = KT::Platform::RemoveNativeFile(reportPath, &outIdentity, &ownFiles);
    if (error != 0 && error != ENOENT && error != ESTALE && error != EISDIR) {
      std::fprintf(drn::Diagnostics(), "drn export: cannot remove %s: %s\n", Shown(reportPath).c_str(),
                   KT::Platform::DescribeFileError(error).c_str());
      reportFailed = true;
    }
  }
  script.Clear();
  if (ran && outcome.stopped == ExportOutcome::Stop::kNone) PrintMotionGaps(outcome.motionGaps);

  // The content files this run committed into OUT_FOLDER, named under it
  // as given, as the writers told them: another process's file that took
  // the place of one since does not make it unwritten. One whose file a
  // later write of this run took the place of (a link to a name the run
  // also writes) holds nothing of its own: named, and not listed. When
  // OUT_FOLDER no longer leads to the folder the export began in (moved
  // away, another put in its place), the files are where that folder went,
  // not under the name: none is listed, and one line says so.
  int written = 0;
  int lost = 0;
  const std::string outPrefix = a.out == "/" ? a.out : a.out + "/";
  // A test may hold the export here, its files written, before they are
  // checked and listed.
  HoldAt("list");
  // Only a look that finds OUT_FOLDER gone, or another folder there, says
  // it was moved; one that fails otherwise (no descriptor free, no search
  // right) tells nothing of where the files are, and is named with its
  // error: either way none is listed.
  KT::Platform::FolderIdentity outNow;
  int outLookError = 0;
  if (!KT::Platform::GetNativeFolderIdentity(a.out, outNow)) outLookError = errno;
  const bool outGone = outLookError == ENOENT || outLookError == ENOTDIR;
  if (outGone) outLookError = 0;
  const bool movedAway = outLookError != 0 || outGone || outNow.device != outIdentity.device ||
                         outNow.file != outIdentity.file;
  const auto shownUnderOut = [&](const std::string& path) {
    if (path.size() <= outPrefix.size() || path.compare(0, outPrefix.size(), outPrefix) != 0) return Shown(path);
    return Shown((std::filesystem::path(a.out) / path.substr(outPrefix.size())).string());
  };
  {
    const std::lock_guard<std::mutex> lock(g_committedLock);
    // A file whose file a later write of this run took the place of (its
    // name leads through a link to a name the run wrote later) holds
    // nothing of its own.
    const std::map<std::string, std::string> replacedLater = FilesReplacedLater(g_committed);
    for (const auto& entry : g_committed) {
      const std::string& path = entry.first;
      if (path.size() <= outPrefix.size() || path.compare(0, outPrefix.size(), outPrefix) != 0) continue;
      const std::string name = path.substr(outPrefix.size());
      if (name.find('/') != std::string::npos || !IsContentFile(name)) continue;
      const std::string shown = shownUnderOut(path);
      const auto later = replacedLater.find(path);
      if (later != replacedLater.end()) {
        std::fprintf(drn::Diagnostics(), "drn export: %s: not written: the file it went into was replaced by %s, written later in this export\n",
                     shown.c_str(), shownUnderOut(later->second).c_str());
        ++lost;
        continue;
      }
      // Listed only when its name still leads to the file written, as the
      // writer left it (its owner, size, modification and change time:
      // another process's bytes written into it since change them, and a
      // file made under the same file number once it was removed has
      // another owner or change time, and its bytes, read again through
      // the walk held on OUT_FOLDER, the digest of those the writer wrote:
      // a write of the same size within the time stamps' tick changes
      // that): a file taken away or changed since
      // (by another process, or a step of this export that should not
      // have) is named, and the export fails. A name that leads through
      // another process's descriptor to a file replaced under its own name
      // leads to the old file still: listed as the writer told it.
      KT::Platform::WrittenState now;
      bool throughDescriptor = false;
      const KT::Platform::WrittenState& left = entry.second.identity.state;
      const int lookError = movedAway ? 0 : KT::Platform::GetWrittenState(path, now, throughDescriptor, &left);
      const bool otherFile = now.identity.device != left.identity.device || now.identity.file != left.identity.file;
      const std::string departure = otherFile && throughDescriptor ? std::string()
                                                                   : KT::Platform::DepartureFromWritten(left, now);
      if (!movedAway && (lookError != 0 || !departure.empty())) {
        const std::string why = lookError == ENOENT ? std::string("gone since it was written")
                                : lookError != 0    ? KT::Platform::DescribeFileError(lookError)
                                                    : departure;
        std::fprintf(drn::Diagnostics(), "drn export: %s: not listed: %s\n", shown.c_str(), why.c_str());
        ++lost;
        continue;
      }
      ++written;
      if (!movedAway) std::fprintf(drn::Report(), "%s\n", shown.c_str());
    }
  }
  // When nothing was written (no content file, no report), the folders
  // made for the export go again; one that holds anything stays. The
  // lines held so far (the save's error) are out before an interruption
  // can take them back instead.
  madeFolders.SayHeldLines();
  HoldAt("take-back");
  madeFolders.TakeBack();
  if (!ran) {
    std::fprintf(drn::Diagnostics(), "drn export: the plug-in could not be run\n");
    return 1;
  }
  if (reportFailed) return 1;
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(outcome.saveResult));
  // A save that failed has named its file and the reason in its "Error"
  // line: that line is the whole report.
  const bool saveNamed = lastError.rfind("Failed to save", 0) == 0 || IsNonFiniteContentMessage(lastError);
  if (written > 0 && outLookError != 0) {
    std::fprintf(drn::Diagnostics(),
                 "drn export: %s: cannot be looked at to tell whether it is still the folder the export wrote into: %s: the content files written there are not listed\n",
                 Shown(a.out).c_str(), KT::Platform::DescribeFileError(outLookError).c_str());
    return 1;
  }
  if (written > 0 && movedAway) {
    std::fprintf(drn::Diagnostics(),
                 "drn export: %s: no longer the folder the export wrote into (moved or replaced meanwhile): the content files written there are not listed\n",
                 Shown(a.out).c_str());
    return 1;
  }
  // Each file lost to a later one has had its line.
  if (written == 0 && lost > 0) return 1;
  if (written == 0) {
    if (saveNamed) return 1;
    std::string reason;
    if (validationShown && !critical.empty()) {
      reason = "the Data Validation report holds critical errors";
    } else if (outcome.stopped == ExportOutcome::Stop::kNone) {
      // The save ran and wrote nothing: its result code says why.
      reason = std::string("no content file was written (save result ") + code + ")";
      if (!lastError.empty()) reason += ": " + lastError;
    } else {
      reason = lastError.empty() ? std::string("no content file was written") : lastError;
    }
    std::fprintf(drn::Diagnostics(), "drn export: %s\n", Shown(reason).c_str());
    return 1;
  }
  int status = lost > 0 ? 1 : 0;
  if (KT::Failed(outcome.saveResult)) {
    std::fprintf(drn::Diagnostics(), "drn export: not every content file was saved (save result %s)\n", code);
    status = 1;
  }
  // Every content file holds a thumbnail: files written without one are
  // named on the last line, and the export has failed.
  if (!outcome.thumbnailLeftOut.empty()) {
    std::fprintf(drn::Diagnostics(), "drn export: the content files were written without a thumbnail: %s\n",
                 Shown(ThumbnailLeftOutReason(outcome)).c_str());
    status = 1;
  }
  return status;
}

}  // namespace drn
