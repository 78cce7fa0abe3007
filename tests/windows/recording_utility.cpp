// A stand-in print utility for the Windows tests. It notes how it was run:
// its arguments as the C runtime's argv and as CommandLineToArgvW recover
// them, its raw command line, its own file, what its standard handles are and
// which pipes it holds, and, when its settings argument is @stdin, the
// settings it read from standard input to its end. Then it prints utility-output-VERSION.bin (or
// utility-output.bin), waits while utility-hold-VERSION exists, and exits with
// the status in utility-status.txt. VERSION is its second argument; every
// file lives in its working directory, which is the server's.
#include <windows.h>
// shellapi.h needs windows.h before it.
#include <shellapi.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

std::string narrow(const std::wstring& wide) {
  if (wide.empty()) return {};
  int needed = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                     nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<size_t>(needed), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), needed,
                        nullptr, nullptr);
  return text;
}

std::string json_bytes(const std::string& bytes) {
  std::string out = "\"";
  for (unsigned char c : bytes) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string json_string(const std::wstring& wide) {
  return json_bytes(narrow(wide));
}

std::string json_list(const std::vector<std::wstring>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + json_string(items[i]);
  return out + "]";
}

std::string handle_kind(HANDLE handle) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return "\"none\"";
  switch (::GetFileType(handle)) {
    case FILE_TYPE_CHAR:
      return "\"char\"";
    case FILE_TYPE_PIPE:
      return "\"pipe\"";
    case FILE_TYPE_DISK:
      return "\"disk\"";
    default:
      return "\"unknown\"";
  }
}

// Every handle value this process holds that is a pipe (sockets count as
// pipes too), so that a test can see whether anything beyond its own
// standard output reached it.
std::string pipe_handles() {
  std::string out = "[";
  bool first = true;
  for (uintptr_t value = 4; value < 0x10000; value += 4) {
    HANDLE handle = reinterpret_cast<HANDLE>(value);
    DWORD flags = 0;
    if (!::GetHandleInformation(handle, &flags)) continue;
    if (::GetFileType(handle) != FILE_TYPE_PIPE) continue;
    out += (first ? "" : ",") + std::to_string(value);
    first = false;
  }
  return out + "]";
}

bool file_exists(const std::wstring& name) {
  return ::GetFileAttributesW(name.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string read_file(const std::wstring& name, bool* found = nullptr) {
  std::string content;
  FILE* file = _wfopen(name.c_str(), L"rb");
  if (found) *found = file != nullptr;
  if (!file) return content;
  char chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) content.append(chunk, n);
  std::fclose(file);
  return content;
}

void append_line(const std::wstring& name, const std::string& line) {
  FILE* file = _wfopen(name.c_str(), L"ab");
  if (!file) return;
  std::fwrite(line.data(), 1, line.size(), file);
  std::fclose(file);
}

std::string read_standard_input() {
  std::string content;
  char chunk[65536];
  DWORD n = 0;
  while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), chunk, sizeof chunk, &n, nullptr) && n > 0) {
    content.append(chunk, n);
  }
  return content;
}

bool standard_input_at_end() {
  char byte;
  DWORD n = 0;
  BOOL ok = ::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), &byte, 1, &n, nullptr);
  return !ok || n == 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::vector<std::wstring> crt_args(argv, argv + argc);

  std::vector<std::wstring> shell_args;
  int count = 0;
  if (wchar_t** parsed = ::CommandLineToArgvW(::GetCommandLineW(), &count)) {
    shell_args.assign(parsed, parsed + count);
    ::LocalFree(parsed);
  }
  wchar_t module[MAX_PATH * 4];
  DWORD module_length = ::GetModuleFileNameW(nullptr, module, MAX_PATH * 4);

  const std::wstring version = argc > 2 ? argv[2] : L"";
  const bool settings_on_input = argc == 4 && std::wstring(argv[3]) == L"@stdin";
  const std::string input = settings_on_input ? read_standard_input() : std::string();
  std::string run =
      "{\"crt_argv\":" + json_list(crt_args) + ",\"shell_argv\":" + json_list(shell_args) +
      ",\"command_line\":" + json_string(::GetCommandLineW()) +
      ",\"module\":" + json_string(std::wstring(module, module_length)) +
      ",\"stdin\":" + handle_kind(::GetStdHandle(STD_INPUT_HANDLE)) +
      ",\"stdout\":" + handle_kind(::GetStdHandle(STD_OUTPUT_HANDLE)) +
      ",\"stderr\":" + handle_kind(::GetStdHandle(STD_ERROR_HANDLE)) + ",\"stdout_handle\":" +
      std::to_string(reinterpret_cast<uintptr_t>(::GetStdHandle(STD_OUTPUT_HANDLE))) +
      ",\"pipe_handles\":" + pipe_handles() +
      ",\"stdin_at_end\":" + (standard_input_at_end() ? "true" : "false") +
      (settings_on_input ? ",\"input\":" + json_bytes(input) : std::string()) + "}\n";
  append_line(L"utility-runs.jsonl", run);

  const std::wstring hold = L"utility-hold-" + version;
  if (file_exists(hold)) {
    append_line(L"utility-waiting-" + version, "waiting\n");
    while (file_exists(hold)) ::Sleep(20);
  }

  bool found = false;
  std::string output = read_file(L"utility-output-" + version + L".bin", &found);
  if (!found) output = read_file(L"utility-output.bin");
  HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  for (size_t sent = 0; sent < output.size();) {
    DWORD n = 0;
    if (!::WriteFile(out, output.data() + sent, static_cast<DWORD>(output.size() - sent), &n,
                     nullptr) ||
        n == 0)
      break;
    sent += n;
  }
  return std::atoi(read_file(L"utility-status.txt").c_str());
}
