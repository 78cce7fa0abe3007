#pragma once

#include <cups/cups.h>

#include <optional>
#include <string>
#include <vector>

#include "print_system.hpp"

namespace ravlo {

// Every queue (printer or class) the server offers, in the server's order.
std::vector<std::string> list_printers(http_t* http);

// The default destination as CUPS clients see it (LPDEST, PRINTER, lpoptions, then the
// server's default); nothing when there is none.
std::optional<std::string> default_printer(http_t* http);

// Nothing when the server has no queue of that name; throws std::runtime_error when it cannot
// be asked.
std::optional<PrinterInfo> find_printer(http_t* http, const std::string& name);

}  // namespace ravlo
