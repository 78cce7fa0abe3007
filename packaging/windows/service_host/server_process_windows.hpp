#pragma once

#include <windows.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "process/unique_handle_windows.hpp"

namespace service_host {

// labelserver.exe started for the service: no window, standard input and output on the null
// device, standard error into a pipe this process reads, an event it inherits through which it
// is asked to stop, and the whole process tree inside a job that kills it when the job's last
// handle goes, so a service host that dies never leaves a server holding the port.
class ServerProcess {
 public:
  // Starts `program` in `working_folder` with the given environment entries, to which the
  // stop event's entry is added.
  static ServerProcess start(const std::filesystem::path& program,
                             const std::filesystem::path& working_folder,
                             std::vector<std::wstring> environment, std::error_code& error);

  HANDLE process() const { return process_.get(); }
  HANDLE standard_error() const { return standard_error_.get(); }
  explicit operator bool() const { return static_cast<bool>(process_); }

  // Asks the server to stop as a service manager would: it takes no new client and lets every
  // run under way finish and answer, then exits.
  void ask_to_stop();
  // Ends the server and everything it started, at once.
  void terminate();
  // The server's exit status; STILL_ACTIVE while it runs.
  DWORD exit_status() const;

 private:
  process::unique_handle job_;
  process::unique_handle stop_event_;
  process::unique_handle process_;
  process::unique_handle standard_error_;
};

}  // namespace service_host
