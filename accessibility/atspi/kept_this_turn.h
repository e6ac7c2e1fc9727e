// A value kept until it is taken, or until the main context's next turn,
// whichever comes first: answers asked ahead for work that follows within
// the same call of the core, which must not stand for a later one.
#pragma once

#include <glib.h>

#include <memory>
#include <utility>

#include "accessibility/atspi/owned.h"
#include "accessibility/atspi/run_loop.h"

namespace addressbridge::atspi {

template <class T>
class KeptThisTurn {
 public:
  KeptThisTurn() = default;
  KeptThisTurn(const KeptThisTurn&) = delete;
  KeptThisTurn& operator=(const KeptThisTurn&) = delete;

  // Kept in place of what was; dropped at the next turn (an idle source
  // ahead of everything else) unless taken before.
  void keep(std::unique_ptr<T> value) {
    drop();
    value_ = std::move(value);
    source_ = attachNextTurn(
        [](gpointer data) -> gboolean {
          static_cast<KeptThisTurn*>(data)->drop();
          return G_SOURCE_REMOVE;
        },
        this);
  }
  T* get() const { return value_.get(); }
  std::unique_ptr<T> take() {
    source_.reset();
    return std::move(value_);
  }
  void drop() {
    source_.reset();
    value_.reset();
  }

 private:
  std::unique_ptr<T> value_;
  AttachedSourcePtr source_;
};

}  // namespace addressbridge::atspi
