#include "http/http2_session.hpp"

#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <cstring>
#include <unordered_map>
#include <utility>
#include <vector>

#include "http/logger.hpp"
#include "http/panic_report.hpp"
#include "http/reply_rules.hpp"
#include "http/request_head_parser.hpp"
#include "http/request_target.hpp"
#include "http/router.hpp"

namespace http {

namespace {

constexpr uint32_t kMaxConcurrentStreams = 250;
// The same head limit as over HTTP/1.1.
constexpr uint32_t kMaxHeaderListSize = kRequestHeadLimit;
// A header block of the largest allowed list, at the default frame size, needs
// about 65 CONTINUATION frames; twice that still lets a slightly larger list be
// answered with 431 instead of ending the connection.
constexpr size_t kMaxContinuations = 2 * kMaxHeaderListSize / 16384;

constexpr std::string_view kHeaderListTooLarge = "431 Request Header Fields Too Large";
constexpr std::string_view kBadRequest = "400 Bad Request";

struct SessionDeleter {
  void operator()(nghttp2_session* session) const { nghttp2_session_del(session); }
};
struct CallbacksDeleter {
  void operator()(nghttp2_session_callbacks* callbacks) const {
    nghttp2_session_callbacks_del(callbacks);
  }
};
struct OptionDeleter {
  void operator()(nghttp2_option* option) const { nghttp2_option_del(option); }
};
using SessionPtr = std::unique_ptr<nghttp2_session, SessionDeleter>;
using CallbacksPtr = std::unique_ptr<nghttp2_session_callbacks, CallbacksDeleter>;
using OptionPtr = std::unique_ptr<nghttp2_option, OptionDeleter>;

// Fields that describe one hop of HTTP/1.x and are forbidden in HTTP/2.
bool is_connection_specific(std::string_view name) {
  for (std::string_view field :
       {"connection", "keep-alive", "proxy-connection", "transfer-encoding", "upgrade", "te"}) {
    if (equals_ignoring_case(name, field)) return true;
  }
  return false;
}

std::string lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// A field value may not carry line breaks or NUL; HTTP/1.1 blanks them too.
std::string sanitised_value(std::string_view value) {
  std::string out(value);
  for (char& c : out) {
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  }
  return out;
}

nghttp2_nv field(const std::string& name, const std::string& value) {
  return nghttp2_nv{reinterpret_cast<uint8_t*>(const_cast<char*>(name.data())),
                    reinterpret_cast<uint8_t*>(const_cast<char*>(value.data())), name.size(),
                    value.size(), NGHTTP2_NV_FLAG_NONE};
}

// One request and, once its handler has finished, the body being sent. Shared
// by the session's table and the handler coroutine, so whichever ends last
// frees it: a handler that finishes after a reset never touches freed state.
struct StreamState {
  int32_t id = 0;
  Request request;
  size_t header_list_size = 0;
  bool header_list_too_large = false;
  // Field rules that the library would enforce, but it would reset a
  // non-OPTIONS "*" request that deserves a 400 answer.
  bool malformed = false;
  bool seen_regular_field = false;
  bool seen_method = false;
  bool seen_path = false;
  bool seen_scheme = false;
  bool seen_authority = false;
  bool dispatched = false;
  // The session has closed the stream (reset by the client, or done): a
  // late handler result is dropped.
  bool closed = false;
  std::string body;
  size_t body_sent = 0;
};

}  // namespace

class Http2Session::Impl : public std::enable_shared_from_this<Impl> {
 public:
  Impl(asio::any_io_executor executor, const ConnectionContext& context, std::string remote,
       std::function<void()> output_ready)
      : executor_(std::move(executor)),
        context_(context),
        remote_(std::move(remote)),
        output_ready_(std::move(output_ready)) {
    if (!start_session()) session_.reset();
  }

  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  // The owner is gone: running handlers leave the session alone.
  void detach() {
    attached_ = false;
    output_ready_ = nullptr;
  }

