#include "tools/drn/scene_file.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "library/register_library_classes.h"
#include "objectmodel/custom_data.h"
#include "platform/file_system.h"
#include "render/images/image_factory.h"

namespace drn {

void RegisterAllClasses() {
  static bool done = false;
  if (done) return;
  done = true;
  KT::ImageFactory::RegisterImageClasses();
  KT::RegisterCustomDataClasses();
  KT::RegisterLibraryClasses();
}

void ReportFileError(const char* action, const std::string& path, const std::string& reason) {
  std::fprintf(stderr, "error: cannot %s %s: %s\n", action, path.c_str(), reason.c_str());
}

std::string DescribeUnreadableFile(const std::string& path) {
  if (KT::Platform::IsPipeOrDevice(path)) return kPipeOrDevice;
  if (const int error = KT::Platform::CheckReadableFile(path)) return KT::Platform::DescribeFileError(error);
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  if (error) return error.message();
  if (size == 0) return "empty file";
  if (size > 0xFFFFFFFFull) return "larger than 4 GB";
  return "";
}

std::string DescribeImageFailure(KT::Result result) {
  const bool known = result == KT::kErrImageFormat || result == KT::kErrOutOfMemory || result == KT::kErrFileSize;
  return known ? KT::DescribeResult(result) : "not an image";
}

KT::Result LoadSceneFile(const std::string& path, KT::u32 skipMask, KT::u32 wantedMask, LoadedScene& scene) {
  RegisterAllClasses();
  const std::string unreadable = DescribeUnreadableFile(path);
  KT::Result r = unreadable.empty() ? scene.device.OpenReadNative(path) : KT::kErrTreeData;
  if (KT::Failed(r)) {
    ReportFileError("read", path, unreadable.empty() ? "cannot be read" : unreadable);
    return r;
  }
  scene.opened = true;
  scene.stream.SetDevice(&scene.device);
  r = scene.stream.Load(skipMask, wantedMask);
  if (KT::Failed(r)) {
    // The first bytes tell a file of another kind from a damaged scene.
    char mark[8] = {};
    std::FILE* file = std::fopen(path.c_str(), "rb");
    const std::size_t got = file != nullptr ? std::fread(mark, 1, sizeof mark, file) : 0;
    if (file != nullptr) std::fclose(file);
    scene.isScene = KT::CStream::StartsWithSceneMark(mark, static_cast<KT::u32>(got));
    ReportFileError("read", path, scene.isScene ? KT::DescribeResult(r) : "not a scene file");
  }
  return r;
}

KT::Result SaveSceneFile(const std::string& path, KT::u32 mask, KT::CStream& stream) {
  KT::CFileIo out;
  KT::Result r = out.OpenWriteNative(path);
  if (KT::Failed(r)) {
    ReportFileError("write", path, KT::Platform::DescribeFileError(out.GetWriteError()));
    return r;
  }
  KT::CIoBuffer* previous = stream.GetDevice();
  stream.SetDevice(&out);
  r = stream.Save(mask);
  stream.SetDevice(previous);
  if (KT::Succeeded(r)) {
    r = out.Close();
  } else {
    out.Discard();
  }
  if (KT::Failed(r)) {
    const int error = out.GetWriteError();
    ReportFileError("write", path, error != 0 ? KT::Platform::DescribeFileError(error) : KT::DescribeResult(r));
  }
  return r;
}

int FinishWithResult(KT::Result result) {
  std::printf("result 0x%08X\n", static_cast<unsigned>(result));
  return KT::Failed(result) ? 1 : 0;
}

int FinishWithResult(KT::Result result, const std::string& file) {
  if (KT::Failed(result)) std::fprintf(stderr, "error: %s: %s\n", file.c_str(), KT::DescribeResult(result));
  return FinishWithResult(result);
}

}  // namespace drn
