#pragma once

#include <boost/asio/awaitable.hpp>
#include <functional>

#include "http/request.hpp"
#include "http/response_writer.hpp"

namespace http {

namespace asio = boost::asio;

// A request handler: a coroutine that fills in the response. It may await
// (a child process, say) without holding a thread.
using Handler = std::function<asio::awaitable<void>(ResponseWriter&, const Request&)>;

}  // namespace http
