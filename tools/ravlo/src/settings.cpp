/*
 * Turns the quoted JSON settings argument of print and printinfo into PrintSettings or
 * InfoSettings. parse_settings_object strips the quotes and parses the text. Each field reader
 * then checks one member and throws a one-line std::runtime_error through reject, so a request is
 * either read whole or refused. Absent and null members read alike and take defaults: the default
 * printer, raw format and one copy.
 */
#include "settings.hpp"

#include <array>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <utility>

#include "base64.hpp"

namespace ravlo {
namespace {

using nlohmann::json;

struct FormatName {
  std::string_view name;
  DocumentFormat format;
};

// Matched exactly and case-sensitively, so "PNG" or "Jpeg" is refused as unknown.
constexpr std::array kFormats{
    FormatName{"raw", DocumentFormat::raw},
    FormatName{"pdf", DocumentFormat::pdf},
    FormatName{"png", DocumentFormat::png},
    FormatName{"text", DocumentFormat::text},
    FormatName{"jpeg", DocumentFormat::jpeg},
    FormatName{"gif", DocumentFormat::gif},
    FormatName{"bmp", DocumentFormat::bmp},
    FormatName{"tiff", DocumentFormat::tiff},
    // The names the files themselves are mostly given.
    FormatName{"jpg", DocumentFormat::jpeg},
    FormatName{"tif", DocumentFormat::tiff},
};

// Each copy is a page the print system holds (on Windows a page of the spooled job), so a huge
// count would fill its disk; CUPS refuses more than this by default too.
constexpr int kMostCopies = 9999;

std::string_view strip_enclosing_quotes(std::string_view argument) {
  // Both ends must be quotes, and a lone quote (size 1) is left as it is; an argument without
  // quotes is parsed as it stands.
  if (argument.size() >= 2 && argument.front() == '"' && argument.back() == '"') {
    return argument.substr(1, argument.size() - 2);
  }
  return argument;
}

bool is_blank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

[[noreturn]] void reject(const std::string& reason) {
  throw std::runtime_error(reason);
}

std::optional<std::string> optional_string(const json& settings, const char* name) {
  const auto member = settings.find(name);
  if (member == settings.end() || member->is_null()) return std::nullopt;
  if (!member->is_string()) reject(std::string("\"") + name + "\" must be a string");
  return member->get<std::string>();
}

std::optional<std::string> printer_name(const json& settings) {
  auto printer = optional_string(settings, "printer");
  // An empty name is refused rather than read as the default printer; only an absent or null
  // member means that.
  if (printer && printer->empty()) reject("\"printer\" must not be empty");
  // Both print systems read a name up to its first NUL, which would leave another printer's
  // name.
  if (printer && printer->find('\0') != std::string::npos) {
    reject("\"printer\" must not hold a NUL character");
  }
  return printer;
}

std::string label_document(const json& settings) {
  auto text = optional_string(settings, "data");
  auto encoded = optional_string(settings, "data_base64");
  // Both members present is refused even if one is empty, so no rule of precedence is needed.
  if (text && encoded) reject("give either \"data\" or \"data_base64\", not both");
  std::string document;
  if (text) {
    document = std::move(*text);
  } else if (encoded) {
    auto decoded = decode_base64(*encoded);
    if (!decoded) reject("\"data_base64\" is not valid base64");
    document = std::move(*decoded);
  } else {
    reject("the settings hold no \"data\" or \"data_base64\"");
  }
  // Checked after decoding, so "data": "" fails here, and so does base64 that decodes to nothing.
  if (document.empty()) reject("the label data is empty");
  return document;
}

DocumentFormat document_format(const json& settings) {
  const auto name = optional_string(settings, "format");
  if (!name) return DocumentFormat::raw;
  for (const auto& known : kFormats) {
    if (known.name == *name) return known.format;
  }
  reject("unknown \"format\"; use raw, text, pdf, png, jpeg (jpg), gif, bmp or tiff (tif)");
}

int whole_copy_count(const json& settings) {
  const auto member = settings.find("copies");
  if (member == settings.end() || member->is_null()) return 1;
  // JSON has one number type; 2.0 is still a whole count, 2.5 is not.
  if (member->is_number_float()) {
    const double value = member->get<double>();
    // 2.0 passes as 2. 2.5 fails because int(2.5) is 2, and 0.0 fails the lower bound. The upper
    // bound is checked before the cast, so an out-of-range double is never converted.
    if (value >= 1 && value <= std::numeric_limits<int>::max() &&
        value == static_cast<double>(static_cast<int>(value))) {
      return static_cast<int>(value);
    }
  } else if (member->is_number_unsigned()) {
    const auto value = member->get<std::uint64_t>();
    if (value >= 1 && value <= static_cast<std::uint64_t>(std::numeric_limits<int>::max())) {
      return static_cast<int>(value);
    }
  } else if (member->is_number_integer()) {
    const auto value = member->get<std::int64_t>();
    if (value >= 1 && value <= std::numeric_limits<int>::max()) return static_cast<int>(value);
  }
  reject("\"copies\" must be a positive whole number");
}

int copy_count(const json& settings) {
  const int copies = whole_copy_count(settings);
  // whole_copy_count bounds only to int, so 10000 passes it and is refused here with the limit
  // named.
  if (copies > kMostCopies) {
    reject("at most " + std::to_string(kMostCopies) + " copies are printed");
  }
  return copies;
}

}  // namespace

bool is_image_format(DocumentFormat format) {
  return format == DocumentFormat::png || format == DocumentFormat::jpeg ||
         format == DocumentFormat::gif || format == DocumentFormat::bmp ||
         format == DocumentFormat::tiff;
}

json parse_settings_object(std::string_view argument) {
  const std::string_view inner = strip_enclosing_quotes(argument);
  // A blank argument such as "\"  \"" yields {}; print then fails only because it has no data.
  if (is_blank(inner)) return json::object();
  // Parsed without exceptions, so a syntax error becomes the one-line reason below rather than the
  // library's message.
  json settings = json::parse(inner, nullptr, /*allow_exceptions=*/false);
  if (settings.is_discarded()) reject("the settings are not valid JSON");
  if (!settings.is_object()) reject("the settings are not a JSON object");
  return settings;
}

PrintSettings read_print_settings(std::string_view argument) {
  const json settings = parse_settings_object(argument);
  PrintSettings print;
  print.printer = printer_name(settings);
  print.document = label_document(settings);
  print.format = document_format(settings);
  print.copies = copy_count(settings);
  print.layout = read_page_layout(settings);
  // An empty title keeps the default "Label".
  if (auto title = optional_string(settings, "title"); title && !title->empty()) {
    print.title = std::move(*title);
  }
  print.waiting = read_wait_settings(settings);
  return print;
}

InfoSettings read_info_settings(std::string_view argument) {
  const json settings = parse_settings_object(argument);
  return InfoSettings{printer_name(settings), read_job_setting(settings)};
}

}  // namespace ravlo
