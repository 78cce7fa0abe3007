#pragma once

#include <cups/cups.h>

#include "print_system.hpp"

namespace ravlo {

// Creates the job, sends the document and closes it. An image is decoded and checked first and
// goes to a queue with a driver as pages of exactly the queue's dots (cups_queue_page.hpp),
// placed as on Windows; a queue without a driver gets its bytes untouched. When anything fails
// after the job exists, the job is cancelled so that the printer never gets part of a label.
// Throws std::runtime_error with a one-line reason.
SubmittedJob submit_job(http_t* http, const PrintJob& job);

}  // namespace ravlo
