// drn: command-line tool for scene files and the object model.
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "platform/file_system.h"
#include "platform/temporary_files.h"
#include "tools/drn/commands.h"
#include "tools/drn/report.h"

namespace {

// One verb: its name, the lines of the help text that describe it (its
// forms, then what it does, indented) and its runner.
struct Verb {
  const char* name;
  const char* help;
  int (*run)(int argc, char** argv);
};

constexpr Verb kVerbs[] = {
    {"classes", "  classes             list every class record: NAME PARENT VERSION 0xID\n", drn::RunClasses},
    {"info", "  info FILE           load a scene file and summarise its sections and objects\n", drn::RunInfo},
    {"dump", "  dump FILE           load a scene file and print every object's members\n", drn::RunDump},
    {"copy",
     "  copy IN OUT [--raw-root]\n"
     "                      load and save again (--raw-root keeps the root tree as bytes, unchecked:\n"
     "                      a damaged root tree copies with status 0 to a file that does not load)\n",
     drn::RunCopy},
    {"sample",
     "  sample OUT          write a small scene that uses every persistent class\n"
     "  sample --tree OUT   write the example tree data\n",
     drn::RunSample},
    {"eval",
     "  eval [--play] FILE TIME...\n"
     "                      bring the first root to each time (ms) and print world matrices\n"
     "                      (random draws start from the same seed on every run);\n"
     "                      --play runs the springs and flexible bodies, as while playing\n",
     drn::RunEval},
    {"image",
     "  image IN [--layout N] [--resize WxH] [--pixel X,Y]... [--out OUT]\n"
     "                      read an image (.bmp .dib .jpg .jpeg .png .tga .gif .tif .tiff .hdr),\n"
     "                      convert its pixel layout, resize it, print pixels, write it\n",
     drn::RunImage},
    {"host",
     "  host FILE [TICK...] load a host scene description and walk it through the host's calls,\n"
     "                      printing each node's world matrix at each tick\n",
     drn::RunHost},
    {"tree",
     "  tree FILE [--seed N] [--size S V] [--save OUT] [--obj OUT]\n"
     "                      load tree data, compute it as a scene's tree does and print it;\n"
     "                      write it again (--save) or its geometry as OBJ text (--obj)\n"
     "  tree SCENE          print every tree object of a scene file as it loaded and computed\n",
     drn::RunTree},
    {"export",
     "  export SCENE.xml OUT_FOLDER [--name NAME] [--type 0..14] [--biped] [--hand-only]\n"
     "         [--option all|geometry|animation] [--clips NAME:FROM-TO,...] [--optimize RATE,R,T,S,P] "
     "[--thumbnail IMAGE]\n"
     "         [--max-texture 4096|2048|1024|512|256|none] [--selected] [--host-folder DIR]\n"
     "                      run the exporter on a host scene description as the host does;\n"
     "                      prints each content file written (--about: what the host lists)\n",
     drn::RunExport},
};

void PrintHelp() {
  std::printf("usage: drn VERB [ARGS]\nverbs:\n");
  for (const Verb& verb : kVerbs) std::fputs(verb.help, stdout);
  std::printf("  --help              show this text (drn VERB --help: the verb's own)\n");
}

bool AsksForHelp(const char* argument) { return std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0; }

}  // namespace

int main(int argc, char** argv) {
  // A file-size limit met by a report or an error line fails that write
  // (EFBIG: status 1, as FinishOutput says), whatever verb runs and
  // whether it writes a file, instead of ending the program.
  KT::Platform::IgnoreFileSizeSignal();
  KT::Platform::HoldClosedStandardDescriptors();
  KT::Platform::NoteCallerDescriptors();
  if (argc < 2) {
    PrintHelp();
    std::fprintf(drn::Diagnostics(), "drn: no verb given\n");
    return drn::FinishOutput(2);
  }
  const std::string verb = argv[1];
  if (AsksForHelp(verb.c_str()) || verb == "help") {
    PrintHelp();
    return drn::FinishOutput(0);
  }
  for (const Verb& v : kVerbs) {
    if (verb != v.name) continue;
    // `drn VERB --help` (or -h, wherever it stands): the verb's lines of
    // the help text, on standard output, and nothing run.
    for (int i = 2; i < argc; ++i) {
      if (!AsksForHelp(argv[i])) continue;
      std::printf("usage: drn %s [ARGS]\n%s", v.name, v.help);
      return drn::FinishOutput(0);
    }
    // The verbs answer every failure themselves; an exception that still
    // reaches here ends in one line too, never in an abort.
    int status = 1;
    try {
      drn::KeepReportApartFromFiles();
      status = v.run(argc - 2, argv + 2);
    } catch (const std::exception& e) {
      std::fprintf(drn::Diagnostics(), "drn %s: %s\n", v.name, drn::Shown(e.what()).c_str());
    }
    return drn::FinishOutput(status);
  }
  std::fprintf(drn::Diagnostics(), "drn: unknown verb '%s' (see drn --help)\n", drn::Shown(verb).c_str());
  return 2;
}
