#pragma once

#include <cups/cups.h>

#include <optional>
#include <string>

#include "job_status.hpp"
#include "printer_media.hpp"

namespace ravlo {

// The queue's media-supported (each a PWG media name, with the size the name gives),
// media-default and printer-resolution-supported. A raw queue without a driver has none of them.
// Throws std::runtime_error when the server cannot be asked.
PrinterMedia cups_printer_media(http_t* http, const std::string& printer);

// The job's state, reasons and pages printed; nothing when the server knows no job of that id
// on that queue (or has dropped it from its history). Throws std::runtime_error when the server
// cannot be asked.
std::optional<JobStatus> cups_find_job(http_t* http, const std::string& printer, int job_id);

}  // namespace ravlo