  bool receive(std::string_view bytes) {
    if (!session_ || failed_) return false;
    const ssize_t used = nghttp2_session_mem_recv(
        session_.get(), reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    if (used >= 0) return true;
    if (used == NGHTTP2_ERR_FLOODED) {
      // A client flooding us would not read a GOAWAY anyway.
      failed_ = true;
    } else {
      // A bad connection preface, say: tell the client why before closing.
      nghttp2_session_terminate_session(session_.get(), NGHTTP2_PROTOCOL_ERROR);
    }
    return false;
  }

  bool take_output(std::string& out, size_t limit) {
    if (!session_ || failed_) return false;
    while (out.size() < limit) {
      const uint8_t* data = nullptr;
      const ssize_t n = nghttp2_session_mem_send(session_.get(), &data);
      if (n < 0) {
        failed_ = true;
        return false;
      }
      if (n == 0) break;
      out.append(reinterpret_cast<const char*>(data), static_cast<size_t>(n));
    }
    return true;
  }

  bool wants_read() const {
    return session_ && !failed_ && nghttp2_session_want_read(session_.get());
  }
  bool wants_write() const {
    return session_ && !failed_ && nghttp2_session_want_write(session_.get());
  }

 private:
  static Impl& self(void* user_data) { return *static_cast<Impl*>(user_data); }

  bool start_session() {
    nghttp2_session_callbacks* raw_callbacks = nullptr;
    if (nghttp2_session_callbacks_new(&raw_callbacks) != 0) return false;
    CallbacksPtr callbacks(raw_callbacks);
    nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks.get(), on_begin_headers);
    nghttp2_session_callbacks_set_on_header_callback(callbacks.get(), on_header);
    nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks.get(), on_frame_recv);
    nghttp2_session_callbacks_set_on_stream_close_callback(callbacks.get(), on_stream_close);

    nghttp2_option* raw_option = nullptr;
    if (nghttp2_option_new(&raw_option) != 0) return false;
    OptionPtr option(raw_option);
    nghttp2_option_set_max_continuations(option.get(), kMaxContinuations);
    // The request rules are checked here instead (accept_field), so that a
    // non-OPTIONS "*" request gets its 400 answer rather than a reset.
    nghttp2_option_set_no_http_messaging(option.get(), 1);

    nghttp2_session* raw_session = nullptr;
    if (nghttp2_session_server_new2(&raw_session, callbacks.get(), this, option.get()) != 0) {
      return false;
    }
    session_.reset(raw_session);

    const nghttp2_settings_entry settings[] = {
        {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, kMaxConcurrentStreams},
        {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, kMaxHeaderListSize},
    };
    return nghttp2_submit_settings(session_.get(), NGHTTP2_FLAG_NONE, settings,
                                   std::size(settings)) == 0;
  }

  StreamState* find(int32_t id) {
    auto it = streams_.find(id);
    return it == streams_.end() ? nullptr : it->second.get();
  }

