#include "http/http2_session.hpp"

#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <array>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstring>
#include <unordered_map>
#include <utility>
#include <vector>

#include "http/exchange.hpp"
#include "http/held_request_bytes.hpp"
#include "http/http2_frame_heads.hpp"
#include "http/http2_header_block_draw.hpp"
#include "http/http2_request_fields.hpp"
#include "http/idle_frame_budget.hpp"
#include "http/reply_rules.hpp"
#include "http/request_head_parser.hpp"

namespace http {

namespace {

constexpr uint32_t kMaxConcurrentStreams = bounds::kHttp2MaxConcurrentStreams;
// The same head limit as over HTTP/1.1.
constexpr uint32_t kMaxHeaderListSize = kRequestHeadLimit;
// The library is built to decode a field this long (scripts/lib/debian_sources.sh),
// so that any field of a block it takes at all is decoded, and a list over the
// limit is answered 431 on its own stream.
static_assert(LABELSERVER_HPACK_LONGEST_FIELD == bounds::kHpackLongestField,
              "the nghttp2 build's longest field is not the one the server counts on");
// A header block of the largest allowed list, at the default frame size, needs
// about 65 CONTINUATION frames; twice that still lets a slightly larger list be
// answered with 431 instead of ending the connection.
constexpr size_t kMaxContinuations = 2 * kMaxHeaderListSize / 16384;
// SETTINGS and PING acknowledgements wait in the session only from one read
// to the next write, so this bounds what one read may ask for. A client sends
// a few at a time; one TLS record packed with PINGs asks for nearly a
// thousand, the library's own limit, and a client that does not read them
// would have us hold them all.
constexpr size_t kMaxQueuedAcks = 100;
// Nine settings are defined; a client names each at most once or twice.
constexpr size_t kMaxSettingsEntries = 16;
// Resets a client may send at once, and per second after that: every stream
// it may open, a few times over. Each costs a handler at most its first step.
constexpr uint64_t kResetBurst = 4 * kMaxConcurrentStreams;
constexpr uint64_t kResetsPerSecond = 33;
// DATA frames with nothing in them and no end of stream, one after the
// other: they cost us a frame's work each and carry nothing. A client has no
// use for more than a few.
constexpr unsigned kMaxEmptyFramesInARow = 100;
// Streams we reset, remembered so that frames the client sent on them before
// it saw the reset are not taken for a reuse of old stream identifiers. Those
// frames concern streams it had open, at most kMaxConcurrentStreams.
constexpr size_t kRememberedResets = kMaxConcurrentStreams;

constexpr size_t kHeldAnswerCost = bounds::kHeldHttp2AnswerCost;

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

std::string lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string sanitised_value(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  append_field_text(out, value);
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
  StreamState(int32_t stream_id, HeldRequestBytes& held_request_bytes)
      : id(stream_id), held(held_request_bytes) {}
  StreamState(const StreamState&) = delete;
  StreamState& operator=(const StreamState&) = delete;

  int32_t id;
  Request request;
  Http2RequestFields fields{request};
  size_t header_list_size = 0;
  bool header_list_too_large = false;
  // The fields taken, as they lie in memory. A connection reads one header
  // block at a time, so the allowance is drawn on by one stream at most;
  // once its block has ended a stream draws for all it holds.
  size_t held_bytes = 0;
  bool head_complete = false;
  HeldDraw held;
  uint64_t body_received = 0;
  // Nothing more of the request is taken: its handler starts once the bytes
  // being taken are done with, or the stream has been reset as malformed.
  bool settled = false;
  bool handler_running = false;
  // The session has closed the stream (reset by the client, or done): a
  // late handler result is dropped.
  bool closed = false;
  // Set once the handler has been told to stop: its coroutine then ends at
  // its next wait (a run of the utility already started is seen through).
  bool cancelled = false;
  asio::cancellation_signal cancellation;
  std::string body;
  size_t body_sent = 0;
  // What the reply holds until the client has taken it: its body and
  // kHeldAnswerCost, from the reply's submission to the stream's close.
  size_t answer_held = 0;
};

}  // namespace

class Http2Session::Impl : public std::enable_shared_from_this<Impl> {
 public:
  Impl(asio::any_io_executor executor, const ConnectionContext& context, std::string remote,
       std::function<void()> output_ready, ConnectionActivity* activity)
      : executor_(std::move(executor)),
        remote_(std::move(remote)),
        output_ready_(std::move(output_ready)),
        exchanges_(*context.router, remote_, activity),
        held_request_bytes_(*context.held_request_bytes) {
    if (!start_session()) session_.reset();
  }

  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  // The owner is gone: running handlers are cancelled, and leave the session
  // alone.
  void detach() {
    attached_ = false;
    output_ready_ = nullptr;
    exchanges_.detach();
    cancel_all();
  }

