#include "handlers.hpp"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "http/error_reply.hpp"
#include "http/query.hpp"
#include "log/logger.hpp"

namespace {

constexpr std::string_view kUtility = "Ravlo.exe";

struct CrossOriginHeader {
  std::string_view name;
  std::string_view value;
};

constexpr CrossOriginHeader kCrossOriginHeaders[] = {
    {"Access-Control-Allow-Origin", "*"},
    {"Access-Control-Allow-Credentials", "true"},
    {"Access-Control-Allow-Methods", "GET, OPTIONS"},
    {"Access-Control-Allow-Headers", "apikey, authorization,cache-control,postman-token"},
};

// What distinguishes the three utility endpoints.
struct UtilityEndpoint {
  std::string_view verb;
  bool takes_settings;
  std::string_view success_prefix;
  std::string_view failure_text;
};

constexpr UtilityEndpoint kGetPrinters{
    "printers", false,
    R"(callback_getprinters({"srv_version":"1.5","status":"1", "response":"Getting printers",)",
    R"(callback_getprinters({"srv_version":"1.5","status":"0", "response":"Printers failed"}))"};
constexpr UtilityEndpoint kPrint{
    "print", true, R"(callback_print({"srv_version":"1.5","status":"1", )",
    R"(callback_print({"srv_version":"1.5","status":"0", "response":"Print failed"}))"};
constexpr UtilityEndpoint kPrinterInfo{
    "printinfo", true, R"(callback_printerinfo({"srv_version":"1.5","status":"1", )",
    R"(callback_printerinfo({"srv_version":"1.5","status":"0", "response":"Request failed"}))"};

constexpr std::string_view kEnvelopeEnd = "})";

// Line breaks would end the script a page loads the envelope as.
void blank_line_breaks(std::string& output) {
  for (char& c : output) {
    if (c == '\n') c = ' ';
  }
  for (char& c : output) {
    if (c == '\r') c = ' ';
  }
}

// The failure text with the reason in a member of its own, which pages
// written for the bare failure text ignore.
std::string not_run_answer(const UtilityEndpoint& endpoint, process::NotRun reason) {
  std::string body(
      endpoint.failure_text.substr(0, endpoint.failure_text.size() - kEnvelopeEnd.size()));
  body.append(", \"not_run\":\"").append(process::not_run_name(reason)).append("\"");
  body.append(kEnvelopeEnd);
  return body;
}

// Nothing of the request reached the utility: its operator cannot learn why
// from the utility's own log.
void log_not_run(const UtilityEndpoint& endpoint, process::NotRun reason, std::size_t version_bytes,
                 std::size_t settings_bytes) {
  std::string line = "utility not run for ";
  line.append(endpoint.verb).append(": ").append(process::not_run_name(reason));
  line.append(" (version of ").append(std::to_string(version_bytes)).append(" bytes");
  if (endpoint.takes_settings) {
    line.append(", settings of ").append(std::to_string(settings_bytes)).append(" bytes");
  }
  line.append(")");
  logging::print(line);
}

asio::awaitable<void> run_endpoint(const UtilityEndpoint& endpoint,
                                   const UtilityRunner& run_utility, http::ResponseWriter& w,
                                   const http::Request& r) {
  outputCORSResponse(w);
  if (r.method != "GET") co_return;

  auto query = http::parse_query(r.raw_query);
  std::string call_version = http::join_values(query, "version");
  std::vector<std::string> args{std::string(endpoint.verb), std::move(call_version)};
  // Settings always go in double quotes, so that no settings argument is
  // ever the bare marker that says they come on standard input.
  if (endpoint.takes_settings) args.push_back("\"" + http::join_values(query, "settings") + "\"");
  const std::size_t version_bytes = args[1].size();
  const std::size_t settings_bytes = endpoint.takes_settings ? args[2].size() - 2 : 0;
  const process::LastArgument last =
      endpoint.takes_settings ? process::LastArgument::settings : process::LastArgument::plain;

  r.expect_long_wait();
  process::UtilityResult result =
      co_await run_utility(kUtility, std::move(args), last, r.waiting_on_connection);
  if (result.not_run != process::NotRun::no) {
    log_not_run(endpoint, result.not_run, version_bytes, settings_bytes);
    w.write(not_run_answer(endpoint, result.not_run));
    co_return;
  }
  if (!result.ok) {
    w.write(endpoint.failure_text);
    co_return;
  }
  blank_line_breaks(result.output);
  std::string body;
  body.reserve(endpoint.success_prefix.size() + result.output.size() + kEnvelopeEnd.size());
  body.append(endpoint.success_prefix).append(result.output).append(kEnvelopeEnd);
  w.write(body);
}

}  // namespace

void outputCORSResponse(http::ResponseWriter& w) {
  for (const auto& [name, value] : kCrossOriginHeaders) w.header().add(name, value);
}

asio::awaitable<void> do_get_printers(const UtilityRunner& run_utility, http::ResponseWriter& w,
                                      const http::Request& r) {
  return run_endpoint(kGetPrinters, run_utility, w, r);
}

asio::awaitable<void> do_print(const UtilityRunner& run_utility, http::ResponseWriter& w,
                               const http::Request& r) {
  return run_endpoint(kPrint, run_utility, w, r);
}

asio::awaitable<void> printerinfo(const UtilityRunner& run_utility, http::ResponseWriter& w,
                                  const http::Request& r) {
  return run_endpoint(kPrinterInfo, run_utility, w, r);
}

asio::awaitable<void> MainFunctionHandler(http::ResponseWriter& w, const http::Request& r) {
  w.header().set("Content-Type", "application/json; charset=utf-8");
  if (r.path != "/") {
    http::error_reply(w, "404 page not found", 404);
    co_return;
  }
  outputCORSResponse(w);
  if (r.method == "OPTIONS") co_return;
  if (r.method == "GET") {
    w.write("Welcome to the morvane label print server version 1.5");
    co_return;
  }
  w.write("Invalid call method " + r.method + "!");
}

void register_service_routes(http::Router& router, UtilityRunner run_utility) {
  // Shared by the three routes' handlers, and kept by them for as long as
  // the router is.
  auto run = std::make_shared<const UtilityRunner>(std::move(run_utility));
  auto utility_route = [run](auto handler) -> http::Handler {
    return [run, handler](http::ResponseWriter& w, const http::Request& r) {
      return handler(*run, w, r);
    };
  };
  router.handle("/getprinters", utility_route(do_get_printers));
  router.handle("/print", utility_route(do_print));
  router.handle("/printerinfo", utility_route(printerinfo));
  router.handle("/", MainFunctionHandler);
}
