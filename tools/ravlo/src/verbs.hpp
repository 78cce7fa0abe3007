#pragma once

#include <span>
#include <string>
#include <string_view>

namespace ravlo {

// Each verb returns the members it answers (see json_members.hpp) and throws
// std::runtime_error with a one-line reason when it cannot do what was asked. The version the
// service passes along is not used: every version of a request means the same here.
std::string printers_verb();
std::string print_verb(std::string_view settings_argument);
std::string printinfo_verb(std::string_view settings_argument);

// Picks the verb from the command line (without the program name). Throws std::runtime_error
// for an unknown verb or a wrong number of arguments.
std::string run_command_line(std::span<const std::string_view> arguments);

}  // namespace ravlo