  bool receive(std::string_view bytes) {
    if (!session_ || failed_) return false;
    // Nothing more is read once a header block found no room; the streams
    // already taken are answered.
    if (input_refused_) return true;
    // Counted before the library sees them, so that a flood's frames cost
    // no more than this; the frames before it in the same bytes are not
    // taken either, and the GOAWAY names the streams taken before.
    const auto now = IdleFrameBudget::Clock::now();
    bool no_room = false;
    if (!frame_heads_.take(bytes, [&](const Http2FrameHead& head) {
          if (!idle_frames_.take(head, now)) return false;
          no_room = !header_block_.take(head);
          return !no_room;
        })) {
      if (!no_room) {
        nghttp2_session_terminate_session(session_.get(), NGHTTP2_ENHANCE_YOUR_CALM);
        complete_requests_.clear();
        cancel_all();
        return false;
      }
      // The frames before the one that found no room are taken.
      bytes = bytes.substr(0, frame_heads_.refused_at());
    }
    const ssize_t used = nghttp2_session_mem_recv(
        session_.get(), reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    if (used >= 0) {
      start_handlers();
      if (no_room) {
        refuse_input();
      } else {
        header_block_.bytes_taken(frame_heads_.payload_left());
      }
      return true;
    }
    complete_requests_.clear();
    if (used == NGHTTP2_ERR_FLOODED) {
      // A client flooding us would not read a GOAWAY anyway.
      failed_ = true;
    } else {
      // A bad connection preface, say, or a rule of ours broken: tell the
      // client why before closing.
      if (used == NGHTTP2_ERR_TOO_MANY_CONTINUATIONS) connection_error_ = NGHTTP2_ENHANCE_YOUR_CALM;
      nghttp2_session_terminate_session(session_.get(), connection_error_);
    }
    // No reply can go out any more.
    cancel_all();
    return false;
  }

  bool take_output(std::string& out, size_t limit) {
    if (!session_ || failed_) return false;
    while (out.size() < limit) {
      const uint8_t* data = nullptr;
      const ssize_t n = nghttp2_session_mem_send(session_.get(), &data);
      if (n < 0) {
        failed_ = true;
        cancel_all();
        return false;
      }
      if (n == 0) break;
      out.append(reinterpret_cast<const char*>(data), static_cast<size_t>(n));
    }
    return true;
  }

  size_t answers_held() const { return answers_held_; }
  size_t take_answer_bytes_sent() { return std::exchange(answer_bytes_sent_, 0); }

  void go_away() {
    if (!session_ || failed_) return;
    nghttp2_submit_goaway(session_.get(), NGHTTP2_FLAG_NONE,
                          nghttp2_session_get_last_proc_stream_id(session_.get()), NGHTTP2_NO_ERROR,
                          nullptr, 0);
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
    nghttp2_session_callbacks_set_on_begin_frame_callback(callbacks.get(), on_begin_frame);
    nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks.get(), on_begin_headers);
    nghttp2_session_callbacks_set_on_header_callback(callbacks.get(), on_header);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks.get(), on_data_chunk);
    nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks.get(), on_frame_recv);
    nghttp2_session_callbacks_set_on_frame_send_callback(callbacks.get(), on_frame_send);
    nghttp2_session_callbacks_set_on_stream_close_callback(callbacks.get(), on_stream_close);

