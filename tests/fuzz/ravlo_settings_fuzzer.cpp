// The settings argument of the Linux Ravlo.exe, its base64 label data and the
// members it prints, on arbitrary text:
// - reading settings either succeeds with a printable job or throws
//   std::runtime_error; no other exception may escape;
// - base64 that decodes is, once line breaks, URL-safe symbols and padding
//   are normalised away, exactly the unpadded encoding of what it decoded
//   to, so no two texts give the same label and no bits are lost;
// - printed members are ASCII without control characters, and in braces
//   parse back to an object with the same member names and values.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base64.hpp"
#include "fuzz_check.hpp"
#include "json_members.hpp"
#include "settings.hpp"

namespace {

std::string encode_base64_unpadded(std::string_view bytes) {
  static constexpr char kSymbols[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : bytes) {
    bits = bits << 8 | static_cast<unsigned char>(c);
    count += 8;
    while (count >= 6) {
      count -= 6;
      out += kSymbols[bits >> count & 0x3F];
    }
  }
  if (count > 0) out += kSymbols[bits << (6 - count) & 0x3F];
  return out;
}

void check_base64(std::string_view text) {
  const auto decoded = ravlo::decode_base64(text);
  if (!decoded) return;
  std::string normalised;
  for (char c : text) {
    if (c == '\r' || c == '\n' || c == '=') continue;
    normalised += c == '-' ? '+' : c == '_' ? '/' : c;
  }
  FUZZ_CHECK(encode_base64_unpadded(*decoded) == normalised);
  const auto again = ravlo::decode_base64(encode_base64_unpadded(*decoded));
  FUZZ_CHECK(again && *again == *decoded);
}

void check_settings(std::string_view argument) {
  try {
    const ravlo::PrintSettings print = ravlo::read_print_settings(argument);
    FUZZ_CHECK(!print.document.empty());
    FUZZ_CHECK(print.copies >= 1);
    FUZZ_CHECK(!print.title.empty());
    FUZZ_CHECK(!print.printer || !print.printer->empty());
    FUZZ_CHECK(
        print.format == ravlo::DocumentFormat::raw || print.format == ravlo::DocumentFormat::pdf ||
        print.format == ravlo::DocumentFormat::png || print.format == ravlo::DocumentFormat::text);
    // A NUL would end the name the print system reads, leaving another printer's.
    FUZZ_CHECK(!print.printer || print.printer->find('\0') == std::string::npos);
  } catch (const std::runtime_error&) {
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fuzz: read_print_settings threw %s\n", e.what());
    FUZZ_CHECK(!"only std::runtime_error may escape");
  }
  try {
    const ravlo::InfoSettings info = ravlo::read_info_settings(argument);
    FUZZ_CHECK(!info.printer || !info.printer->empty());
    FUZZ_CHECK(!info.printer || info.printer->find('\0') == std::string::npos);
  } catch (const std::runtime_error&) {
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fuzz: read_info_settings threw %s\n", e.what());
    FUZZ_CHECK(!"only std::runtime_error may escape");
  }
}

bool is_valid_utf8(const std::string& text) {
  try {
    (void)nlohmann::json(text).dump();
    return true;
  } catch (const nlohmann::json::type_error&) {
    return false;
  }
}

// JSON has no text for infinity, so such a number prints as null. The utility's answers hold
// texts, whole numbers and truth values only; a parsed input with a huge number is no answer.
bool has_non_finite_number(const nlohmann::ordered_json& value) {
  if (value.is_number_float()) return !std::isfinite(value.get<double>());
  for (const auto& element : value) {
    if ((element.is_structured() || element.is_number_float()) && has_non_finite_number(element)) {
      return true;
    }
  }
  return false;
}

// `exact`: the object's texts are valid UTF-8, so they must come back byte for byte; otherwise
// the printed text still parses, with U+FFFD for the invalid bytes.
void check_members(const nlohmann::ordered_json& object, bool exact) {
  const std::string members = ravlo::object_members(object);
  for (char c : members) {
    const auto byte = static_cast<unsigned char>(c);
    FUZZ_CHECK(byte >= 0x20 && byte < 0x7F);
  }
  const auto reparsed =
      nlohmann::ordered_json::parse("{" + members + "}", nullptr, /*allow_exceptions=*/false);
  FUZZ_CHECK(reparsed.is_object());
  if (object.empty()) FUZZ_CHECK(members.empty());
  if (!exact) {
    FUZZ_CHECK(reparsed.size() == object.size());
    return;
  }
  // Duplicate names in the input collapse when the text is read again, so only the names and
  // values that the object holds are compared.
  for (const auto& [name, value] : object.items()) {
    FUZZ_CHECK(reparsed.contains(name));
    FUZZ_CHECK(reparsed.at(name) == value);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_settings(text);
  check_base64(text);

  // Members as the utility prints them: the input's own object when it is one, and the input as
  // a text member, which may hold any bytes (a printer name is the user's text).
  const auto object = nlohmann::ordered_json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (object.is_object()) check_members(object, !has_non_finite_number(object));
  nlohmann::ordered_json text_member;
  text_member["printer"] = std::string(text);
  check_members(text_member, is_valid_utf8(std::string(text)));
  return 0;
}
