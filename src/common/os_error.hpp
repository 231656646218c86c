// Texts for operating-system errors, in the form appended to messages for the user.
#pragma once

#include <string>

namespace qorm {

// "No such file or directory (os error 2)".
std::string os_error_text(int error_number);

// os_error_text of the current errno.
std::string last_os_error();

}  // namespace qorm