    nghttp2_option* raw_option = nullptr;
    if (nghttp2_option_new(&raw_option) != 0) return false;
    OptionPtr option(raw_option);
    nghttp2_option_set_max_continuations(option.get(), kMaxContinuations);
    nghttp2_option_set_max_outbound_ack(option.get(), kMaxQueuedAcks);
    nghttp2_option_set_max_settings(option.get(), kMaxSettingsEntries);
    nghttp2_option_set_stream_reset_rate_limit(option.get(), kResetBurst, kResetsPerSecond);
    // The request rules are checked here instead (Http2RequestFields, and
    // the body against its content-length), so that a non-OPTIONS "*"
    // request gets its 400 answer rather than a reset.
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

  // Breaks the session off with a GOAWAY carrying `code`.
  int connection_error(uint32_t code) {
    connection_error_ = code;
    return NGHTTP2_ERR_CALLBACK_FAILURE;
  }

  static int on_begin_frame(nghttp2_session* session, const nghttp2_frame_hd* hd, void* user_data) {
    auto& self = Impl::self(user_data);
    if (hd->type == NGHTTP2_DATA && hd->length == 0 && (hd->flags & NGHTTP2_FLAG_END_STREAM) == 0) {
      if (++self.empty_frames_in_a_row_ > kMaxEmptyFramesInARow) {
        return self.connection_error(NGHTTP2_ENHANCE_YOUR_CALM);
      }
      return 0;
    }
    self.empty_frames_in_a_row_ = 0;
    if (hd->type == NGHTTP2_HEADERS && self.reopens_old_stream(session, hd->stream_id)) {
      return self.connection_error(NGHTTP2_PROTOCOL_ERROR);
    }
    return 0;
  }

  // A new stream must have a higher identifier than every stream opened
  // before it. The library checks streams it still knows and even
  // identifiers; one below the highest that it has forgotten or never saw
  // it would ignore.
  bool reopens_old_stream(nghttp2_session* session, int32_t id) const {
    if (id % 2 == 0 || id > nghttp2_session_get_last_proc_stream_id(session)) return false;
    nghttp2_stream* stream = nghttp2_session_find_stream(session, id);
    if (stream && nghttp2_stream_get_state(stream) != NGHTTP2_STREAM_STATE_IDLE) return false;
    return std::find(recent_resets_.begin(), recent_resets_.end(), id) == recent_resets_.end();
  }

  static int on_frame_send(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
    auto& self = Impl::self(user_data);
    if (frame->hd.type == NGHTTP2_DATA) self.idle_frames_.data_sent();
    if (frame->hd.type != NGHTTP2_RST_STREAM) return 0;
    self.recent_resets_[self.next_reset_slot_] = frame->hd.stream_id;
    self.next_reset_slot_ = (self.next_reset_slot_ + 1) % kRememberedResets;
    return 0;
  }

