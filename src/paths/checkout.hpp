// Telling a benchmark checkout from any folder, and whether its programs are built.
#pragma once

#include <filesystem>
#include <optional>

#include "common/result.hpp"

namespace qorm {

// A checkout holds the sources ("Makefile" or "CMakeLists.txt", "Qorm.cpp", "include/"),
// or at least the three built programs in "build/bin". Links are followed.
bool is_checkout(const std::filesystem::path& folder);

// "qorm", "traffic_gen_multiseq.x" and "ptr_chase" are regular files in folder/build/bin.
bool binaries_present(const std::filesystem::path& folder);

// The canonical form of a folder the user chose, or its nearest ancestor, that is a checkout.
std::optional<std::filesystem::path> checkout_root_of(const std::filesystem::path& chosen);

// root/build/bin/qorm.
std::filesystem::path default_binary_path(const std::filesystem::path& root);

// Whether `program` is a built, executable benchmark program with its two companion programs
// beside it; the error text says what is missing.
Status check_benchmark_binaries(const std::filesystem::path& root,
                                const std::filesystem::path& program);

}  // namespace qorm
