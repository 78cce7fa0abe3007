/*
 * These tests check that Router picks a handler by the exact percent-decoded path, falling back to
 * the one registered for "/", and that method and query play no part in that choice. They also
 * check that an unclean path is answered with a 301 redirect to its cleaned form instead of
 * running a handler, and that without a "/" route serve answers 404.
 */
#include "http/router.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <exception>
#include <string>
#include <vector>

namespace {

namespace asio = boost::asio;

// A router with the service's four routes, whose handlers note their name.
class RouterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Registering "/" makes it the catch-all, so every unmatched path in these tests runs it.
    for (const char* path : {"/getprinters", "/print", "/printerinfo", "/"}) {
      router_.handle(path, recorder(path));
    }
  }

  http::Handler recorder(std::string name) {
    return [this, name](http::ResponseWriter& w, const http::Request&) -> asio::awaitable<void> {
      ran_.push_back(name);
      w.write("ran " + name);
      co_return;
    };
  }

  // Runs router_.serve to completion on a fresh io_context; the completion handler rethrows, so an
  // exception from a handler fails the test instead of being lost.
  http::ResponseWriter serve(std::string raw_path, std::string raw_query = "",
                             std::string method = "GET") {
    http::Request r;
    r.method = std::move(method);
    r.raw_path = std::move(raw_path);
    r.raw_query = std::move(raw_query);
    http::ResponseWriter w;
    asio::io_context io;
    asio::co_spawn(io, router_.serve(w, r), [](std::exception_ptr e) {
      if (e) std::rethrow_exception(e);
    });
    io.run();
    return w;
  }

  // The name of the one handler that ran, or "" when none did.
  std::string ran_for(std::string raw_path) {
    ran_.clear();
    serve(std::move(raw_path));
    // "several" shows that more than one handler ran for a single request.
    if (ran_.size() > 1) return "several";
    return ran_.empty() ? "" : ran_.front();
  }

  http::Router router_;
  std::vector<std::string> ran_;
};

// "/%70rint" decodes to "/print", while "/pr%zzint" with a bad escape, "/print%2F" and "%2e%2e"
// segments fall to the catch-all without a redirect.
TEST_F(RouterTest, MatchesExactDecodedSegmentsElseTheCatchAll) {
  const struct {
    const char* raw_path;
    const char* handler;
  } cases[] = {
      {"/print", "/print"},
      {"/getprinters", "/getprinters"},
      {"/printerinfo", "/printerinfo"},
      {"/", "/"},
      {"/%70rint", "/print"},
      {"/print/", "/"},
      {"/PRINT", "/"},
      {"/prin", "/"},
      {"/print/x", "/"},
      {"/favicon.ico", "/"},
      {"/print%2F", "/"},
      {"/print%20", "/"},
      {"/pr%zzint", "/"},
      {"/%2e%2e/print", "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(ran_for(c.raw_path), c.handler) << c.raw_path;
}

TEST_F(RouterTest, MethodAndQueryPlayNoPart) {
  for (const char* method : {"GET", "POST", "OPTIONS", "HEAD", "get", "DELETE"}) {
    ran_.clear();
    const auto w = serve("/print", "version=1&settings=/x", method);
    EXPECT_EQ(ran_, std::vector<std::string>{"/print"}) << method;
    EXPECT_EQ(w.body(), "ran /print");
  }
}

// The query is appended after '?' only when non-empty; a trailing slash survives cleaning, so
// "/a/b/../" becomes "/a/", and an empty or relative path gains a leading '/'.
TEST_F(RouterTest, UncleanPathsAreRedirectedWithoutRunningAHandler) {
  const struct {
    const char* raw_path;
    const char* raw_query;
    const char* location;
  } cases[] = {
      {"//print", "", "/print"},
      {"/x/../print", "", "/print"},
      {"/./print", "version=1", "/print?version=1"},
      {"print", "", "/print"},
      {"", "", "/"},
      {"/a/b/../", "q", "/a/?q"},
      {"/print//", "", "/print/"},
  };
  for (const auto& c : cases) {
    ran_.clear();
    const auto w = serve(c.raw_path, c.raw_query);
    EXPECT_TRUE(ran_.empty()) << c.raw_path;
    EXPECT_EQ(w.status(), 301) << c.raw_path;
    EXPECT_EQ(w.committed_header().get("Location"), c.location) << c.raw_path;
  }
}

// GET gets an HTML body with the location escaped; HEAD keeps the type but has no body; any other
// method, including lowercase "get", gets neither.
TEST_F(RouterTest, RedirectBodyAndTypeDependOnTheMethod) {
  const auto get = serve("//print", "a=1&b=<\"'>", "GET");
  EXPECT_EQ(get.committed_header().get("Location"), "/print?a=1&b=<\"'>");
  EXPECT_EQ(get.committed_header().get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(get.body(),
            "<a href=\"/print?a=1&amp;b=&lt;&#34;&#39;&gt;\">Moved Permanently</a>.\n\n");

  const auto head = serve("//print", "", "HEAD");
  EXPECT_EQ(head.status(), 301);
  EXPECT_EQ(head.committed_header().get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(head.body(), "");

  for (const char* method : {"POST", "OPTIONS", "get"}) {
    const auto other = serve("//print", "", method);
    EXPECT_EQ(other.status(), 301) << method;
    EXPECT_EQ(other.committed_header().get("Location"), "/print") << method;
    EXPECT_FALSE(other.committed_header().has("Content-Type")) << method;
    EXPECT_EQ(other.body(), "") << method;
  }
}

// With no "/" route, match returns nullptr for unknown paths and serve writes a plain-text 404
// itself.
TEST(Router, WithoutACatchAllUnmatchedPathsGetTheNotFoundReply) {
  http::Router router;
  bool ran = false;
  router.handle("/print",
                [&](http::ResponseWriter&, const http::Request&) -> asio::awaitable<void> {
                  ran = true;
                  co_return;
                });
  EXPECT_EQ(router.match("/other"), nullptr);
  ASSERT_NE(router.match("/print"), nullptr);

  http::Request r;
  r.method = "GET";
  r.raw_path = "/other";
  http::ResponseWriter w;
  asio::io_context io;
  asio::co_spawn(io, router.serve(w, r), [](std::exception_ptr e) {
    if (e) std::rethrow_exception(e);
  });
  io.run();
  EXPECT_FALSE(ran);
  EXPECT_EQ(w.status(), 404);
  EXPECT_EQ(w.body(), "404 page not found\n");
  EXPECT_EQ(w.committed_header().get("Content-Type"), "text/plain; charset=utf-8");
}

// Only the re-registered paths change; "/getprinters" still runs its first handler.
TEST_F(RouterTest, RegisteringAPathAgainReplacesItsHandler) {
  router_.handle("/print", recorder("second print"));
  router_.handle("/", recorder("second root"));
  EXPECT_EQ(ran_for("/print"), "second print");
  EXPECT_EQ(ran_for("/nothing"), "second root");
  EXPECT_EQ(ran_for("/getprinters"), "/getprinters");
}

}  // namespace
