/*
 * Loads and saves whole scene files and words the lines the drn verbs close with. LoadSceneFile
 * registers every class, opens the path once through the scene's CFileIo device and loads from
 * that descriptor into the scene's CStream; SaveSceneFile lends a stream a fresh CFileIo only for
 * one save. Each failure is named in one line on Diagnostics(), with outside text passed through
 * Shown(); the closing "result" line goes to Report().
 */
#include "tools/drn/scene_file.h"

#include <cstdint>
#include <cstdio>

#include "library/register_library_classes.h"
#include "objectmodel/custom_data.h"
#include "platform/file_system.h"
#include "render/images/image_factory.h"
#include "tools/drn/report.h"

namespace drn {

void RegisterAllClasses() {
  // The static flag makes every call after the first return at once.
  static bool done = false;
  if (done) return;
  done = true;
  KT::ImageFactory::RegisterImageClasses();
  KT::RegisterCustomDataClasses();
  KT::RegisterLibraryClasses();
}

void ReportFileError(const char* action, const std::string& path, const std::string& reason) {
  std::fprintf(drn::Diagnostics(), "error: cannot %s %s: %s\n", action, Shown(path).c_str(), Shown(reason).c_str());
}

// Checked in order: an error number first, then an empty file, then the size. For example, error 0
// and size 0x100000000 give "larger than 4 GB", while error 0 and size 5 give the empty string.
std::string DescribeOpenedForReading(int error, std::uint64_t size) {
  if (error != 0) return KT::Platform::DescribeFileError(error);
  if (size == 0) return "empty file";
  if (size > 0xFFFFFFFFull) return "larger than 4 GB";
  return "";
}

std::string DescribeUnreadableFile(const std::string& path) {
  std::uint64_t size = 0;
  int error = 0;
  std::FILE* file = KT::Platform::OpenFileForReading(path, size, error);
  KT::Platform::CloseFile(file);
  return DescribeOpenedForReading(error, size);
}

std::string DescribeImageFailure(KT::Result result) {
  // Only these three codes keep their own meaning; any other result reads "not an image".
  const bool known = result == KT::kErrImageFormat || result == KT::kErrOutOfMemory || result == KT::kErrFileSize;
  return known ? KT::DescribeResult(result) : "not an image";
}

KT::Result LoadSceneFile(const std::string& path, KT::u32 skipMask, KT::u32 wantedMask, LoadedScene& scene) {
  RegisterAllClasses();
  // One open decides: what it opened is judged by its descriptor, and the
  // load reads that descriptor.
  KT::Result r = scene.device.OpenReadNative(path);
  if (KT::Failed(r)) {
    const int error = scene.device.GetReadError();
    // A failed open with no error number is taken as a file past the size limit.
    ReportFileError("read", path, error != 0 ? KT::Platform::DescribeFileError(error) : "larger than 4 GB");
    return r;
  }
  if (scene.device.GetSize() == 0) {
    scene.device.Close();
    ReportFileError("read", path, "empty file");
    return KT::kErrTreeData;
  }
  // Set only after the open and the size check pass, so a verb that stops on !opened never meets
  // an empty device.
  scene.opened = true;
  scene.stream.SetDevice(&scene.device);
  r = scene.stream.Load(skipMask, wantedMask);
  if (KT::Failed(r)) {
    // The first bytes tell a file of another kind from a damaged scene.
    char mark[8] = {};
    const KT::u32 got = scene.device.PeekStart(mark, sizeof mark);
    scene.isScene = KT::CStream::StartsWithSceneMark(mark, got);
    std::string reason = scene.isScene ? KT::DescribeResult(r) : "not a scene file";
    // A number the load refused is named with the object that holds it.
    const std::string refused = scene.stream.DescribeRefusedNumber();
    if (scene.isScene && !refused.empty()) reason += ": " + refused;
    ReportFileError("read", path, reason);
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
  // The stream gets its earlier device back whether or not the save succeeded.
  stream.SetDevice(previous);
  if (KT::Succeeded(r)) {
    // Only a whole save is closed into place; a failed one is discarded.
    r = out.Close();
  } else {
    out.Discard();
  }
  if (KT::Failed(r)) {
    const int error = out.GetWriteError();
    // An error number is named before the meaning of the result code.
    ReportFileError("write", path, error != 0 ? KT::Platform::DescribeFileError(error) : KT::DescribeResult(r));
  }
  return r;
}

int FinishWithResult(KT::Result result) {
  std::fprintf(Report(), "result 0x%08X\n", static_cast<unsigned>(result));
  return KT::Failed(result) ? 1 : 0;
}

int FinishWithResult(KT::Result result, const std::string& file) {
  // The reason goes to Diagnostics() first, then the result line goes to the report.
  if (KT::Failed(result)) std::fprintf(drn::Diagnostics(), "error: %s: %s\n", Shown(file).c_str(), KT::DescribeResult(result));
  return FinishWithResult(result);
}

}  // namespace drn
