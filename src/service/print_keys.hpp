#pragma once

#include <boost/asio/awaitable.hpp>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "service/print_key_table.hpp"

namespace service {

namespace asio = boost::asio;

class PrintKeys;

// The right and the duty to run a keyed print: finish() remembers what the
// run answered and hands it to every request waiting on the key; let go
// without it (the utility never started, or the handler failed), the key is
// forgotten and one of its waiters runs the print instead.
class PrintRun {
 public:
  PrintRun() noexcept = default;
  PrintRun(PrintRun&& other) noexcept;
  PrintRun& operator=(PrintRun&& other) noexcept;
  PrintRun(const PrintRun&) = delete;
  PrintRun& operator=(const PrintRun&) = delete;
  ~PrintRun() { abandon(); }

  void finish(std::string answer) noexcept;

 private:
  friend class PrintKeys;
  PrintRun(PrintKeys& keys, std::string key) : keys_(&keys), key_(std::move(key)) {}
  void abandon() noexcept;
  PrintKeys* keys_ = nullptr;
  std::string key_;
};

// What a request with a print key is to do.
struct PrintTurn {
  enum class Kind {
    run,       // run the print through `run`
    answered,  // answer `answer`, the run's own answer: nothing ran for this request
    refused,   // answer the refusal `reason`: nothing ran
    gone,      // its client left while it waited
  };
  Kind kind = Kind::gone;
  PrintRun run;
  std::string answer;
  std::string_view reason;
};

// The remembered prints, shared by every event loop of the server: the table
// behind a lock, and the requests waiting on a key whose run is under way,
// each woken on its own loop. A waiter costs its coroutine frame and a timer;
// it is bounded with every other request (the budget of held request bytes,
// the streams of a connection), and waits as long as the run it waits on.
//
// Each waiter's executor must run its handlers one at a time.
class PrintKeys {
 public:
  explicit PrintKeys(const PrintKeyTableBounds& bounds) : table_(bounds) {}
  PrintKeys(const PrintKeys&) = delete;
  PrintKeys& operator=(const PrintKeys&) = delete;

  // The turn of a print asked for under `key` with `fingerprint`, by the
  // connection `owner`. Waits while another request's run of the key is
  // under way; leaves the wait, as `gone`, once the awaiting coroutine is
  // cancelled.
  asio::awaitable<PrintTurn> take(std::string key, PrintFingerprint fingerprint, std::string owner);

 private:
  friend class PrintRun;
  struct Waiter;

  void finish(const std::string& key, std::string answer) noexcept;
  void abandon(const std::string& key) noexcept;
  // Takes the key's waiters out, with the lock held.
  std::vector<std::shared_ptr<Waiter>> take_waiters_locked(const std::string& key);
  static void wake(const std::shared_ptr<Waiter>& waiter) noexcept;

  std::mutex mutex_;
  PrintKeyTable table_;
  // Only keys whose run is under way and has someone waiting: a few at most.
  std::map<std::string, std::vector<std::shared_ptr<Waiter>>, std::less<>> waiting_;
};

}  // namespace service
