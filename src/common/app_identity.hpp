// The application's identity: one place for its identifier and version.
#pragma once

#include <string_view>

namespace qorm {

// Names the configuration folder and the desktop application.
inline constexpr std::string_view app_identifier = "org.qorm.Gui";

// Shown in the window addresses, the run record, the export descriptor, the report and the page.
inline constexpr std::string_view app_version = "1.0.0-beta";

}  // namespace qorm
