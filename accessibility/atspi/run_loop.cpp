#include "accessibility/atspi/run_loop.h"

#include <algorithm>

namespace addressbridge::atspi {

namespace {

struct ClientSource {
  GSource base;
  SourceClient* client;
};

gboolean prepareClient(GSource* source, gint* timeout) {
  *timeout = -1;
  return reinterpret_cast<ClientSource*>(source)->client->ready();
}

gboolean checkClient(GSource* source) { return reinterpret_cast<ClientSource*>(source)->client->ready(); }

gboolean dispatchClient(GSource* source, GSourceFunc, gpointer) {
  reinterpret_cast<ClientSource*>(source)->client->dispatchOne();
  return G_SOURCE_CONTINUE;
}

GSourceFuncs clientSourceFuncs = {prepareClient, checkClient, dispatchClient, nullptr, nullptr, nullptr};

}  // namespace

AttachedSourcePtr attachClientSource(SourceClient& client, int priority, const char* name) {
  GSource* source = g_source_new(&clientSourceFuncs, sizeof(ClientSource));
  reinterpret_cast<ClientSource*>(source)->client = &client;
  g_source_set_priority(source, priority);
  g_source_set_name(source, name);
  g_source_attach(source, nullptr);
  return AttachedSourcePtr(source);
}

AttachedSourcePtr attachNextTurn(GSourceFunc callback, gpointer data) {
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_HIGH);
  g_source_set_callback(source, callback, data, nullptr);
  g_source_attach(source, nullptr);
  return AttachedSourcePtr(source);
}

void TaskQueue::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  // The main thread may sleep in poll(); make it look at the sources again.
  g_main_context_wakeup(nullptr);
}

bool TaskQueue::ready() {
  if (!gate_.open) return false;
  std::lock_guard lock(mutex_);
  return !tasks_.empty();
}

void TaskQueue::dispatchOne() {
  std::function<void()> task;
  {
    std::lock_guard lock(mutex_);
    if (!gate_.open || tasks_.empty()) return;
    task = std::move(tasks_.front());
    tasks_.pop_front();
  }
  if (task) task();
}

void runNestedOnce(std::chrono::milliseconds longest) {
  // A timer bounds the sleep when nothing else arrives.
  AttachedSourcePtr timer(g_timeout_source_new(static_cast<guint>(std::max<long long>(1, longest.count()))));
  g_source_set_callback(timer.get(), [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
  g_source_attach(timer.get(), nullptr);
  g_main_context_iteration(nullptr, TRUE);
}

bool runNestedUntil(const std::function<bool()>& done, std::chrono::milliseconds limit,
                    std::chrono::milliseconds recheck) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + limit;
  while (!done()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return done();
    runNestedOnce(std::min(left, recheck));
  }
  return true;
}

void runDefaultMainLoop() {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
}

}  // namespace addressbridge::atspi
