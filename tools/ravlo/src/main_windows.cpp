// Ravlo.exe for Windows: the same utility as on Linux, printing through the spooler. The
// arguments are read as the UTF-16 command line and converted to UTF-8, so printer names and
// labels outside the system's code page survive.

#include <windows.h>
// shellapi.h needs windows.h before it.
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "program.hpp"
#include "spooler_handles.hpp"

int wmain() {
  // The answer's bytes go out as they are: no CR before LF, no end at a 0x1A;
  // and settings sent on standard input come in as they are.
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  int count = 0;
  const std::unique_ptr<wchar_t*, ravlo::LocalRelease> wide_arguments(
      ::CommandLineToArgvW(::GetCommandLineW(), &count));
  std::vector<std::string> arguments;
  if (wide_arguments) {
    for (int i = 1; i < count; ++i) arguments.push_back(ravlo::utf8_text(wide_arguments.get()[i]));
  }
  const std::vector<std::string_view> views(arguments.begin(), arguments.end());
  return ravlo::run_program(views);
}
