/*
 * Prints one line per entry of the class record table (its name, its parent's name or "-", its
 * version and its id in sixteen hex digits), and refuses any argument with exit status 2.
 */
#include <cinttypes>
#include <cstdio>

#include "objectmodel/class_record.h"
#include "tools/drn/commands.h"
#include "tools/drn/report.h"

namespace drn {

int RunClasses(int argc, char**) {
  // argc counts only the verb's own arguments (as `drn dump` reads FILE from argv[0]), so a single
  // argument is already refused.
  if (argc != 0) {
    std::fprintf(drn::Diagnostics(), "drn classes: takes no arguments\n");
    return 2;
  }
  const KT::ClassRecord* table = KT::GetClassRecordTable();
  for (KT::u32 i = 0; i < KT::kClassRecordCount; ++i) {
    const KT::ClassRecord& r = table[i];
    std::printf("%s %s %u 0x%016" PRIX64 "\n", r.name, r.parent ? r.parent->name : "-", r.Version(), r.id);
  }
  return 0;
}

}  // namespace drn
