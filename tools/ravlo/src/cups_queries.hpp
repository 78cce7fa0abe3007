#pragma once

#include <cups/cups.h>

#include <optional>
#include <string>
#include <vector>

namespace ravlo {

struct PrinterInfo {
  std::string name;   // as the server spells it
  std::string state;  // "idle", "printing" or "stopped"
  bool accepting = false;
  std::optional<std::string> make_and_model;
  std::optional<std::string> location;
  std::optional<std::string> info;
  int queued_jobs = 0;
};

// Every queue (printer or class) the server offers, in the server's order.
std::vector<std::string> list_printers(http_t* http);

// The default destination as CUPS clients see it (LPDEST, PRINTER, lpoptions, then the
// server's default); nothing when there is none.
std::optional<std::string> default_printer(http_t* http);

// Nothing when the server has no queue of that name; throws std::runtime_error when it cannot
// be asked.
std::optional<PrinterInfo> find_printer(http_t* http, const std::string& name);

// The queue a request means: the one it names or else the default. Throws std::runtime_error
// with a one-line reason when there is no such queue.
PrinterInfo resolve_printer(http_t* http, const std::optional<std::string>& requested);

}  // namespace ravlo
