// The link gui/bin/qorm-gui in the checkout, through which the benchmark's "--gui" option
// starts this program.
#pragma once

#include <filesystem>
#include <string_view>

#include "common/result.hpp"

namespace qorm {

// Whether a file name has the extension "app" (the part after its last dot, case-sensitive;
// a name whose only dot is its first character has no extension).
bool is_app_bundle_name(std::string_view file_name);

// Whether a folder listing holds an application bundle by name; unreadable entries are skipped.
bool has_app_bundle(std::filesystem::directory_iterator listing);

// Links root/gui/bin/qorm-gui to the running program, unless something of that name, or an
// application bundle in gui/bin, is already there; nothing existing is replaced.
Status link_gui_into_checkout(const std::filesystem::path& root);

}  // namespace qorm
