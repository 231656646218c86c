// The link gui/bin/qorm-gui in the checkout, through which the benchmark's "--gui" option
// starts this program.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace qorm {

// Whether a file name has the extension "app" (the part after its last dot, case-sensitive;
// a name whose only dot is its first character has no extension).
bool is_app_bundle_name(std::string_view file_name);

// One entry of a folder listing: its file name, or none for an entry that could not be read.
using ListingEntry = std::optional<std::string>;

// The entries of `folder`, or none when it cannot be listed. A read that fails ends the listing
// with one unreadable entry, since the folder cannot be read on past it.
std::optional<std::vector<ListingEntry>> list_folder(const std::filesystem::path& folder);

// Whether a folder listing holds an application bundle by name; unreadable entries are skipped.
bool has_app_bundle(const std::vector<ListingEntry>& listing);

// Links root/gui/bin/qorm-gui to the running program, unless something of that name, or an
// application bundle in gui/bin, is already there; nothing existing is replaced.
Status link_gui_into_checkout(const std::filesystem::path& root);

}  // namespace qorm
