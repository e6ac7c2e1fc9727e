#include "accessibility/atspi/element.h"

#include "accessibility/atspi/platform.h"

namespace addressbridge::atspi {

std::string elementKey(AtspiAccessible* accessible) {
  if (!accessible) return {};
  const AtspiObject* object = ATSPI_OBJECT(accessible);
  std::string key;
  if (object->app && object->app->bus_name) key = object->app->bus_name;
  key += object->path ? object->path : "";
  return key;
}

bool AtspiPlatform::isSameElement(const Element& a, const Element& b) {
  const AtspiElement* first = asElement(a);
  const AtspiElement* second = asElement(b);
  return first && second && first->key() == second->key();
}

std::string AtspiElement::key() const {
  return accessible_ ? elementKey(accessible_.get()) : "pid:" + std::to_string(pid_);
}

}  // namespace addressbridge::atspi
