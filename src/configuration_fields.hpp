#pragma once

#include <string>
#include <string_view>
#include <vector>

// Splits the text of configuration.txt into fields at runs of white space.
std::vector<std::string> split_configuration_fields(std::string_view text);
