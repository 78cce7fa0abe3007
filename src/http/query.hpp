#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace http {

using QueryParameters = std::vector<std::pair<std::string, std::string>>;

// The name-value pairs of a query string, in the order they appear. Malformed
// pieces are left out one by one, so the good pieces of a partly broken query
// still count.
QueryParameters parse_query(std::string_view raw_query);

// Every value given for the name, concatenated in order with nothing between;
// empty when the name is absent.
std::string join_values(const QueryParameters& parameters, std::string_view name);

}  // namespace http
