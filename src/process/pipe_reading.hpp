#pragma once

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <exception>
#include <string>

namespace process {

namespace asio = boost::asio;

// Copies an asynchronous pipe into `output` until it ends; `is_end` tells the
// platform's way of reporting that every writer is gone (end of file on POSIX,
// a broken pipe on Windows). False when reading failed.
//
// Reads go into a fixed buffer and are appended: growing the output by a
// zero-filled chunk per read would touch fresh pages on every run, and most
// utility answers are a few hundred bytes.
template <typename Pipe, typename IsEnd>
asio::awaitable<bool> read_to_end(Pipe& pipe, std::string& output, IsEnd is_end) {
  std::array<char, 16 * 1024> chunk;
  try {
    for (;;) {
      auto [error, count] =
          co_await pipe.async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
      output.append(chunk.data(), count);
      if (is_end(error)) co_return true;
      if (error) co_return false;
    }
  } catch (const std::exception&) {
    // Output too large to hold: a failed copy, reported like any other.
    co_return false;
  }
}

}  // namespace process
