#pragma once

#include <windows.h>

#include <string>

#include "printer_media.hpp"

namespace ravlo {

// The papers (DC_PAPERS, DC_PAPERNAMES, DC_PAPERSIZE) and resolutions (DC_ENUMRESOLUTIONS) the
// printer's driver offers, and the paper of the user's default settings for it
// (DocumentPropertiesW). A driver that cannot say leaves its lists empty rather than failing the
// request: the rest of the answer is still worth having.
PrinterMedia spooler_printer_media(HANDLE printer, const std::wstring& name,
                                   const std::wstring& port);

}  // namespace ravlo
