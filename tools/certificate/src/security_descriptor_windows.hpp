#pragma once

#include <windows.h>

#include <memory>

namespace certificate {

// Access written as SDDL. "P" protects each list from inheriting its
// folder's entries, so what is written here is all there is.
// SY = SYSTEM (S-1-5-18), BA = Administrators (S-1-5-32-544),
// LS = LocalService (S-1-5-19), BU = Users (S-1-5-32-545).
inline constexpr const wchar_t* state_folder_access =
    L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1301bf;;;LS)";  // LocalService: modify
inline constexpr const wchar_t* authority_folder_access = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
inline constexpr const wchar_t* server_key_access = L"D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FR;;;LS)";
inline constexpr const wchar_t* authority_key_access = L"D:P(A;;FA;;;SY)(A;;FA;;;BA)";
inline constexpr const wchar_t* public_file_access =
    L"D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FR;;;LS)(A;;FR;;;BU)";

struct LocalFreeDeleter {
  void operator()(void* memory) const { ::LocalFree(memory); }
};

// A self-relative security descriptor, freed when it goes.
class SecurityDescriptor {
 public:
  // Throws when sddl does not parse.
  explicit SecurityDescriptor(const wchar_t* sddl);

  PSECURITY_DESCRIPTOR get() const { return descriptor_.get(); }
  PACL dacl() const;

  // Attributes for CreateFileW / CreateDirectoryW; they refer to this object.
  SECURITY_ATTRIBUTES attributes() const {
    return SECURITY_ATTRIBUTES{sizeof(SECURITY_ATTRIBUTES), descriptor_.get(), FALSE};
  }

 private:
  std::unique_ptr<void, LocalFreeDeleter> descriptor_;
};

}  // namespace certificate
