// The event queue: order across threads, subscriptions by view, and nothing for views that left.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "desktop/events.hpp"

namespace qorm {
namespace {

// Stands in for the main thread: drains run when the test says so.
struct ManualLoop {
  std::mutex lock;
  std::vector<std::function<void()>> pending;
  void post(std::function<void()> work) {
    std::lock_guard guard(lock);
    pending.push_back(std::move(work));
  }
  // Swaps the queue out under the lock and then runs the batch unlocked, so work posted while the
  // batch runs waits for the next run() instead of deadlocking on the lock.
  void run() {
    std::vector<std::function<void()>> batch;
    {
      std::lock_guard guard(lock);
      batch.swap(pending);
    }
    for (auto& work : batch) work();
  }
};

TEST(EventHub, EventsFromManyThreadsArriveInEmitOrderPerThreadAndOnlyToListeners) {
  ManualLoop loop;
  std::vector<EventDelivery> delivered;
  EventHub hub([&](const EventDelivery& d) { delivered.push_back(d); },
               [&](std::function<void()> w) { loop.post(std::move(w)); });
  int main_view = 0, other_view = 0;
  std::uint32_t id = hub.listen(&main_view, "run:progress", 7);
  hub.listen(&other_view, "run:done", 9);

  // Four threads each emit 250 "run:progress" events, 1000 in all; only main_view listens to that
  // name, so other_view's "run:done" subscription must receive nothing.
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t)
    workers.emplace_back([&, t] {
      for (int i = 0; i < 250; ++i) hub.emit("run:progress", Json{{"t", t}, {"i", i}});
    });
  for (auto& w : workers) w.join();
  loop.run();

  ASSERT_EQ(delivered.size(), 1000u);
  // next[t] is the i expected next from thread t: thread 2's third delivery must carry i=2.
  // Threads may interleave, but each thread's own events must arrive in emit order.
  std::vector<int> next(4, 0);
  for (const EventDelivery& d : delivered) {
    EXPECT_EQ(d.view, &main_view);
    EXPECT_EQ(d.handler, 7);
    EXPECT_EQ(d.event_id, id);
    Json payload = *parse_json(d.payload_json);
    int t = payload["t"];
    EXPECT_EQ(payload["i"], next[t]++);
  }
}

TEST(EventHub, PayloadIsCompactJsonTextWithTrickyCharactersIntact) {
  ManualLoop loop;
  std::vector<EventDelivery> delivered;
  EventHub hub([&](const EventDelivery& d) { delivered.push_back(d); },
               [&](std::function<void()> w) { loop.post(std::move(w)); });
  int view = 0;
  hub.listen(&view, "run:failed", 1);
  // A double quote, an apostrophe, a closing script tag, U+2028, a backslash and ${...} must all
  // survive the round trip through payload_json and parse_json unchanged.
  std::string tricky = "quote \" apostrophe ' </script> \u2028 \\ ${x}";
  hub.emit("run:failed", tricky);
  loop.run();
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(parse_json(delivered[0].payload_json)->get<std::string>(), tricky);
}

TEST(EventHub, UnlistenAndDroppedViewsGetNothingMore) {
  ManualLoop loop;
  std::vector<EventDelivery> delivered;
  EventHub hub([&](const EventDelivery& d) { delivered.push_back(d); },
               [&](std::function<void()> w) { loop.post(std::move(w)); });
  int a = 0, b = 0;
  std::uint32_t a1 = hub.listen(&a, "x", 1);
  hub.listen(&a, "x", 2);
  hub.listen(&b, "x", 3);
  // a1 belongs to view a, so b's unlisten removes nothing; only a's own unlisten drops handler 1,
  // leaving handlers 2 and 3 in listen order.
  hub.unlisten(&b, a1);  // another view's id: ignored
  hub.unlisten(&a, a1);
  hub.emit("x", nullptr);
  loop.run();
  ASSERT_EQ(delivered.size(), 2u);
  EXPECT_EQ(delivered[0].handler, 2);
  EXPECT_EQ(delivered[1].handler, 3);

  delivered.clear();
  hub.emit("x", nullptr);
  // The emit has already queued a drain, but dropping a before that drain runs leaves only b's
  // handler 3 to be delivered.
  hub.drop_view(&a);  // a new page load before the drain: the old page gets nothing
  loop.run();
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].handler, 3);
}

TEST(EventHub, OneDrainIsPendingAtATime) {
  ManualLoop loop;
  int drains = 0;
  EventHub hub([](const EventDelivery&) {},
               [&](std::function<void()> w) {
                 ++drains;
                 loop.post(std::move(w));
               });
  // Ten emits before any drain post only one drain; after run() the next emit posts a second.
  for (int i = 0; i < 10; ++i) hub.emit("x", i);
  EXPECT_EQ(drains, 1);
  loop.run();
  hub.emit("x", 1);
  EXPECT_EQ(drains, 2);
}

}  // namespace
}  // namespace qorm
