// The project's own web addresses: the repository that setup clones by default and the three
// websites that the page links to and the desktop opener opens.
#pragma once

#include <string_view>

namespace qorm {

// Cloned by setup unless QORM_REPOSITORY_URL names another repository.
inline constexpr std::string_view default_repository_url =
    "https://code.qorm.example/qorm/Qorm-2.0";

// The product's website (open_website "qorm").
inline constexpr std::string_view qorm_website_url = "https://qorm.example/";

// The maker's memory-research website (open_website "memory"); the status bar shows its host.
inline constexpr std::string_view memory_website_url = "https://memory.talvik.example/";

// The maker's page (open_website "talvikPellard").
inline constexpr std::string_view talvik_pellard_url = "https://talvik.example/pellard/";

}  // namespace qorm
