// Where events go: the one interface of the bridge's output.
#pragma once

#include "protocol/event.h"

namespace addressbridge {

// Takes events one at a time, each written or kept whole before `emit`
// returns. Callable from any thread.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(const Event& event) = 0;
};

}  // namespace addressbridge