  static int on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
    if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
    auto& session = self(user_data);
    auto state = std::make_shared<StreamState>();
    state->id = frame->hd.stream_id;
    state->request.remote_addr = session.remote_;
    session.streams_[state->id] = std::move(state);
    return 0;
  }

  static int on_header(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name,
                       size_t name_length, const uint8_t* value, size_t value_length, uint8_t,
                       void* user_data) {
    // Trailers carry nothing a handler reads.
    if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
    StreamState* state = self(user_data).find(frame->hd.stream_id);
    if (!state || state->header_list_too_large) return 0;
    state->header_list_size += name_length + value_length + 32;
    if (state->header_list_size > kMaxHeaderListSize) {
      state->header_list_too_large = true;
      state->request.headers = Headers();
      return 0;
    }
    if (!state->malformed && !accept_field(*state, name, name_length, value, value_length)) {
      state->malformed = true;
    }
    return 0;
  }

  // Records a request field; false when it makes the request malformed.
  static bool accept_field(StreamState& state, const uint8_t* name, size_t name_length,
                           const uint8_t* value, size_t value_length) {
    const std::string_view n(reinterpret_cast<const char*>(name), name_length);
    const std::string_view v(reinterpret_cast<const char*>(value), value_length);
    if (!n.empty() && n.front() == ':') {
      if (state.seen_regular_field) return false;
      auto first = [](bool& seen) { return !std::exchange(seen, true); };
      if (n == ":method") {
        if (!first(state.seen_method) || !nghttp2_check_method(value, value_length)) return false;
        state.request.method = v;
      } else if (n == ":path") {
        if (!first(state.seen_path) || !nghttp2_check_path(value, value_length)) return false;
        state.request.target = v;
      } else if (n == ":scheme") {
        if (!first(state.seen_scheme) || v.empty()) return false;
      } else if (n == ":authority") {
        if (!first(state.seen_authority) || !nghttp2_check_authority(value, value_length)) {
          return false;
        }
      } else {
        return false;
      }
      return true;
    }
    state.seen_regular_field = true;
    if (!nghttp2_check_header_name(name, name_length) ||
        !nghttp2_check_header_value_rfc9113(value, value_length)) {
      return false;
    }
    if (is_connection_specific(n) && !(n == "te" && v == "trailers")) return false;
    state.request.headers.add(n, v);
    return true;
  }

  static int on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
    if (frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA) return 0;
    auto& session = self(user_data);
    auto it = session.streams_.find(frame->hd.stream_id);
    if (it == session.streams_.end() || it->second->dispatched) return 0;
    StreamState& state = *it->second;
    if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST &&
        !state.header_list_too_large &&
        (state.malformed || !state.seen_method || !state.seen_path || !state.seen_scheme)) {
      state.dispatched = true;
      nghttp2_submit_rst_stream(session.session_.get(), NGHTTP2_FLAG_NONE, state.id,
                                NGHTTP2_PROTOCOL_ERROR);
      return 0;
    }
    if ((frame->hd.flags & NGHTTP2_FLAG_END_STREAM) == 0) return 0;
    session.dispatch(it->second);
    return 0;
  }

  static int on_stream_close(nghttp2_session*, int32_t stream_id, uint32_t, void* user_data) {
    auto& session = self(user_data);
    auto it = session.streams_.find(stream_id);
    if (it == session.streams_.end()) return 0;
    it->second->closed = true;
    session.streams_.erase(it);
    return 0;
  }

  static ssize_t read_body(nghttp2_session*, int32_t, uint8_t* buffer, size_t length,
                           uint32_t* data_flags, nghttp2_data_source* source, void*) {
    auto& state = *static_cast<StreamState*>(source->ptr);
    const size_t n = std::min(length, state.body.size() - state.body_sent);
    std::memcpy(buffer, state.body.data() + state.body_sent, n);
    state.body_sent += n;
    if (state.body_sent == state.body.size()) {
      *data_flags |= NGHTTP2_DATA_FLAG_EOF;
      std::string().swap(state.body);
      state.body_sent = 0;
    }
    return static_cast<ssize_t>(n);
  }

  void dispatch(const std::shared_ptr<StreamState>& state) {
    state->dispatched = true;
    asio::co_spawn(executor_, run_handler(shared_from_this(), state), asio::detached);
  }

  // `keep_alive` holds the session for as long as the handler runs.
  asio::awaitable<void> run_handler(std::shared_ptr<Impl> keep_alive,
                                    std::shared_ptr<StreamState> state) {
    ResponseWriter writer;
    const bool served = co_await serve(*state, writer);
    if (!keep_alive->attached_ || state->closed) co_return;
    if (served) {
      submit_reply(state, writer);
    } else {
      nghttp2_submit_rst_stream(session_.get(), NGHTTP2_FLAG_NONE, state->id,
                                NGHTTP2_INTERNAL_ERROR);
    }
    if (output_ready_) output_ready_();
  }

  // Fills in the writer as the server or the router answers; false when the
  // handler failed and the stream is to be reset.
  asio::awaitable<bool> serve(StreamState& state, ResponseWriter& writer) {
    Request& request = state.request;
    if (state.header_list_too_large) {
      plain_error(writer, 431, kHeaderListTooLarge);
      co_return true;
    }
    if (request.target == "*") {
      if (request.method == "OPTIONS") {
        writer.header().set("Content-Length", "0");
      } else {
        writer.write_header(400);
      }
      co_return true;
    }
    if (!split_target(request.target, request)) {
      plain_error(writer, 400, kBadRequest);
      co_return true;
    }
    try {
      co_await context_.router->serve(writer, request);
    } catch (const std::exception& e) {
      logging::print(panic_report(remote_, e.what()));
      co_return false;
    }
    co_return true;
  }

  static void plain_error(ResponseWriter& writer, int status, std::string_view text) {
    writer.header().set("Content-Type", "text/plain; charset=utf-8");
    writer.write_header(status);
    writer.write(text);
  }

  void submit_reply(const std::shared_ptr<StreamState>& state, ResponseWriter& writer) {
    ReplyHead head = finish_reply(writer, state->request.method, Protocol::http2);
    const auto& fields = head.headers.fields();
    std::vector<std::string> texts;
    texts.reserve(2 + 2 * fields.size());
    texts.emplace_back(":status");
    texts.push_back(std::to_string(head.status));
    for (const auto& [name, value] : fields) {
      if (is_connection_specific(name)) continue;
      texts.push_back(lowercase(name));
      texts.push_back(sanitised_value(value));
    }
    std::vector<nghttp2_nv> nva;
    nva.reserve(texts.size() / 2);
    for (size_t i = 0; i + 1 < texts.size(); i += 2) nva.push_back(field(texts[i], texts[i + 1]));

    state->body = std::move(writer.body());
    const bool has_body = head.framing == BodyFraming::content_length && !state->body.empty();
    nghttp2_data_provider provider{};
    provider.source.ptr = state.get();
    provider.read_callback = read_body;
    if (nghttp2_submit_response(session_.get(), state->id, nva.data(), nva.size(),
                                has_body ? &provider : nullptr) != 0) {
      nghttp2_submit_rst_stream(session_.get(), NGHTTP2_FLAG_NONE, state->id,
                                NGHTTP2_INTERNAL_ERROR);
    }
  }

  asio::any_io_executor executor_;
  const ConnectionContext& context_;
  const std::string remote_;
  std::function<void()> output_ready_;
  std::unordered_map<int32_t, std::shared_ptr<StreamState>> streams_;
  // Cleared when the owner goes: handlers still running then leave the
  // session alone and their results are dropped.
  bool attached_ = true;
  // The session broke down (a flood, a failed send): nothing more goes out.
  bool failed_ = false;
  // Last, so it goes first: nothing the session's callbacks use is gone
  // before it.
  SessionPtr session_;
};

Http2Session::Http2Session(asio::any_io_executor executor, const ConnectionContext& context,
                           std::string remote_addr, std::function<void()> output_ready)
    : impl_(std::make_shared<Impl>(std::move(executor), context, std::move(remote_addr),
                                   std::move(output_ready))) {}

Http2Session::~Http2Session() {
  impl_->detach();
}

bool Http2Session::receive(std::string_view bytes) {
  return impl_->receive(bytes);
}

bool Http2Session::take_output(std::string& out, std::size_t limit) {
  return impl_->take_output(out, limit);
}

bool Http2Session::wants_read() const {
  return impl_->wants_read();
}

bool Http2Session::wants_write() const {
  return impl_->wants_write();
}

}  // namespace http
