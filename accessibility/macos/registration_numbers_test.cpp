#include "accessibility/macos/registration_numbers.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>

namespace addressbridge::macos {
namespace {

struct Record {
  int id;
};

using Numbers = RegistrationNumbers<Record>;

// A notification delivered with `context`: the record it reaches, if any.
Record* deliver(const Numbers& numbers, void* context) { return numbers.find(Numbers::number(context)); }

TEST(RegistrationNumbersTest, LateNotificationForAReplacedRegistrationFindsNothing) {
  Numbers numbers;
  auto first = std::make_unique<Record>(Record{1});
  void* firstContext = Numbers::context(numbers.add(first.get()));
  ASSERT_EQ(deliver(numbers, firstContext), first.get());

  // The registration goes and its record is freed; the next registration
  // takes the same memory, as an allocator is free to do.
  numbers.remove(Numbers::number(firstContext));
  Record* reused = first.release();
  reused->id = 2;
  std::unique_ptr<Record> second(reused);
  void* secondContext = Numbers::context(numbers.add(second.get()));

  EXPECT_NE(secondContext, firstContext);
  EXPECT_EQ(deliver(numbers, firstContext), nullptr) << "a notification queued for the first registration";
  EXPECT_EQ(deliver(numbers, secondContext), second.get());
}

TEST(RegistrationNumbersTest, NumbersAreNeverZeroNorGivenTwice) {
  Numbers numbers;
  Record record{0};
  std::set<std::uintptr_t> seen;
  for (int i = 0; i < 1000; ++i) {
    const std::uintptr_t number = numbers.add(&record);
    EXPECT_NE(number, 0u);
    EXPECT_TRUE(seen.insert(number).second) << "number " << number << " given twice";
    if (i % 2 == 0) numbers.remove(number);  // freed numbers are not handed out again
  }
  EXPECT_EQ(numbers.size(), 500u);
}

TEST(RegistrationNumbersTest, UnknownAndRemovedNumbersFindNothing) {
  Numbers numbers;
  Record record{7};
  const std::uintptr_t number = numbers.add(&record);
  EXPECT_EQ(deliver(numbers, nullptr), nullptr);
  EXPECT_EQ(numbers.find(number + 1), nullptr);
  numbers.remove(number + 1);  // ignored
  EXPECT_EQ(numbers.find(number), &record);
  numbers.remove(number);
  numbers.remove(number);  // twice is harmless
  EXPECT_EQ(numbers.find(number), nullptr);
  EXPECT_EQ(numbers.size(), 0u);
}

}  // namespace
}  // namespace addressbridge::macos
