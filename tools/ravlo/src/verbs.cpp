#include "verbs.hpp"

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "cups_connection.hpp"
#include "cups_printing.hpp"
#include "cups_queries.hpp"
#include "json_members.hpp"
#include "settings.hpp"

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

}  // namespace

std::string printers_verb() {
  CupsConnection http = connect_to_cups();
  const std::vector<std::string> names = list_printers(http.get());
  // A default that names no existing queue (a stale lpoptions entry) is no default at all.
  std::optional<std::string> default_name = default_printer(http.get());
  if (default_name && !find_printer(http.get(), *default_name)) default_name.reset();
  ordered_json answer;
  answer["printers"] = names;
  answer["default"] = text_or_null(default_name);
  return object_members(answer);
}

std::string print_verb(std::string_view settings_argument) {
  const PrintSettings settings = read_print_settings(settings_argument);
  CupsConnection http = connect_to_cups();
  const PrinterInfo printer = resolve_printer(http.get(), settings.printer);
  const int job_id =
      submit_job(http.get(), PrintJob{printer.name, settings.document, mime_type(settings.format),
                                      settings.copies, settings.title});
  ordered_json answer;
  answer["response"] = "Printed";
  answer["job"] = job_id;
  return object_members(answer);
}

std::string printinfo_verb(std::string_view settings_argument) {
  const InfoSettings settings = read_info_settings(settings_argument);
  CupsConnection http = connect_to_cups();
  const PrinterInfo printer = resolve_printer(http.get(), settings.printer);
  ordered_json answer;
  answer["printer"] = printer.name;
  answer["state"] = printer.state;
  answer["accepting"] = printer.accepting;
  answer["make_and_model"] = text_or_null(printer.make_and_model);
  answer["location"] = text_or_null(printer.location);
  answer["info"] = text_or_null(printer.info);
  answer["jobs"] = printer.queued_jobs;
  return object_members(answer);
}

std::string run_command_line(std::span<const std::string_view> arguments) {
  if (arguments.empty()) usage();
  const std::string_view verb = arguments.front();
  if (verb == "printers" && arguments.size() == 2) return printers_verb();
  if (verb == "print" && arguments.size() == 3) return print_verb(arguments[2]);
  if (verb == "printinfo" && arguments.size() == 3) return printinfo_verb(arguments[2]);
  usage();
}

}  // namespace ravlo
