// Where keys go, against a real X server (run under xvfb-run): two
// top-level windows of two processes, the pointer over the first, and the
// input focus put where a window manager, a closed window or no window
// manager at all leaves it.
// GoogleTest comes before Xlib, whose None macro would clash with it.
#include <gtest/gtest.h>
// clang-format off
#include "accessibility/atspi/x11/display.h"
#include "accessibility/atspi/x11/write_desktop.h"
// clang-format on

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <vector>

namespace addressbridge::atspi {
namespace {

constexpr std::int32_t underPointerPid = 4242;
constexpr std::int32_t otherPid = 4343;

// The X11 write desktop, with waits that ask once.
struct WriteDesktopOfItsOwn {
  static bool noWait(const std::function<bool()>& done, std::chrono::milliseconds) { return done(); }
  XDisplay display;
  X11Selections selections{noWait};
  keeper::Link keeper{noWait};
  X11WriteDesktop desktop{display, selections, keeper};
};

class FocusWithProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X server (run under xvfb-run)";
    x_ = XOpenDisplay(nullptr);
    ASSERT_NE(x_, nullptr);
    root_ = DefaultRootWindow(x_);
    underPointer_ = topLevel(0, underPointerPid);
    other_ = topLevel(400, otherPid);
    // A browser's focus sits on a window inside its top-level window.
    inner_ = XCreateSimpleWindow(x_, underPointer_, 10, 10, 50, 50, 0, 0, 0);
    XMapWindow(x_, inner_);
    XWarpPointer(x_, None, root_, 0, 0, 0, 0, 100, 100);
    XSync(x_, False);
  }
  void TearDown() override {
    if (x_) XCloseDisplay(x_);
  }

  Window topLevel(int x, std::int32_t pid) {
    const Window window = XCreateSimpleWindow(x_, root_, x, 0, 300, 300, 0, 0, 0);
    const unsigned long value = static_cast<unsigned long>(pid);
    XChangeProperty(x_, window, XInternAtom(x_, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&value), 1);
    XMapWindow(x_, window);
    return window;
  }

  void focus(Window window) {
    XSetInputFocus(x_, window, RevertToNone, CurrentTime);
    XSync(x_, False);
  }

  Display* x_ = nullptr;
  Window root_ = None, underPointer_ = None, other_ = None, inner_ = None;
};

