// The main run loop: GLib's default main context, on which libatspi's D-Bus
// traffic is dispatched too. Work for the bridge's core reaches it through
// queue sources that run one item per dispatch and that can be held shut
// while the adapter waits inside a call of the core (a write), so that no
// core callback or task ever runs nested inside another.
#pragma once

#include <glib.h>

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <utility>

#include "accessibility/atspi/owned.h"
#include "accessibility/platform.h"

namespace addressbridge::atspi {

// Shut while the adapter runs the main context nested inside a call made
// by the core; queue sources deliver nothing then.
struct DispatchGate {
  bool open = true;
};

// Shuts the gate for its lifetime and leaves it as it found it.
class GateShut {
 public:
  explicit GateShut(DispatchGate& gate) noexcept : gate_(gate), wasOpen_(gate.open) { gate_.open = false; }
  GateShut(const GateShut&) = delete;
  GateShut& operator=(const GateShut&) = delete;
  ~GateShut() { gate_.open = wasOpen_; }

 private:
  DispatchGate& gate_;
  bool wasOpen_;
};

// Something a queue source asks whether it has work, and tells to do one
// piece of it.
class SourceClient {
 public:
  virtual bool ready() = 0;
  virtual void dispatchOne() = 0;

 protected:
  ~SourceClient() = default;
};

// Attaches a source that serves `client` on the default main context.
AttachedSourcePtr attachClientSource(SourceClient& client, int priority, const char* name);

// Attaches a source that calls `callback` with `data` once, at the default
// main context's next turn, ahead of everything else there.
AttachedSourcePtr attachNextTurn(GSourceFunc callback, gpointer data);

// Tasks for the main thread, queued from any thread, run in FIFO order.
class TaskQueue final : public SourceClient {
 public:
  explicit TaskQueue(DispatchGate& gate) : gate_(gate) {}
  void post(std::function<void()> task);  // any thread
  bool ready() override;
  void dispatchOne() override;

 private:
  DispatchGate& gate_;
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
};

// Runs one dispatch of the default main context nested, sleeping at most
// `longest` (at least 1 ms) when nothing is ready.
void runNestedOnce(std::chrono::milliseconds longest);

// Runs the default main context nested until `done` holds (asked after
// each dispatch and at least every `recheck`) or `limit` passes; the
// result is `done` as last asked.
bool runNestedUntil(const std::function<bool()>& done, std::chrono::milliseconds limit,
                    std::chrono::milliseconds recheck = std::chrono::milliseconds(10));

// Runs the default main context until nothing is left to run; here that is
// never while the queue sources are attached.
void runDefaultMainLoop();

// The port's run-loop source of an observer or event tap: adding it to the
// run loop lets its owner's callbacks run.
class AtspiRunLoopSource final : public RunLoopSource {
 public:
  AtspiRunLoopSource(Ref<Object> owner, std::function<void()> onAdd, HandleCounter* counter)
      : RunLoopSource(counter), owner_(std::move(owner)), onAdd_(std::move(onAdd)) {}
  void added() {
    if (onAdd_) onAdd_();
  }

 private:
  Ref<Object> owner_;  // keeps the observer or tap alive as long as its source
  std::function<void()> onAdd_;
};

}  // namespace addressbridge::atspi
