// A stand-in for the desktop's opener programs (tests copy it as xdg-open and gio): appends one
// JSON line to the file named by QORM_OPENER_LOG with how it was started (name, arguments, user
// and group ids, supplementary groups, open descriptors, session and a few variables), then
// exits 0. It opens nothing.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/json.hpp"

namespace {

// Descriptor number -> what it points at, read before anything else is opened.
qorm::Json open_descriptors() {
  qorm::Json descriptors = qorm::Json::object();
  DIR* folder = ::opendir("/proc/self/fd");
  if (folder == nullptr) return descriptors;
  const int own = ::dirfd(folder);
  while (const dirent* entry = ::readdir(folder)) {
    const std::string name = entry->d_name;
    if (name == "." || name == ".." || std::atoi(name.c_str()) == own) continue;
    char target[4096];
    const ssize_t length = ::readlink(("/proc/self/fd/" + name).c_str(), target, sizeof target - 1);
    descriptors[name] = std::string(target, length > 0 ? static_cast<size_t>(length) : 0);
  }
  ::closedir(folder);
  return descriptors;
}

}  // namespace

int main(int argc, char** argv) {
  qorm::Json line = qorm::Json::object();
  line["descriptors"] = open_descriptors();
  std::string name = argv[0];
  line["name"] = name.substr(name.rfind('/') + 1);
  char exe[4096];
  const ssize_t length = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  line["program"] = std::string(exe, length > 0 ? static_cast<size_t>(length) : 0);
  line["args"] = qorm::Json::array();
  for (int i = 1; i < argc; ++i) line["args"].push_back(argv[i]);
  line["pid"] = ::getpid();
  line["sid"] = ::getsid(0);
  line["pgid"] = ::getpgrp();
  line["uid"] = ::getuid();
  line["euid"] = ::geteuid();
  line["gid"] = ::getgid();
  line["egid"] = ::getegid();
  std::vector<gid_t> groups(256);
  const int count = ::getgroups(static_cast<int>(groups.size()), groups.data());
  line["groups"] = qorm::Json::array();
  for (int i = 0; i < count; ++i) line["groups"].push_back(groups[static_cast<size_t>(i)]);
  line["env"] = qorm::Json::object();
  for (const char* variable :
       {"USER", "LOGNAME", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS", "HOME", "MARKER"}) {
    const char* value = std::getenv(variable);
    line["env"][variable] = value ? qorm::Json(value) : qorm::Json(nullptr);
  }
  const char* log = std::getenv("QORM_OPENER_LOG");
  if (log == nullptr) return 3;
  const std::string text = qorm::json_compact(line) + "\n";
  const int fd = ::open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return 4;
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return written ? 0 : 5;
}
