#include "handlers.hpp"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "http/error_reply.hpp"
#include "http/query.hpp"
#include "server_bounds.hpp"
#include "service/print_key.hpp"
#include "service/print_keys.hpp"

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

// The settings, when the endpoint takes them, are the last argument, and may
// go on standard input.
process::LastArgument last_argument(const UtilityEndpoint& endpoint) {
  return endpoint.takes_settings ? process::LastArgument::settings : process::LastArgument::plain;
}

// The sizes of the arguments, as the log names them when none could reach
// the utility.
struct ArgumentSizes {
  std::size_t version = 0;
  std::size_t settings = 0;
};

ArgumentSizes argument_sizes(const UtilityEndpoint& endpoint,
                             const std::vector<std::string>& args) {
  return {args[1].size(), endpoint.takes_settings ? args[2].size() - 2 : 0};
}

// Nothing of the request could reach the utility: its operator cannot learn
// why from the utility's own log. (A turn-away while the server is busy or
// stopping is the server's state, not the request's, and is not logged.)
void log_unreachable(logging::RateLimitedLines& lines, const UtilityEndpoint& endpoint,
                     const process::UtilityResult& result, ArgumentSizes sizes) {
  if (!result.not_run || *result.not_run == process::NotRun::busy ||
      *result.not_run == process::NotRun::stopping) {
    return;
  }
  std::string line = "utility not run for ";
  line.append(endpoint.verb).append(": ").append(process::not_run_name(*result.not_run));
  line.append(" (version of ").append(std::to_string(sizes.version)).append(" bytes");
  if (endpoint.takes_settings) {
    line.append(", settings of ").append(std::to_string(sizes.settings)).append(" bytes");
  }
  line.append(")");
  lines.print(line);
}

// `answer` with one more member, `, "name":"value"`, before its closing
// "})": pages that know nothing of it read the rest as before.
std::string with_member_at_end(std::string_view answer, std::string_view member) {
  std::string marked(answer.substr(0, answer.size() - kEnvelopeEnd.size()));
  return marked.append(member).append(kEnvelopeEnd);
}

// An answer given without running anything, and why.
std::string refusal(const UtilityEndpoint& endpoint, std::string_view reason) {
  return with_member_at_end(endpoint.failure_text,
                            std::string(R"(, "not_run":")").append(reason).append("\""));
}

// The endpoint's answer to a run, or to a request the line turned away.
std::string answer_of(const UtilityEndpoint& endpoint, process::UtilityResult& result) {
  if (result.not_run) return refusal(endpoint, process::not_run_name(*result.not_run));
  if (!result.ok) return std::string(endpoint.failure_text);
  blank_line_breaks(result.output);
  std::string body;
  body.reserve(endpoint.success_prefix.size() + result.output.size() + kEnvelopeEnd.size());
  body.append(endpoint.success_prefix).append(result.output).append(kEnvelopeEnd);
  return body;
}

// The answer of a run this request did not cause (it waited on the run of
// another request with its key, or came after it): marked, in a member old
// pages ignore, right after the status of a success.
std::string as_replay(const UtilityEndpoint& endpoint, std::string_view answer) {
  if (!answer.starts_with(endpoint.success_prefix)) {
    return with_member_at_end(answer, R"(, "replay":"1")");
  }
  std::string marked(endpoint.success_prefix);
  return marked.append(R"("replay":"1", )").append(answer.substr(endpoint.success_prefix.size()));
}

// A print under a key: run once, whoever asks for it while it runs or for
// some minutes after is given its answer.
asio::awaitable<void> run_keyed_print(const UtilityEndpoint& endpoint, UtilityCalls& calls,
                                      service::PrintKeys& keys, std::string key,
                                      std::vector<std::string> args, http::ResponseWriter& w,
                                      const http::Request& r) {
  auto fingerprint = service::print_fingerprint(args[1], args[2]);
  r.expect_long_wait();
  service::PrintTurn turn =
      co_await keys.take(std::move(key), fingerprint, std::string(r.remote_addr));
  switch (turn.kind) {
    case service::PrintTurn::Kind::gone:
      co_return;
    case service::PrintTurn::Kind::refused:
      w.write(refusal(endpoint, turn.reason));
      co_return;
    case service::PrintTurn::Kind::answered:
      w.write(as_replay(endpoint, turn.answer));
      co_return;
    case service::PrintTurn::Kind::run:
      break;
  }
  const ArgumentSizes sizes = argument_sizes(endpoint, args);
  process::UtilityResult result = co_await calls.run(
      kUtility, std::move(args), last_argument(endpoint), r.waiting_on_connection);
  log_unreachable(calls.not_run_lines, endpoint, result, sizes);
  std::string body = answer_of(endpoint, result);
  // Remembered once the utility started, even for a client gone meanwhile:
  // its page, reloaded, sends the key again. Not started, the key is let go
  // with `turn.run`, and a retry prints.
  if (result.started) turn.run.finish(body);
  w.write(body);
}

