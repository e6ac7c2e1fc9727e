// The records of notification registrations, found again by number.
//
// The system hands every notification back with the context pointer given
// at registration, and may still deliver one that it queued before the
// registration was removed. A record's address cannot serve as that context:
// once the record is freed, the next registration may be given the same
// address, and a late notification for the old one would pass for the new.
// Each registration therefore gets a number, carried in the context pointer,
// that is never given again; a notification whose number is no longer held
// finds nothing.
//
// Plain C++, used on the main thread only.
#pragma once

#include <cstdint>
#include <unordered_map>

namespace addressbridge::macos {

template <class Record>
class RegistrationNumbers {
 public:
  // Holds `record` (not owned) and answers its number, never 0 and never
  // answered before.
  std::uintptr_t add(Record* record) {
    const std::uintptr_t number = ++last_;
    records_.emplace(number, record);
    return number;
  }
  // Forgets the record of `number`; an unknown number is ignored.
  void remove(std::uintptr_t number) noexcept { records_.erase(number); }
  // The record of `number`, or null once it was removed (or never added).
  Record* find(std::uintptr_t number) const noexcept {
    auto found = records_.find(number);
    return found == records_.end() ? nullptr : found->second;
  }
  std::size_t size() const noexcept { return records_.size(); }

  // The context pointer that carries a number to the system and back.
  static void* context(std::uintptr_t number) noexcept { return reinterpret_cast<void*>(number); }
  static std::uintptr_t number(void* context) noexcept { return reinterpret_cast<std::uintptr_t>(context); }

 private:
  // 64 bits on every Mac the bridge runs on: at a million registrations a
  // second it would take more than half a million years to wrap.
  std::uintptr_t last_ = 0;
  std::unordered_map<std::uintptr_t, Record*> records_;
};

}  // namespace addressbridge::macos
