#include "service_run_windows.hpp"

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "child_environment.hpp"
#include "folders_windows.hpp"
#include "platform/log_output.hpp"
#include "platform/windows_text.hpp"
#include "process/unique_handle_windows.hpp"
#include "rotating_log.hpp"
#include "server_process_windows.hpp"
#include "service_identity.hpp"

namespace service_host {
namespace {

// How the service ended, as the service control manager is told.
struct Outcome {
  DWORD win32_exit_code = NO_ERROR;
  DWORD service_exit_code = 0;
};

class StatusReporter {
 public:
  explicit StatusReporter(SERVICE_STATUS_HANDLE handle) : handle_(handle) {
    status_.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  }

  void report(DWORD state, DWORD wait_hint_ms = 0, Outcome outcome = {}) {
    status_.dwCurrentState = state;
    status_.dwControlsAccepted =
        state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
    status_.dwWin32ExitCode = outcome.win32_exit_code;
    status_.dwServiceSpecificExitCode = outcome.service_exit_code;
    status_.dwWaitHint = wait_hint_ms;
    status_.dwCheckPoint =
        (state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING) ? ++check_point_ : 0;
    ::SetServiceStatus(handle_, &status_);
  }

 private:
  SERVICE_STATUS_HANDLE handle_;
  SERVICE_STATUS status_{};
  DWORD check_point_ = 0;
};

// The control handler runs on the dispatcher's thread; it only signals the service's thread,
// which does the reporting, so the status is only ever touched from one thread.
DWORD WINAPI handle_control(DWORD control, DWORD, void*, void* stop_event) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
      ::SetEvent(static_cast<HANDLE>(stop_event));
      return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
      return NO_ERROR;
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

// The host's own lines in the server's log, in the server's time format and marked as the
// host's, so an administrator reading the log sees why the server started or went.
void log_line(RotatingLog& log, const std::string& text) {
  log.append(platform::local_timestamp() + "labelserver-service: " + text + "\n");
}

struct EnvironmentStringsFree {
  void operator()(wchar_t* block) const { ::FreeEnvironmentStringsW(block); }
};

std::vector<std::wstring> own_environment() {
  std::vector<std::wstring> entries;
  const std::unique_ptr<wchar_t, EnvironmentStringsFree> block(::GetEnvironmentStringsW());
  if (!block) return entries;
  for (const wchar_t* entry = block.get(); *entry != L'\0'; entry += entries.back().size() + 1) {
    entries.emplace_back(entry);
  }
  return entries;
}

// A stop lets the server finish the runs under way; 25 s after asking, the host ends it with
// what it still runs. A label print takes a printer a second or two, so this is ample for every
// run under way, while a run that hangs never holds up a stop for long; and Windows Installer,
// which stops the service for an upgrade or a removal, waits at most 30 s for it.
constexpr DWORD kStopBoundMs = 25000;
// The service manager is told of progress this often while the server finishes, so that it
// never takes a stop that is under way for a hung service.
constexpr DWORD kStopStepMs = 2000;

// Asks the server to stop and waits for it to end, within the bound. True when it ended.
bool let_server_finish(ServerProcess& server, StatusReporter& status) {
  server.ask_to_stop();
  for (DWORD waited = 0; waited < kStopBoundMs; waited += kStopStepMs) {
    status.report(SERVICE_STOP_PENDING, 2 * kStopStepMs);
    if (::WaitForSingleObject(server.process(), kStopStepMs) == WAIT_OBJECT_0) return true;
  }
  return false;
}

// The server runs until it ends on its own or the service is told to stop. Its standard error
// is copied into the log on a thread of its own while this one waits; the log is written by
// that thread only while the server runs and by this one only before and after.
Outcome run_server(HANDLE stop_event, StatusReporter& status) {
  const auto program_folder = install_folder();
  const auto working_folder = state_folder();
  if (!program_folder || !working_folder) return {ERROR_PATH_NOT_FOUND};
  RotatingLog log(*working_folder / kLogFileName, kLogFileLimit);

  const std::filesystem::path program = *program_folder / kServerProgram;
  std::error_code error;
  ServerProcess server =
      ServerProcess::start(program, *working_folder,
                           child_environment(own_environment(), program_folder->wstring()), error);
  if (!server) {
    log_line(log, "cannot start " + platform::narrow(program.wstring()) + ": " +
                      platform::windows_error_text(static_cast<unsigned long>(error.value())));
    return {static_cast<DWORD>(error.value())};
  }
  std::thread copier([&log, pipe = server.standard_error()] {
    char buffer[4096];
    DWORD received = 0;
    while (::ReadFile(pipe, buffer, sizeof buffer, &received, nullptr) && received > 0) {
      log.append(std::string_view(buffer, received));
    }
  });
  status.report(SERVICE_RUNNING);

  const HANDLE events[] = {stop_event, server.process()};
  const DWORD woken = ::WaitForMultipleObjects(2, events, FALSE, INFINITE);
  const DWORD wait_error = woken == WAIT_FAILED ? ::GetLastError() : 0;
  // Anything but the server's end (a stop, or a wait that failed) ends the server here.
  if (woken != WAIT_OBJECT_0 + 1) {
    const bool asked = woken == WAIT_OBJECT_0;
    const bool ended_by_itself = asked && let_server_finish(server, status);
    status.report(SERVICE_STOP_PENDING, kStopStepMs);
    server.terminate();
    ::WaitForSingleObject(server.process(), 10000);
    copier.join();
    if (asked) {
      log_line(log, ended_by_itself ? "stopped on the service's stop request"
                                    : "stopped on the service's stop request; labelserver.exe "
                                      "had not ended " +
                                          std::to_string(kStopBoundMs / 1000) +
                                          " s later and was ended with what it ran");
      return {};
    }
    log_line(log,
             "stopped: waiting for the server failed: " + platform::windows_error_text(wait_error));
    return {wait_error};
  }
  const DWORD exit_status = server.exit_status();
  // Whatever the server started goes with it; its standard error then reaches its end.
  server.terminate();
  copier.join();
  log_line(log, "labelserver.exe exited on its own with status " + std::to_string(exit_status) +
                    "; the service stops (the server's last lines say why)");
  return {ERROR_SERVICE_SPECIFIC_ERROR, exit_status};
}

}  // namespace

void WINAPI service_main(DWORD, LPWSTR*) {
  process::unique_handle stop_event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!stop_event) return;
  const SERVICE_STATUS_HANDLE handle =
      ::RegisterServiceCtrlHandlerExW(kServiceName, handle_control, stop_event.get());
  if (handle == nullptr) return;
  StatusReporter status(handle);
  status.report(SERVICE_START_PENDING, 10000);
  const Outcome outcome = run_server(stop_event.get(), status);
  status.report(SERVICE_STOPPED, 0, outcome);
}

}  // namespace service_host
