// The texture file lookup of the material conversion.
#include <cstdint>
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
    if (BMMGetFullFilename(&info) != FALSE) {
      // The file is read by the bytes the lookup found it by, never by a
      // path made again from the host's name: its folders may hold a `\`
      // (a separator to the host) or bytes the code page lacks.
      resolved.native = info.NativeName();
      // One file named in many spellings is decoded and stored once: each
      // spelling would otherwise hold a decoded copy for the whole export.
      std::uint64_t device = 0;
      std::uint64_t file = 0;
      if (KT::Platform::GetNativeFileIdentity(resolved.native, device, file))
        resolved.native = bitmapFiles.try_emplace({device, file}, resolved.native).first->second;
    } else {
      resolved.trouble = info.Trouble();
    }
    lookup = bitmapLookups.emplace(entered, std::move(resolved)).first;
  }
  const ResolvedBitmap& resolved = lookup->second;
  const auto note = [&](const std::string& why) {
    const std::string material = owner != nullptr && owner->GetName() != nullptr ? std::string(owner->GetName()) : std::string("?");
    notices.push_back("material \"" + material + "\": the bitmap \"" + entered + "\" " + why + "; it is left out");
  };
  // The notices are in the host's code page; a reason in the system's words
  // is plain ASCII text or taken over as near as the code page allows.
  const auto unreadable = [&](const std::string& reason) {
    note("cannot be read: " + KT::Platform::Utf16ToWindows1252Lossy(KT::Platform::Utf8ToUtf16Lossy(reason)));
  };
  if (resolved.native.empty()) {
    if (resolved.trouble.empty()) {
      note("is found neither from the scene file's folder nor on the map folders");
    } else {
      unreadable(resolved.trouble);
    }
    return KT::kErrFileSize;
  }
  const std::string& path = resolved.native;
  const auto cached = textureCache.find(path);
  if (cached != textureCache.end()) {
    map->SetImage(cached->second.Get());
  } else {
    KT::CPointer<KT::CImage> image(new (std::nothrow) KT::CImage(KT::PixelStorage::kMapped));
    if (!image) return KT::kErrOutOfMemory;
    std::string reason;
    const KT::Result loaded = image->LoadNativeFile(path, &reason);
    // Nothing is cached on failure, so a later use tries the file again.
    if (KT::Failed(loaded)) {
      unreadable(reason);
      return loaded;
    }
    // Named after the file title; the file name is the host's (the part of
    // its name after the last separator), so it is text.
    image->SetName(KT::GetFileTitle(KT::Platform::Utf8ToUtf16Lossy(path.substr(path.rfind('/') + 1))));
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
