#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <concepts>
#include <cstddef>
#include <functional>
#include <string_view>

namespace http {

namespace asio = boost::asio;

// What an HTTP/1.1 connection needs of the byte stream it serves: the TLS
// stream in the server, an in-memory one in tests. The connection is a
// template over it, compiled once per stream type, so a read or a write costs
// no virtual call and the idle wait keeps the exact handler it is given.
//
// - wait_for_data: waits, holding no buffer of the caller's, until bytes
//   have arrived (or the stream has ended: then with an error).
// - read_some: at least one byte; 0 with an error at the end of the stream.
// - read_arrived: what has already arrived, without waiting; 0 when nothing
//   whole has, 0 with an error at the end.
// - has_arrived_data: bytes are there that nobody has read yet.
// - read_ahead(arrived): starts a read and returns at once; `arrived(error)`
//   is called on the executor once bytes are in or the peer has gone, never
//   from inside the call. Only when nothing has arrived unread.
// - wait_while_idle(ready): as read_ahead, for a connection that may stay
//   idle for hours, holding no read buffer; the wait is allocated with
//   `ready`'s associated allocator.
// - cancel: cuts short a read started ahead, which then reports
//   operation_aborted.
// - write_all, close: the whole of `bytes`, or the stream's end.
template <typename S>
concept Http1Stream = requires(S& stream, char* data, std::size_t size,
                               boost::system::error_code& ec, std::string_view bytes,
                               std::function<void(const boost::system::error_code&)> callback) {
  { stream.get_executor() } -> std::convertible_to<asio::any_io_executor>;
  { stream.wait_for_data(ec) } -> std::same_as<asio::awaitable<void>>;
  { stream.read_some(data, size, ec) } -> std::same_as<asio::awaitable<std::size_t>>;
  { stream.read_arrived(data, size, ec) } -> std::same_as<std::size_t>;
  { stream.has_arrived_data() } -> std::same_as<bool>;
  stream.read_ahead(callback);
  stream.wait_while_idle(callback);
  stream.cancel();
  { stream.write_all(bytes, ec) } -> std::same_as<asio::awaitable<void>>;
  { stream.close() } -> std::same_as<asio::awaitable<void>>;
};

}  // namespace http
