#include "accessibility/atspi/wayland/offered_types.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace addressbridge::atspi {
namespace {

using namespace std::chrono_literals;
using Clock = OfferedTypesReader::Clock;

// What an owner does when asked for a type.
struct Answer {
  std::string data;
  bool refused = false;   // it cannot be asked: no pipe
  bool keepOpen = false;  // it writes `data` but never closes its end
  // Written one after the other with `pause` between, from a thread of
  // their own (blocking: more than the pipe holds waits for the reader).
  std::vector<std::string> pieces;
  std::chrono::milliseconds pause{0};
};

Answer sends(std::string data) {
  Answer a;
  a.data = std::move(data);
  return a;
}
Answer refuses() {
  Answer a;
  a.refused = true;
  return a;
}
// Sends `data` (maybe nothing) and then nothing more, its end kept open.
Answer hangsAfter(std::string data) {
  Answer a = sends(std::move(data));
  a.keepOpen = true;
  return a;
}
Answer sendsInPieces(std::vector<std::string> pieces, std::chrono::milliseconds pause) {
  Answer a;
  a.pieces = std::move(pieces);
  a.pause = pause;
  return a;
}

// A selection's owner behind pipes: each request is answered as `answers`
// says, and remembered.
class FakeOwner {
 public:
  explicit FakeOwner(std::map<std::string, Answer> answers) : answers_(std::move(answers)) {}
  ~FakeOwner() {
    for (std::thread& t : writers_) t.join();
  }

  OfferedTypesReader reader() {
    OfferedTypesReader r;
    r.open = [this](const std::string& type, Clock::time_point) { return open(type); };
    r.wait = [this](int fd, int timeoutMs) -> short {
      waits.push_back(timeoutMs);
      pollfd p{fd, POLLIN, 0};
      return ::poll(&p, 1, timeoutMs) > 0 ? p.revents : 0;
    };
    r.waitSlice = 20ms;
    return r;
  }

  std::vector<std::string> asked;
  std::vector<int> waits;  // the timeout of each wait

 private:
  UniqueFd open(const std::string& type) {
    asked.push_back(type);
    const auto it = answers_.find(type);
    if (it == answers_.end() || it->second.refused) return {};
    const Answer& answer = it->second;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return {};
    UniqueFd readEnd(ends[0]);
    UniqueFd writeEnd(ends[1]);
    ::fcntl(readEnd.get(), F_SETFL, ::fcntl(readEnd.get(), F_GETFL) | O_NONBLOCK);
    if (!answer.pieces.empty()) {
      writers_.emplace_back([fd = std::move(writeEnd), pieces = answer.pieces, pause = answer.pause] {
        for (std::size_t i = 0; i < pieces.size(); ++i) {
          if (i > 0) std::this_thread::sleep_for(pause);
          std::size_t sent = 0;
          while (sent < pieces[i].size()) {
            const ssize_t n = ::write(fd.get(), pieces[i].data() + sent, pieces[i].size() - sent);
            if (n <= 0) return;
            sent += static_cast<std::size_t>(n);
          }
        }
      });
      return readEnd;
    }
    // Small: the pipe holds it all at once.
    if (::write(writeEnd.get(), answer.data.data(), answer.data.size()) != static_cast<ssize_t>(answer.data.size())) {
      return {};
    }
    if (answer.keepOpen) held_.push_back(std::move(writeEnd));
    return readEnd;
  }

  std::map<std::string, Answer> answers_;
  std::vector<UniqueFd> held_;
  std::vector<std::thread> writers_;
};

// The content as type and bytes, for comparing.
std::vector<std::pair<std::string, std::string>> flat(const WaylandSelectionContent& content) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& item : content) out.emplace_back(item.mimeType, item.data ? *item.data : "<null>");
  return out;
}

class OfferedTypesTest : public ::testing::Test {
 protected:
  // A reader that has gone must not end the test process.
  void SetUp() override { ::signal(SIGPIPE, SIG_IGN); }
};

TEST_F(OfferedTypesTest, ReadsEachTypeInTheOwnersOrderSkippingMetaTargetsAndEmptyNames) {
  FakeOwner owner(
      {{"text/plain", sends("hello")}, {"UTF8_STRING", sends("w\xc3\xb6rld")}, {"application/x-empty", sends("")}});
  bool whole = false;
  const auto content = readOfferedTypes(
      {"TARGETS", "text/plain", "", "TIMESTAMP", "UTF8_STRING", "SAVE_TARGETS", "application/x-empty", "MULTIPLE"}, {},
      owner.reader(), whole);
  EXPECT_TRUE(whole);
  EXPECT_EQ(owner.asked, (std::vector<std::string>{"text/plain", "UTF8_STRING", "application/x-empty"}));
  EXPECT_EQ(flat(content), (std::vector<std::pair<std::string, std::string>>{
                               {"text/plain", "hello"}, {"UTF8_STRING", "w\xc3\xb6rld"}, {"application/x-empty", ""}}));
}

