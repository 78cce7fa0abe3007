#pragma once

#include <filesystem>

namespace certificate {

// A fresh, unguessable name beside path (".NAME.XXXXXXXXXXXXXXXX.new"), so
// the rename that follows stays inside one folder and one file system.
std::filesystem::path temporary_name_beside(const std::filesystem::path& path);

}  // namespace certificate
