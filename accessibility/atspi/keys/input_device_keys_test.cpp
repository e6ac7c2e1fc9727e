#include "accessibility/atspi/keys/input_device_keys.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "accessibility/atspi/keys/registry_keys.h"

namespace addressbridge::atspi {
namespace {

using Keys = std::vector<std::pair<std::int64_t, bool>>;

input_event key(unsigned short code, int value) { return input_event{{}, EV_KEY, code, value}; }
input_event syn(unsigned short code) { return input_event{{}, EV_SYN, code, 0}; }

std::string bytesOf(std::initializer_list<input_event> events) {
  std::string bytes;
  for (const input_event& event : events) bytes.append(reinterpret_cast<const char*>(&event), sizeof event);
  return bytes;
}

// Runs the default main context until nothing more is ready.
void runPending() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

// A device as the kernel would give it, but fed through a pipe by the test:
// the watch sees what the test writes, when it writes it.
struct FakeDevice {
  UniqueFd read;
  UniqueFd write;

  static FakeDevice make() {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
    return FakeDevice{UniqueFd(fds[0]), UniqueFd(fds[1])};
  }
  void send(const std::string& bytes) const {
    ASSERT_EQ(::write(write.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
};

class InputDeviceKeysTest : public ::testing::Test {
 protected:
  // Starts the keys on the read ends of `devices`.
  void start(std::vector<FakeDevice*> devices) {
    std::vector<OpenedInputDevice> opened;
    for (FakeDevice* device : devices) opened.push_back({"pipe", std::move(device->read)});
    ASSERT_TRUE(keys_.start(
        std::move(opened), [this](std::int64_t code, bool repeat) { seen_.emplace_back(code, repeat); },
        [this] { ++noneLeft_; }));
  }

  InputDeviceKeys keys_;
  Keys seen_;
  int noneLeft_ = 0;
};

struct Case {
  const char* name;
  std::vector<std::string> writes;  // each written on its own, the main loop run after each
  Keys expected;
};

TEST_F(InputDeviceKeysTest, DecodesWhatTheDeviceSends) {
  const std::string press = bytesOf({key(KEY_ENTER, 1), syn(SYN_REPORT)});
  const std::string kpPress = bytesOf({key(KEY_KPENTER, 1), syn(SYN_REPORT)});
  // clang-format off
  const std::vector<Case> cases = {
    {"press", {press}, {{keyCodeReturn, false}}},
    {"keypad press", {kpPress}, {{keyCodeKeypadEnter, false}}},
    {"kernel repeat", {bytesOf({key(KEY_ENTER, 2), syn(SYN_REPORT)})}, {{keyCodeReturn, true}}},
    {"release", {bytesOf({key(KEY_ENTER, 0), key(KEY_KPENTER, 0), syn(SYN_REPORT)})}, {}},
    {"other keys", {bytesOf({key(KEY_A, 1), key(KEY_SPACE, 2), key(KEY_ESC, 1), key(KEY_LEFTCTRL, 1),
                             syn(SYN_REPORT)})}, {}},
    {"other event types", {bytesOf({input_event{{}, EV_MSC, MSC_SCAN, KEY_ENTER},
                                    input_event{{}, EV_REL, KEY_ENTER, 1}, input_event{{}, EV_LED, KEY_ENTER, 1},
                                    syn(SYN_REPORT)})}, {}},
    {"record split over two writes", {press.substr(0, 10), press.substr(10)}, {{keyCodeReturn, false}}},
    {"dropped, then a report", {bytesOf({syn(SYN_DROPPED), key(KEY_ENTER, 1)}), bytesOf({key(KEY_KPENTER, 1)}),
                                bytesOf({syn(SYN_REPORT)}), kpPress}, {{keyCodeKeypadEnter, false}}},
    {"several in one read", {press + kpPress + press}, {{keyCodeReturn, false}, {keyCodeKeypadEnter, false},
                                                         {keyCodeReturn, false}}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InputDeviceKeys keys;
    Keys seen;
    FakeDevice device = FakeDevice::make();
    std::vector<OpenedInputDevice> opened;
    opened.push_back({"pipe", std::move(device.read)});
    ASSERT_TRUE(
        keys.start(std::move(opened), [&seen](std::int64_t code, bool repeat) { seen.emplace_back(code, repeat); }));
    for (const std::string& bytes : c.writes) {
      device.send(bytes);
      runPending();
    }
    EXPECT_EQ(seen, c.expected);
    EXPECT_EQ(keys.deviceCount(), 1U);
  }
}

TEST_F(InputDeviceKeysTest, MoreThanOneReadHoldsIsReadInFull) {
  FakeDevice device = FakeDevice::make();
  start({&device});
  std::string many;
  for (int i = 0; i < 500; ++i) many += bytesOf({key(KEY_A, 1), key(KEY_A, 0), syn(SYN_REPORT)});
  many += bytesOf({key(KEY_ENTER, 1), syn(SYN_REPORT)});
  device.send(many);
  runPending();
  EXPECT_EQ(seen_, (Keys{{keyCodeReturn, false}}));
}

TEST_F(InputDeviceKeysTest, AnEndedDeviceIsRemovedAndTheOthersGoOn) {
  FakeDevice first = FakeDevice::make();
  FakeDevice second = FakeDevice::make();
  start({&first, &second});
  EXPECT_EQ(keys_.deviceCount(), 2U);

  // What was sent before the end still counts.
  first.send(bytesOf({key(KEY_ENTER, 1), syn(SYN_REPORT)}));
  first.write.reset();
  runPending();
  EXPECT_EQ(keys_.deviceCount(), 1U);
  EXPECT_EQ(noneLeft_, 0);

  second.send(bytesOf({key(KEY_KPENTER, 1), syn(SYN_REPORT)}));
  runPending();
  EXPECT_EQ(seen_, (Keys{{keyCodeReturn, false}, {keyCodeKeypadEnter, false}}));

  second.write.reset();
  runPending();
  EXPECT_EQ(keys_.deviceCount(), 0U);
  EXPECT_EQ(noneLeft_, 1);
  EXPECT_TRUE(keys_.started());
}

TEST_F(InputDeviceKeysTest, AReadErrorRemovesTheDevice) {
  // A directory opens but cannot be read (EISDIR), as a device that fails.
  std::vector<OpenedInputDevice> opened;
  opened.push_back({"/", UniqueFd(::open("/", O_RDONLY | O_NONBLOCK | O_CLOEXEC))});
  ASSERT_TRUE(keys_.start(std::move(opened), nullptr, [this] { ++noneLeft_; }));
  runPending();
  EXPECT_EQ(keys_.deviceCount(), 0U);
  EXPECT_EQ(noneLeft_, 1);
}

TEST_F(InputDeviceKeysTest, NothingToWatchIsNotAStart) {
  EXPECT_FALSE(keys_.start({}, nullptr));
  EXPECT_FALSE(keys_.started());
}

}  // namespace
}  // namespace addressbridge::atspi
