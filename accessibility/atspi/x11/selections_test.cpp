// The X selections against a real X server (run under xvfb-run): other
// clients are xclip, as a user's programs would be, and a hand-made
// requestor and owner that stop half-way.
// GoogleTest comes before Xlib, whose None macro would clash with it.
#include <gtest/gtest.h>
// clang-format off
#include "accessibility/atspi/x11/selections.h"
// clang-format on

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace addressbridge::atspi {
namespace {

using namespace std::chrono_literals;

// The main context is not needed here: the selection thread does the work.
bool poll(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[65536];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

// Bytes of every value, more than one property can hold (an INCR transfer).
std::string binary(std::size_t size) {
  std::string data(size, '\0');
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
  return data;
}

class X11SelectionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X server (run under xvfb-run)";
    ASSERT_TRUE(selections.ready());
  }

  // xclip owns `selection` with `data` as `target` until another client takes it.
  void offer(const char* selection, const std::string& target, const std::string& data) {
    const std::string path = ::testing::TempDir() + "offer.bin";
    std::ofstream(path, std::ios::binary) << data;
    ASSERT_EQ(std::system(("xclip -i -selection " + std::string(selection) + " -t '" + target + "' < " + path).c_str()),
              0);
    // xclip takes the selection from the background: wait until it serves.
    ASSERT_TRUE(poll([&] { return fetch(selection, target) == data; }, 5000ms));
  }
  std::string fetch(const char* selection, const std::string& target) {
    return run("xclip -o -selection " + std::string(selection) + " -t '" + target + "' 2>/dev/null");
  }

  X11Selections selections{poll};
};

TEST_F(X11SelectionsTest, WhatAnotherClientOffersIsReadAndServedAgainByteForByte) {
  const std::string image = binary(700 * 1024);
  offer("clipboard", "image/png", image);
  auto saved = selections.read(selections.clipboard());
  ASSERT_TRUE(saved.has_value());
  ASSERT_EQ(saved->size(), 1u);  // TARGETS and TIMESTAMP describe it and are not data
  EXPECT_EQ(*saved->front().data, image);

  ASSERT_TRUE(selections.own(selections.clipboard(), *saved));
  EXPECT_EQ(fetch("clipboard", "image/png"), image);
  const std::string targets = fetch("clipboard", "TARGETS");
  EXPECT_NE(targets.find("image/png"), std::string::npos) << targets;
}

TEST_F(X11SelectionsTest, TextIsOfferedUnderEveryTextTarget) {
  const std::string text = "https://bücher.example/中文?" + std::string(300000, 'x');
  ASSERT_TRUE(selections.own(selections.clipboard(), selections.textContent(text)));
  for (const char* target : {"UTF8_STRING", "text/plain;charset=utf-8", "text/plain", "TEXT"}) {
    EXPECT_EQ(fetch("clipboard", target), text) << target;
  }
  const std::string latin1 = fetch("clipboard", "STRING");
  EXPECT_EQ(latin1.substr(0, 26),
            "https://b\xFC"
            "cher.example/???");
}

TEST_F(X11SelectionsTest, AnotherClientTakingTheSelectionEndsOurs) {
  ASSERT_TRUE(selections.own(XA_PRIMARY, selections.textContent("ours")));
  offer("primary", "UTF8_STRING", "theirs");
  EXPECT_EQ(fetch("primary", "UTF8_STRING"), "theirs");
  // What we read now is theirs, not what we offered before.
  auto read = selections.read(XA_PRIMARY);
  ASSERT_TRUE(read.has_value());
  ASSERT_FALSE(read->empty());
  EXPECT_EQ(*read->front().data, "theirs");
}

TEST_F(X11SelectionsTest, ClearLeavesNoOwnerAndNoOwnerReadsAsNothing) {
  offer("clipboard", "UTF8_STRING", "something");
  selections.clear(selections.clipboard());
  EXPECT_FALSE(selections.read(selections.clipboard()).has_value());
  EXPECT_EQ(fetch("clipboard", "UTF8_STRING"), "");
}

// A client of its own, for the two that stop half-way.
class RawClient {
 public:
  RawClient() : x_(XOpenDisplay(nullptr)) {
    if (x_) window_ = XCreateSimpleWindow(x_, DefaultRootWindow(x_), 0, 0, 1, 1, 0, 0, 0);
  }
  ~RawClient() {
    if (x_) XCloseDisplay(x_);
  }
  Display* x() const { return x_; }
  Window window() const { return window_; }

 private:
  Display* x_;
  Window window_ = None;
};

TEST_F(X11SelectionsTest, AnOwnerThatNeverAnswersIsNotWaitedOnForEver) {
  RawClient silent;  // owns PRIMARY and never looks at its events
  ASSERT_NE(silent.x(), nullptr);
  XSetSelectionOwner(silent.x(), XA_PRIMARY, silent.window(), CurrentTime);
  XSync(silent.x(), False);
  SelectionLimits limits;
  limits.idle = 200ms;
  limits.total = 700ms;
  const auto start = std::chrono::steady_clock::now();
  auto read = selections.read(XA_PRIMARY, limits);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(read.has_value());  // an owner is there...
  EXPECT_TRUE(read->empty());     // ...but gave nothing in time
  EXPECT_LT(took, 3s);
}

TEST_F(X11SelectionsTest, ARequestorThatStopsReadingIsDroppedAndOthersAreStillServed) {
  const std::string big = binary(600 * 1024);
  SelectionContent content{{XA_STRING, XA_STRING, 8, std::make_shared<const std::string>(big)}};
  ASSERT_TRUE(selections.own(selections.clipboard(), content));

  RawClient stuck;
  ASSERT_NE(stuck.x(), nullptr);
  const Atom property = XInternAtom(stuck.x(), "STUCK", False);
  XConvertSelection(stuck.x(), selections.clipboard(), XA_STRING, property, stuck.window(), CurrentTime);
  XEvent event;
  do {
    XNextEvent(stuck.x(), &event);
  } while (event.type != SelectionNotify);
  // The answer announces an incremental transfer, and this client never
  // deletes the property to ask for the first piece.
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  XGetWindowProperty(stuck.x(), stuck.window(), property, 0, 1, False, AnyPropertyType, &type, &format, &count, &after,
                     &data);
  if (data) XFree(data);
  EXPECT_EQ(type, XInternAtom(stuck.x(), "INCR", False));
  EXPECT_TRUE(poll([&] { return selections.transfersInProgress() == 1; }, 2000ms));
  EXPECT_TRUE(poll([&] { return selections.transfersInProgress() == 0; }, X11Selections::transferIdleLimit + 3000ms));
  // Meanwhile and afterwards, others get the whole data.
  EXPECT_EQ(fetch("clipboard", "STRING"), big);
}

// What a user copies may come with many types, some too big for one
// property: every one is read whole and in the owner's order, more of them
// than are asked for at once, from an owner that serves several transfers
// in pieces at the same time.
TEST_F(X11SelectionsTest, ManyTargetsAreReadWholeAsTheOwnerListsThem) {
  X11Selections owner{poll};
  ASSERT_TRUE(owner.ready());
  SelectionContent offered;
  for (int i = 0; i < 12; ++i) {
    const std::string name = "application/x-test-" + std::to_string(i);
    // Every third one larger than a property holds.
    const std::string data = i % 3 == 0 ? binary(300 * 1024 + static_cast<std::size_t>(i)) : "item " + name;
    offered.push_back({owner.intern(name), XA_STRING, 8, std::make_shared<const std::string>(data)});
  }
  ASSERT_TRUE(owner.own(owner.clipboard(), offered));

  bool whole = false;
  auto read = selections.read(selections.clipboard(), {}, &whole);
  ASSERT_TRUE(read.has_value());
  EXPECT_TRUE(whole);
  ASSERT_EQ(read->size(), offered.size());
  for (std::size_t i = 0; i < offered.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ((*read)[i].target, offered[i].target);
    EXPECT_EQ(*(*read)[i].data, *offered[i].data);
  }
}

// A hand-made owner that gets every request before it answers any: then it
// answers them last first, and refuses one target it lists. `pace`: the
// time it takes over each answer.
class ReorderingOwner {
 public:
  ReorderingOwner(std::vector<std::string> targets, std::string refused, std::chrono::milliseconds pace)
      : targets_(std::move(targets)), refused_(std::move(refused)), pace_(pace) {
    XSetSelectionOwner(client_.x(), XA_PRIMARY, client_.window(), CurrentTime);
    XSync(client_.x(), False);
    thread_ = std::thread([this] { serve(); });
  }
  ~ReorderingOwner() {
    stop_ = true;
    thread_.join();
  }
  // The data the owner gives for `target`.
  static std::string dataOf(const std::string& target) { return "data of " + target; }

 private:
  void serve() {
    Display* x = client_.x();
    const Atom targetsAtom = XInternAtom(x, "TARGETS", False);
    std::vector<Atom> listed;
    for (const std::string& t : targets_) listed.push_back(XInternAtom(x, t.c_str(), False));
    std::vector<XSelectionRequestEvent> held;
    const std::size_t expected = targets_.size();
    while (!stop_) {
      while (XPending(x) > 0) {
        XEvent event;
        XNextEvent(x, &event);
        if (event.type != SelectionRequest) continue;
        const XSelectionRequestEvent& request = event.xselectionrequest;
        if (request.target == targetsAtom) {
          XChangeProperty(x, request.requestor, request.property, XA_ATOM, 32, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(listed.data()), static_cast<int>(listed.size()));
          notify(request, request.property);
        } else {
          held.push_back(request);
        }
      }
      if (held.size() == std::min<std::size_t>(expected, 8)) {
        for (auto it = held.rbegin(); it != held.rend(); ++it) {
          std::this_thread::sleep_for(pace_);
          char* name = XGetAtomName(x, it->target);
          const std::string target = name ? name : "";
          if (name) XFree(name);
          if (target == refused_) {
            notify(*it, None);
            continue;
          }
          const std::string data = dataOf(target);
          XChangeProperty(x, it->requestor, it->property, XA_STRING, 8, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
          notify(*it, it->property);
        }
        held.clear();
      }
      std::this_thread::sleep_for(1ms);
    }
  }
  void notify(const XSelectionRequestEvent& request, Atom property) {
    XSelectionEvent answer{};
    answer.type = SelectionNotify;
    answer.requestor = request.requestor;
    answer.selection = request.selection;
    answer.target = request.target;
    answer.property = property;
    answer.time = request.time;
    XSendEvent(client_.x(), request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&answer));
    XFlush(client_.x());
  }

  RawClient client_;
  std::vector<std::string> targets_;
  std::string refused_;
  std::chrono::milliseconds pace_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST_F(X11SelectionsTest, AnswersInAnotherOrderAndARefusalEachGoToTheirTarget) {
  struct Case {
    const char* what;
    std::chrono::milliseconds pace;
    std::chrono::milliseconds idle;
  };
  // An owner slower over all its answers than the idle limit is still
  // waited for while it keeps answering.
  const Case cases[] = {{"at once", 0ms, 1500ms}, {"one answer each 60 ms", 60ms, 150ms}};
  RawClient names;
  ASSERT_NE(names.x(), nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::string> targets = {"UTF8_STRING", "text/html", "image/x-refused", "text/uri-list"};
    ReorderingOwner owner(targets, "image/x-refused", c.pace);
    SelectionLimits limits;
    limits.idle = c.idle;
    bool whole = false;
    auto read = selections.read(XA_PRIMARY, limits, &whole);
    ASSERT_TRUE(read.has_value());
    EXPECT_TRUE(whole);  // a refused target is not held
    std::vector<std::string> got;
    for (const SelectionTarget& item : *read) {
      char* name = XGetAtomName(names.x(), item.target);
      got.push_back(std::string(name) + ": " + *item.data);
      XFree(name);
    }
    const std::vector<std::string> expected = {"UTF8_STRING: " + ReorderingOwner::dataOf("UTF8_STRING"),
                                               "text/html: " + ReorderingOwner::dataOf("text/html"),
                                               "text/uri-list: " + ReorderingOwner::dataOf("text/uri-list")};
    EXPECT_EQ(got, expected);
  }
}

}  // namespace
}  // namespace addressbridge::atspi
