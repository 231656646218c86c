// Shared by the build-time generators: stop the build with a message, read a whole file.
#pragma once

#include <errno.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace tool_io {

// Ends the generator, naming it, so the build log says which step failed.
[[noreturn]] inline void die(const std::string& text) {
  std::cerr << program_invocation_short_name << ": " << text << "\n";
  std::exit(1);
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) die("cannot read " + path);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace tool_io
