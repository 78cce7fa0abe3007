// The HTTP/1.1 connection in-process, over an in-memory stream: the test is
// the client and decides what has arrived when.

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "http/error_reply.hpp"
#include "http/held_request_bytes.hpp"
#include "http/http1_connection_loop.hpp"
#include "http/router.hpp"
#include "memory_stream.hpp"

namespace {

namespace asio = boost::asio;
using test_support::MemoryStream;
using test_support::MemoryWire;

struct Heard {
  int started = 0;
  int finished = 0;
  http::StopListener* stop_listener = nullptr;
};

struct HeardActivity : http::ConnectionActivity {
  explicit HeardActivity(Heard& h) : heard(h) {}
  bool handler_started() override {
    ++heard.started;
    return true;
  }
  void handler_finished() override { ++heard.finished; }
  void listen_for_stop(http::StopListener* listener) override { heard.stop_listener = listener; }
  Heard& heard;
};

// What a test reads of one reply: its status line, its fields, its body.
struct Reply {
  std::string status_line;
  std::string head;
  std::string body;
  bool has(std::string_view field) const {
    return head.find("\r\n" + std::string(field) + "\r\n") != std::string::npos;
  }
};

// Splits what the server wrote into replies framed by Content-Length (all
// replies here are).
std::vector<Reply> replies(std::string_view written) {
  std::vector<Reply> out;
  while (!written.empty()) {
    const auto end = written.find("\r\n\r\n");
    if (end == std::string_view::npos) {
      ADD_FAILURE() << "a reply with no end of head: " << written;
      break;
    }
    Reply r;
    r.head = std::string(written.substr(0, end + 2));
    r.status_line = r.head.substr(0, r.head.find("\r\n"));
    written.remove_prefix(end + 4);
    size_t length = 0;
    if (const auto at = r.head.find("\r\nContent-Length: "); at != std::string::npos)
      length = std::stoul(r.head.substr(at + 18));
    r.body = std::string(written.substr(0, length));
    written.remove_prefix(std::min(length, written.size()));
    out.push_back(std::move(r));
  }
  return out;
}

class Http1ConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    router_.handle(
        "/", [this](http::ResponseWriter& w, const http::Request& r) -> asio::awaitable<void> {
          ++ran_;
          w.write("served " + r.path);
          co_return;
        });
    // Says it will wait long, then waits until the test opens the gate or
    // the wait is cancelled.
    router_.handle(
        "/wait", [this](http::ResponseWriter& w, const http::Request& r) -> asio::awaitable<void> {
          ++ran_;
          r.expect_long_wait();
          ++waiting_;
          co_await gate_.async_wait(asio::as_tuple(asio::use_awaitable));
          --waiting_;
          if (!gate_open_) {
            ++cancelled_;
            throw boost::system::system_error(asio::error::operation_aborted);
          }
          w.write("waited");
        });
    gate_.expires_at(asio::steady_timer::time_point::max());
  }

  void connect() {
    http::serve_http1_on(std::make_unique<MemoryStream>(wire_), context_, "192.0.2.1:4000",
                         std::make_unique<HeardActivity>(heard_));
    settle();
  }

  // Runs what is ready until nothing is; true when no work is left at all,
  // that is, the connection waits in a callback, holding no coroutine.
  bool settle() {
    io_.restart();
    while (io_.poll() > 0) {
    }
    return io_.stopped();
  }

  void open_gate() {
    gate_open_ = true;
    gate_.cancel();
    settle();
  }

  asio::io_context io_;
  http::Router router_;
  http::HeldRequestBytes held_request_bytes_{bounds::kHeldRequestBudget};
  const http::ConnectionContext context_{&router_, nullptr, &held_request_bytes_};
  asio::steady_timer gate_{io_};
  bool gate_open_ = false;
  int ran_ = 0;
  int waiting_ = 0;
  int cancelled_ = 0;
  Heard heard_;
  // Last, so it goes first: a wait the connection left pending holds it.
  MemoryWire wire_{io_.get_executor()};
};

TEST_F(Http1ConnectionTest, PipelinedRequestsAreAnsweredInOrderAndTheConnectionGoesIdle) {
  connect();
  wire_.feed(
      "GET /one HTTP/1.1\r\nHost: x\r\n\r\n"
      "POST /two HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc"
      "GET /three HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_TRUE(settle());
  const auto got = replies(wire_.take_written());
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].body, "served /one");
  EXPECT_EQ(got[1].body, "served /two");
  EXPECT_EQ(got[2].body, "served /three");
  for (const Reply& r : got) EXPECT_EQ(r.status_line, "HTTP/1.1 200 OK");
  EXPECT_FALSE(wire_.closed());
  EXPECT_TRUE(wire_.server_waiting());
  EXPECT_EQ(heard_.started, 3);
  EXPECT_EQ(heard_.finished, 3);
}

