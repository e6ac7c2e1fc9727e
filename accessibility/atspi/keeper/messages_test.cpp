#include "accessibility/atspi/keeper/messages.h"

#include <gtest/gtest.h>

namespace addressbridge::atspi::keeper {
namespace {

TEST(KeeperMessages, RequestsArriveWholeWhateverTheStreamCutsThem) {
  Request focus = requestOf(Op::holdFocus);
  focus.system = System::x11;
  focus.focus = 0x1c00007;
  focus.revertTo = 2;
  focus.active = 0x1c00003;
  Request keys = requestOf(Op::holdKeyMap);
  keys.keyCodes = {8, 93, 255};
  Request save = requestOf(Op::save);
  save.system = System::wayland;
  save.kind = SelectionKind::primary;
  const std::string stream = encode(focus) + encode(keys) + encode(save);

  // Byte by byte, as a socket may hand them over.
  std::string received;
  std::vector<Request> decoded;
  for (char byte : stream) {
    received += byte;
    std::size_t used = 0;
    bool malformed = false;
    if (auto request = decodeRequest(received, used, malformed)) {
      decoded.push_back(*request);
      received.erase(0, used);
    }
    ASSERT_FALSE(malformed);
  }
  ASSERT_EQ(decoded.size(), 3u);
  EXPECT_TRUE(received.empty());
  EXPECT_EQ(decoded[0].op, Op::holdFocus);
  EXPECT_EQ(decoded[0].focus, 0x1c00007u);
  EXPECT_EQ(decoded[0].revertTo, 2);
  EXPECT_EQ(decoded[0].active, 0x1c00003u);
  EXPECT_EQ(decoded[1].keyCodes, (std::vector<std::uint8_t>{8, 93, 255}));
  EXPECT_EQ(decoded[2].op, Op::save);
  EXPECT_EQ(decoded[2].system, System::wayland);
  EXPECT_EQ(decoded[2].kind, SelectionKind::primary);
}

TEST(KeeperMessages, RepliesAndMalformedBytesAreToldApart) {
  std::size_t used = 0;
  bool malformed = false;
  const auto reply = decodeReply(encode(Reply{true, false, true}), used, malformed);
  ASSERT_TRUE(reply);
  EXPECT_EQ(used, 3u);
  EXPECT_TRUE(reply->done);
  EXPECT_FALSE(reply->whole);
  EXPECT_TRUE(reply->hadOwner);
  EXPECT_FALSE(decodeReply(std::string("\x01\x01", 2), used, malformed));
  EXPECT_FALSE(malformed) << "a reply cut short is not malformed, only not whole yet";
  EXPECT_FALSE(decodeReply(std::string("\x01\x07\x00", 3), used, malformed));
  EXPECT_TRUE(malformed);
  for (const std::string& bytes :
       {std::string("\x09\x01\x00\x00", 4), std::string("\x01\x05\x00\x00", 4), std::string("\x01\x01\x02\x00", 4)}) {
    EXPECT_FALSE(decodeRequest(bytes, used, malformed));
    EXPECT_TRUE(malformed);
  }
}

}  // namespace
}  // namespace addressbridge::atspi::keeper
