#pragma once

#include <windows.h>
// winspool.h needs windows.h before it.
#include <winspool.h>

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

namespace ravlo {

struct PrinterClose {
  void operator()(HANDLE printer) const { ::ClosePrinter(printer); }
};
using PrinterHandle = std::unique_ptr<std::remove_pointer_t<HANDLE>, PrinterClose>;

struct LocalRelease {
  void operator()(void* memory) const { ::LocalFree(memory); }
};

// UTF-16 text for the spooler's W functions and back; on Windows wchar_t is a UTF-16 unit.
static_assert(sizeof(wchar_t) == sizeof(char16_t));
std::wstring wide_text(std::string_view utf8);
std::string utf8_text(std::wstring_view wide);
// A spooler string member may be a null pointer, which reads as empty text.
std::string utf8_text(const wchar_t* wide);

// The reason for the calling thread's last Windows error, as one line of UTF-8. Callers clear the
// error before a call that may fail without setting one, so an older error is never blamed.
std::string last_error_text();

}  // namespace ravlo
