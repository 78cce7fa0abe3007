// Path cleaning and routing on arbitrary request paths. Cleaning must give a
// canonical path that cleaning leaves alone; the router must redirect exactly
// the paths that cleaning changes, to the cleaned path, and send every other
// path to the route whose segments equal its percent-decoded segments, or to
// the catch-all. The expected route is worked out here with a decoder of the
// harness's own.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.hpp"
#include "http/path_cleaning.hpp"
#include "http/router.hpp"

namespace {

namespace asio = boost::asio;

// Splits the fuzz input into a method and a request target, cleans the target's path, checks the
// cleaned form with check_canonical, then serves the request through one static RoutedService.
// RoutedService registers a recorder for each route in kRoutes and one for the catch-all. Each
// recorder appends its route to the vector that ran_ points at, which serve sets for one run only.
// The harness then compares either the redirect or the single recorded route against what
// expected_route derives.
constexpr std::string_view kRoutes[] = {"/getprinters", "/print", "/printerinfo"};
constexpr std::string_view kCatchAll = "/";

// Starts after the leading slash, so a trailing slash gives an empty last segment: "/a/b/" yields
// "a", "b", "". For the last segment, slash is npos and substr clamps the length to the end.
std::vector<std::string_view> segments_of(std::string_view rooted_path) {
  std::vector<std::string_view> segments;
  std::size_t start = 1;
  while (true) {
    const std::size_t slash = rooted_path.find('/', start);
    segments.push_back(rooted_path.substr(start, slash - start));
    if (slash == std::string_view::npos) return segments;
    start = slash + 1;
  }
}

// Fails when a '%' lacks two hexadecimal digits after it, so "%4" and "%zz" give nullopt while
// "%41" gives "A".
std::optional<std::string> decode_segment(std::string_view segment) {
  const auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < segment.size(); ++i) {
    if (segment[i] != '%') {
      out += segment[i];
      continue;
    }
    if (i + 2 >= segment.size() || digit(segment[i + 1]) < 0 || digit(segment[i + 2]) < 0) {
      return std::nullopt;
    }
    out += static_cast<char>(digit(segment[i + 1]) * 16 + digit(segment[i + 2]));
    i += 2;
  }
  return out;
}

// "/%70rint" decodes to the segment "print" and is expected at "/print". "/print/" gives "print"
// and "" and falls to the catch-all. An encoded slash decodes into a single segment that no
// route's segments equal.
std::string_view expected_route(std::string_view canonical_path) {
  std::vector<std::string> decoded;
  for (std::string_view segment : segments_of(canonical_path)) {
    auto d = decode_segment(segment);
    if (!d) return kCatchAll;
    decoded.push_back(std::move(*d));
  }
  for (std::string_view route : kRoutes) {
    const auto route_segments = segments_of(route);
    if (std::vector<std::string>(route_segments.begin(), route_segments.end()) == decoded) {
      return route;
    }
  }
  return kCatchAll;
}

void check_canonical(std::string_view path, const std::string& cleaned) {
  FUZZ_CHECK(http::clean_path(cleaned) == cleaned);
  FUZZ_CHECK(!cleaned.empty() && cleaned.front() == '/');
  FUZZ_CHECK(cleaned.find("//") == std::string::npos);
  for (std::string_view segment : segments_of(cleaned)) {
    FUZZ_CHECK(segment != "." && segment != "..");
  }
  if (!path.empty() && path.back() == '/') FUZZ_CHECK(cleaned.back() == '/');
  if (path == cleaned) FUZZ_CHECK(!path.empty());
}

struct Served {
  http::ResponseWriter writer;
  std::vector<std::string_view> ran;
};

class RoutedService {
 public:
  RoutedService() {
    for (std::string_view route : kRoutes) router_.handle(std::string(route), recorder(route));
    router_.handle(std::string(kCatchAll), recorder(kCatchAll));
  }

  Served serve(http::Request request) {
    Served served;
    // Recorders write through ran_ into the Served being returned, and ran_ is cleared once the
    // run ends.
    ran_ = &served.ran;
    asio::io_context io;
    // Rethrowing in the completion handler lets a handler's exception leave io.run, so the fuzzer
    // reports it instead of losing it.
    asio::co_spawn(io, router_.serve(served.writer, request), [](std::exception_ptr e) {
      if (e) std::rethrow_exception(e);
    });
    io.run();
    ran_ = nullptr;
    return served;
  }

 private:
  http::Handler recorder(std::string_view route) {
    return [this, route](http::ResponseWriter&, const http::Request&) -> asio::awaitable<void> {
      ran_->push_back(route);
      co_return;
    };
  }

  http::Router router_;
  std::vector<std::string_view>* ran_ = nullptr;
};

}  // namespace

// The input is a request target: the path up to the first "?", the query after it. Its first
// byte picks the method, since the redirect's body depends on it.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Static, so the routes are registered once and reused across inputs.
  static RoutedService service;
  if (size == 0) return 0;
  static constexpr const char* kMethods[] = {"GET", "HEAD", "POST", "OPTIONS"};
  const char* method = kMethods[data[0] % 4];
  const std::string_view target(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t question = target.find('?');
  http::Request request;
  request.method = method;
  request.raw_path = std::string(target.substr(0, question));
  if (question != std::string_view::npos) request.raw_query = target.substr(question + 1);

  const std::string cleaned = http::clean_path(request.raw_path);
  check_canonical(request.raw_path, cleaned);

  // Copies are taken before the request is moved into serve.
  const std::string path = request.raw_path;
  const std::string query = request.raw_query;
  Served served = service.serve(std::move(request));
  if (cleaned != path) {
    FUZZ_CHECK(served.ran.empty());
    FUZZ_CHECK(served.writer.status() == 301);
    const std::string location = query.empty() ? cleaned : cleaned + "?" + query;
    FUZZ_CHECK(served.writer.committed_header().get("Location") == location);
    // Only GET expects a redirect body; HEAD, POST and OPTIONS expect an empty one.
    const bool has_body = std::string_view(method) == "GET";
    FUZZ_CHECK(served.writer.body().empty() != has_body);
  } else {
    // Exactly one handler must run, and it must be the one for the path's decoded segments.
    FUZZ_CHECK(served.ran.size() == 1 && served.ran.front() == expected_route(path));
  }
  return 0;
}
