#include "accessibility/retain_ptr.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "accessibility/scope_exit.h"

namespace addressbridge {
namespace {

// An object that counts its references as the traits change them.
struct Counted {
  int refs = 1;
};
struct Derived : Counted {};

template <class T>
struct CountingTraits {
  using pointer = T*;
  using retain_argument = const T*;
  static T* retain(const T* object) noexcept {
    auto* owned = const_cast<T*>(object);
    ++owned->refs;
    return owned;
  }
  static void release(T* object) noexcept { --object->refs; }
};
template <class T>
using CountedPtr = RetainPtr<CountingTraits<T>>;

TEST(RetainPtr, EachHolderGivesBackExactlyTheReferenceItTook) {
  Counted object;
  {
    auto adopted = CountedPtr<Counted>::adopt(&object);  // takes over the first reference
    EXPECT_EQ(object.refs, 1);
    const Counted& borrowed = object;
    auto retained = CountedPtr<Counted>::retain(&borrowed);  // from a const pointer
    EXPECT_EQ(object.refs, 2);
    CountedPtr<Counted> copy = retained;
    EXPECT_EQ(object.refs, 3);
    CountedPtr<Counted> moved = std::move(copy);
    EXPECT_EQ(object.refs, 3);
    EXPECT_FALSE(copy);  // NOLINT(bugprone-use-after-move): the state a move leaves is tested
    EXPECT_EQ(moved.get(), &object);
    moved = retained;  // assigning over a held reference gives it back
    EXPECT_EQ(object.refs, 3);
    moved.reset();
    EXPECT_EQ(object.refs, 2);
    Counted* leaked = retained.leak();
    EXPECT_EQ(object.refs, 2);
    auto again = CountedPtr<Counted>::adopt(leaked);
    EXPECT_EQ(object.refs, 2);
  }
  EXPECT_EQ(object.refs, 0);
}

TEST(RetainPtr, NullTakesNoReference) {
  EXPECT_FALSE(CountedPtr<Counted>::retain(nullptr));
  EXPECT_FALSE(CountedPtr<Counted>::adopt(nullptr));
  CountedPtr<Counted> empty = nullptr;
  CountedPtr<Counted> copy = empty;  // NOLINT(performance-unnecessary-copy-initialization)
  EXPECT_FALSE(copy);
  EXPECT_TRUE(copy == empty);
}

TEST(RetainPtr, ADerivedReferenceConvertsToItsBase) {
  Derived object;
  {
    auto derived = CountedPtr<Derived>::adopt(&object);
    CountedPtr<Counted> copied = derived;
    EXPECT_EQ(object.refs, 2);
    CountedPtr<Counted> moved = std::move(derived);
    EXPECT_EQ(object.refs, 2);
    EXPECT_FALSE(derived);  // NOLINT(bugprone-use-after-move): the state a move leaves is tested
    EXPECT_EQ(moved.get(), copied.get());
  }
  EXPECT_EQ(object.refs, 0);
}

TEST(ScopeExit, RunsOnceWhenTheScopeEndsHoweverItEnds) {
  std::string trace;
  {
    const ScopeExit done([&] { trace += "exit;"; });
    trace += "body;";
  }
  EXPECT_EQ(trace, "body;exit;");

  trace.clear();
  const auto leaveEarly = [&](bool early) {
    const ScopeExit done([&] { trace += "exit;"; });
    if (early) return;
    trace += "rest;";
  };
  leaveEarly(true);
  EXPECT_EQ(trace, "exit;");

  trace.clear();
  try {
    const ScopeExit done([&] { trace += "exit;"; });
    throw 1;
  } catch (int) {
    trace += "caught;";
  }
  EXPECT_EQ(trace, "exit;caught;");
}

}  // namespace
}  // namespace addressbridge
