#include "http/exchange.hpp"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>
#include <exception>

#include "http/error_reply.hpp"
#include "http/panic_report.hpp"
#include "http/request_target.hpp"
#include "http/router.hpp"
#include "log/logger.hpp"

namespace http {

namespace {

// A cancelled coroutine's next wait throws operation_aborted. It is a stop
// only when the handler was told to stop: the same error otherwise is a
// failure like any other.
HandlerEnd classify(const std::exception_ptr& failure, bool told_to_stop,
                    std::string_view remote_addr) {
  try {
    std::rethrow_exception(failure);
  } catch (const boost::system::system_error& e) {
    if (told_to_stop && e.code() == asio::error::operation_aborted) return HandlerEnd::stopped;
    logging::print(panic_report(remote_addr, e.what()));
  } catch (const std::exception& e) {
    logging::print(panic_report(remote_addr, e.what()));
  } catch (...) {
    // Whatever was thrown, the protocol ends what the handler was answering;
    // a failure that escaped would leave it unanswered, and the connection
    // busy for good.
    logging::print(panic_report(remote_addr, "unknown exception"));
  }
  return HandlerEnd::failed;
}

}  // namespace

ExchangeStart Exchanges::start(Request& request, bool head_too_large, ResponseWriter& writer) {
  if (head_too_large) return ExchangeStart::head_too_large;
  // Not routed: the server answers "OPTIONS *" itself, with nothing of a
  // handler's, and refuses any other method there with an empty 400.
  if (request.target == "*") {
    if (request.method == "OPTIONS") {
      writer.header().set("Content-Length", "0");
      return ExchangeStart::answered;
    }
    writer.header().set("Connection", "close");
    writer.write_header(400);
    return ExchangeStart::answered_then_close;
  }
  if (!split_target(request.target, request)) return ExchangeStart::bad_target;
  if (activity_ && !activity_->handler_started()) return ExchangeStart::connection_closing;
  return ExchangeStart::run_handler;
}

asio::awaitable<HandlerEnd> Exchanges::run_handler(const Request& request, ResponseWriter& writer,
                                                   const bool& told_to_stop) {
  std::exception_ptr failure;
  try {
    co_await router_.serve(writer, request);
  } catch (...) {
    failure = std::current_exception();
  }
  if (activity_) activity_->handler_finished();
  if (!failure) co_return HandlerEnd::answered;
  co_return classify(failure, told_to_stop, remote_addr_);
}

void write_refusal(ExchangeStart refusal, ResponseWriter& writer) {
  const bool too_large = refusal == ExchangeStart::head_too_large;
  writer.header().set("Content-Type", "text/plain; charset=utf-8");
  writer.write_header(too_large ? 431 : 400);
  writer.write(too_large ? kHeadTooLargeText : kBadRequestText);
}

std::string_view http1_refusal(ExchangeStart refusal) {
  return refusal == ExchangeStart::head_too_large ? kHttp1HeadTooLargeReply : kHttp1BadRequestReply;
}

}  // namespace http
