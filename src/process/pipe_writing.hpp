#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/error_code.hpp>
#include <string>

namespace process {

namespace asio = boost::asio;

// Writes `text` whole into an asynchronous pipe, as fast as its reader takes
// it, then closes the pipe so that the reader sees the end, and lets go of
// the text's memory. True at once for a pipe never opened with nothing to
// write; false when the reader went away first (a broken pipe) or the pipe
// was closed under the write.
template <typename Pipe>
asio::awaitable<bool> write_then_close(Pipe& pipe, std::string& text) {
  if (!pipe.is_open()) co_return text.empty();
  auto [error, written] =
      co_await asio::async_write(pipe, asio::buffer(text), asio::as_tuple(asio::use_awaitable));
  (void)written;  // all of it unless `error`
  boost::system::error_code ignored;
  pipe.close(ignored);
  std::string().swap(text);
  co_return !error;
}

}  // namespace process
