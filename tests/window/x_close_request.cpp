// Closing a window of the test's X server as a window manager does for the user.
#include "x_close_request.hpp"

#include <X11/Xlib.h>

namespace qorm::test {

bool send_close_request(const std::string& window_id) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  XEvent message{};
  message.xclient.type = ClientMessage;
  message.xclient.window = static_cast<Window>(std::stoul(window_id, nullptr, 0));
  message.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  message.xclient.format = 32;
  message.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  message.xclient.data.l[1] = CurrentTime;
  Status sent = XSendEvent(display, message.xclient.window, False, NoEventMask, &message);
  XSync(display, False);
  XCloseDisplay(display);
  return sent != 0;
}

}  // namespace qorm::test
