#pragma once

#include <algorithm>
#include <array>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <exception>
#include <optional>
#include <string>

namespace process {

namespace asio = boost::asio;

// Copies an asynchronous pipe into `output` until it ends, then closes it,
// so that a child still writing is not left stuck; `is_end` tells the
// platform's way of reporting that every writer is gone (end of file on
// POSIX, a broken pipe on Windows). False when reading failed, or the pipe
// was never open (Asio refused it).
//
// Reads go into a fixed buffer and are appended: growing the output by a
// zero-filled chunk per read would touch fresh pages on every run, and most
// utility answers are a few hundred bytes.
template <typename Pipe, typename IsEnd>
asio::awaitable<bool> read_to_end(Pipe& pipe, std::string& output, IsEnd is_end) {
  if (!pipe.is_open()) co_return false;
  bool whole = false;
  std::array<char, 16 * 1024> chunk;
  try {
    for (;;) {
      auto [error, count] =
          co_await pipe.async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
      output.append(chunk.data(), count);
      if (is_end(error)) {
        whole = true;
        break;
      }
      if (error) break;
    }
  } catch (const std::exception&) {
    // Output too large to hold: a failed copy, reported like any other.
  }
  boost::system::error_code ignored;
  pipe.close(ignored);
  co_return whole;
}

// Calls `try_collect` (the exit status, once the child has ended) with
// pauses that grow from a millisecond to a tenth of a second, for when the
// system gives nothing to wait on: still without blocking the thread.
template <typename TryCollect>
asio::awaitable<bool> poll_for_exit(asio::any_io_executor executor, TryCollect try_collect) {
  asio::steady_timer timer(executor);
  std::chrono::milliseconds delay(1);
  for (;;) {
    if (std::optional<bool> outcome = try_collect()) co_return *outcome;
    timer.expires_after(delay);
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    delay = std::min(delay * 2, std::chrono::milliseconds(100));
  }
}

}  // namespace process
