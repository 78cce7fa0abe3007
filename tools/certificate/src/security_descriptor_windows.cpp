/*
 * Parses SDDL text into a security descriptor that the system allocates and SecurityDescriptor
 * frees with LocalFree, and reads back its DACL for callers that set access on an existing object.
 */
#include "security_descriptor_windows.hpp"

#include <sddl.h>

#include "windows_failure.hpp"

namespace certificate {

SecurityDescriptor::SecurityDescriptor(const wchar_t* sddl) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor,
                                                              nullptr)) {
    throw_windows_failure("cannot read an access list");
  }
  descriptor_.reset(descriptor);
}

PACL SecurityDescriptor::dacl() const {
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  // A descriptor without a DACL would place no limit on access, so it is refused; the returned
  // list points into descriptor_ and lives only as long as this object.
  if (!::GetSecurityDescriptorDacl(descriptor_.get(), &present, &dacl, &defaulted) || !present) {
    throw_windows_failure("an access list holds no DACL");
  }
  return dacl;
}

}  // namespace certificate
