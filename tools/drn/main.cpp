// drn: command-line tool for scene files and the object model.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "platform/path_walk.h"
#include "tools/drn/commands.h"

namespace {

// The files a verb writes, among its arguments (those after its name), read
// as the verb reads its command line.
using WrittenFiles = std::vector<const char*> (*)(int argc, char** argv);

// copy IN OUT [--raw-root]: the second path.
std::vector<const char*> CopyWrites(int argc, char** argv) {
  int paths = 0;
  for (int i = 0; i < argc; ++i) {
    if (argv[i][0] != '\0' && argv[i][0] != '-' && ++paths == 2) return {argv[i]};
  }
  return {};
}

// sample OUT, sample --tree OUT.
std::vector<const char*> SampleWrites(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[0], "--tree") == 0) return {argv[1]};
  if (argc == 1) return {argv[0]};
  return {};
}

// image IN [OPTION VALUE]...: the last --out.
std::vector<const char*> ImageWrites(int argc, char** argv) {
  const char* out = nullptr;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--out") == 0) out = argv[i + 1];
  }
  if (out == nullptr) return {};
  return {out};
}

// tree FILE [--seed N] [--size S V] [--save OUT] [--obj OUT]: the last
// --save and the last --obj.
std::vector<const char*> TreeWrites(int argc, char** argv) {
  const char* save = nullptr;
  const char* obj = nullptr;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--seed" && i + 1 < argc) {
      ++i;
    } else if (arg == "--size" && i + 2 < argc) {
      i += 2;
    } else if (arg == "--save" && i + 1 < argc) {
      save = argv[++i];
    } else if (arg == "--obj" && i + 1 < argc) {
      obj = argv[++i];
    }
  }
  std::vector<const char*> written;
  if (save != nullptr) written.push_back(save);
  if (obj != nullptr) written.push_back(obj);
  return written;
}

// One verb: its name, the lines of the help text that describe it (its
// forms, then what it does, indented), its runner and the files it writes
// (null: none; the export's OUT_FOLDER is a folder it writes into, not a
// file).
struct Verb {
  const char* name;
  const char* help;
  int (*run)(int argc, char** argv);
  WrittenFiles writes;
};

constexpr Verb kVerbs[] = {
    {"classes", "  classes             list every class record: NAME PARENT VERSION 0xID\n", drn::RunClasses, nullptr},
    {"info", "  info FILE           load a scene file and summarise its sections and objects\n", drn::RunInfo, nullptr},
    {"dump", "  dump FILE           load a scene file and print every object's members\n", drn::RunDump, nullptr},
    {"copy",
     "  copy IN OUT [--raw-root]\n"
     "                      load and save again (--raw-root keeps the root tree as bytes, unchecked:\n"
     "                      a damaged root tree copies with status 0 to a file that does not load)\n",
     drn::RunCopy, CopyWrites},
    {"sample",
     "  sample OUT          write a small scene that uses every persistent class\n"
     "  sample --tree OUT   write the example tree data\n",
     drn::RunSample, SampleWrites},
    {"eval",
     "  eval [--play] FILE TIME...\n"
     "                      bring the first root to each time (ms) and print world matrices\n"
     "                      (random draws start from the same seed on every run);\n"
     "                      --play runs the springs and flexible bodies, as while playing\n",
     drn::RunEval, nullptr},
    {"image",
     "  image IN [--layout N] [--resize WxH] [--pixel X,Y]... [--out OUT]\n"
     "                      read an image (.bmp .dib .jpg .jpeg .png .tga .gif .tif .tiff .hdr),\n"
     "                      convert its pixel layout, resize it, print pixels, write it\n",
     drn::RunImage, ImageWrites},
    {"host",
     "  host FILE [TICK...] load a host scene description and walk it through the host's calls,\n"
     "                      printing each node's world matrix at each tick\n",
     drn::RunHost, nullptr},
    {"tree",
     "  tree FILE [--seed N] [--size S V] [--save OUT] [--obj OUT]\n"
     "                      load tree data, compute it as a scene's tree does and print it;\n"
     "                      write it again (--save) or its geometry as OBJ text (--obj)\n"
     "  tree SCENE          print every tree object of a scene file as it loaded and computed\n",
     drn::RunTree, TreeWrites},
    {"export",
     "  export SCENE.xml OUT_FOLDER [--name NAME] [--type 0..14] [--biped] [--hand-only]\n"
     "         [--option all|geometry|animation] [--clips NAME:FROM-TO,...] [--optimize RATE,R,T,S,P] "
     "[--thumbnail IMAGE]\n"
     "         [--max-texture 4096|2048|1024|512|256|none] [--selected] [--host-folder DIR]\n"
     "                      run the exporter on a host scene description as the host does;\n"
     "                      prints each content file written (--about: what the host lists)\n",
     drn::RunExport, nullptr},
};