  static int on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
    if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
    auto& session = self(user_data);
    auto state = std::make_shared<StreamState>(frame->hd.stream_id, session.held_request_bytes_);
    state->request.remote_addr = session.remote_;
    state->request.waiting_on_connection = &session.waiting_on_connection_;
    session.streams_[state->id] = std::move(state);
    return 0;
  }

  static int on_header(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name,
                       size_t name_length, const uint8_t* value, size_t value_length, uint8_t,
                       void* user_data) {
    if (frame->hd.type != NGHTTP2_HEADERS) return 0;
    StreamState* state = self(user_data).find(frame->hd.stream_id);
    if (!state || state->settled) return 0;
    const std::string_view n(reinterpret_cast<const char*>(name), name_length);
    const std::string_view v(reinterpret_cast<const char*>(value), value_length);
    auto& session = self(user_data);
    const bool trailer = frame->headers.cat == NGHTTP2_HCAT_HEADERS;
    if (!trailer && (frame->headers.cat != NGHTTP2_HCAT_REQUEST || state->header_list_too_large)) {
      return 0;
    }
    if (!trailer) {
      state->header_list_size += name_length + value_length + 32;
      if (state->header_list_size > kMaxHeaderListSize) {
        // Answered with 431 without its fields.
        state->header_list_too_large = true;
        state->request.headers = Headers();
        state->held_bytes = 0;
        state->held.release();
        return 0;
      }
    }
    state->held_bytes += name_length + value_length + kHeldFieldCost;
    if (!draw_held(*state)) {
      session.refuse_for_room(*state);
      return 0;
    }
    if (trailer) {
      state->fields.add_trailer(n, v);
    } else {
      state->fields.add(n, v);
    }
    return 0;
  }

  // While its header block is read a stream draws past the allowance; once
  // the block has ended, for all it holds and its handler's state.
  static bool draw_held(StreamState& state) {
    return state.head_complete
               ? state.held.resize(
                     running_request_draw(state.held_bytes, state.request.target.size()),
                     leave_free_for(state.held_bytes))
               : state.held.resize_beyond(state.held_bytes, kHeadAllowance,
                                          kOrdinaryRequestReserve);
  }

  static int on_data_chunk(nghttp2_session*, uint8_t, int32_t stream_id, const uint8_t*,
                           size_t length, void* user_data) {
    auto& session = self(user_data);
    StreamState* state = session.find(stream_id);
    if (!state || state->settled) return 0;
    state->body_received += length;
    // Refused as soon as the body passes its declared length, without
    // waiting for its end.
    const auto declared = state->fields.content_length();
    if (declared && state->body_received > *declared) session.refuse(*state);
    return 0;
  }

  static int on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
    if (frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA) return 0;
    auto& session = self(user_data);
    auto it = session.streams_.find(frame->hd.stream_id);
    if (it == session.streams_.end() || it->second->settled) return 0;
    StreamState& state = *it->second;
    const bool ends_stream = (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0;
    if (frame->hd.type == NGHTTP2_HEADERS) {
      const bool well_formed =
          frame->headers.cat == NGHTTP2_HCAT_REQUEST
              ? state.header_list_too_large || state.fields.header_section_valid()
              // Trailers end the request.
              : ends_stream && state.fields.trailers_valid();
      if (!well_formed) {
        session.refuse(state);
        return 0;
      }
      if (frame->headers.cat == NGHTTP2_HCAT_REQUEST) state.head_complete = true;
      if (!draw_held(state)) {
        session.refuse_for_room(state);
        return 0;
      }
    }
    if (!ends_stream) return 0;
    const auto declared = state.fields.content_length();
    if (declared && *declared != state.body_received && !state.header_list_too_large) {
      session.refuse(state);
      return 0;
    }
    session.dispatch(it->second);
    return 0;
  }

  // A header block found the budget of held request bytes spent. Its
  // stream cannot be refused alone: a block must be decoded to go on with
  // the connection, and decoding is what has no room. As an HTTP/1.1
  // connection is closed then, this one takes no more: GOAWAY names the
  // streams taken, so the client sends the others again elsewhere, streams
  // not yet whole are refused, and those already taken are answered before
  // it closes. What the decoder holds stays drawn until the session goes.
  void refuse_input() {
    input_refused_ = true;
    nghttp2_submit_goaway(session_.get(), NGHTTP2_FLAG_NONE,
                          nghttp2_session_get_last_proc_stream_id(session_.get()), NGHTTP2_NO_ERROR,
                          nullptr, 0);
    for (auto& [id, state] : streams_) {
      if (!state->settled) refuse_for_room(*state);
    }
  }

  // A malformed request: its stream is reset and nothing runs for it.
  void refuse(StreamState& state) {
    state.settled = true;
    nghttp2_submit_rst_stream(session_.get(), NGHTTP2_FLAG_NONE, state.id, NGHTTP2_PROTOCOL_ERROR);
  }

  // Past the budget of held request bytes: the client is told the request
  // was not processed, and may send it again.
  void refuse_for_room(StreamState& state) {
    state.settled = true;
    state.request.headers = Headers();
    state.held.release();
    nghttp2_submit_rst_stream(session_.get(), NGHTTP2_FLAG_NONE, state.id, NGHTTP2_REFUSED_STREAM);
  }

  static int on_stream_close(nghttp2_session*, int32_t stream_id, uint32_t, void* user_data) {
    auto& session = self(user_data);
    auto it = session.streams_.find(stream_id);
    if (it == session.streams_.end()) return 0;
    it->second->closed = true;
    session.answers_held_ -= std::exchange(it->second->answer_held, 0);
    // Nobody is left to read the answer of a stream closed before it.
    cancel(*it->second);
    session.streams_.erase(it);
    return 0;
  }

  static ssize_t read_body(nghttp2_session*, int32_t, uint8_t* buffer, size_t length,
                           uint32_t* data_flags, nghttp2_data_source* source, void* user_data) {
    auto& session = self(user_data);
    auto& state = *static_cast<StreamState*>(source->ptr);
    const size_t n = std::min(length, state.body.size() - state.body_sent);
    std::memcpy(buffer, state.body.data() + state.body_sent, n);
    state.body_sent += n;
    session.answer_bytes_sent_ += n;
    if (state.body_sent == state.body.size()) {
      *data_flags |= NGHTTP2_DATA_FLAG_EOF;
      const size_t freed = std::min(state.answer_held, state.body.size());
      state.answer_held -= freed;
      session.answers_held_ -= freed;
      std::string().swap(state.body);
      state.body_sent = 0;
    }
    return static_cast<ssize_t>(n);
  }

  void cancel_all() {
    for (auto& [id, state] : streams_) cancel(*state);
  }

  static void cancel(StreamState& state) {
    if (!state.handler_running || state.cancelled) return;
    state.cancelled = true;
    state.cancellation.emit(asio::cancellation_type::terminal);
  }

  // A complete request's handler starts once the bytes that carried it have
  // all been taken, never inside the library's callback: a reset in those
  // same bytes then stops it before it does anything.
  void dispatch(const std::shared_ptr<StreamState>& state) {
    state->settled = true;
    complete_requests_.push_back(state);
  }

  // Starts the handlers of the requests completed by the bytes just taken,
  // unless their streams have closed since; a request the server answers
  // itself is answered here.
  void start_handlers() {
    for (std::shared_ptr<StreamState>& state : complete_requests_) {
      if (state->closed || state->cancelled) continue;
      ResponseWriter writer;
      const ExchangeStart start =
          exchanges_.start(state->request, state->header_list_too_large, writer);
      switch (start) {
        case ExchangeStart::connection_closing:
          continue;
        case ExchangeStart::head_too_large:
        case ExchangeStart::bad_target:
          write_refusal(start, writer);
          [[fallthrough]];
        case ExchangeStart::answered:
        case ExchangeStart::answered_then_close:
          // The connection goes on: its field is not sent over HTTP/2.
          give_back_head(*state);
          submit_reply(state, writer);
          continue;
        case ExchangeStart::run_handler:
          break;
      }
      state->handler_running = true;
      asio::cancellation_slot slot = state->cancellation.slot();
      // The completion handler keeps the stream, and so the signal the
      // coroutine is bound to, alive until the coroutine is wholly done.
      auto finished = [keep = state](const std::exception_ptr&) {};
      asio::co_spawn(executor_, run_handler(shared_from_this(), std::move(state)),
                     asio::bind_cancellation_slot(slot, std::move(finished)));
    }
    complete_requests_.clear();
  }

  // `keep_alive` holds the session for as long as the handler runs.
  asio::awaitable<void> run_handler(std::shared_ptr<Impl> keep_alive,
                                    std::shared_ptr<StreamState> state) {
    ResponseWriter writer;
    const HandlerEnd end =
        co_await exchanges_.run_handler(state->request, writer, state->cancelled);
    state->handler_running = false;
    give_back_head(*state);
    if (!keep_alive->attached_ || state->closed || state->cancelled) co_return;
    if (end == HandlerEnd::answered) {
      submit_reply(state, writer);
    } else {
      nghttp2_submit_rst_stream(session_.get(), NGHTTP2_FLAG_NONE, state->id,
                                NGHTTP2_INTERNAL_ERROR);
    }
    if (output_ready_) output_ready_();
  }

  // The head is given back with its draw once the reply is made: the reply
  // needs none of it.
  static void give_back_head(StreamState& state) {
    state.request.headers = Headers();
    state.held.release();
  }

  void submit_reply(const std::shared_ptr<StreamState>& state, ResponseWriter& writer) {
    ReplyHead head = finish_reply(writer, state->request.method, Protocol::http2);
    const auto& fields = head.headers.fields();
    std::vector<std::string> texts;
    texts.reserve(2 + 2 * fields.size());
    texts.emplace_back(":status");
    texts.push_back(std::to_string(head.status));
    for (const auto& [name, value] : fields) {
      // A handler's hop-by-hop fields are not sent.
      if (is_connection_specific(name) || equals_ignoring_case(name, "te")) continue;
      texts.push_back(lowercase(name));
      texts.push_back(sanitised_value(value));
    }
    std::vector<nghttp2_nv> nva;
    nva.reserve(texts.size() / 2);
    for (size_t i = 0; i + 1 < texts.size(); i += 2) nva.push_back(field(texts[i], texts[i + 1]));

    state->body = std::move(writer.body());
    state->answer_held = state->body.size() + kHeldAnswerCost;
    answers_held_ += state->answer_held;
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
  const std::string remote_;
  std::function<void()> output_ready_;
  // After remote_, which it refers to.
  Exchanges exchanges_;
  HeldRequestBytes& held_request_bytes_;
  // Lives as long as the session's last handler, each holding the session.
  WaitingOnConnection waiting_on_connection_;
  // Requests completed by the bytes being taken, their handlers not yet started.
  std::vector<std::shared_ptr<StreamState>> complete_requests_;
  std::unordered_map<int32_t, std::shared_ptr<StreamState>> streams_;
  // Cleared when the owner goes: handlers still running then leave the
  // session alone and their results are dropped.
  bool attached_ = true;
  // The session broke down (a flood, a failed send): nothing more goes out.
  bool failed_ = false;
  uint32_t connection_error_ = NGHTTP2_PROTOCOL_ERROR;
  unsigned empty_frames_in_a_row_ = 0;
  Http2FrameHeads frame_heads_;
  IdleFrameBudget idle_frames_;
  // After held_request_bytes_, which it draws on.
  Http2HeaderBlockDraw header_block_{held_request_bytes_};
  bool input_refused_ = false;
  // Every stream's answer_held, and the body bytes taken into DATA frames
  // since the owner last asked.
  size_t answers_held_ = 0;
  size_t answer_bytes_sent_ = 0;
  std::array<int32_t, kRememberedResets> recent_resets_{};
  size_t next_reset_slot_ = 0;
  // Last, so it goes first: nothing the session's callbacks use is gone
  // before it.
  SessionPtr session_;
};

Http2Session::Http2Session(asio::any_io_executor executor, const ConnectionContext& context,
                           std::string remote_addr, std::function<void()> output_ready,
                           ConnectionActivity* activity)
    : impl_(std::make_shared<Impl>(std::move(executor), context, std::move(remote_addr),
                                   std::move(output_ready), activity)) {}

Http2Session::~Http2Session() {
  impl_->detach();
}

bool Http2Session::receive(std::string_view bytes) {
  return impl_->receive(bytes);
}

bool Http2Session::take_output(std::string& out, std::size_t limit) {
  return impl_->take_output(out, limit);
}

std::size_t Http2Session::answers_held() const {
  return impl_->answers_held();
}

std::size_t Http2Session::take_answer_bytes_sent() {
  return impl_->take_answer_bytes_sent();
}

void Http2Session::go_away() {
  impl_->go_away();
}

bool Http2Session::wants_read() const {
  return impl_->wants_read();
}

bool Http2Session::wants_write() const {
  return impl_->wants_write();
}

}  // namespace http
