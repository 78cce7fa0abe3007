#include "failure_actions_windows.hpp"

#include <windows.h>

#include "platform/windows_text.hpp"
#include "service_identity.hpp"
#include "unique_service_handle.hpp"

namespace service_host {
namespace {

std::string failed(const char* what) {
  return std::string(what) + ": " + platform::windows_error_text(::GetLastError());
}

}  // namespace

std::string configure_restart_on_failure() {
  unique_service_handle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) return failed("cannot open the service control manager");
  // Restart actions need the right to start the service, beside the right to change it.
  unique_service_handle service(
      ::OpenServiceW(manager.get(), kServiceName, SERVICE_CHANGE_CONFIG | SERVICE_START));
  if (!service) return failed("cannot open the labelserver service");

  // A minute before each restart: long enough for whatever held the port to let it go, short
  // enough that labels print again soon. Failures are counted afresh after a day.
  SC_ACTION actions[] = {{SC_ACTION_RESTART, 60 * 1000},
                         {SC_ACTION_RESTART, 60 * 1000},
                         {SC_ACTION_RESTART, 5 * 60 * 1000}};
  SERVICE_FAILURE_ACTIONSW failure{};
  failure.dwResetPeriod = 24 * 60 * 60;
  failure.cActions = sizeof actions / sizeof actions[0];
  failure.lpsaActions = actions;
  if (!::ChangeServiceConfig2W(service.get(), SERVICE_CONFIG_FAILURE_ACTIONS, &failure)) {
    return failed("cannot set the service's failure actions");
  }
  // The server ending with a fatal line is a stop with an error, not a crash; without this
  // flag the manager would restart only a host that crashed. A manager that does not know the
  // flag (Wine's) answers ERROR_INVALID_LEVEL and still restarts after crashes.
  SERVICE_FAILURE_ACTIONS_FLAG on_errors{TRUE};
  if (!::ChangeServiceConfig2W(service.get(), SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &on_errors) &&
      ::GetLastError() != ERROR_INVALID_LEVEL) {
    return failed("cannot apply the failure actions to stops with an error");
  }
  return {};
}

}  // namespace service_host
