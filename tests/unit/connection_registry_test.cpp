#include "net/connection_registry.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <memory>
#include <vector>

namespace {

namespace asio = boost::asio;
using net::ConnectionRegistry;
using net::RegisteredConnection;

// A connection that, told to close for room, only notes it: the test ends
// it when it chooses, as a real one ends once its close path has run.
class FakeConnection final : public RegisteredConnection {
 public:
  FakeConnection(ConnectionRegistry& registry, std::size_t loop)
      : RegisteredConnection(registry, loop) {}
  bool told_to_close = false;

 private:
  void close_for_room() override { told_to_close = true; }
};

// The accept loop's context and the event loops' contexts, all run by the
// test on its own thread, step by step: each interleaving of rounds, ends
// and finishes is one the test chooses.
class ConnectionRegistryTest : public ::testing::Test {
 protected:
  explicit ConnectionRegistryTest(std::size_t loops = 2, std::size_t cap = 2) {
    std::vector<asio::any_io_executor> executors;
    for (std::size_t i = 0; i < loops; ++i) {
      loop_contexts.push_back(std::make_unique<asio::io_context>(1));
      executors.emplace_back(loop_contexts.back()->get_executor());
    }
    registry.emplace(std::move(executors), accept_context.get_executor(), cap);
  }
  ~ConnectionRegistryTest() override { connections.clear(); }

  FakeConnection& accept(std::size_t loop = 0) {
    registry->count_accepted();
    connections.push_back(std::make_unique<FakeConnection>(*registry, loop));
    return *connections.back();
  }
  void end(FakeConnection& connection) {
    std::erase_if(connections, [&](const auto& c) { return c.get() == &connection; });
  }

  // Starts make_room as the accept loop does; the flag says when it returned.
  std::shared_ptr<bool> make_room() {
    auto returned = std::make_shared<bool>(false);
    asio::co_spawn(accept_context, registry->make_room(),
                   [returned](std::exception_ptr) { *returned = true; });
    return returned;
  }

  void run_accept_loop() { run(accept_context); }
  void run_loops() {
    for (auto& context : loop_contexts) run(*context);
  }
  // Runs everything until nothing is left to run, ending the connections
  // closed for room as their close paths would.
  void settle() {
    for (int step = 0; step < 100; ++step) {
      std::size_t ran = run(accept_context);
      for (auto& context : loop_contexts) ran += run(*context);
      std::vector<FakeConnection*> closed;
      for (auto& c : connections)
        if (c->told_to_close) closed.push_back(c.get());
      for (auto* c : closed) end(*c);
      if (ran == 0 && closed.empty()) return;
    }
  }

  static std::size_t run(asio::io_context& context) {
    const std::size_t ran = context.poll();
    context.restart();
    return ran;
  }

  asio::io_context accept_context{1};
  std::vector<std::unique_ptr<asio::io_context>> loop_contexts;
  std::optional<ConnectionRegistry> registry;
  std::vector<std::unique_ptr<FakeConnection>> connections;
};

TEST_F(ConnectionRegistryTest, ClosesTheLeastRecentlyActiveForRoom) {
  FakeConnection& first = accept(0);
  accept(1);
  auto returned = make_room();
  run_accept_loop();
  run_loops();
  run_loops();
  EXPECT_TRUE(first.told_to_close);
  EXPECT_FALSE(*returned);
  settle();
  EXPECT_TRUE(*returned);
  EXPECT_FALSE(registry->at_cap());
}

// A round started by one call closes a connection after that call has
// returned (another connection ended meanwhile), and that connection's end
// comes while nobody waits: the next call must not wait for it again.
TEST_F(ConnectionRegistryTest, AnEndHeardBetweenCallsStillFreesTheNextOne) {
  FakeConnection& oldest = accept(0);
  FakeConnection& other = accept(1);
  auto first_call = make_room();
  run_accept_loop();  // the round is on its way to the loops
  end(other);         // its client left: there is room without the round
  run_accept_loop();
  ASSERT_TRUE(*first_call);
  accept(1);  // the client that was waiting takes that room
  run_loops();
  run_loops();  // the round, still going, closes the oldest
  ASSERT_TRUE(oldest.told_to_close);
  run_accept_loop();
  end(oldest);
  run_accept_loop();
  accept(1);  // and the next client takes its place

  auto second_call = make_room();
  settle();
  EXPECT_TRUE(*second_call);
  EXPECT_FALSE(registry->at_cap());
}

// A round of an earlier call that found every connection busy says nothing
// of the connections now: a handler may have finished unheard since.
TEST_F(ConnectionRegistryTest, AnEarlierCallsAllBusyRoundDoesNotHoldUpTheNext) {
  FakeConnection& busy = accept(0);
  FakeConnection& leaving = accept(1);
  ASSERT_TRUE(busy.handler_started());
  auto first_call = make_room();
  run_accept_loop();  // the round starts on loop 0
  end(leaving);
  run_accept_loop();
  ASSERT_TRUE(*first_call);
  FakeConnection& newcomer = accept(1);
  ASSERT_TRUE(newcomer.handler_started());
  run(*loop_contexts[0]);   // the round finds loop 0's connection busy
  busy.handler_finished();  // then it finishes, while nobody waits
  auto second_call = make_room();
  run_accept_loop();
  run(*loop_contexts[1]);  // and the round ends finding every one busy

  settle();
  // The one that finished was closed for room (and is gone); the busy one stays.
  ASSERT_EQ(connections.size(), 1u);
  EXPECT_EQ(connections.front().get(), &newcomer);
  EXPECT_TRUE(*second_call);
  newcomer.handler_finished();
}

TEST_F(ConnectionRegistryTest, WaitsWhileEveryConnectionIsBusyThenClosesTheFirstToFinish) {
  FakeConnection& a = accept(0);
  FakeConnection& b = accept(1);
  ASSERT_TRUE(a.handler_started());
  ASSERT_TRUE(b.handler_started());
  auto returned = make_room();
  settle();
  EXPECT_FALSE(*returned);
  EXPECT_FALSE(a.told_to_close || b.told_to_close);
  b.handler_finished();
  settle();
  EXPECT_TRUE(*returned);
  a.handler_finished();
}

// Rounds that alternate with natural ends, many times over: every call
// returns, whichever came first.
TEST_F(ConnectionRegistryTest, ChurnAtTheCapNeverStalls) {
  accept(0);
  accept(1);
  for (int round = 0; round < 50; ++round) {
    auto call = make_room();
    run_accept_loop();
    if (round % 2 == 0) {
      end(*connections.front());
      run_accept_loop();
      ASSERT_TRUE(*call) << round;
      accept(round % 2);
      run_loops();
      run_loops();
      run_accept_loop();
      settle();
      accept(1);
    } else {
      settle();
      ASSERT_TRUE(*call) << round;
      accept(0);
    }
    ASSERT_TRUE(registry->at_cap()) << round;
  }
}

}  // namespace
