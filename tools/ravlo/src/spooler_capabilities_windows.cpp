#include "spooler_capabilities.hpp"

// winspool.h needs windows.h before it.
#include <winspool.h>

#include <cstddef>
#include <optional>
#include <vector>

#include "spooler_handles.hpp"

namespace ravlo {
namespace {

// A driver that claims more entries than this is broken; asking it to fill a buffer that large
// would only waste memory.
constexpr int kMostDriverEntries = 4096;

// The driver's entries for one capability, each `Entry` wide; empty when it cannot say.
template <typename Entry>
std::vector<Entry> capability(const std::wstring& name, const std::wstring& port, WORD which) {
  const int count = ::DeviceCapabilitiesW(name.c_str(), port.c_str(), which, nullptr, nullptr);
  if (count <= 0 || count > kMostDriverEntries) return {};
  std::vector<Entry> entries(static_cast<std::size_t>(count));
  const int filled = ::DeviceCapabilitiesW(name.c_str(), port.c_str(), which,
                                           reinterpret_cast<wchar_t*>(entries.data()), nullptr);
  if (filled <= 0) return {};
  entries.resize(std::min(entries.size(), static_cast<std::size_t>(filled)));
  return entries;
}

// DC_PAPERNAMES gives 64 characters per name, not always ended by a NUL.
struct PaperName {
  wchar_t text[64];
};

std::string paper_name(const PaperName& name) {
  std::size_t length = 0;
  while (length < std::size(name.text) && name.text[length] != L'\0') ++length;
  return utf8_text(std::wstring_view(name.text, length));
}

// The user's default settings for the printer, as its driver completes them.
std::optional<std::vector<std::byte>> default_devmode(HANDLE printer, const std::wstring& name) {
  std::wstring device = name;
  const LONG size = ::DocumentPropertiesW(nullptr, printer, device.data(), nullptr, nullptr, 0);
  if (size < static_cast<LONG>(sizeof(DEVMODEW))) return std::nullopt;
  std::vector<std::byte> buffer(static_cast<std::size_t>(size));
  if (::DocumentPropertiesW(nullptr, printer, device.data(),
                            reinterpret_cast<DEVMODEW*>(buffer.data()), nullptr,
                            DM_OUT_BUFFER) != IDOK) {
    return std::nullopt;
  }
  return buffer;
}

std::optional<std::string> default_paper(HANDLE printer, const std::wstring& name,
                                         const std::vector<WORD>& ids,
                                         const std::vector<PaperName>& names) {
  const auto buffer = default_devmode(printer, name);
  if (!buffer) return std::nullopt;
  const auto& settings = *reinterpret_cast<const DEVMODEW*>(buffer->data());
  if ((settings.dmFields & DM_PAPERSIZE) != 0) {
    for (std::size_t i = 0; i < ids.size() && i < names.size(); ++i) {
      if (ids[i] == static_cast<WORD>(settings.dmPaperSize)) return paper_name(names[i]);
    }
  }
  if ((settings.dmFields & DM_FORMNAME) != 0 && settings.dmFormName[0] != L'\0') {
    PaperName form{};
    static_assert(sizeof form.text >= sizeof settings.dmFormName);
    std::copy(std::begin(settings.dmFormName), std::end(settings.dmFormName), form.text);
    return paper_name(form);
  }
  return std::nullopt;
}

}  // namespace

PrinterMedia spooler_printer_media(HANDLE printer, const std::wstring& name,
                                   const std::wstring& port) {
  PrinterMedia media;
  const auto ids = capability<WORD>(name, port, DC_PAPERS);
  const auto names = capability<PaperName>(name, port, DC_PAPERNAMES);
  const auto sizes = capability<POINT>(name, port, DC_PAPERSIZE);
  // The three lists are in the same order, one entry per paper.
  for (std::size_t i = 0; i < names.size() && i < sizes.size(); ++i) {
    constexpr long kHundredthsPerTenth = 10;
    add_paper(media.papers, Paper{paper_name(names[i]),
                                  millimetres_from_hundredths(sizes[i].x * kHundredthsPerTenth),
                                  millimetres_from_hundredths(sizes[i].y * kHundredthsPerTenth)});
  }
  media.default_paper = default_paper(printer, name, ids, names);
  struct DotsPerInch {
    LONG x;
    LONG y;
  };
  for (const DotsPerInch& resolution : capability<DotsPerInch>(name, port, DC_ENUMRESOLUTIONS)) {
    add_resolution(media.resolutions,
                   Resolution{static_cast<int>(resolution.x), static_cast<int>(resolution.y)});
  }
  return media;
}

}  // namespace ravlo
