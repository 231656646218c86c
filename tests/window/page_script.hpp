// Running script in a test's own web views while the test turns the main loop by hand.
#pragma once

#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <string>

namespace qorm::test {

// Turns the default main context until `done` answers true or `limit` has passed.
void spin_until(const std::function<bool()>& done, std::chrono::milliseconds limit);

// Runs an (async) function body in the view's page and returns its result as text:
// "script error: …" when it throws, "no answer" when it does not finish within 10 s.
std::string in_page(WebKitWebView* view, const std::string& body);

}  // namespace qorm::test
