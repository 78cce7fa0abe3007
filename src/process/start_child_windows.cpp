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

struct ChildPipe {
  unique_handle ours;    // overlapped, for Asio
  unique_handle childs;  // inheritable, the child's standard input or output
};

enum class ChildEnd { reads, writes };

// Anonymous pipes cannot do overlapped I/O, so the pipe is a named one whose
// name no other pipe has: this process's id and a serial number, and the
// first-instance flag refuses a name someone else took first.
std::optional<ChildPipe> make_child_pipe(ChildEnd child_end) {
  static std::atomic<unsigned long long> serial{0};
  const std::wstring name = L"\\\\.\\pipe\\labelserver-utility-" +
                            std::to_wstring(::GetCurrentProcessId()) + L"-" +
                            std::to_wstring(serial.fetch_add(1));
  const bool child_writes = child_end == ChildEnd::writes;
  ChildPipe pipe;
  pipe.ours.reset(::CreateNamedPipeW(
      name.c_str(),
      (child_writes ? PIPE_ACCESS_INBOUND : PIPE_ACCESS_OUTBOUND) | FILE_FLAG_OVERLAPPED |
          FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
      child_writes ? 0 : 64 * 1024, child_writes ? 64 * 1024 : 0, 0, nullptr));
  if (!pipe.ours) return std::nullopt;
  SECURITY_ATTRIBUTES attributes = inheritable();
  pipe.childs.reset(::CreateFileW(name.c_str(), child_writes ? GENERIC_WRITE : GENERIC_READ, 0,
                                  &attributes, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!pipe.childs) return std::nullopt;
  return pipe;
}

std::wstring as_wide(const std::u16string& text) {
  return std::wstring(text.begin(), text.end());
}

}  // namespace

std::optional<StartedWindowsChild> start_child_with_output_pipe(const std::string& application,
                                                                const std::string& command_line,
                                                                bool input_pipe) {
  std::optional<ChildPipe> output = make_child_pipe(ChildEnd::writes);
  if (!output) return std::nullopt;
  std::optional<ChildPipe> input_from_us;
  unique_handle input;
  if (input_pipe) {
    input_from_us = make_child_pipe(ChildEnd::reads);
    if (!input_from_us) return std::nullopt;
  } else {
    input = open_null_device(GENERIC_READ);
  }
  unique_handle error = open_null_device(GENERIC_WRITE);
  if ((!input_pipe && !input) || !error) return std::nullopt;
  const HANDLE child_input = input_pipe ? input_from_us->childs.get() : input.get();

  InheritedHandleList inherited({child_input, output->childs.get(), error.get()});
  if (!inherited.ready()) return std::nullopt;

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = child_input;
  startup.StartupInfo.hStdOutput = output->childs.get();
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
  // The child's ends close here with `input`, `error` and the pipes' child
  // ends, so the output pipe ends when the child (and whatever it passed them
  // to) does, and a write to the input pipe fails once none of them reads it.
  return StartedWindowsChild{unique_handle(started.hProcess), std::move(output->ours),
                             input_pipe ? std::move(input_from_us->ours) : unique_handle()};
}

}  // namespace process
