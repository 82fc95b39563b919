#include "webshell/main_executor.hpp"

#include <glib.h>

#include "webshell/callback_guard.hpp"

#include <deque>
#include <mutex>

namespace webshell {

// One idle source at a time drains the whole queue, so work runs strictly in posting order
// (separate idle sources of one priority are not promised to run in order).
struct GlibMainExecutor::Queue {
  std::mutex mutex;
  std::deque<std::function<void()>> items;
  guint source = 0;
  bool closed = false;

  static gboolean drain(gpointer data) {
    auto* self = static_cast<std::shared_ptr<Queue>*>(data);
    Queue& queue = **self;
    for (;;) {
      std::function<void()> item;
      {
        std::lock_guard lock(queue.mutex);
        if (queue.items.empty() || queue.closed) {
          queue.source = 0;
          return G_SOURCE_REMOVE;
        }
        item = std::move(queue.items.front());
        queue.items.pop_front();
      }
      guarded("work posted to the main thread", item);
    }
  }

  static void release(gpointer data) { delete static_cast<std::shared_ptr<Queue>*>(data); }
};

GlibMainExecutor::GlibMainExecutor() : queue_(std::make_shared<Queue>()) {}

GlibMainExecutor::~GlibMainExecutor() {
  std::lock_guard lock(queue_->mutex);
  queue_->closed = true;
  queue_->items.clear();
}

void GlibMainExecutor::post(std::function<void()> fn) {
  std::lock_guard lock(queue_->mutex);
  if (queue_->closed)
    return;
  queue_->items.push_back(std::move(fn));
  if (queue_->source != 0)
    return;
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, &Queue::drain, new std::shared_ptr<Queue>(queue_), &Queue::release);
  queue_->source = g_source_attach(source, nullptr);
  g_source_unref(source);
}

} // namespace webshell
