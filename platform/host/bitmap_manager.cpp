#include "platform/host/bitmap_manager.h"

#include <filesystem>

#include "platform/file_system.h"
#include "platform/host/host_scene.h"
#include "platform/host/map_folder_index.h"
#include "platform/text_encoding.h"

namespace {

thread_local std::size_t g_statusCalls = 0;

// The native form of a narrow host path; false when it names no file.
bool NativePath(const std::string& narrow, std::string& native) {
  return KT::Platform::ToNativePath(KT::Platform::Windows1252ToUtf16(narrow), native);
}

// One status call: a regular file, or (trouble given) why an entry that is
// there cannot be used, or nothing.
bool IsRegularFile(const std::string& native, std::string* trouble = nullptr) {
  ++g_statusCalls;
  std::string ignored;
  return KT::Host::StatRegularFile(native, trouble != nullptr ? *trouble : ignored);
}

// A relative name is the host's: it is found from the scene file's folder,
// never from the current folder of the process. Absolute names and scenes
// without a file stand as they are.
std::string FromSceneFolder(const std::string& native) {
  const KT::Host::HostScene* scene = KT::Host::HostScene::Active();
  if (scene == nullptr || scene->Description().sceneFolder.empty() || std::filesystem::path(native).is_absolute())
    return native;
  return (std::filesystem::path(scene->Description().sceneFolder) / native).string();
}

// bi takes the found file: its native path always, its full name when the
// code page can spell it. The file is looked up by the file system's own
// bytes; the code page limits only what the host can show.
void TakeFound(BitmapInfo* bi, const std::string& native) {
  std::string narrow;
  if (KT::Platform::Utf8ToWindows1252(native, narrow)) bi->SetName(narrow.c_str());
  bi->SetNativeName(native);
}

}  // namespace

std::size_t BMMStatusCalls() { return g_statusCalls; }

BOOL BMMIsFile(const TCHAR* name) {
  std::string native;
  if (name == nullptr || *name == '\0' || !NativePath(name, native)) return FALSE;
  return IsRegularFile(FromSceneFolder(native)) ? TRUE : FALSE;
}

BOOL BMMGetFullFilename(BitmapInfo* bi) {
  if (bi == nullptr) return FALSE;
  const std::string name = bi->Name();
  // Why the first entry of the name that is there cannot be used, when no
  // place holds a file of it.
  std::string trouble;
  bi->SetTrouble("");
  std::string native;
  if (!name.empty() && NativePath(name, native)) {
    // Found from the scene's folder: the full name is handed out, so that
    // a reader of the file needs no current folder.
    const std::string full = FromSceneFolder(native);
    if (IsRegularFile(full, &trouble)) {
      TakeFound(bi, full);
      return TRUE;
    }
  }
  bi->SetTrouble(trouble);
  KT::Host::HostScene* scene = KT::Host::HostScene::Active();
  if (scene == nullptr || name.empty()) return FALSE;
  const std::size_t cut = name.find_last_of("\\/");
  const std::string fileName = cut == std::string::npos ? name : name.substr(cut + 1);
  std::string nativeFile;
  if (fileName.empty() || !NativePath(fileName, nativeFile)) return FALSE;
  KT::Host::MapFolderIndex& folders = scene->MapFolders();
  const std::size_t before = folders.StatusCalls();
  std::string found;
  const bool inAFolder = folders.Find(nativeFile, found, &trouble);
  g_statusCalls += folders.StatusCalls() - before;
  if (!inAFolder) {
    bi->SetTrouble(trouble);
    return FALSE;
  }
  TakeFound(bi, found);
  return TRUE;
}
