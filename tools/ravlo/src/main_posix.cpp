// Ravlo.exe: the print utility the label print server runs for each printing request. It
// writes the members of its answer on standard output and exits with status 0, or writes one
// line on standard error and exits with status 1; the service then answers its failure text.

#include <string_view>
#include <vector>

#include "program.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string_view> arguments(argv + 1, argv + argc);
  return ravlo::run_program(arguments);
}
