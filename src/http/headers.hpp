#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace http {

// Header fields in the order they were added. Names compare without regard to
// case; each name may carry several values, as on the wire.
class Headers {
 public:
  using Field = std::pair<std::string, std::string>;

  // Appends a value, keeping any already present under the same name.
  void add(std::string_view name, std::string_view value);
  // Replaces every value of the name with this one.
  void set(std::string_view name, std::string_view value);
  void remove(std::string_view name);

  bool has(std::string_view name) const;
  // The first value of the name, if any.
  std::optional<std::string_view> get(std::string_view name) const;
  std::vector<std::string_view> values(std::string_view name) const;

  const std::vector<Field>& fields() const { return fields_; }
  bool empty() const { return fields_.empty(); }

 private:
  std::vector<Field> fields_;
};

bool equals_ignoring_case(std::string_view a, std::string_view b);

// Appends a header field's name or value as it may go on the wire: line
// breaks and NUL, which would end the field early or split the head, become
// blanks. Both protocols' serialisers put every field a handler set through
// here.
void append_field_text(std::string& out, std::string_view text);

}  // namespace http
