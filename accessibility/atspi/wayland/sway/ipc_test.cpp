#include "accessibility/atspi/wayland/sway/ipc.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <thread>

#include "accessibility/atspi/unique_fd.h"

namespace addressbridge::atspi {
namespace {

using namespace std::chrono_literals;

// A compositor of the test's own on a socket in a fresh directory: it takes
// one connection, reads what `reads` asks for and answers with `answer`.
class FakeCompositor {
 public:
  FakeCompositor(std::size_t reads, std::string answer) {
    char directory[] = "/tmp/sway-ipc-test-XXXXXX";
    listening_ = false;
    if (!::mkdtemp(directory)) return;
    directory_ = directory;
    path_ = directory_ + "/ipc.sock";
    listener_ = UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path_.c_str(), path_.size());
    if (::bind(listener_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_.get(), 1) != 0) {
      return;
    }
    listening_ = true;
    thread_ = std::thread([this, reads, answer = std::move(answer)] {
      UniqueFd client(::accept(listener_.get(), nullptr, nullptr));
      if (!client) return;
      std::string got(reads, '\0');
      std::size_t n = 0;
      while (n < reads) {
        const ssize_t r = ::recv(client.get(), got.data() + n, reads - n, 0);
        if (r <= 0) break;
        n += static_cast<std::size_t>(r);
      }
      received_ = got.substr(0, n);
      if (!answer.empty()) ::send(client.get(), answer.data(), answer.size(), MSG_NOSIGNAL);
      // Held open until the asker has read or given up.
      char byte;
      [[maybe_unused]] const auto closed = ::recv(client.get(), &byte, 1, 0);
    });
  }
  ~FakeCompositor() {
    if (thread_.joinable()) thread_.join();
    ::unlink(path_.c_str());
    ::rmdir(directory_.c_str());
  }
  bool listening() const { return listening_; }
  const std::string& path() const { return path_; }
  // What the compositor read; after the asker has closed its end.
  const std::string& received() {
    if (thread_.joinable()) thread_.join();
    return received_;
  }

 private:
  std::string directory_, path_, received_;
  bool listening_ = false;
  UniqueFd listener_;
  std::thread thread_;
};

std::string reply(std::string_view magic, std::uint32_t type, std::string_view payload,
                  std::optional<std::uint32_t> claimedLength = std::nullopt) {
  std::string bytes(magic);
  const std::uint32_t length = claimedLength.value_or(static_cast<std::uint32_t>(payload.size()));
  bytes.append(reinterpret_cast<const char*>(&length), 4);
  bytes.append(reinterpret_cast<const char*>(&type), 4);
  return bytes + std::string(payload);
}

TEST(SwayIpc, AQuestionGoesOutAsSwaymsgSendsItAndTheReplyPayloadComesBack) {
  struct Case {
    SwayMessage type;
    std::uint32_t code;  // sway's number for the message
    std::string payload;
    std::string answer;
  };
  const Case cases[] = {
      {SwayMessage::runCommand, 0, "[pid=42] focus", R"([{"success":true}])"},
      {SwayMessage::getTree, 4, "", R"({"id":1,"nodes":[]})"},
      {SwayMessage::getVersion, 7, "", R"({"major":1})"},
  };
  for (const auto& c : cases) {
    // "i3-ipc", the payload's length, the type, the payload: built here
    // field by field, not by the code under test.
    const std::string expected = reply("i3-ipc", c.code, c.payload);
    EXPECT_EQ(swayMessageBytes(c.type, c.payload), expected) << c.code;
    FakeCompositor compositor(expected.size(), reply("i3-ipc", c.code, c.answer));
    ASSERT_TRUE(compositor.listening());
    EXPECT_EQ(askSway(compositor.path(), c.type, c.payload, 2000ms, 1024), std::optional<std::string>(c.answer))
        << c.code;
    EXPECT_EQ(compositor.received(), expected) << c.code;
  }
}

TEST(SwayIpc, AReplyThatCannotBeTakenIsNothing) {
  struct Case {
    const char* name;
    std::string answer;
    std::size_t maxReply;
  };
  const Case cases[] = {
      {"longer than the caller takes", reply("i3-ipc", 4, std::string(2048, 'x')), 1024},
      {"not sway's magic", reply("i3-ipx", 4, "{}"), 1024},
      {"the answer to another message", reply("i3-ipc", 7, "{}"), 1024},
      {"cut short, the connection held open", reply("i3-ipc", 4, "{}", 100), 1024},
      {"no answer at all", "", 1024},
  };
  for (const auto& c : cases) {
    const std::string question = swayMessageBytes(SwayMessage::getTree, "");
    FakeCompositor compositor(question.size(), c.answer);
    ASSERT_TRUE(compositor.listening()) << c.name;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(askSway(compositor.path(), SwayMessage::getTree, "", 300ms, c.maxReply), std::nullopt) << c.name;
    // Bounded by the limit (with room for a loaded machine).
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s) << c.name;
  }
}

TEST(SwayIpc, NoCompositorAtThePathIsNothing) {
  EXPECT_EQ(askSway("/tmp/no-such-sway-socket-for-this-test", SwayMessage::getVersion, "", 300ms, 1024), std::nullopt);
  EXPECT_EQ(askSway("", SwayMessage::getVersion, "", 300ms, 1024), std::nullopt);
}

}  // namespace
}  // namespace addressbridge::atspi
