/*
 * Drives http::Exchanges through both halves of an exchange. start() decides from the request line
 * whether the server answers or refuses by itself, or whether a handler should run. run_handler()
 * then runs the routed handler as a coroutine and reports how it ended. A CountingActivity stands
 * in for the connection cap, so the tests can see which starts and finishes reach it. The last
 * test checks that the refusal texts match between the ResponseWriter framing and the raw HTTP/1.1
 * framing.
 */
#include "http/exchange.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/system/system_error.hpp>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

#include "http/error_reply.hpp"
#include "http/router.hpp"

namespace {

namespace asio = boost::asio;
using http::ExchangeStart;
using http::HandlerEnd;

// Counts what the connection cap hears; refuses starts when told to.
struct CountingActivity : http::ConnectionActivity {
  // Every call counts as a start, even a refused one. Returning false is how the cap turns a
  // request away.
  bool handler_started() override {
    ++started;
    return !closing;
  }
  void handler_finished() override { ++finished; }
  int started = 0;
  int finished = 0;
  bool closing = false;
};

class ExchangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    router_.handle(
        "/", [this](http::ResponseWriter& w, const http::Request& r) -> asio::awaitable<void> {
          ++ran_;
          if (r.path == "/throw-runtime") throw std::runtime_error("broke on purpose");
          if (r.path == "/throw-int") throw 7;
          if (r.path == "/throw-aborted")
            throw boost::system::system_error(asio::error::operation_aborted);
          w.write("handled " + r.path);
          co_return;
        });
  }

  http::Request request(std::string method, std::string target) {
    http::Request r;
    r.method = std::move(method);
    r.target = std::move(target);
    return r;
  }

  // start() must say run_handler before the coroutine is spawned. The completion handler rethrows
  // any exception, so one escaping run_handler fails the test rather than vanishing. value_or
  // keeps the helper returning after a failed expectation.
  HandlerEnd run(http::Request& r, http::ResponseWriter& w, bool told_to_stop = false) {
    EXPECT_EQ(exchanges_.start(r, false, w), ExchangeStart::run_handler);
    std::optional<HandlerEnd> end;
    asio::io_context io;
    asio::co_spawn(io, exchanges_.run_handler(r, w, told_to_stop),
                   [&](std::exception_ptr e, HandlerEnd result) {
                     if (e) std::rethrow_exception(e);
                     end = result;
                   });
    io.run();
    EXPECT_TRUE(end.has_value());
    return end.value_or(HandlerEnd::answered);
  }

  http::Router router_;
  int ran_ = 0;
  std::string remote_ = "192.0.2.1:4000";
  CountingActivity activity_;
  // Declared after router_, remote_ and activity_, because members are built in declaration order
  // and this one takes references to all three.
  http::Exchanges exchanges_{router_, remote_, &activity_};
};

