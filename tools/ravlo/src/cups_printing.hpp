#pragma once

#include <cups/cups.h>

#include <string>
#include <string_view>

namespace ravlo {

struct PrintJob {
  std::string printer;  // an existing queue
  std::string_view document;
  const char* mime_type;
  int copies;
  std::string title;
};

// Creates the job, sends the document and closes it; returns the job id. When anything fails
// after the job exists, the job is cancelled so that the printer never gets part of a label.
// Throws std::runtime_error with a one-line reason.
int submit_job(http_t* http, const PrintJob& job);

}  // namespace ravlo
