#include "handlers.hpp"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "http/error_reply.hpp"
#include "http/query.hpp"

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

// The failure text with one member more, `"not_run":"<reason>"`, before its
// end: a page that knows it can tell that nothing was printed and that
// sending the call again is safe; one that does not reads the failure as
// before.
std::string not_run_text(std::string_view failure_text, process::NotRun reason) {
  const std::string_view opening =
      failure_text.substr(0, failure_text.size() - kEnvelopeEnd.size());
  std::string text;
  text.append(opening).append(R"(, "not_run":")");
  text.append(process::not_run_name(reason)).append("\"").append(kEnvelopeEnd);
  return text;
}

// Line breaks would end the script a page loads the envelope as.
void blank_line_breaks(std::string& output) {
  for (char& c : output) {
    if (c == '\n') c = ' ';
  }
  for (char& c : output) {
    if (c == '\r') c = ' ';
  }
}

asio::awaitable<void> run_endpoint(const UtilityEndpoint& endpoint,
                                   const UtilityRunner& run_utility, http::ResponseWriter& w,
                                   const http::Request& r) {
  outputCORSResponse(w);
  if (r.method != "GET") co_return;

  auto query = http::parse_query(r.raw_query);
  std::string call_version = http::join_values(query, "version");
  std::vector<std::string> args{std::string(endpoint.verb), std::move(call_version)};
  if (endpoint.takes_settings) args.push_back("\"" + http::join_values(query, "settings") + "\"");

  r.expect_long_wait();
  process::UtilityResult result =
      co_await run_utility(kUtility, std::move(args), r.waiting_on_connection);
  if (result.not_run) {
    w.write(not_run_text(endpoint.failure_text, *result.not_run));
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
