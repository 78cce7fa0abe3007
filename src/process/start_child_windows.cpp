#include "process/start_child_windows.hpp"

#include <windows.h>

#include <atomic>

#include "platform/windows_text.hpp"
#include "process/inherited_handles_windows.hpp"
#include "process/windows_command_line.hpp"

namespace process {
namespace {

SECURITY_ATTRIBUTES inheritable() {
  SECURITY_ATTRIBUTES attributes{};
  attributes.nLength = sizeof attributes;
  attributes.bInheritHandle = TRUE;
  return attributes;
}

struct OutputPipe {
  unique_handle read_end;   // this process's, overlapped for Asio
  unique_handle write_end;  // the child's, inheritable
};

// Anonymous pipes cannot do overlapped I/O, so the pipe is a named one whose
// name no other pipe has: this process's id and a serial number, and the
// first-instance flag refuses a name someone else took first.
std::optional<OutputPipe> make_output_pipe() {
  static std::atomic<unsigned long long> serial{0};
  const std::wstring name = L"\\\\.\\pipe\\labelserver-utility-" +
                            std::to_wstring(::GetCurrentProcessId()) + L"-" +
                            std::to_wstring(serial.fetch_add(1));
  OutputPipe pipe;
  pipe.read_end.reset(::CreateNamedPipeW(
      name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, 64 * 1024,
      0, nullptr));
  if (!pipe.read_end) return std::nullopt;
  SECURITY_ATTRIBUTES attributes = inheritable();
  pipe.write_end.reset(::CreateFileW(name.c_str(), GENERIC_WRITE, 0, &attributes, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!pipe.write_end) return std::nullopt;
  return pipe;
}

std::wstring as_wide(const std::u16string& text) {
  return std::wstring(text.begin(), text.end());
}

}  // namespace

std::optional<StartedWindowsChild> start_child_with_output_pipe(const std::string& application,
                                                                const std::string& command_line) {
  std::optional<OutputPipe> pipe = make_output_pipe();
  if (!pipe) return std::nullopt;
  unique_handle input = open_null_device(GENERIC_READ);
  unique_handle error = open_null_device(GENERIC_WRITE);
  if (!input || !error) return std::nullopt;

  InheritedHandleList inherited({input.get(), pipe->write_end.get(), error.get()});
  if (!inherited.ready()) return std::nullopt;

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = input.get();
  startup.StartupInfo.hStdOutput = pipe->write_end.get();
  startup.StartupInfo.hStdError = error.get();
  startup.lpAttributeList = inherited.get();

  const std::wstring program = as_wide(utf8_to_utf16(application));
  // CreateProcessW may write into the command line, so it gets its own copy.
  std::wstring line = as_wide(utf8_to_utf16(command_line));
  PROCESS_INFORMATION started{};
  // EXTENDED_STARTUPINFO_PRESENT only says that the handle list is there; no
  // console, priority or grouping option is asked for.
  if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                        EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr, &startup.StartupInfo,
                        &started)) {
    return std::nullopt;
  }
  ::CloseHandle(started.hThread);
  // The child's ends close here with `input`, `error` and the pipe's write
  // end, so the pipe ends when the child (and whatever it passed them to) does.
  return StartedWindowsChild{unique_handle(started.hProcess), std::move(pipe->read_end)};
}

}  // namespace process
