/*
 * Builds the server's environment from the service's own. Entries are matched by name without
 * regard to case. The first PATH entry gets the installation folder put in front of its value, and
 * any later PATH entries are dropped. The lookup variable is forced to 1 at the end.
 * with_stop_event then replaces any stop-event entry with the handle's, and environment_block
 * joins the list into the NUL-separated block.
 */
#include "child_environment.hpp"

#include <algorithm>
#include <cwctype>

#include "platform/stop_event_variable.hpp"

namespace service_host {
namespace {

bool names_equal(std::wstring_view a, std::wstring_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](wchar_t x, wchar_t y) { return std::towupper(x) == std::towupper(y); });
}

// The name of a "NAME=value" entry. Entries such as "=C:=C:\" (a drive's current directory)
// begin with '=', which belongs to the name.
std::wstring_view name_of(std::wstring_view entry) {
  // The search starts at 1 so a leading '=' stays in the name: for "=C:=C:\" the '=' found is at
  // index 3, giving the name "=C:". An entry with no '=' is all name.
  const auto equals = entry.find(L'=', 1);
  return entry.substr(0, equals == std::wstring_view::npos ? entry.size() : equals);
}

}  // namespace

std::vector<std::wstring> child_environment(const std::vector<std::wstring>& inherited,
                                            const std::wstring& install_folder) {
  static constexpr std::wstring_view kPath = L"PATH";
  static constexpr std::wstring_view kNoCurrentDirectory = L"NoDefaultCurrentDirectoryInExePath";
  std::vector<std::wstring> entries;
  bool path_seen = false;
  for (const std::wstring& entry : inherited) {
    const std::wstring_view name = name_of(entry);
    if (names_equal(name, kNoCurrentDirectory)) continue;
    if (names_equal(name, kPath)) {
      // Only the first PATH entry, in whatever case it is spelled, is rewritten; any later one is
      // dropped so the server sees a single PATH.
      if (path_seen) continue;
      path_seen = true;
      // "Path=C:\bin" gives the value "C:\bin" and the entry "Path=<install>;C:\bin", keeping the
      // inherited spelling. A bare "Path" with no '=' gives just "Path=<install>".
      std::wstring value = entry.size() > name.size() ? entry.substr(name.size() + 1) : L"";
      entries.push_back(std::wstring(name) + L"=" + install_folder +
                        (value.empty() ? L"" : L";" + value));
      continue;
    }
    entries.push_back(entry);
  }
  if (!path_seen) entries.push_back(std::wstring(kPath) + L"=" + install_folder);
  // Added after the inherited entry was skipped, so it appears exactly once, with the value 1.
  entries.push_back(std::wstring(kNoCurrentDirectory) + L"=1");
  return entries;
}

std::vector<std::wstring> with_stop_event(std::vector<std::wstring> entries,
                                          std::uintptr_t handle_value) {
  const std::wstring_view name = platform::kStopEventVariable;
  std::erase_if(entries,
                [&](const std::wstring& entry) { return names_equal(name_of(entry), name); });
  entries.push_back(std::wstring(name) + L"=" + std::to_wstring(handle_value));
  return entries;
}

std::wstring environment_block(const std::vector<std::wstring>& entries) {
  std::wstring block;
  for (const std::wstring& entry : entries) {
    block += entry;
    block += L'\0';
  }
  // The block must still end in two NULs: no entries give "\0\0", while {"A=1"} gives "A=1\0\0".
  if (entries.empty()) block += L'\0';
  block += L'\0';
  return block;
}

}  // namespace service_host