void PrintHelp() {
  std::printf("usage: drn VERB [ARGS]\nverbs:\n");
  for (const Verb& verb : kVerbs) std::fputs(verb.help, stdout);
  std::printf("  --help              show this text (drn VERB --help: the verb's own)\n");
}

// When a file the verb writes is standard output (/dev/stdout, /dev/fd/1,
// /proc/self/fd/1), the file's bytes alone go there: the verb's report
// lines (its result line, what it prints) go to standard error, and every
// name of standard output stands for a copy of the original descriptor, so
// the writer writes the file through it and a reader of /dev/stdout reads
// what it did before. Arguments the verb reads are not looked at: one that
// names standard output is read as any path is.
void KeepStandardOutputForFiles(const Verb& verb, int argc, char** argv) {
  if (verb.writes == nullptr) return;
  for (const char* path : verb.writes(argc, argv)) {
    if (KT::Platform::OwnDescriptorNamedBy(path) != STDOUT_FILENO) continue;
    const int file = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (file < 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) return;
    KT::Platform::RouteOwnDescriptor(STDOUT_FILENO, file);
    return;
  }
}

// A standard descriptor the program was started without (`>&-`) is held by
// /dev/null opened for reading: the next file opened would otherwise take
// its number, and what the verb prints would go into that file. Writes to
// it fail, so a closed standard output is found like a full one.
void HoldClosedStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    const int held = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (held >= 0 && held != fd) {
      dup2(held, fd);
      close(held);
    }
  }
}

// The exit status once the verb's output is flushed: what a verb printed
// and could not write (a full device, a closed or broken standard output)
// is a failure, named in one line on standard error.
int FinishOutput(int status) {
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  if (flushed && std::ferror(stdout) == 0) return status;
  const int error = errno;
  std::fprintf(stderr, "drn: cannot write standard output: %s\n", error != 0 ? std::strerror(error) : "write error");
  return status != 0 ? status : 1;
}

bool AsksForHelp(const char* argument) { return std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0; }

}  // namespace

int main(int argc, char** argv) {
  HoldClosedStandardDescriptors();
  if (argc < 2) {
    PrintHelp();
    std::fprintf(stderr, "drn: no verb given\n");
    return FinishOutput(2);
  }
  const std::string verb = argv[1];
  if (AsksForHelp(verb.c_str()) || verb == "help") {
    PrintHelp();
    return FinishOutput(0);
  }
  for (const Verb& v : kVerbs) {
    if (verb != v.name) continue;
    // `drn VERB --help` (or -h, wherever it stands): the verb's lines of
    // the help text, on standard output, and nothing run.
    for (int i = 2; i < argc; ++i) {
      if (!AsksForHelp(argv[i])) continue;
      std::printf("usage: drn %s [ARGS]\n%s", v.name, v.help);
      return FinishOutput(0);
    }
    // The verbs answer every failure themselves; an exception that still
    // reaches here ends in one line too, never in an abort.
    int status = 1;
    try {
      KeepStandardOutputForFiles(v, argc - 2, argv + 2);
      status = v.run(argc - 2, argv + 2);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "drn %s: %s\n", v.name, e.what());
    }
    return FinishOutput(status);
  }
  std::fprintf(stderr, "drn: unknown verb '%s' (see drn --help)\n", verb.c_str());
  return 2;
}
