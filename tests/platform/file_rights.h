// What the writer's tests set and read of a file's rights beyond its mode.
#pragma once

#include <acl/libacl.h>
#include <sys/acl.h>

#include <string>

namespace KT::Testing {

// Gives `path` the ACL written as `text` (of `type`); false when the file
// system refuses ACLs.
inline bool SetAcl(const std::string& path, const char* text, acl_type_t type = ACL_TYPE_ACCESS) {
  acl_t acl = acl_from_text(text);
  if (acl == nullptr) return false;
  const bool set = acl_set_file(path.c_str(), type, acl) == 0;
  acl_free(acl);
  return set;
}

}  // namespace KT::Testing
