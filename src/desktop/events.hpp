// Events from the shell to the pages: one ordered queue, drained on the main thread, to every
// view that subscribed to the event's name.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"

namespace qorm {

// One delivery: the page-side handler id, the event name, the subscription id and the payload as
// compact JSON text (handed to the page as data, never as script).
struct EventDelivery {
  const void* view;
  std::int64_t handler;
  std::string event;
  std::uint32_t event_id;
  std::string payload_json;
};

class EventHub {
 public:
  using Deliver = std::function<void(const EventDelivery&)>;
  // `schedule` queues the drain on the main thread (post_to_main in the program).
  EventHub(Deliver deliver, std::function<void(std::function<void()>)> schedule);

  // Callable from any thread; events are delivered in the order of the calls.
  void emit(std::string_view event, const Json& payload);

  // Main thread only: subscribe `view`'s page handler to `event`; returns the subscription id.
  std::uint32_t listen(const void* view, std::string event, std::int64_t handler);
  // Main thread only: ends one subscription of `view`; unknown ids are ignored.
  void unlisten(const void* view, std::uint32_t event_id);
  // Main thread only: forgets every subscription of `view` (a new page load, a closed view).
  void drop_view(const void* view);

 private:
  struct Subscription {
    const void* view;
    std::string event;
    std::int64_t handler;
    std::uint32_t id;
  };
  void drain();

  Deliver deliver_;
  std::function<void(std::function<void()>)> schedule_;
  std::mutex queue_lock_;
  std::deque<std::pair<std::string, std::string>> queue_;
  bool drain_scheduled_ = false;
  std::vector<Subscription> subscriptions_;  // main thread only
  std::uint32_t next_id_ = 1;
};

}  // namespace qorm
