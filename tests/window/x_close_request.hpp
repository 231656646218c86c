// Closing a window of the test's X server as a window manager does for the user.
#pragma once

#include <string>

namespace qorm::test {

// Asks the window to close as a window manager does for the user's close button (a
// WM_DELETE_WINDOW message); whether the message was sent.
bool send_close_request(const std::string& window_id);

}  // namespace qorm::test
