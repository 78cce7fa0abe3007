#include <algorithm>
#include <cstdint>
#include <cwchar>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "driver_printing_windows.hpp"
#include "print_system.hpp"
#include "printer_status.hpp"
#include "spooler_capabilities.hpp"
#include "spooler_handles.hpp"
#include "spooler_job_state.hpp"
#include "spooler_jobs.hpp"
#include "spooler_state.hpp"

namespace ravlo {
namespace {

static_assert(spooler_bits::kStatusPaused == PRINTER_STATUS_PAUSED);
static_assert(spooler_bits::kStatusError == PRINTER_STATUS_ERROR);
static_assert(spooler_bits::kStatusPendingDeletion == PRINTER_STATUS_PENDING_DELETION);
static_assert(spooler_bits::kStatusPaperJam == PRINTER_STATUS_PAPER_JAM);
static_assert(spooler_bits::kStatusPaperOut == PRINTER_STATUS_PAPER_OUT);
static_assert(spooler_bits::kStatusPaperProblem == PRINTER_STATUS_PAPER_PROBLEM);
static_assert(spooler_bits::kStatusOffline == PRINTER_STATUS_OFFLINE);
static_assert(spooler_bits::kStatusPrinting == PRINTER_STATUS_PRINTING);
static_assert(spooler_bits::kStatusOutputBinFull == PRINTER_STATUS_OUTPUT_BIN_FULL);
static_assert(spooler_bits::kStatusNotAvailable == PRINTER_STATUS_NOT_AVAILABLE);
static_assert(spooler_bits::kStatusProcessing == PRINTER_STATUS_PROCESSING);
static_assert(spooler_bits::kStatusNoToner == PRINTER_STATUS_NO_TONER);
static_assert(spooler_bits::kStatusUserIntervention == PRINTER_STATUS_USER_INTERVENTION);
static_assert(spooler_bits::kStatusDoorOpen == PRINTER_STATUS_DOOR_OPEN);
static_assert(spooler_bits::kAttributeWorkOffline == PRINTER_ATTRIBUTE_WORK_OFFLINE);
static_assert(spooler_bits::kStatusManualFeed == PRINTER_STATUS_MANUAL_FEED);
static_assert(spooler_bits::kStatusIoActive == PRINTER_STATUS_IO_ACTIVE);
static_assert(spooler_bits::kStatusBusy == PRINTER_STATUS_BUSY);
static_assert(spooler_bits::kStatusWaiting == PRINTER_STATUS_WAITING);
static_assert(spooler_bits::kStatusInitializing == PRINTER_STATUS_INITIALIZING);
static_assert(spooler_bits::kStatusWarmingUp == PRINTER_STATUS_WARMING_UP);
static_assert(spooler_bits::kStatusTonerLow == PRINTER_STATUS_TONER_LOW);
static_assert(spooler_bits::kStatusPagePunt == PRINTER_STATUS_PAGE_PUNT);
static_assert(spooler_bits::kStatusOutOfMemory == PRINTER_STATUS_OUT_OF_MEMORY);
static_assert(spooler_bits::kStatusServerUnknown == PRINTER_STATUS_SERVER_UNKNOWN);
static_assert(spooler_bits::kStatusPowerSave == PRINTER_STATUS_POWER_SAVE);
#ifdef PRINTER_STATUS_SERVER_OFFLINE  // newer than some MinGW headers
static_assert(spooler_bits::kStatusServerOffline == PRINTER_STATUS_SERVER_OFFLINE);
#endif
#ifdef PRINTER_STATUS_DRIVER_UPDATE_NEEDED  // newer than some MinGW headers
static_assert(spooler_bits::kStatusDriverUpdateNeeded == PRINTER_STATUS_DRIVER_UPDATE_NEEDED);
#endif

[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what + ": " + last_error_text());
}

std::optional<std::string> text_or_nothing(const wchar_t* wide) {
  if (wide == nullptr || *wide == L'\0') return std::nullopt;
  return utf8_text(wide);
}

// The spooler's two-call pattern: ask for the size, then fill a buffer of it. The size can grow
// between the calls (a printer added meanwhile), so a short buffer is simply asked again.
template <typename Call>
std::vector<std::byte> spooler_buffer(Call&& call, const char* what) {
  std::vector<std::byte> buffer;
  DWORD needed = 0;
  for (int attempt = 0; attempt < 4; ++attempt) {
    if (call(buffer, needed)) return buffer;
    if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER) fail(what);
    buffer.resize(needed);
  }
  fail(what);
}

