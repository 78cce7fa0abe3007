/*
 * Maps request paths to handlers by exact segment match, with "/" registered as the catch-all.
 * serve first redirects any path that clean_path would change, then matches the decoded segments
 * against the routes in registration order, falling back to the catch-all or a 404.
 */
#include "http/router.hpp"

#include "http/error_reply.hpp"
#include "http/path_cleaning.hpp"
#include "http/percent_decoding.hpp"

namespace http {

namespace {

// The segments between slashes, after the leading one. A trailing slash gives
// a last, empty segment, so "/print/" never equals "/print".
std::vector<std::string_view> split_segments(std::string_view path) {
  std::vector<std::string_view> segments;
  // Only one leading slash is dropped; "" and "/" both give a single empty segment.
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (true) {
    const auto slash = path.find('/');
    segments.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return segments;
}

std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The query is re-attached, so "/a//b?x=1" redirects to "/a/b?x=1".
void redirect(ResponseWriter& w, const Request& r, std::string location) {
  if (!r.raw_query.empty()) {
    location += '?';
    location += r.raw_query;
  }
  // Headers are set before write_header, because after it header() hands back a set that is
  // ignored on the wire.
  w.header().set("Location", location);
  const bool get = r.method == "GET";
  if (get || r.method == "HEAD") w.header().set("Content-Type", "text/html; charset=utf-8");
  w.write_header(301);
  // A HEAD reply carries no body, and other methods' clients would not show one.
  if (get) w.write("<a href=\"" + html_escape(location) + "\">Moved Permanently</a>.\n\n");
}

}  // namespace

void Router::handle(std::string pattern, Handler h) {
  if (pattern == "/") {
    catch_all_ = std::move(h);
    return;
  }
  std::vector<std::string> segments;
  for (const auto segment : split_segments(pattern)) segments.emplace_back(segment);
  // Re-registering a pattern keeps its place and replaces its handler; "/" likewise replaces the
  // catch-all.
  for (auto& route : routes_) {
    if (route.segments == segments) {
      route.handler = std::move(h);
      return;
    }
  }
  routes_.push_back(Route{std::move(segments), std::move(h)});
}

const Handler* Router::match(std::string_view raw_path) const {
  std::vector<std::string> decoded;
  bool decodable = true;
  // Each segment is decoded on its own, so "%2F" stays inside one segment instead of splitting it.
  for (const auto segment : split_segments(raw_path)) {
    auto d = percent_decode(segment, false);
    // A malformed escape skips every route and goes straight to the catch-all.
    if (!d) {
      decodable = false;
      break;
    }
    decoded.push_back(std::move(*d));
  }
  if (decodable) {
    for (const auto& route : routes_) {
      if (route.segments == decoded) return &route.handler;
    }
  }
  return catch_all_ ? &*catch_all_ : nullptr;
}

asio::awaitable<void> Router::serve(ResponseWriter& w, const Request& r) const {
  std::string cleaned = clean_path(r.raw_path);
  // Paths differing from their cleaned form, even by a "." segment, redirect before any matching.
  if (cleaned != r.raw_path) {
    redirect(w, r, std::move(cleaned));
    co_return;
  }
  if (const Handler* h = match(r.raw_path)) {
    co_await (*h)(w, r);
  } else {
    error_reply(w, "404 page not found", 404);
  }
}

}  // namespace http
