/*
 * Starts labelserver.exe under the service host. First a job is created that kills its processes
 * when its last handle closes. Then an inheritable manual-reset stop event is made, along with a
 * pipe for standard error. The process is created suspended, placed in the job and only then
 * resumed. Any failing step sets `error` and returns an empty ServerProcess, whose operator bool
 * is false. Handles made up to that point are closed as their owners go out of scope.
 */
#include "server_process_windows.hpp"

#include <cstdint>
#include <vector>

#include "child_environment.hpp"
#include "process/inherited_handles_windows.hpp"

namespace service_host {
namespace {

std::error_code last_error() {
  return std::error_code(static_cast<int>(::GetLastError()), std::system_category());
}

// Returns a null handle with `error` set when the job cannot be made or cannot be given
// kill-on-close.
process::unique_handle killing_job(std::error_code& error) {
  process::unique_handle job(::CreateJobObjectW(nullptr, nullptr));
  if (!job) {
    error = last_error();
    return job;
  }
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                                 sizeof limits)) {
    error = last_error();
    // A job without kill-on-close is not handed out, so a caller that checks the handle never uses
    // it.
    job.reset();
  }
  return job;
}

}  // namespace

ServerProcess ServerProcess::start(const std::filesystem::path& program,
                                   const std::filesystem::path& working_folder,
                                   std::vector<std::wstring> environment, std::error_code& error) {
  ServerProcess server;
  server.job_ = killing_job(error);
  if (!server.job_) return {};

  // Used for both the event and the pipe, so the child can inherit them. The parent's read end is
  // made non-inheritable just below.
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  // Manual reset: once asked, the server stays asked.
  server.stop_event_.reset(::CreateEventW(&inheritable, TRUE, FALSE, nullptr));
  if (!server.stop_event_) {
    error = last_error();
    return {};
  }
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!::CreatePipe(&read_end, &write_end, &inheritable, 0)) {
    error = last_error();
    return {};
  }
  server.standard_error_.reset(read_end);
  // The host's copy of the write end closes when start returns. After that, only the server holds
  // it, so reads from standard_error_ end once the server and its children have gone.
  process::unique_handle child_error(write_end);
  ::SetHandleInformation(server.standard_error_.get(), HANDLE_FLAG_INHERIT, 0);
  process::unique_handle child_input = process::open_null_device(GENERIC_READ);
  process::unique_handle child_output = process::open_null_device(GENERIC_WRITE);
  if (!child_input || !child_output) {
    error = last_error();
    return {};
  }

  // The handles the child is meant to receive: its three standard handles and the stop event.
  // inherited.get() becomes the startup attribute list.
  process::InheritedHandleList inherited(
      {child_input.get(), child_output.get(), child_error.get(), server.stop_event_.get()});
  if (!inherited.ready()) {
    error = last_error();
    return {};
  }
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = child_input.get();
  startup.StartupInfo.hStdOutput = child_output.get();
  startup.StartupInfo.hStdError = child_error.get();
  startup.lpAttributeList = inherited.get();

  // Quotes the path so that spaces in it stay part of the program name as the child parses its own
  // command line.
  std::wstring command_line = L"\"" + program.wstring() + L"\"";
  // An inherited handle keeps its value in the child, so the decimal number in the stop-event
  // entry names the same event there.
  std::wstring environment_copy = environment_block(with_stop_event(
      std::move(environment), reinterpret_cast<std::uintptr_t>(server.stop_event_.get())));
  PROCESS_INFORMATION started{};
  // Suspended until it is in the job, so nothing it starts can escape the job.
  if (!::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                        CREATE_SUSPENDED | CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT |
                            EXTENDED_STARTUPINFO_PRESENT,
                        environment_copy.data(), working_folder.c_str(), &startup.StartupInfo,
                        &started)) {
    error = last_error();
    return {};
  }
  server.process_.reset(started.hProcess);
  process::unique_handle thread(started.hThread);
  // The suspended process is outside the job here, so closing the job would not end it; it is
  // ended directly.
  if (!::AssignProcessToJobObject(server.job_.get(), server.process_.get())) {
    error = last_error();
    ::TerminateProcess(server.process_.get(), 1);
    return {};
  }
  ::ResumeThread(thread.get());
  return server;
}

void ServerProcess::ask_to_stop() {
  // Does nothing on an empty ServerProcess. The event is manual-reset, so it stays set for every
  // later wait.
  if (stop_event_) ::SetEvent(stop_event_.get());
}

void ServerProcess::terminate() {
  // Ends every process in the job, so the server and anything it started go together.
  if (job_) ::TerminateJobObject(job_.get(), 1);
}

DWORD ServerProcess::exit_status() const {
  // Starts at STILL_ACTIVE, which is what this reports if GetExitCodeProcess writes nothing.
  DWORD status = STILL_ACTIVE;
  ::GetExitCodeProcess(process_.get(), &status);
  return status;
}

}  // namespace service_host
