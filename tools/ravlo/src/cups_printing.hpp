#pragma once

#include <cups/cups.h>

#include "print_system.hpp"

namespace ravlo {

// Creates the job, sends the document and closes it; returns the job id. When anything fails
// after the job exists, the job is cancelled so that the printer never gets part of a label.
// Throws std::runtime_error with a one-line reason.
int submit_job(http_t* http, const PrintJob& job);

}  // namespace ravlo
