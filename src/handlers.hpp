#pragma once

#include <boost/asio/awaitable.hpp>

#include "http/request.hpp"
#include "http/response_writer.hpp"

// The service's request handlers, one per route, and the cross-origin step
// they share.

namespace asio = boost::asio;

// Appends the four cross-origin permission headers; call once per response.
void outputCORSResponse(http::ResponseWriter& w);

asio::awaitable<void> do_get_printers(http::ResponseWriter& w, const http::Request& r);
asio::awaitable<void> do_print(http::ResponseWriter& w, const http::Request& r);
asio::awaitable<void> printerinfo(http::ResponseWriter& w, const http::Request& r);
asio::awaitable<void> MainFunctionHandler(http::ResponseWriter& w, const http::Request& r);