PrinterHandle open_printer(const std::wstring& name) {
  HANDLE printer = nullptr;
  PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ACCESS_USE};
  if (!::OpenPrinterW(const_cast<wchar_t*>(name.c_str()), &printer, &defaults)) {
    return PrinterHandle();
  }
  return PrinterHandle(printer);
}

// Ends the job with AbortPrinter unless the document went out in full, so the printer never
// gets part of a label.
class DocumentGuard {
 public:
  explicit DocumentGuard(HANDLE printer) : printer_(printer) {}
  DocumentGuard(const DocumentGuard&) = delete;
  DocumentGuard& operator=(const DocumentGuard&) = delete;
  ~DocumentGuard() {
    if (!complete_) ::AbortPrinter(printer_);
  }
  void mark_complete() { complete_ = true; }

 private:
  HANDLE printer_;
  bool complete_ = false;
};

void write_all(HANDLE printer, std::string_view bytes) {
  constexpr std::size_t kChunk = 64 * 1024;
  while (!bytes.empty()) {
    const auto length = static_cast<DWORD>(std::min(kChunk, bytes.size()));
    DWORD written = 0;
    ::SetLastError(ERROR_SUCCESS);
    if (!::WritePrinter(printer, const_cast<char*>(bytes.data()), length, &written)) {
      fail("cannot send the document");
    }
    // A spooler that takes nothing would otherwise keep this loop going for ever.
    if (written == 0 || written > length) {
      throw std::runtime_error("the spooler took no part of the document");
    }
    bytes.remove_prefix(written);
  }
}

// PRINTER_INFO_2 of an open printer.
std::vector<std::byte> printer_details(HANDLE printer) {
  return spooler_buffer(
      [printer](std::vector<std::byte>& into, DWORD& needed) {
        return ::GetPrinterW(printer, 2, reinterpret_cast<BYTE*>(into.data()),
                             static_cast<DWORD>(into.size()), &needed) != 0;
      },
      "cannot describe the printer");
}

// For a queue find_printer() has already found.
PrinterHandle open_existing_printer(const std::string& name) {
  PrinterHandle printer = open_printer(wide_text(name));
  if (!printer) fail("cannot open printer \"" + name + "\"");
  return printer;
}

class SpoolerPrintSystem final : public PrintSystem {
 public:
  std::vector<std::string> printer_names() override {
    DWORD count = 0;
    const auto buffer = spooler_buffer(
        [&count](std::vector<std::byte>& into, DWORD& needed) {
          return ::EnumPrintersW(PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS, nullptr, 4,
                                 reinterpret_cast<BYTE*>(into.data()),
                                 static_cast<DWORD>(into.size()), &needed, &count) != 0;
        },
        "cannot list the printers");
    const auto* printers = reinterpret_cast<const PRINTER_INFO_4W*>(buffer.data());
    std::vector<std::string> names;
    for (DWORD i = 0; i < count; ++i) names.push_back(utf8_text(printers[i].pPrinterName));
    return names;
  }

