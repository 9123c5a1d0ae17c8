// The texture file lookup of the material conversion.
#include <cstdint>
#include <cstdio>
#include <new>
#include <string>

#include "exporter/plugin/max_drn.h"
#include "objectmodel/path_helpers.h"
#include "platform/host/bitmap_manager.h"
#include "platform/file_system.h"
#include "platform/host/mtl.h"
#include "platform/text_encoding.h"
#include "render/images/pixel_buffer.h"
#include "render/materials/texture_maps.h"

KT::Result CMaxDrn::LoadTexture(KT::CTextureMap* map, BitmapTex* tex, Mtl* owner) {
  if (map == nullptr || tex == nullptr) return KT::kErrInvalidArg;
  const std::string entered = tex->GetMapName() != nullptr ? tex->GetMapName() : "";
  // The host's lookup (a relative name from the scene's folder, else the
  // file on the map folders), asked once per name for the export: many
  // materials share a few bitmaps.
  auto lookup = bitmapLookups.find(entered);
  if (lookup == bitmapLookups.end()) {
    ResolvedBitmap resolved;
    BitmapInfo info;
    info.SetName(entered.c_str());
    resolved.found = BMMGetFullFilename(&info) != FALSE;
    resolved.notAFile = !resolved.found && info.NotAFile();
    // The file is read by its native path: its folder may hold characters
    // the code page lacks. The image reader takes text, so a path whose
    // bytes are no UTF-8 (or hold a '\\', which the reader takes for a
    // separator) cannot be given to it.
    if (resolved.found && info.NativeName().find('\\') == std::string::npos)
      KT::Platform::Utf8ToUtf16(info.NativeName(), resolved.path);
    // One file named in many spellings is decoded and stored once: each
    // spelling would otherwise hold a decoded copy for the whole export.
    std::uint64_t device = 0;
    std::uint64_t file = 0;
    if (!resolved.path.empty() && KT::Platform::GetNativeFileIdentity(info.NativeName(), device, file))
      resolved.path = bitmapFiles.try_emplace({device, file}, resolved.path).first->second;
    lookup = bitmapLookups.emplace(entered, std::move(resolved)).first;
  }
  const ResolvedBitmap& resolved = lookup->second;
  const auto note = [&](const std::string& why) {
    const std::string material = owner != nullptr && owner->GetName() != nullptr ? std::string(owner->GetName()) : std::string("?");
    notices.push_back("material \"" + material + "\": the bitmap \"" + entered + "\" " + why + "; it is left out");
  };
  if (resolved.notAFile) {
    note("is there but is no file that can be read (a folder or a special file)");
    return KT::kErrFileSize;
  }
  if (!resolved.found) {
    note("is found neither from the scene file's folder nor on the map folders");
    return KT::kErrFileSize;
  }
  if (resolved.path.empty()) {
    note("is found at a path that is not UTF-8 text and cannot be read");
    return KT::kErrFileSize;
  }
  const KT::WString& path = resolved.path;
  const auto cached = textureCache.find(path);
  if (cached != textureCache.end()) {
    map->SetImage(cached->second.Get());
  } else {
    KT::CPointer<KT::CImage> image(new (std::nothrow) KT::CImage(KT::PixelStorage::kMapped));
    if (!image) return KT::kErrOutOfMemory;
    const KT::Result loaded = image->LoadFile(path);
    // Nothing is cached on failure, so a later use tries the file again.
    if (KT::Failed(loaded)) {
      char code[16];
      std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(loaded));
      note(std::string("cannot be read (") + code + ")");
      return loaded;
    }
    image->SetName(KT::GetFileTitle(path));
    map->SetImage(image.Get());
    textureCache.emplace(path, image);
  }
  if (tex->GetUVWSource() == 0) {
    const int channel = tex->GetMapChannel();
    if (channel >= 0 && static_cast<std::size_t>(channel) < uvChannels.size()) {
      map->SetUvwChannel(static_cast<KT::u32>(uvChannels[static_cast<std::size_t>(channel)]));
    }
  }
  return KT::kOk;
}
