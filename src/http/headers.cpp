/*
 * Keeps header fields as an ordered list of name and value pairs, finding names by linear scans
 * with ASCII case folding. add appends, set overwrites the first match in place and drops later
 * ones, and remove drops all matches. get and values return views into the stored strings.
 */
#include "http/headers.hpp"

#include <algorithm>

namespace http {

namespace {
// Only ASCII letters are folded, so bytes from 0x80 up compare exactly.
char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
}  // namespace

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return lower(x) == lower(y); });
}

void append_field_text(std::string& out, std::string_view text) {
  // Texts almost never hold one: three memchr scans and one append, not a
  // push_back per byte, on every kept-alive request.
  constexpr auto npos = std::string_view::npos;
  if (text.find('\r') == npos && text.find('\n') == npos && text.find('\0') == npos) {
    out.append(text);
    return;
  }
  for (char c : text) out.push_back(c == '\r' || c == '\n' || c == '\0' ? ' ' : c);
}

void Headers::add(std::string_view name, std::string_view value) {
  fields_.emplace_back(std::string(name), std::string(value));
}

// Example: with fields A:1, b:2, a:3, set("A", "x") leaves A:x, b:2, keeping the first field's
// position and spelling.
void Headers::set(std::string_view name, std::string_view value) {
  auto first = std::find_if(fields_.begin(), fields_.end(),
                            [&](const Field& f) { return equals_ignoring_case(f.first, name); });
  if (first == fields_.end()) {
    add(name, value);
    return;
  }
  first->second = std::string(value);
  fields_.erase(std::remove_if(std::next(first), fields_.end(),
                               [&](const Field& f) { return equals_ignoring_case(f.first, name); }),
                fields_.end());
}

void Headers::remove(std::string_view name) {
  std::erase_if(fields_, [&](const Field& f) { return equals_ignoring_case(f.first, name); });
}

bool Headers::has(std::string_view name) const {
  return get(name).has_value();
}

// The view points into the stored value, so a later add, set or remove may leave it dangling.
std::optional<std::string_view> Headers::get(std::string_view name) const {
  for (const auto& [n, v] : fields_) {
    if (equals_ignoring_case(n, name)) return v;
  }
  return std::nullopt;
}

std::vector<std::string_view> Headers::values(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const auto& [n, v] : fields_) {
    if (equals_ignoring_case(n, name)) out.push_back(v);
  }
  return out;
}

}  // namespace http
