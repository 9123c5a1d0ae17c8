// The thumbnail of a content file and the base-bone scenes, read by the
// conversion context.

#include "exporter/plugin/template_scenes.h"

#include <new>
#include <vector>

#include "exporter/plugin/max_drn.h"
#include "objectmodel/collectors.h"
#include "objectmodel/file_io.h"
#include "objectmodel/stream.h"
#include "render/images/image.h"
#include "render/images/pixel_buffer.h"

void CMaxDrn::WriteThumbnail(KT::Result& result, const KT::WString& path, bool fromTemplate,
                             KT::Result* imageResult) {
  if (fromTemplate) {
    KT::CFileIo file;
    result = file.OpenRead(path);
    if (KT::Failed(result)) return;
    KT::CStream stream;
    stream.SetDevice(&file);
    result = stream.Load(kTemplateSkipMask, kThumbnailTemplateSections);
    if (KT::Failed(result)) return;
    file.Close();
    thumbnail = KT::DynamicCast<KT::CThumbnail>(stream.GetThumbnail());
    result = KT::kOk;
    return;
  }

  // An image the user chose; one that cannot be read leaves the export
  // without a new thumbnail but does not stop it.
  result = KT::kOk;
  ReadThumbnailImage(path, thumbnail, imageResult);
}

KT::Result ReadThumbnailImage(const KT::WString& path, KT::CPointer<KT::CThumbnail>& thumbnail,
                              KT::Result* loadResult) {
  KT::CPointer<KT::CImage> image(new (std::nothrow) KT::CImage(KT::PixelStorage::kMapped));
  if (!image) {
    if (loadResult != nullptr) *loadResult = KT::kErrOutOfMemory;
    return KT::kErrOutOfMemory;
  }
  KT::Result r = image->LoadFile(path);
  if (loadResult != nullptr) *loadResult = r;
  if (KT::Succeeded(r)) r = image->Resize(kThumbnailSide, kThumbnailSide, nullptr);
  if (KT::Succeeded(r)) r = image->ConvertPixelFormat(kThumbnailLayout, nullptr);
  if (KT::Failed(r)) return r;
  KT::CPointer<KT::CThumbnail> made(new (std::nothrow) KT::CThumbnail());
  if (!made) return KT::kErrOutOfMemory;
  r = made->SetImage(image->GetImage());
  if (KT::Failed(r)) return r;
  thumbnail = made;
  return KT::kOk;
}

bool CMaxDrn::LoadBaseBoneFile(const KT::WString& path) {
  KT::CFileIo file;
  if (KT::Failed(file.OpenRead(path))) return false;
  KT::CStream stream;
  stream.SetDevice(&file);
  if (KT::Failed(stream.Load(kTemplateSkipMask, kBaseBoneSections))) return false;
  file.Close();
  baseBoneLoaded = true;
  root = KT::DynamicCast<KT::CNode>(stream.GetRootObject(0));
  // The file's nodes were made from no host node: they meet the host's by
  // name.
  conversions.Clear();
  if (!root) return true;
  std::vector<KT::CNode*> nodes;
  KT::CollectObjects(nodes, root.Get(), nullptr, true, false);
  for (KT::CNode* node : nodes) {
    node->SetInherited(kBaseBoneInherited);
    node->SetModified();
  }
  // World transforms current for the sampling that follows.
  root->UpdateScene(0, 0, 0.0f, true, nullptr, false);
  return true;
}
