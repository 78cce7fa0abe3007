#include "process/utility_lookup.hpp"

#include <cctype>
#include <vector>

namespace process {
namespace {

constexpr std::string_view default_windows_extensions = ".com;.exe;.bat;.cmd";

char ascii_lower(char c) {
  return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

// Splits a list at the separator, dropping empty pieces. Windows lets a PATH
// entry be quoted so that it may hold ";"; with `honour_quotes` the quotes
// group and are never part of the piece.
std::vector<std::string> split_skipping_empty(std::string_view list, char separator,
                                              bool honour_quotes = false) {
  std::vector<std::string> pieces;
  std::string piece;
  bool quoted = false;
  for (char c : list) {
    if (honour_quotes && c == '"') {
      quoted = !quoted;
    } else if (c == separator && !quoted) {
      if (!piece.empty()) pieces.push_back(std::move(piece));
      piece.clear();
    } else {
      piece += c;
    }
  }
  if (!piece.empty()) pieces.push_back(std::move(piece));
  return pieces;
}

std::vector<std::string> windows_extensions(const std::optional<std::string>& pathext) {
  std::vector<std::string> extensions =
      split_skipping_empty(pathext ? std::string_view(*pathext) : default_windows_extensions, ';');
  for (std::string& extension : extensions) {
    for (char& c : extension) c = ascii_lower(c);
  }
  return extensions;
}

bool is_separator(char c, LookupRules rules) {
  return c == '/' || (rules == LookupRules::windows && c == '\\');
}

std::string join(std::string_view directory, std::string_view name, LookupRules rules) {
  std::string joined(directory);
  if (!is_separator(joined.back(), rules)) joined += rules == LookupRules::windows ? '\\' : '/';
  joined += name;
  return joined;
}

}  // namespace

std::optional<std::string> locate_utility(std::string_view name,
                                          const LookupEnvironment& environment, LookupRules rules,
                                          const FileProbe& is_file_not_directory) {
  std::vector<std::string> places;
  // An empty POSIX PATH entry traditionally means the working directory, but
  // that would be a second working-directory lookup that
  // NoDefaultCurrentDirectoryInExePath could not switch off, so it is skipped.
  if (!environment.no_default_current_directory && !environment.working_directory.empty()) {
    places.push_back(environment.working_directory);
  }
  if (environment.path) {
    std::vector<std::string> path_entries = rules == LookupRules::windows
                                                ? split_skipping_empty(*environment.path, ';', true)
                                                : split_skipping_empty(*environment.path, ':');
    places.insert(places.end(), path_entries.begin(), path_entries.end());
  }

  std::vector<std::string> extensions;
  if (rules == LookupRules::windows) extensions = windows_extensions(environment.pathext);

  for (const std::string& place : places) {
    std::string exact = join(place, name, rules);
    if (is_file_not_directory(exact)) return exact;
    for (const std::string& extension : extensions) {
      std::string extended = exact + extension;
      if (is_file_not_directory(extended)) return extended;
    }
  }
  return std::nullopt;
}

bool is_batch_file(std::string_view path) {
  // Windows drops trailing dots and blanks from a file name when it opens the
  // file, so "x.bat. " still starts the command interpreter.
  while (!path.empty() && (path.back() == '.' || path.back() == ' ')) path.remove_suffix(1);
  if (path.size() < 4) return false;
  std::string extension;
  for (char c : path.substr(path.size() - 4)) extension += ascii_lower(c);
  return extension == ".bat" || extension == ".cmd";
}

}  // namespace process
