#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "page_layout.hpp"
#include "status_settings.hpp"

namespace ravlo {

// jpeg, gif, bmp and tiff are images like png.
enum class DocumentFormat { raw, pdf, png, text, jpeg, gif, bmp, tiff };

// Formats that are decoded and drawn, not handed over as bytes.
bool is_image_format(DocumentFormat format);

struct PrintSettings {
  std::optional<std::string> printer;  // absent: the default printer
  std::string document;                // the label's bytes, never empty
  DocumentFormat format = DocumentFormat::raw;
  int copies = 1;
  WaitSettings waiting;  // whether to answer only once the job has left the queue
  std::string title = "Label";
  PageLayout layout;
};

struct InfoSettings {
  std::optional<std::string> printer;  // absent: the default printer
  std::optional<int> job;              // a job on that printer to describe as well
};

// The settings argument arrives enclosed in double quotes, which are stripped; what is inside
// must be a JSON object. Empty (or blank) text inside the quotes counts as an empty object,
// because the service sends exactly that when a request has no settings at all. Throws
// std::runtime_error with a one-line reason.
nlohmann::json parse_settings_object(std::string_view argument);

// Throw std::runtime_error with a one-line reason for anything that cannot be printed as asked,
// so that no job is ever started on a half-valid request.
PrintSettings read_print_settings(std::string_view argument);
InfoSettings read_info_settings(std::string_view argument);

}  // namespace ravlo
