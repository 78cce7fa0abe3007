/*
 * Dispatches the command-line verbs printers, print and printinfo. print and printinfo read their
 * settings, pick the named queue or the default, and ask the PrintSystem. Each verb builds an
 * ordered JSON answer and returns its members as text through object_members. Errors leave as
 * std::runtime_error, and any other argument shape goes to usage(), which also throws.
 */
#include "verbs.hpp"

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "json_members.hpp"
#include "print_system.hpp"
#include "settings.hpp"
#include "status_answers.hpp"

namespace ravlo {
namespace {

using nlohmann::ordered_json;

ordered_json text_or_null(const std::optional<std::string>& text) {
  return text ? ordered_json(*text) : ordered_json(nullptr);
}

[[noreturn]] void usage() {
  throw std::runtime_error(
      "usage: Ravlo.exe printers <version> | print <version> \"<settings>\" | printinfo "
      "<version> \"<settings>\"");
}

// The queue a request means: the one it names or else the default.
PrinterInfo resolve_printer(PrintSystem& print_system,
                            const std::optional<std::string>& requested) {
  // A requested name wins outright; the default is asked for only when no name was given.
  const std::optional<std::string> name = requested ? requested : print_system.default_printer();
  if (!name) throw std::runtime_error("no printer given and there is no default printer");
  auto printer = print_system.find_printer(*name);
  if (!printer) throw std::runtime_error("unknown printer \"" + *name + "\"");
  // Moves the PrinterInfo out of the optional instead of copying its strings.
  return *std::move(printer);
}

}  // namespace

std::string printers_verb() {
  const auto print_system = open_print_system();
  const std::vector<std::string> names = print_system->printer_names();
  // A default that names no existing queue (a stale lpoptions entry, a removed printer) is no
  // default at all.
  std::optional<std::string> default_name = print_system->default_printer();
  // With the spooler system, find_printer also throws on open failures other than an unknown name,
  // so such a default fails the whole listing.
  if (default_name && !print_system->find_printer(*default_name)) default_name.reset();
  ordered_json answer;
  answer["printers"] = names;
  answer["default"] = text_or_null(default_name);
  return object_members(answer);
}

std::string print_verb(std::string_view settings_argument) {
  const PrintSettings settings = read_print_settings(settings_argument);
  const auto print_system = open_print_system();
  const PrinterInfo printer = resolve_printer(*print_system, settings.printer);
  // The resolved queue name is passed on rather than the requested one, so the job goes to the
  // name find_printer reported.
  const SubmittedJob job =
      print_system->submit_job(PrintJob{printer.name, settings.document, settings.format,
                                        settings.copies, settings.title, settings.layout});
  const int job_id = job.id;
  ordered_json answer;
  answer["response"] = "Printed";
  answer["job"] = job_id;
  // An image says how many pages it printed (each page of a TIFF is one).
  if (is_image_format(settings.format)) answer["pages"] = job.pages;
  // Runs only after the job was submitted and "job" is already in the answer, so "job_status" and
  // "final" follow it in member order.
  if (settings.waiting.wait) {
    add_wait_outcome(answer, *print_system, printer.name, job_id, settings.waiting);
  }
  return object_members(answer);
}

std::string printinfo_verb(std::string_view settings_argument) {
  const InfoSettings settings = read_info_settings(settings_argument);
  const auto print_system = open_print_system();
  const PrinterInfo printer = resolve_printer(*print_system, settings.printer);
  ordered_json answer;
  answer["printer"] = printer.name;
  answer["state"] = printer.state;
  answer["accepting"] = printer.accepting;
  answer["make_and_model"] = text_or_null(printer.make_and_model);
  answer["location"] = text_or_null(printer.location);
  answer["info"] = text_or_null(printer.info);
  answer["jobs"] = printer.queued_jobs;
  // Added last, so its members follow the queue's description; an unknown job throws here and no
  // answer is returned.
  add_printer_status(answer, *print_system, printer, settings.job);
  return object_members(answer);
}

std::string run_command_line(std::span<const std::string_view> arguments) {
  // arguments[1], the version, is required by the counts below but never read here.
  if (arguments.empty()) usage();
  const std::string_view verb = arguments.front();
  if (verb == "printers" && arguments.size() == 2) return printers_verb();
  if (verb == "print" && arguments.size() == 3) return print_verb(arguments[2]);
  if (verb == "printinfo" && arguments.size() == 3) return printinfo_verb(arguments[2]);
  // usage() is [[noreturn]], so no return is needed; a known verb with the wrong argument count
  // also ends here.
  usage();
}

}  // namespace ravlo