asio::awaitable<void> run_endpoint(const UtilityEndpoint& endpoint, UtilityCalls& calls,
                                   service::PrintKeys* keys, http::ResponseWriter& w,
                                   const http::Request& r) {
  outputCORSResponse(w);
  if (r.method != "GET") co_return;

  // The parsed query holds a decoded copy of every parameter, a label's
  // settings among them: it is let go before the wait for the utility, which
  // may be long, so that a waiting request holds the label once in its
  // arguments besides its head.
  std::vector<std::string> args;
  service::PrintKeyRequest key;
  {
    auto query = http::parse_query(r.raw_query);
    args = {std::string(endpoint.verb), http::join_values(query, "version")};
    // Settings always go in double quotes, so that no settings argument is
    // ever the bare marker that says they come on standard input.
    if (endpoint.takes_settings) args.push_back("\"" + http::join_values(query, "settings") + "\"");
    if (keys) key = service::read_print_key(r.raw_query, query);
  }

  if (keys) {
    if (key.kind == service::PrintKeyRequest::Kind::bad) {
      w.write(refusal(endpoint, "bad_print_key"));
      co_return;
    }
    if (key.kind == service::PrintKeyRequest::Kind::given) {
      co_await run_keyed_print(endpoint, calls, *keys, std::move(key.key), std::move(args), w, r);
      co_return;
    }
  }

  r.expect_long_wait();
  const ArgumentSizes sizes = argument_sizes(endpoint, args);
  process::UtilityResult result = co_await calls.run(
      kUtility, std::move(args), last_argument(endpoint), r.waiting_on_connection);
  log_unreachable(calls.not_run_lines, endpoint, result, sizes);
  w.write(answer_of(endpoint, result));
}

}  // namespace

void outputCORSResponse(http::ResponseWriter& w) {
  for (const auto& [name, value] : kCrossOriginHeaders) w.header().add(name, value);
}

asio::awaitable<void> do_get_printers(UtilityCalls& calls, http::ResponseWriter& w,
                                      const http::Request& r) {
  return run_endpoint(kGetPrinters, calls, nullptr, w, r);
}

asio::awaitable<void> do_print(UtilityCalls& calls, service::PrintKeys& keys,
                               http::ResponseWriter& w, const http::Request& r) {
  return run_endpoint(kPrint, calls, &keys, w, r);
}

asio::awaitable<void> printerinfo(UtilityCalls& calls, http::ResponseWriter& w,
                                  const http::Request& r) {
  return run_endpoint(kPrinterInfo, calls, nullptr, w, r);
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

UtilityCalls::UtilityCalls(UtilityRunner runner)
    : run(std::move(runner)),
      not_run_lines("utility not run", bounds::kNotRunLineBurst, bounds::kNotRunLinesPerSecond) {}

void register_service_routes(http::Router& router, UtilityRunner run_utility) {
  // Shared by the three routes' handlers, and kept by them for as long as
  // the router is.
  auto run = std::make_shared<UtilityCalls>(std::move(run_utility));
  auto utility_route = [run](auto handler) -> http::Handler {
    return [run, handler](http::ResponseWriter& w, const http::Request& r) {
      return handler(*run, w, r);
    };
  };
  router.handle("/getprinters", utility_route(do_get_printers));
  // The prints remembered by key, kept by the route for as long as the
  // router is: a restart forgets them.
  auto keys = std::make_shared<service::PrintKeys>(service::PrintKeyTableBounds{
      .keys = bounds::kRememberedPrintKeys,
      .keys_per_owner = bounds::kRememberedPrintKeysPerConnection,
      .answer_bytes = bounds::kKeptPrintAnswerBytes,
      .answer_bytes_per_owner = bounds::kKeptPrintAnswerBytesPerConnection,
      .largest_kept_answer = bounds::kLargestKeptPrintAnswer,
      .kept_for = bounds::kPrintKeyKeptFor});
  router.handle("/print", [run, keys](http::ResponseWriter& w, const http::Request& r) {
    return do_print(*run, *keys, w, r);
  });
  router.handle("/printerinfo", utility_route(printerinfo));
  router.handle("/", MainFunctionHandler);
}
