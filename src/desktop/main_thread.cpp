// Handing work to the main thread through the default GLib main context.
#include "desktop/main_thread.hpp"

#include <glib.h>

namespace qorm {
namespace {

gboolean run_posted(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) {
  delete static_cast<std::function<void()>*>(data);
}

}  // namespace

void post_to_main(std::function<void()> work) {
  // An idle source at default priority: queued behind earlier posts, never run inline, so a
  // caller on the main thread does not re-enter its own code.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(work)),
                  free_posted);
}

bool on_main_thread() {
  return g_main_context_is_owner(g_main_context_default());
}

}  // namespace qorm