TEST_F(FocusWithProcessTest, KeysGoToTheFocusWindowOrTheWindowUnderThePointer) {
  XDisplay display;
  struct Case {
    const char* where;
    Window focus;
    bool withUnderPointer;  // keys reach the process under the pointer
    bool withOther;
  };
  const Case cases[] = {
      {"its top-level window", underPointer_, true, false},
      {"a window inside it", inner_, true, false},
      {"the other process's window", other_, false, true},
      // No window manager, or the focus reverted after a window closed:
      // keys go to the window under the pointer.
      {"PointerRoot", PointerRoot, true, false},
      {"the root window", root_, true, false},
      // Keys are thrown away.
      {"None", None, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    focus(c.focus);
    EXPECT_EQ(display.focusWithProcess(underPointerPid), c.withUnderPointer);
    EXPECT_EQ(display.focusWithProcess(otherPid), c.withOther);
  }
}

// A window manager that puts the focus on the frame around a top-level
// window: the frame names no process, so the key goes by the pointer.
TEST_F(FocusWithProcessTest, AFocusOnAFrameGoesByThePointer) {
  constexpr std::int32_t framedPid = 4545;
  const Window frame = XCreateSimpleWindow(x_, root_, 700, 0, 300, 300, 0, 0, 0);
  const Window client = XCreateSimpleWindow(x_, frame, 0, 20, 300, 280, 0, 0, 0);
  const unsigned long value = framedPid;
  XChangeProperty(x_, client, XInternAtom(x_, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&value), 1);
  XMapWindow(x_, client);
  XMapWindow(x_, frame);
  focus(frame);
  XDisplay display;
  struct Case {
    const char* where;
    int x, y;  // the pointer
    bool withFramed;
  };
  const Case cases[] = {
      {"over the framed window", 800, 100, true},
      {"over the frame's title", 800, 10, false},
      {"over another process's window", 100, 100, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    XWarpPointer(x_, None, root_, 0, 0, 0, 0, c.x, c.y);
    XSync(x_, False);
    EXPECT_EQ(display.focusWithProcess(framedPid), c.withFramed);
    EXPECT_FALSE(display.focusWithProcess(underPointerPid));
  }
}

// A write asks whether the browser's window is on this X server; the
// answer follows the windows as they are shown, hidden and closed, also
// for a process whose window was found before.
TEST_F(FocusWithProcessTest, AProcessIsHeldWhileOneOfItsWindowsIsShown) {
  WriteDesktopOfItsOwn own;
  X11WriteDesktop& desktop = own.desktop;
  const ScreenRect near{0, 0, 300, 300};
  const Window second = topLevel(700, underPointerPid);
  XSync(x_, False);

  EXPECT_TRUE(desktop.holds(underPointerPid, near));
  EXPECT_TRUE(desktop.holds(otherPid, near));
  EXPECT_FALSE(desktop.holds(5151, near));

  struct Step {
    const char* what;
    Window unmap, map, destroy;
    bool held;
  };
  const Step steps[] = {
      {"the window found first hidden, another one shown", underPointer_, None, None, true},
      {"the other one closed, the first shown again", None, underPointer_, second, true},
      {"the first hidden: none shown", underPointer_, None, None, false},
      {"the first shown again", None, underPointer_, None, true},
      {"the first closed too", None, None, underPointer_, false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.unmap != None) XUnmapWindow(x_, step.unmap);
    if (step.map != None) XMapWindow(x_, step.map);
    if (step.destroy != None) XDestroyWindow(x_, step.destroy);
    XSync(x_, False);
    EXPECT_EQ(desktop.holds(underPointerPid, near), step.held);
    EXPECT_TRUE(desktop.holds(otherPid, near));
  }
}

// A browser behind another window gets the keyboard in its window at the
// place asked for, each time, also after that window closed and another
// took its place.
TEST_F(FocusWithProcessTest, ActivateFocusesTheProcessWindowAtThePlace) {
  WriteDesktopOfItsOwn own;
  X11WriteDesktop& desktop = own.desktop;
  const Window second = topLevel(700, underPointerPid);
  const ScreenRect first{0, 0, 300, 300}, secondPlace{700, 0, 300, 300};
  XSync(x_, False);
  const auto focused = [&] {
    Window focus = None;
    int revert = 0;
    XGetInputFocus(x_, &focus, &revert);
    return focus;
  };
  struct Step {
    const char* what;
    ScreenRect near;
    Window expected;
  };
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "found" : "found again");
    for (const Step& step : {Step{"the first place", first, underPointer_}, Step{"the second", secondPlace, second}}) {
      SCOPED_TRACE(step.what);
      focus(other_);
      desktop.activate(underPointerPid, step.near);
      EXPECT_EQ(focused(), step.expected);
    }
  }
  XDestroyWindow(x_, second);
  const Window third = topLevel(700, underPointerPid);
  XSync(x_, False);
  focus(other_);
  desktop.activate(underPointerPid, secondPlace);
  EXPECT_EQ(focused(), third);
}

