#pragma once

#include <string>
#include <string_view>
#include <variant>

namespace files {

// Reads a whole file. The error reads "open NAME: reason" or "read NAME: reason".
std::variant<std::string, std::string> read_whole_file(const std::string& name);

// Queries a file's status (any directory entry passes); the error reads "stat NAME: reason".
std::variant<std::monostate, std::string> stat_file(const std::string& name);

}  // namespace files
