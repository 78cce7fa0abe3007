// A server with handlers that exercise the reply rules and the failure paths
// of the HTTPS server directly; it starts like the service, from
// configuration.txt and the certificate pair in its working directory.
#include <stdexcept>
#include <string>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>

#include "process/unique_fd.hpp"
#endif

#include "configuration_fields.hpp"
#include "http/query.hpp"
#include "http/router.hpp"
#include "log/logger.hpp"
#include "net/server.hpp"
#include "platform/file_reading.hpp"

namespace {

namespace asio = boost::asio;
using http::Request;
using http::ResponseWriter;

size_t size_parameter(const Request& r) {
  auto text = http::join_values(http::parse_query(r.raw_query), "n");
  return text.empty() ? 0 : std::stoul(text);
}

asio::awaitable<void> write_bytes(ResponseWriter& w, const Request& r) {
  auto query = http::parse_query(r.raw_query);
  auto fill = http::join_values(query, "fill");
  std::string body(size_parameter(r), fill.empty() ? 'a' : fill[0]);
  auto prefix = http::join_values(query, "prefix");
  body.replace(0, std::min(prefix.size(), body.size()), prefix.substr(0, body.size()));
  w.write(body);
  co_return;
}

asio::awaitable<void> write_nothing(ResponseWriter&, const Request&) {
  co_return;
}

asio::awaitable<void> status_only(ResponseWriter& w, const Request& r) {
  w.write_header(static_cast<int>(size_parameter(r)));
  co_return;
}

asio::awaitable<void> typed(ResponseWriter& w, const Request&) {
  w.header().set("Content-Type", "image/x-test");
  w.header().set("Date", "set by handler");
  w.write("\x01\x02");
  co_return;
}

asio::awaitable<void> panic(ResponseWriter& w, const Request&) {
  w.write("never sent");
  throw std::runtime_error("handler failed on purpose");
  co_return;
}

// What a handler may throw that is no std::exception at all.
asio::awaitable<void> panic_unknown(ResponseWriter& w, const Request&) {
  w.write("never sent");
  throw 42;
  co_return;
}

asio::awaitable<void> echo(ResponseWriter& w, const Request& r) {
  std::string text = r.method + " " + r.target + " path=" + r.path + " query=" + r.raw_query;
  w.header().set("Content-Type", "text/plain; charset=utf-8");
  w.write(text);
  co_return;
}

#ifndef _WIN32
// Takes n more descriptors for the rest of the process's life and answers
// how many it holds: the server's connection cap counts only what the server
// itself holds, so this is what makes accepting run out of descriptors first.
asio::awaitable<void> hold_descriptors(ResponseWriter& w, const Request& r) {
  static std::vector<process::unique_fd> held;
  for (size_t n = size_parameter(r); n > 0; --n) {
    process::unique_fd fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!fd) break;
    held.push_back(std::move(fd));
  }
  w.write(std::to_string(held.size()));
  co_return;
}
#endif

}  // namespace

int main() {
  auto configuration = files::read_whole_file("configuration.txt");
  if (configuration.index() == 1) logging::fatal(std::get<1>(configuration));
  auto fields = split_configuration_fields(std::get<0>(configuration));
  if (fields.size() < 2) logging::fatal("configuration.txt: need host and port");

  http::Router router;
  router.handle("/bytes", write_bytes);
  router.handle("/nothing", write_nothing);
  router.handle("/status", status_only);
  router.handle("/typed", typed);
  router.handle("/panic", panic);
  router.handle("/panic-unknown", panic_unknown);
#ifndef _WIN32
  router.handle("/hold-descriptors", hold_descriptors);
#endif
  router.handle("/", echo);
  net::Server server(fields[0] + ":" + fields[1], std::move(router));
  const std::string failure = server.listen_and_serve_tls("2024.pem", "2024.key");
  if (failure.empty()) return 0;
  logging::fatal(failure);
}
