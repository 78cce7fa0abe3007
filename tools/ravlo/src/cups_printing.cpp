#include "cups_printing.hpp"

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "cups_connection.hpp"
#include "cups_layout_options.hpp"

namespace ravlo {
namespace {

class JobOptions {
 public:
  JobOptions() = default;
  JobOptions(const JobOptions&) = delete;
  JobOptions& operator=(const JobOptions&) = delete;
  ~JobOptions() { cupsFreeOptions(count_, options_); }

  void add(const char* name, const std::string& value) {
    count_ = cupsAddOption(name, value.c_str(), count_, &options_);
  }
  int count() const { return count_; }
  cups_option_t* options() const { return options_; }

 private:
  int count_ = 0;
  cups_option_t* options_ = nullptr;
};

// Cancels the job unless the document was sent in full.
class JobGuard {
 public:
  JobGuard(http_t* http, const std::string& printer, int job_id)
      : http_(http), printer_(printer), job_id_(job_id) {}
  JobGuard(const JobGuard&) = delete;
  JobGuard& operator=(const JobGuard&) = delete;
  ~JobGuard() {
    if (!complete_) cupsCancelJob2(http_, printer_.c_str(), job_id_, 0);
  }
  void mark_complete() { complete_ = true; }

 private:
  http_t* http_;
  const std::string& printer_;
  int job_id_;
  bool complete_ = false;
};

// Non-raw formats go through the queue's CUPS filters, which pick them by MIME type.
const char* mime_type(DocumentFormat format) {
  switch (format) {
    case DocumentFormat::pdf:
      return "application/pdf";
    case DocumentFormat::png:
      return "image/png";
    case DocumentFormat::text:
      return "text/plain";
    case DocumentFormat::jpeg:
      return "image/jpeg";
    case DocumentFormat::gif:
      return "image/gif";
    case DocumentFormat::bmp:
      return "image/x-bitmap";
    case DocumentFormat::tiff:
      return "image/tiff";
    case DocumentFormat::raw:
      break;
  }
  return "application/vnd.cups-raw";
}

void send_document(http_t* http, const PrintJob& job, int job_id) {
  constexpr int kLastDocument = 1;
  if (cupsStartDocument(http, job.printer.c_str(), job_id, job.title.c_str(), mime_type(job.format),
                        kLastDocument) != HTTP_STATUS_CONTINUE) {
    throw std::runtime_error("cannot start the document: " + last_cups_error());
  }
  constexpr std::size_t kChunk = 64 * 1024;
  for (std::size_t offset = 0; offset < job.document.size(); offset += kChunk) {
    const std::size_t length = std::min(kChunk, job.document.size() - offset);
    if (cupsWriteRequestData(http, job.document.data() + offset, length) != HTTP_STATUS_CONTINUE) {
      // Reads the server's answer so the connection can still carry the cancellation.
      cupsFinishDocument(http, job.printer.c_str());
      throw std::runtime_error("cannot send the document: " + last_cups_error());
    }
  }
  if (!is_success(cupsFinishDocument(http, job.printer.c_str()))) {
    throw std::runtime_error("the CUPS server refused the document: " + last_cups_error());
  }
}

}  // namespace

int submit_job(http_t* http, const PrintJob& job) {
  JobOptions options;
  options.add("copies", std::to_string(job.copies));
  for (const auto& [name, value] : cups_layout_options(http, job)) options.add(name.c_str(), value);
  const int job_id = cupsCreateJob(http, job.printer.c_str(), job.title.c_str(), options.count(),
                                   options.options());
  if (job_id <= 0) throw std::runtime_error("cannot create the print job: " + last_cups_error());
  JobGuard guard(http, job.printer, job_id);
  send_document(http, job, job_id);
  guard.mark_complete();
  return job_id;
}

}  // namespace ravlo
