// Stopping a child together with every process it started.
#include "process/process_tree.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <thread>

#include "common/display_text.hpp"
#include "process/complete_run.hpp"
#include "process/decimal_id.hpp"
#include "process/pid_files.hpp"
#include "process/process_handle.hpp"

namespace qorm {
namespace {

using Clock = std::chrono::steady_clock;

// How long one `ps` on the stop path may take: a hung `ps` must not hold up a cancel or a close.
constexpr std::chrono::milliseconds kPsLimit{2000};

// Opens the child named by the cell, or nothing when the cell is empty or the child was reaped.
std::optional<ProcessHandle> open_child(const ProcessIdCell& cell) {
  if (!cell) return std::nullopt;
  uint32_t id = cell->load();
  if (id == 0) return std::nullopt;
  // Gone already: reaped by its owner.
  std::optional<ProcessHandle> child = ProcessHandle::open(static_cast<pid_t>(id));
  // The owner empties the cell before reaping, so an unchanged cell after the open means the
  // handle refers to our child.
  if (!child || cell->load() != id) return std::nullopt;
  return child;
}

bool is_zombie(pid_t pid, std::chrono::milliseconds limit) {
  ChildCommand ps{"ps", {"-o", "state=", "-p", std::to_string(pid)}, {}, {}, {}};
  Result<std::string> output = run_to_completion(ps, limit);
  if (!output) return false;
  std::string state = display_text(*output);
  std::size_t start = state.find_first_not_of(" \t\r\n");
  return start != std::string::npos && state[start] == 'Z';
}

void wait_for_exit(const ProcessHandle& child, std::chrono::milliseconds grace) {
  const auto deadline = Clock::now() + grace;
  while (child.alive()) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (is_zombie(child.pid(), std::clamp(left, std::chrono::milliseconds(100), kPsLimit))) return;
    if (Clock::now() >= deadline) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// Handles on the listed processes, taken at once, so that an id that ends and is reused before
// the kill is not killed.
std::vector<ProcessHandle> open_all(const std::vector<int32_t>& ids) {
  std::vector<ProcessHandle> handles;
  for (const int32_t id : ids) {
    if (id <= 1) continue;
    if (auto handle = ProcessHandle::open(id)) handles.push_back(std::move(*handle));
  }
  return handles;
}

// A recorded id counts only when it is part of what the child started: a member of its session,
// one of its descendants, or a process of this user that started after the child (a traffic
// generator that left the child's session). The files sit in a folder every user can write, so
// an older process is never taken; one that started in the child's own clock tick may be older,
// so it is not taken either.
bool belongs_to_child(const ProcessHandle& recorded, pid_t child,
                      const std::optional<ProcessFacts>& child_facts,
                      const std::vector<int32_t>& descendants) {
  const pid_t id = recorded.pid();
  if (std::find(descendants.begin(), descendants.end(), id) != descendants.end()) return true;
  const auto facts = read_process_facts(id);
  // Read through the handle's process: it must still be alive after the read, so the facts
  // are its own and not those of a later process with the same id.
  if (!facts || !recorded.alive()) return false;
  if (facts->session == child) return true;
  return child_facts && facts->effective_uid == ::geteuid() &&
         facts->start_ticks > child_facts->start_ticks;
}

std::size_t utf8_space_length(std::string_view text, std::size_t at) {
  unsigned char c = static_cast<unsigned char>(text[at]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return 1;
  auto next = [&](std::size_t i) {
    return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0;
  };
  if (c == 0xc2 && (next(1) == 0x85 || next(1) == 0xa0)) return 2;
  if (c == 0xe1 && next(1) == 0x9a && next(2) == 0x80) return 3;  // U+1680
  if (c == 0xe2 && next(1) == 0x80 &&
      (next(2) <= 0x8a || next(2) == 0xa8 || next(2) == 0xa9 || next(2) == 0xaf)) {
    return next(2) >= 0x80 ? 3 : 0;  // U+2000..U+200A, U+2028, U+2029, U+202F
  }
  if (c == 0xe2 && next(1) == 0x81 && next(2) == 0x9f) return 3;  // U+205F
  if (c == 0xe3 && next(1) == 0x80 && next(2) == 0x80) return 3;  // U+3000
  return 0;
}

std::vector<std::string_view> split_at_spaces(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t start = 0, at = 0;
  while (at < line.size()) {
    std::size_t space = utf8_space_length(line, at);
    if (space == 0) {
      ++at;
      continue;
    }
    if (at > start) fields.push_back(line.substr(start, at - start));
    at += space;
    start = at;
  }
  if (at > start) fields.push_back(line.substr(start, at - start));
  return fields;
}

}  // namespace

std::vector<std::pair<int32_t, int32_t>> parse_ps_pairs(std::string_view text) {
  std::vector<std::pair<int32_t, int32_t>> pairs;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    std::vector<std::string_view> fields = split_at_spaces(line);
    if (fields.size() < 2) continue;
    std::optional<int32_t> pid = parse_decimal_id(fields[0]);
    std::optional<int32_t> parent = parse_decimal_id(fields[1]);
    if (pid && parent) pairs.emplace_back(*pid, *parent);
  }
  return pairs;
}

std::vector<int32_t> list_descendants(pid_t pid) {
  std::vector<int32_t> found;
  Result<std::string> output =
      run_to_completion({"ps", {"-axo", "pid=,ppid="}, {}, {}, {}}, kPsLimit);
  if (!output) return found;
  const auto pairs = parse_ps_pairs(display_text(*output));
  std::vector<int32_t> stack{static_cast<int32_t>(pid)};
  while (!stack.empty()) {
    int32_t parent = stack.back();
    stack.pop_back();
    for (const auto& [child, child_parent] : pairs) {
      if (child_parent != parent) continue;
      if (std::find(found.begin(), found.end(), child) != found.end()) continue;
      found.push_back(child);
      stack.push_back(child);
    }
  }
  return found;
}

void stop_process_tree(const ProcessIdCell& cell, const StopOptions& options) {
  std::optional<ProcessHandle> child = open_child(cell);
  if (!child) return;
  const pid_t pid = child->pid();
  const std::optional<ProcessFacts> child_facts = read_process_facts(pid);

  const std::vector<int32_t> first_ids = list_descendants(pid);
  std::vector<ProcessHandle> first = open_all(first_ids);
  std::vector<ProcessHandle> recorded;
  for (ProcessHandle& handle : open_all(take_recorded_process_ids(process_id_file_folder(), pid))) {
    if (belongs_to_child(handle, pid, child_facts, first_ids))
      recorded.push_back(std::move(handle));
  }

  child->signal(SIGTERM);
  wait_for_exit(*child, options.grace);

  for (const ProcessHandle& generator : recorded) {
    // It may lead a group of its own; while it lives its id is still its group's.
    if (generator.signal_group(SIGKILL) != 0 && generator.alive()) {
      ::kill(-generator.pid(), SIGKILL);
    }
    generator.signal(SIGKILL);
  }

  // Once its owner has reaped the child, its id may name another process: a listing taken then
  // is not used. (The child's own descendants were re-parented when it ended anyway.)
  std::vector<ProcessHandle> second = open_all(list_descendants(pid));
  if (!child->alive()) second.clear();
  std::vector<ProcessHandle*> all;
  for (auto* list : {&first, &second}) {
    for (ProcessHandle& handle : *list) all.push_back(&handle);
  }
  std::sort(all.begin(), all.end(),
            [](const ProcessHandle* a, const ProcessHandle* b) { return a->pid() > b->pid(); });
  for (const ProcessHandle* handle : all) handle->signal(SIGKILL);

  // The child leads its own process group, which also holds grandchildren that were re-parented
  // and so missed by both snapshots.
  const bool through_descriptor = options.group_signal == GroupSignal::through_descriptor;
  if (!through_descriptor || child->signal_group(SIGKILL) != 0) {
    // Kernels before 6.9 cannot signal a group through the descriptor. A full cell means the
    // child is not reaped, so the group id is still ours.
    uint32_t still = cell->load();
    if (still != 0) ::kill(-static_cast<pid_t>(still), SIGKILL);
  }
}

}  // namespace qorm
