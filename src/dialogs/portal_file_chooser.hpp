// The desktop's file-chooser portal over D-Bus: one OpenFile or SaveFile request, answered by
// the Response signal of its Request object.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/shell.hpp"

namespace qorm {

enum class PortalChooserKind { folder, open_file, save_file };

struct PortalChooserRequest {
  PortalChooserKind kind = PortalChooserKind::folder;
  std::string title;
  std::optional<FileFilter> filter;
  // The suggested file name of a save dialog.
  std::string default_name;
};

// What the portal said: a choice or a dismissal, or nothing when no portal answered (no session
// bus, no portal service, a portal too old for folders, a failed request); the reason is kept
// for the error when the fallback fails too.
struct PortalAnswer {
  bool answered = false;
  DialogChoice choice;
  std::string unavailable_reason;
};

// Blocks the calling thread (never the main loop: it waits on a context of its own) until the
// user answers the portal's dialog.
PortalAnswer ask_portal_file_chooser(const PortalChooserRequest& request);

}  // namespace qorm
