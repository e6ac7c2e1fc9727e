#include "accessibility/atspi/wayland/serve_transfer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>

#include "accessibility/atspi/unique_fd.h"

namespace addressbridge::atspi {
namespace {

class ServeTransferTest : public ::testing::Test {
 protected:
  // The bridge ignores SIGPIPE; so do these tests (a reader that went away
  // must fail the write, not end the process).
  void SetUp() override {
    ::signal(SIGPIPE, SIG_IGN);
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
    reader_ = UniqueFd(ends[0]);
    writer_ = UniqueFd(ends[1]);
    // The smallest pipe the kernel makes (a page): what it holds is known.
    capacity_ = ::fcntl(writer_.get(), F_SETPIPE_SZ, 4096);
    ASSERT_GT(capacity_, 0);
  }

  // Everything the pipe holds now.
  std::string drain() {
    std::string out;
    char buffer[8192];
    for (;;) {
      const ssize_t n = ::read(reader_.get(), buffer, sizeof buffer);
      if (n <= 0) break;
      out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
  }

  // Bytes that differ from one position to the next, so that a byte sent
  // twice or skipped shows.
  static std::string pattern(std::size_t size) {
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return data;
  }

  UniqueFd reader_;
  UniqueFd writer_;
  int capacity_ = 0;
};

TEST_F(ServeTransferTest, AFullPipeLeavesTheRestForLaterAndTheReaderGetsEveryByteOnce) {
  const std::size_t capacity = static_cast<std::size_t>(capacity_);
  const std::string data = pattern(3 * capacity + 123);
  std::size_t offset = 0;
  std::string received;
  int rounds = 0;
  for (ServeProgress p = writeSome(writer_.get(), data, offset); p != ServeProgress::finished;
       p = writeSome(writer_.get(), data, offset)) {
    ASSERT_EQ(p, ServeProgress::pending);
    // Only what the pipe could take went out, and the offset says so.
    EXPECT_EQ(offset, received.size() + capacity);
    received += drain();
    ASSERT_LT(++rounds, 10);
  }
  EXPECT_EQ(rounds, 3);
  EXPECT_EQ(offset, data.size());
  received += drain();
  EXPECT_EQ(received, data);
}

TEST_F(ServeTransferTest, GoesOnFromTheOffsetGiven) {
  const std::string data = pattern(1000);
  std::size_t offset = 600;
  EXPECT_EQ(writeSome(writer_.get(), data, offset), ServeProgress::finished);
  EXPECT_EQ(offset, data.size());
  EXPECT_EQ(drain(), data.substr(600));
}

TEST_F(ServeTransferTest, AReaderThatWentAwayFailsTheTransfer) {
  const std::string data = pattern(2 * static_cast<std::size_t>(capacity_));
  std::size_t offset = 0;
  ASSERT_EQ(writeSome(writer_.get(), data, offset), ServeProgress::pending);
  const std::size_t sent = offset;
  reader_.reset();
  EXPECT_EQ(writeSome(writer_.get(), data, offset), ServeProgress::failed);
  EXPECT_EQ(offset, sent);
  // The descriptor is the caller's to close.
  EXPECT_NE(::fcntl(writer_.get(), F_GETFD), -1);
}

TEST_F(ServeTransferTest, NothingLeftToSendFinishesWithoutWriting) {
  // The reader is gone: a write would fail, so finishing shows none was made.
  reader_.reset();
  const std::string data = pattern(10);
  std::size_t offset = data.size();
  EXPECT_EQ(writeSome(writer_.get(), data, offset), ServeProgress::finished);
  std::size_t none = 0;
  EXPECT_EQ(writeSome(writer_.get(), std::string_view(), none), ServeProgress::finished);
}

TEST_F(ServeTransferTest, ADescriptorThatCannotBeWrittenFailsTheTransfer) {
  std::size_t offset = 0;
  EXPECT_EQ(writeSome(reader_.get(), "data", offset), ServeProgress::failed);
  EXPECT_EQ(offset, 0u);
}

}  // namespace
}  // namespace addressbridge::atspi
