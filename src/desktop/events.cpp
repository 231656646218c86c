// The ordered event queue and the subscriptions of the pages.
#include "desktop/events.hpp"

#include <algorithm>

namespace qorm {

EventHub::EventHub(Deliver deliver, std::function<void(std::function<void()>)> schedule)
    : deliver_(std::move(deliver)), schedule_(std::move(schedule)) {}

void EventHub::emit(std::string_view event, const Json& payload) {
  bool schedule = false;
  {
    std::lock_guard lock(queue_lock_);
    queue_.emplace_back(std::string(event), json_compact(payload));
    if (!drain_scheduled_) drain_scheduled_ = schedule = true;
  }
  // One pending drain at a time: it takes every queued event in order, so events emitted from
  // different threads keep the order in which emit took the lock.
  if (schedule) schedule_([this] { drain(); });
}

void EventHub::drain() {
  std::deque<std::pair<std::string, std::string>> batch;
  {
    std::lock_guard lock(queue_lock_);
    batch.swap(queue_);
    drain_scheduled_ = false;
  }
  for (auto& [event, payload] : batch) {
    // A copy: a delivery may not change the list, but a later listen must not see this event.
    std::vector<Subscription> targets;
    for (const Subscription& s : subscriptions_)
      if (s.event == event) targets.push_back(s);
    for (const Subscription& s : targets) deliver_({s.view, s.handler, event, s.id, payload});
  }
}

std::uint32_t EventHub::listen(const void* view, std::string event, std::int64_t handler) {
  std::uint32_t id = next_id_++;
  subscriptions_.push_back({view, std::move(event), handler, id});
  return id;
}

void EventHub::unlisten(const void* view, std::uint32_t event_id) {
  std::erase_if(subscriptions_,
                [&](const Subscription& s) { return s.view == view && s.id == event_id; });
}

void EventHub::drop_view(const void* view) {
  std::erase_if(subscriptions_, [&](const Subscription& s) { return s.view == view; });
}

}  // namespace qorm