TEST_F(Http1ConnectionTest, AnIdleConnectionHoldsNoCoroutineAndWakesForTheNextRequest) {
  connect();
  for (const char* path : {"/a", "/b"}) {
    SCOPED_TRACE(path);
    // Idle: only the wait in a callback is left, no coroutine's timer or read.
    EXPECT_TRUE(settle());
    EXPECT_TRUE(wire_.server_waiting());
    // A request in two pieces: the first wakes the connection, which then
    // waits for the rest while busy.
    const std::string request = std::string("GET ") + path + " HTTP/1.1\r\nHost: x\r\n\r\n";
    wire_.feed(request.substr(0, 7));
    EXPECT_FALSE(settle());
    EXPECT_EQ(wire_.written(), "");
    wire_.feed(request.substr(7));
    EXPECT_TRUE(settle());
    const auto got = replies(wire_.take_written());
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].body, std::string("served ") + path);
  }
}

// Requests the connection answers or refuses on its own, and whether it
// stays open after.
TEST_F(Http1ConnectionTest, RepliesOfTheConnectionsOwn) {
  struct Case {
    const char* name;
    std::string request;
    std::string_view exact_reply;  // empty: see status_line
    const char* status_line;
    const char* field;  // one the reply must carry, or null
    bool stays_open;
  };
  const Case cases[] = {
      {"malformed", "GET / HTTP/1.1\r\nHost x\r\n\r\n", http::kHttp1BadRequestReply, "", nullptr,
       false},
      {"no host", "GET / HTTP/1.1\r\n\r\n", http::kHttp1MissingHostReply, "", nullptr, false},
      {"two hosts", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", http::kHttp1TooManyHostsReply,
       "", nullptr, false},
      {"coding", "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: gzip\r\n\r\n",
       http::kHttp1UnsupportedCodingReply, "", nullptr, false},
      {"bad escape", "GET /%zz HTTP/1.1\r\nHost: a\r\n\r\n", http::kHttp1BadRequestReply, "",
       nullptr, false},
      {"head too large",
       "GET / HTTP/1.1\r\nHost: a\r\nX: " + std::string(http::kRequestHeadLimit, 'x') + "\r\n\r\n",
       http::kHttp1HeadTooLargeReply, "", nullptr, false},
      {"options *",
       "OPTIONS * HTTP/1.1\r\nHost: a\r\n\r\n",
       {},
       "HTTP/1.1 200 OK",
       "Content-Length: 0",
       true},
      {"get *",
       "GET * HTTP/1.1\r\nHost: a\r\n\r\n",
       {},
       "HTTP/1.1 400 Bad Request",
       "Connection: close",
       false},
      // HTTP/1.0 keeps the connection open only when asked, and says so.
      {"1.0 get *",
       "GET * HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
       {},
       "HTTP/1.1 400 Bad Request",
       "Connection: close",
       false},
      {"1.0", "GET / HTTP/1.0\r\n\r\n", {}, "HTTP/1.1 200 OK", nullptr, false},
      {"1.0 keep-alive",
       "GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
       {},
       "HTTP/1.1 200 OK",
       "Connection: keep-alive",
       true},
      {"close",
       "GET / HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n",
       {},
       "HTTP/1.1 200 OK",
       "Connection: close",
       false},
      // The client waits for a 100 Continue that never comes: what it sends
      // next cannot be read as a request.
      {"expect",
       "POST / HTTP/1.1\r\nHost: a\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n",
       {},
       "HTTP/1.1 200 OK",
       "Connection: close",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryWire wire(io_.get_executor());
    http::serve_http1_on(std::make_unique<MemoryStream>(wire), context_, "192.0.2.1:4000", nullptr);
    wire.feed(c.request);
    settle();
    if (!c.exact_reply.empty()) {
      EXPECT_EQ(wire.written(), c.exact_reply);
    } else {
      const auto got = replies(wire.written());
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(got[0].status_line, c.status_line);
      if (c.field) {
        EXPECT_TRUE(got[0].has(c.field)) << got[0].head;
      }
    }
    EXPECT_EQ(wire.closed(), !c.stays_open);
  }
}

TEST_F(Http1ConnectionTest, AClientThatHangsUpWhileItsHandlerWaitsCancelsIt) {
  // What the client sends before it leaves must not hide the leaving.
  for (const char* sent_first : {"", "GET /next HTTP/1.1\r\nHost: x\r\n\r\n", "x"}) {
    SCOPED_TRACE(sent_first);
    MemoryWire wire(io_.get_executor());
    http::serve_http1_on(std::make_unique<MemoryStream>(wire), context_, "192.0.2.1:4000", nullptr);
    wire.feed("GET /wait HTTP/1.1\r\nHost: x\r\n\r\n");
    settle();
    ASSERT_EQ(waiting_, 1);
    wire.feed(sent_first);
    settle();
    EXPECT_EQ(waiting_, 1);
    const int cancelled = cancelled_;
    testing::internal::CaptureStderr();
    wire.hang_up();
    settle();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(cancelled_, cancelled + 1);
    EXPECT_EQ(waiting_, 0);
    EXPECT_EQ(wire.written(), "");
    EXPECT_TRUE(wire.closed());
  }
  EXPECT_EQ(ran_, 3);  // the request sent first is not served
}

TEST_F(Http1ConnectionTest, BytesReadWhileAHandlerWaitsAreServedAfterIt) {
  connect();
  wire_.feed("GET /wait HTTP/1.1\r\nHost: x\r\n\r\n");
  settle();
  ASSERT_EQ(waiting_, 1);
  wire_.feed("GET /after HTTP/1.1\r\nHost: x\r\n\r\n");
  settle();
  EXPECT_EQ(wire_.written(), "");
  open_gate();
  EXPECT_TRUE(settle());
  const auto got = replies(wire_.take_written());
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].body, "waited");
  EXPECT_EQ(got[1].body, "served /after");
  EXPECT_FALSE(wire_.closed());
  // Idle again: the read started ahead for the handler is called off, and
  // the next request is heard by the idle wait.
  wire_.feed("GET /last HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_TRUE(settle());
  const auto last = replies(wire_.take_written());
  ASSERT_EQ(last.size(), 1u);
  EXPECT_EQ(last[0].body, "served /last");
  EXPECT_EQ(heard_.started, 3);
  EXPECT_EQ(heard_.finished, 3);
}