  std::optional<std::string> default_printer() override {
    DWORD length = 0;
    if (::GetDefaultPrinterW(nullptr, &length)) return std::nullopt;
    // Windows says "file not found" when no printer is the default.
    if (::GetLastError() == ERROR_FILE_NOT_FOUND) return std::nullopt;
    if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER) fail("cannot ask for the default printer");
    std::wstring name(length, L'\0');
    if (!::GetDefaultPrinterW(name.data(), &length)) {
      if (::GetLastError() == ERROR_FILE_NOT_FOUND) return std::nullopt;
      fail("cannot ask for the default printer");
    }
    name.resize(std::wcslen(name.c_str()));
    if (name.empty()) return std::nullopt;
    return utf8_text(name);
  }

  std::optional<PrinterInfo> find_printer(const std::string& name) override {
    const PrinterHandle printer = open_printer(wide_text(name));
    if (!printer) {
      if (::GetLastError() == ERROR_INVALID_PRINTER_NAME) return std::nullopt;
      fail("cannot open printer \"" + name + "\"");
    }
    const auto buffer = printer_details(printer.get());
    const auto& details = *reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data());
    PrinterInfo info;
    info.name = details.pPrinterName != nullptr ? utf8_text(details.pPrinterName) : name;
    info.state = spooler_state(details.Status, details.Attributes);
    info.accepting = spooler_accepting(details.Status);
    info.make_and_model = text_or_nothing(details.pDriverName);
    info.location = text_or_nothing(details.pLocation);
    info.info = text_or_nothing(details.pComment);
    info.queued_jobs = static_cast<int>(details.cJobs);
    info.reasons = spooler_reasons(details.Status, details.Attributes);
    return info;
  }

  PrinterMedia printer_media(const std::string& name) override {
    const PrinterHandle printer = open_existing_printer(name);
    const auto buffer = printer_details(printer.get());
    const auto& details = *reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data());
    const std::wstring wide_name =
        details.pPrinterName != nullptr ? std::wstring(details.pPrinterName) : wide_text(name);
    const std::wstring port = details.pPortName != nullptr ? details.pPortName : L"";
    return spooler_printer_media(printer.get(), wide_name, port);
  }

  std::optional<JobStatus> find_job(const std::string& name, int job_id) override {
    const PrinterHandle printer = open_existing_printer(name);
    return spooler_find_job(printer.get(), job_id);
  }

  std::optional<JobStatus> job_after_leaving(const std::string& name,
                                             const JobStatus& last_seen) override {
    const PrinterHandle printer = open_existing_printer(name);
    const auto buffer = printer_details(printer.get());
    const auto& details = *reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data());
    return spooler_job_after_leaving(last_seen,
                                     (details.Attributes & PRINTER_ATTRIBUTE_KEEPPRINTEDJOBS) != 0);
  }

  SubmittedJob submit_job(const PrintJob& job) override {
    // Windows ships no PDF renderer a driver could be fed from.
    if (job.format == DocumentFormat::pdf) {
      throw std::runtime_error("pdf cannot be printed on Windows; send the label as a png");
    }
    if (is_image_format(job.format)) return print_image_through_driver(job);
    const PrinterHandle printer = open_printer(wide_text(job.printer));
    if (!printer) fail("cannot open printer \"" + job.printer + "\"");
    std::wstring title = wide_text(job.title);
    // RAW goes to the printer untouched; TEXT goes through the spooler's text print processor.
    std::wstring data_type = job.format == DocumentFormat::text ? L"TEXT" : L"RAW";
    DOC_INFO_1W document{title.data(), nullptr, data_type.data()};
    ::SetLastError(ERROR_SUCCESS);
    const DWORD job_id = ::StartDocPrinterW(printer.get(), 1, reinterpret_cast<BYTE*>(&document));
    if (job_id == 0) fail("cannot start the print job");
    DocumentGuard guard(printer.get());
    // The id StartDocPrinterW returns is the spooler's job id, the one GetJobW and a later
    // printinfo know the job by; a spooler that does not know it gives no id worth answering.
    if (!spooler_find_job(printer.get(), static_cast<int>(job_id))) {
      throw std::runtime_error("the spooler does not know the job " + std::to_string(job_id) +
                               " it has just started");
    }
    // Every copy goes into the one job, each as a page of its own, so the copies print
    // together or not at all and the answer names the single job that holds them.
    for (int copy = 0; copy < job.copies; ++copy) {
      ::SetLastError(ERROR_SUCCESS);
      if (!::StartPagePrinter(printer.get())) fail("cannot start a copy of the label");
      write_all(printer.get(), job.document);
      ::SetLastError(ERROR_SUCCESS);
      if (!::EndPagePrinter(printer.get())) fail("cannot finish a copy of the label");
    }
    // The spooler hands the document on only here, so a queue that refuses it shows up here.
    ::SetLastError(ERROR_SUCCESS);
    if (!::EndDocPrinter(printer.get())) fail("the spooler refused the document");
    guard.mark_complete();
    return SubmittedJob{static_cast<int>(job_id), 1};
  }
};

}  // namespace

std::unique_ptr<PrintSystem> open_print_system() {
  return std::make_unique<SpoolerPrintSystem>();
}

}  // namespace ravlo
