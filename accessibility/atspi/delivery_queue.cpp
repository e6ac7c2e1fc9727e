#include "accessibility/atspi/delivery_queue.h"

namespace addressbridge::atspi {

void DeliveryQueue::push(Delivery delivery) {
  if (!delivery.mergeKey.empty() && !items_.empty() && items_.back().mergeKey == delivery.mergeKey) return;
  items_.push_back(std::move(delivery));
}

void DeliveryQueue::dispatchOne() {
  if (!gate_.open || items_.empty()) return;
  Delivery delivery = std::move(items_.front());
  items_.pop_front();
  current_ = &delivery;
  if (delivery.run) delivery.run();
  current_ = nullptr;
}

}  // namespace addressbridge::atspi