TEST_F(Http1ConnectionTest, ToldToStopWhileServingItAnswersAndThenCloses) {
  connect();
  wire_.feed("GET /wait HTTP/1.1\r\nHost: x\r\n\r\nGET /after HTTP/1.1\r\nHost: x\r\n\r\n");
  settle();
  ASSERT_EQ(waiting_, 1);
  ASSERT_NE(heard_.stop_listener, nullptr);
  heard_.stop_listener->stop_taking_requests();
  open_gate();
  EXPECT_TRUE(settle());
  const auto got = replies(wire_.take_written());
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].body, "waited");
  EXPECT_TRUE(wire_.closed());
  EXPECT_EQ(ran_, 1);
  // Its busy spell over, nothing is left to be told.
  EXPECT_EQ(heard_.stop_listener, nullptr);
}

TEST_F(Http1ConnectionTest, AHandlerThatFailsClosesTheConnectionWithoutAnAnswer) {
  router_.handle("/fail",
                 [](http::ResponseWriter& w, const http::Request&) -> asio::awaitable<void> {
                   w.write("never sent");
                   throw std::runtime_error("failed on purpose");
                   co_return;
                 });
  connect();
  testing::internal::CaptureStderr();
  wire_.feed("GET /fail HTTP/1.1\r\nHost: x\r\n\r\nGET / HTTP/1.1\r\nHost: x\r\n\r\n");
  settle();
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("http: panic serving 192.0.2.1:4000: failed on purpose\n"), std::string::npos)
      << log;
  EXPECT_EQ(wire_.written(), "");
  EXPECT_TRUE(wire_.closed());
  EXPECT_EQ(heard_.finished, 1);
}

TEST_F(Http1ConnectionTest, PastTheHeldRequestBudgetARequestIsRefusedAndRunsNoHandler) {
  // Everyone else holds all but a little of the budget.
  http::HeldDraw others(held_request_bytes_);
  ASSERT_TRUE(others.resize(bounds::kHeldRequestBudget - http::kRunningHandlerCost / 2));
  connect();
  wire_.feed("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  settle();
  EXPECT_EQ(wire_.written(), http::kHttp1OverBudgetReply);
  EXPECT_TRUE(wire_.closed());
  EXPECT_EQ(ran_, 0);
  // Once the others have given theirs back, requests are served again.
  others.release();
  MemoryWire again(io_.get_executor());
  http::serve_http1_on(std::make_unique<MemoryStream>(again), context_, "192.0.2.1:4001", nullptr);
  again.feed("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  settle();
  EXPECT_EQ(replies(again.written()).size(), 1u);
}

TEST_F(Http1ConnectionTest, AWriteThatFailsClosesTheConnection) {
  connect();
  wire_.refuse_writes();
  wire_.feed("GET / HTTP/1.1\r\nHost: x\r\n\r\nGET /b HTTP/1.1\r\nHost: x\r\n\r\n");
  settle();
  EXPECT_TRUE(wire_.closed());
  EXPECT_EQ(ran_, 1);
}

}  // namespace