TEST_F(ExchangeTest, RequestsTheServerAnswersOrRefusesItselfRunNoHandlerAndTellTheCapNothing) {
  struct Case {
    const char* method;
    const char* target;
    bool head_too_large;
    ExchangeStart start;
    int status;
    const char* content_length;
    const char* connection;
  };
  // OPTIONS * is answered with an empty 200. Any other method on * gets a 400 and closes, and the
  // method match is case-sensitive, so "options" counts as another method. For bad_target and
  // head_too_large the writer is left untouched, still at its default 200 with no fields, because
  // the refusal text is written elsewhere.
  const Case cases[] = {
      {"OPTIONS", "*", false, ExchangeStart::answered, 200, "0", nullptr},
      {"GET", "*", false, ExchangeStart::answered_then_close, 400, nullptr, "close"},
      {"options", "*", false, ExchangeStart::answered_then_close, 400, nullptr, "close"},
      {"GET", "/%zz", false, ExchangeStart::bad_target, 200, nullptr, nullptr},
      {"GET", "print", false, ExchangeStart::bad_target, 200, nullptr, nullptr},
      // A head too large is refused whatever it says, even "*".
      {"OPTIONS", "*", true, ExchangeStart::head_too_large, 200, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    http::Request r = request(c.method, c.target);
    http::ResponseWriter w;
    EXPECT_EQ(exchanges_.start(r, c.head_too_large, w), c.start);
    EXPECT_EQ(w.status(), c.status);
    EXPECT_TRUE(w.body().empty());
    const http::Headers& h = w.committed_header();
    EXPECT_EQ(h.get("Content-Length"),
              c.content_length ? std::optional<std::string_view>(c.content_length) : std::nullopt);
    EXPECT_EQ(h.get("Connection"),
              c.connection ? std::optional<std::string_view>(c.connection) : std::nullopt);
  }
  // None of these requests reached the cap or the router.
  EXPECT_EQ(activity_.started, 0);
  EXPECT_EQ(ran_, 0);
}

TEST_F(ExchangeTest, ARoutedRequestHasItsTargetSplitAndIsHeardFromStartToFinish) {
  // An absolute-form target loses its scheme and host. Its path is percent-decoded, while the
  // query is kept raw.
  http::Request r = request("GET", "https://example.test/a%20b?x=1");
  http::ResponseWriter w;
  EXPECT_EQ(run(r, w), HandlerEnd::answered);
  EXPECT_EQ(r.path, "/a b");
  EXPECT_EQ(r.raw_query, "x=1");
  EXPECT_EQ(w.body(), "handled /a b");
  EXPECT_EQ(activity_.started, 1);
  EXPECT_EQ(activity_.finished, 1);
}

TEST_F(ExchangeTest, AConnectionBeingClosedRunsNoHandler) {
  activity_.closing = true;
  http::Request r = request("GET", "/print");
  http::ResponseWriter w;
  // A refused start is not paired with a finish, so finished stays 0.
  EXPECT_EQ(exchanges_.start(r, false, w), ExchangeStart::connection_closing);
  EXPECT_EQ(activity_.finished, 0);
  EXPECT_EQ(ran_, 0);
}

TEST_F(ExchangeTest, AHandlerThatThrowsFailsWithThePanicLineUnlessItStoppedAsTold) {
  struct Case {
    const char* path;
    bool told_to_stop;
    HandlerEnd end;
    const char* logged;  // null: nothing
  };
  // Being told to stop excuses only an operation_aborted error. A runtime_error is still a failure
  // even then. The logged text is the exception's message, or "unknown exception" for a thrown
  // int.
  const Case cases[] = {
      {"/throw-runtime", false, HandlerEnd::failed, "broke on purpose"},
      {"/throw-runtime", true, HandlerEnd::failed, "broke on purpose"},
      {"/throw-int", false, HandlerEnd::failed, "unknown exception"},
      // A cancellation nobody asked for is a failure like any other.
      {"/throw-aborted", false, HandlerEnd::failed, "Operation canceled"},
      {"/throw-aborted", true, HandlerEnd::stopped, nullptr},
      {"/fine", true, HandlerEnd::answered, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + (c.told_to_stop ? " told to stop" : ""));
    http::Request r = request("GET", c.path);
    http::ResponseWriter w;
    // The fixture's counters carry over from case to case, so each case compares against what it
    // saw first.
    const int finished = activity_.finished;
    testing::internal::CaptureStderr();
    EXPECT_EQ(run(r, w, c.told_to_stop), c.end);
    const std::string log = testing::internal::GetCapturedStderr();
    // The cap hears the end however the handler ended.
    EXPECT_EQ(activity_.finished, finished + 1);
    if (c.logged) {
      EXPECT_NE(log.find("http: panic serving 192.0.2.1:4000: " + std::string(c.logged)),
                std::string::npos)
          << log;
    } else {
      EXPECT_EQ(log, "");
    }
  }
}

TEST_F(ExchangeTest, ADetachedExchangeNoLongerTellsTheCap) {
  http::Request r = request("GET", "/x");
  http::ResponseWriter w;
  EXPECT_EQ(exchanges_.start(r, false, w), ExchangeStart::run_handler);
  // After detach, the handler still runs, but its end is no longer reported; started is 1 only
  // from the start() call above.
  exchanges_.detach();
  asio::io_context io;
  bool stop = false;
  asio::co_spawn(io, exchanges_.run_handler(r, w, stop), asio::detached);
  io.run();
  EXPECT_EQ(activity_.started, 1);
  EXPECT_EQ(activity_.finished, 0);
}

TEST(ExchangeRefusals, EachProtocolGetsTheSameTextInItsOwnFraming) {
  struct Case {
    ExchangeStart refusal;
    int status;
    std::string_view text;
  };
  for (const Case& c : {Case{ExchangeStart::bad_target, 400, http::kBadRequestText},
                        Case{ExchangeStart::head_too_large, 431, http::kHeadTooLargeText}}) {
    SCOPED_TRACE(c.text);
    http::ResponseWriter w;
    http::write_refusal(c.refusal, w);
    EXPECT_EQ(w.status(), c.status);
    EXPECT_EQ(w.body(), c.text);
    EXPECT_EQ(w.committed_header().get("Content-Type"), "text/plain; charset=utf-8");
    const std::string_view raw = http::http1_refusal(c.refusal);
    // 9 is the length of "HTTP/1.1 ", so the refusal text doubles as the status line's code and
    // reason, and it is also the whole body after the blank line.
    EXPECT_EQ(raw.substr(0, 9 + c.text.size()), "HTTP/1.1 " + std::string(c.text));
    EXPECT_TRUE(raw.ends_with("\r\n\r\n" + std::string(c.text)));
  }
}

}  // namespace