// What a write asks first may be asked ahead: each answer is taken once,
// as the server gave it when asked, and the next question asks again; a
// window other than the one asked about, and anything after dropAhead(),
// is asked when the question comes. Xlib's own requests go on being
// answered in between.
TEST_F(FocusWithProcessTest, AnswersAskedAheadAreTakenOnceThenAskedAgain) {
  XDisplay display;
  int minCode = 0, maxCode = 0;
  XDisplayKeycodes(x_, &minCode, &maxCode);
  const auto symbolOf = [&](const std::optional<XKeyboardMap>& map, int code) {
    EXPECT_TRUE(map);
    return map ? map->symbols[static_cast<std::size_t>(code - map->minCode) * map->perCode] : NoSymbol;
  };
  int perCode = 0;
  KeySym* before = XGetKeyboardMapping(x_, static_cast<KeyCode>(maxCode), 1, &perCode);
  ASSERT_NE(before, nullptr);
  std::vector<KeySym> lastRow(before, before + perCode);
  XFree(before);
  const auto setLastKey = [&](KeySym symbol) {
    std::vector<KeySym> row(lastRow);
    row[0] = symbol;
    XChangeKeyboardMapping(x_, maxCode, perCode, row.data(), 1);
    XSync(x_, False);
  };

  // A round trip of the display's own after its questions: the server has
  // answered them (another client's requests may come first otherwise).
  const auto askedAhead = [&](Window window) {
    display.askAhead(window);
    display.focusWithProcess(underPointerPid);
  };
  focus(underPointer_);
  setLastKey(XK_F20);
  askedAhead(underPointer_);
  // Everything changes once they are answered.
  focus(other_);
  XUnmapWindow(x_, underPointer_);
  setLastKey(XK_F21);

  EXPECT_EQ(display.focusState().focus, underPointer_);
  EXPECT_TRUE(display.isViewableWindowOf(underPointer_, underPointerPid));
  EXPECT_EQ(symbolOf(display.keyboardMap(), maxCode), static_cast<KeySym>(XK_F20));
  EXPECT_EQ(display.focusState().focus, other_);
  EXPECT_FALSE(display.isViewableWindowOf(underPointer_, underPointerPid));
  EXPECT_EQ(symbolOf(display.keyboardMap(), maxCode), static_cast<KeySym>(XK_F21));

  // Asked ahead about one window, asked about another: that one is asked
  // when the question comes.
  askedAhead(other_);
  XMapWindow(x_, underPointer_);
  XUnmapWindow(x_, other_);
  XSync(x_, False);
  EXPECT_TRUE(display.isViewableWindowOf(underPointer_, underPointerPid));
  EXPECT_TRUE(display.isViewableWindowOf(other_, otherPid));
  EXPECT_FALSE(display.isViewableWindowOf(other_, otherPid));

  // Dropped: every question is asked when it comes, and is answered right.
  askedAhead(underPointer_);
  focus(underPointer_);
  setLastKey(XK_F22);
  display.dropAhead();
  EXPECT_EQ(display.focusState().focus, underPointer_);
  EXPECT_EQ(symbolOf(display.keyboardMap(), maxCode), static_cast<KeySym>(XK_F22));
  EXPECT_TRUE(display.focusWithProcess(underPointerPid));
  EXPECT_TRUE(display.isViewableWindowOf(underPointer_, underPointerPid));

  XChangeKeyboardMapping(x_, maxCode, perCode, lastRow.data(), 1);
  XSync(x_, False);
}

// The modifier keys held down, as a paste finds them before its keys: a
// held Shift or Control is there, a held letter is not.
TEST_F(FocusWithProcessTest, HeldModifiersAreTheModifierKeysDown) {
  XDisplay display;
  const KeyCode shift = XKeysymToKeycode(x_, XK_Shift_L), control = XKeysymToKeycode(x_, XK_Control_L),
                letter = XKeysymToKeycode(x_, XK_q);
  ASSERT_NE(shift, 0);
  ASSERT_NE(control, 0);
  ASSERT_NE(letter, 0);
  const auto hold = [&](KeyCode code, bool down) {
    XTestFakeKeyEvent(x_, code, down ? True : False, CurrentTime);
    XSync(x_, False);
  };
  using Codes = std::vector<KeyCode>;
  EXPECT_EQ(display.heldModifiers(), Codes{});
  hold(shift, true);
  hold(letter, true);
  EXPECT_EQ(display.heldModifiers(), Codes{shift});
  hold(control, true);
  Codes held = display.heldModifiers();
  std::sort(held.begin(), held.end());
  EXPECT_EQ(held, (shift < control ? Codes{shift, control} : Codes{control, shift}));
  for (const KeyCode code : {shift, letter, control}) hold(code, false);
  EXPECT_EQ(display.heldModifiers(), Codes{});
}

}  // namespace
}  // namespace addressbridge::atspi
