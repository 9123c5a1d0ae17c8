// The texture file lookup of the material conversion.
#include <cstdio>
#include <new>
#include <string>

#include "exporter/plugin/max_drn.h"
#include "exporter/plugin/plugin_paths.h"
#include "objectmodel/path_helpers.h"
#include "platform/host/bitmap_manager.h"
#include "platform/host/mtl.h"
#include "render/images/pixel_buffer.h"
#include "render/materials/texture_maps.h"

KT::Result CMaxDrn::LoadTexture(KT::CTextureMap* map, BitmapTex* tex, Mtl* owner) {
  if (map == nullptr || tex == nullptr) return KT::kErrInvalidArg;
  const std::string entered = tex->GetMapName() != nullptr ? tex->GetMapName() : "";
  std::string name = entered;
  // The host's full name: a relative name found from the scene's folder,
  // else the file on the map folders.
  BitmapInfo info;
  info.SetName(name.c_str());
  const bool found = BMMGetFullFilename(&info) != FALSE;
  if (found) name = info.Name();
  const auto note = [&](const std::string& why) {
    const std::string material = owner != nullptr && owner->GetName() != nullptr ? std::string(owner->GetName()) : std::string("?");
    notices.push_back("material \"" + material + "\": the bitmap \"" + entered + "\" " + why + "; it is left out");
  };
  // The cache compares the path exactly: the same file reached through two
  // spellings is decoded twice.
  const KT::WString path = ToWide(name);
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
      note(found ? std::string("cannot be read (") + code + ")"
                 : std::string("is found neither from the scene file's folder nor on the map folders"));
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