TEST_F(OfferedTypesTest, ATypeThatCannotBeReadIsLeftOutAndTheNextOneRead) {
  struct Case {
    const char* what;
    Answer second;
  };
  // The budget is 10 bytes: "abcd" takes 4, the third type's 6 fill it.
  // clang-format off
  const Case cases[] = {
      {"the owner cannot be asked",        refuses()},
      {"more than the bytes left",         sends("1234567")},
      {"silent, its end kept open",        hangsAfter("")},
      {"part of it, its end kept open",    hangsAfter("12")},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeOwner owner({{"a", sends("abcd")}, {"b", c.second}, {"c", sends("cccccc")}});
    SelectionLimits limits;
    limits.maxBytes = 10;
    limits.idle = 100ms;
    limits.total = 10s;
    bool whole = true;
    const auto started = Clock::now();
    const auto content = readOfferedTypes({"a", "b", "c"}, limits, owner.reader(), whole);
    EXPECT_FALSE(whole);
    EXPECT_EQ(owner.asked, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(flat(content), (std::vector<std::pair<std::string, std::string>>{{"a", "abcd"}, {"c", "cccccc"}}));
    if (c.second.keepOpen) {
      EXPECT_GE(Clock::now() - started, limits.idle);
    }
  }
}

TEST_F(OfferedTypesTest, AnOwnerThatSendsInPiecesIsReadWholeWhileEachPauseIsShorterThanTheIdleLimit) {
  // Four pieces, each more than a pipe holds, 150 ms apart: 450 ms in all,
  // more than the idle limit of 400 ms.
  std::vector<std::string> pieces;
  std::string all;
  for (char c : {'p', 'q', 'r', 's'}) {
    pieces.emplace_back(100000, c);
    all += pieces.back();
  }
  FakeOwner owner({{"big", sendsInPieces(pieces, 150ms)}});
  SelectionLimits limits;
  limits.idle = 400ms;
  limits.total = 20s;
  bool whole = false;
  const auto content = readOfferedTypes({"big"}, limits, owner.reader(), whole);
  EXPECT_TRUE(whole);
  ASSERT_EQ(content.size(), 1u);
  EXPECT_EQ(content[0].mimeType, "big");
  EXPECT_TRUE(*content[0].data == all) << "read " << content[0].data->size() << " of " << all.size() << " bytes";
}

TEST_F(OfferedTypesTest, OnceTheTargetsOrTheTimeAreUsedUpTheRestIsLeftUnread) {
  {
    SCOPED_TRACE("at most maxTargets types");
    FakeOwner owner({{"a", sends("1")}, {"b", sends("2")}, {"c", sends("3")}});
    SelectionLimits limits;
    limits.maxTargets = 2;
    bool whole = true;
    const auto content = readOfferedTypes({"a", "TARGETS", "b", "c"}, limits, owner.reader(), whole);
    EXPECT_FALSE(whole);
    EXPECT_EQ(owner.asked, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(flat(content), (std::vector<std::pair<std::string, std::string>>{{"a", "1"}, {"b", "2"}}));
  }
  {
    SCOPED_TRACE("the whole read's time");
    // The first owner says nothing, within the idle limit each time: the
    // read's deadline ends it, and the second type is not asked for.
    FakeOwner owner({{"a", hangsAfter("")}, {"b", sends("2")}});
    SelectionLimits limits;
    limits.idle = 10s;
    limits.total = 150ms;
    bool whole = true;
    const auto started = Clock::now();
    const auto content = readOfferedTypes({"a", "b"}, limits, owner.reader(), whole);
    const auto took = Clock::now() - started;
    EXPECT_FALSE(whole);
    EXPECT_TRUE(content.empty());
    EXPECT_EQ(owner.asked, (std::vector<std::string>{"a"}));
    EXPECT_GE(took, limits.total);
    EXPECT_LT(took, 5s);
    // Each wait within the slice, so that the limits are looked at often.
    ASSERT_FALSE(owner.waits.empty());
    for (int ms : owner.waits) {
      EXPECT_GE(ms, 1);
      EXPECT_LE(ms, 20);
    }
  }
}

TEST_F(OfferedTypesTest, ALostConnectionEndsTheReadUnderWayAndAsksForNothingMore) {
  FakeOwner owner({{"a", sends("1")}, {"b", sends("2")}});
  OfferedTypesReader reader = owner.reader();
  // Lost as soon as the first type was asked for.
  reader.lost = [&owner] { return !owner.asked.empty(); };
  bool whole = true;
  const auto content = readOfferedTypes({"a", "b"}, {}, reader, whole);
  EXPECT_FALSE(whole);
  EXPECT_TRUE(content.empty());
  EXPECT_EQ(owner.asked, (std::vector<std::string>{"a"}));
}

}  // namespace
}  // namespace addressbridge::atspi
