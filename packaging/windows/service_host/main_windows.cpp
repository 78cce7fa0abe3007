// labelserver-service.exe: the Windows service that keeps labelserver.exe running, and the
// installer's step that sets the service's restart policy.
#include <windows.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "failure_actions_windows.hpp"
#include "service_identity.hpp"
#include "service_run_windows.hpp"

namespace {

constexpr char kUsage[] =
    "usage: labelserver-service.exe            (started by the service control manager)\n"
    "       labelserver-service.exe configure  (sets the service's restart on failure)\n";

}  // namespace

int wmain(int argc, wchar_t** argv) {
  // The installer's step: it prints what went wrong, if anything, and exits 1 on failure.
  if (argc == 2 && std::wstring_view(argv[1]) == L"configure") {
    const std::string problem = service_host::configure_restart_on_failure();
    if (problem.empty()) return 0;
    std::fprintf(stderr, "labelserver-service: %s\n", problem.c_str());
    return 1;
  }
  if (argc == 1) {
    // The dispatcher table takes a non-const name, so the constant is copied into a writable array
    // of the same length.
    wchar_t name[sizeof service_host::kServiceName / sizeof(wchar_t)];
    std::wstring_view(service_host::kServiceName).copy(name, std::size(name));
    // Ends the copy with a NUL whatever copy wrote.
    name[std::size(name) - 1] = L'\0';
    const SERVICE_TABLE_ENTRYW services[] = {{name, service_host::service_main},
                                             {nullptr, nullptr}};
    // This call blocks until the service has stopped, then returns nonzero.
    if (::StartServiceCtrlDispatcherW(services)) return 0;
    // This error means the program was started from a console rather than by the service control
    // manager. It falls through to the usage text instead of reporting a failure.
    if (::GetLastError() != ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) {
      std::fprintf(stderr, "labelserver-service: the service dispatcher failed (error %lu)\n",
                   ::GetLastError());
      return 1;
    }
  }
  std::fputs(kUsage, stderr);
  return 2;
}
