/*
 * Splits a query on "&" into decoded name-value pairs, and concatenates every value given for a
 * name.
 */
#include "http/query.hpp"

#include "http/percent_decoding.hpp"

namespace http {

QueryParameters parse_query(std::string_view raw_query) {
  QueryParameters parameters;
  while (!raw_query.empty()) {
    std::string_view piece = raw_query;
    if (const auto amp = raw_query.find('&'); amp != std::string_view::npos) {
      piece = raw_query.substr(0, amp);
      raw_query.remove_prefix(amp + 1);
    } else {
      // The last piece has no "&" after it; emptying raw_query ends the loop once that piece is
      // handled.
      raw_query = {};
    }
    if (piece.empty()) continue;
    // A ";" once separated parameters too; a piece holding one is ambiguous.
    if (piece.find(';') != std::string_view::npos) continue;
    // A piece without "=" is a name with an empty value; only the first "=" splits, so "a=b=c"
    // gives a and "b=c".
    std::string_view name = piece;
    std::string_view value;
    if (const auto eq = piece.find('='); eq != std::string_view::npos) {
      name = piece.substr(0, eq);
      value = piece.substr(eq + 1);
    }
    auto decoded_name = percent_decode(name, true);
    // A failed decode of either half drops only this pair.
    if (!decoded_name) continue;
    auto decoded_value = percent_decode(value, true);
    if (!decoded_value) continue;
    parameters.emplace_back(std::move(*decoded_name), std::move(*decoded_value));
  }
  return parameters;
}

std::string join_values(const QueryParameters& parameters, std::string_view name) {
  std::string joined;
  for (const auto& [n, v] : parameters) {
    // Repeated names join with no separator: "x=1&x=2" gives "12".
    if (n == name) joined += v;
  }
  return joined;
}

}  // namespace http
