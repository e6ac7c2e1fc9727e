// The X selections (CLIPBOARD and PRIMARY) as the writer uses them: reading
// everything the current owner offers, owning a selection with a content of
// our own and serving it to whoever asks, until another client takes it.
//
// A write pastes through CLIPBOARD, and selecting the field's text makes the
// browser the owner of PRIMARY. Both belong to the user: before a write the
// writer saves what their owners offer, and afterwards this process owns them
// again with exactly that content (every target as it was read, images
// included) and keeps serving it until another program takes the selection.
//
// Requests are served by a thread of its own on an X connection of its own
// (write/selection_thread.h says why, and what happens when the connection
// is lost: the next call connects again).
//
// Data above the server's largest property goes out in INCR transfers; a
// requestor that stops reading one is dropped after `transferIdleLimit`.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "accessibility/atspi/write/selection_terms.h"
#include "accessibility/atspi/write/selection_thread.h"

namespace addressbridge::atspi {

// One target of a selection with the data its owner gave for it.
struct SelectionTarget {
  Atom target = None;
  Atom type = None;
  int format = 8;  // 8, 16 or 32 bits per item, as in the property
  // The items as Xlib hands them over (for format 32, an array of long).
  std::shared_ptr<const std::string> data;
};
using SelectionContent = std::vector<SelectionTarget>;

class X11Selections {
 public:
  using Clock = std::chrono::steady_clock;
  // Runs the main context until `done` holds or `limit` passes.
  using Waiter = SelectionThread::Waiter;

  static constexpr std::chrono::milliseconds transferIdleLimit{3000};

  explicit X11Selections(Waiter waiter);
  X11Selections(const X11Selections&) = delete;
  X11Selections& operator=(const X11Selections&) = delete;
  ~X11Selections();

  // Connects (once) to the X server named by DISPLAY; false without one.
  // A connection that failed is tried again on the next call.
  bool ready();

  Atom clipboard() const { return atoms_.clipboard; }
  Atom primary() const { return XA_PRIMARY; }

  // What the current owner of `selection` offers. Nothing when no client
  // owns it; an empty content when it owns it but gave nothing in time.
  // `whole` says whether every target it offers was read (none left out
  // for time, size or number).
  std::optional<SelectionContent> read(Atom selection, const SelectionLimits& limits = {}, bool* whole = nullptr);
  // Whether this process owns `selection` now.
  bool owns(Atom selection);
  // The atom of `name` on the server (None without a connection).
  Atom intern(const std::string& name);

  // Owns `selection` with `content` and serves it until another client
  // takes the selection. False when the server did not make us the owner.
  bool own(Atom selection, SelectionContent content);
  // Leaves `selection` with no owner at all (when another client owns it,
  // that client loses it).
  void clear(Atom selection);

  // A text offered as UTF8_STRING, text/plain;charset=utf-8, text/plain,
  // TEXT and (Latin-1, other characters as '?') STRING.
  SelectionContent textContent(const std::string& utf8) const;

  // Requests for data (not TARGETS or TIMESTAMP) served so far, and when
  // the last request of any kind came.
  std::uint64_t dataRequests() const { return dataRequests_.load(); }
  Clock::time_point lastRequest() const { return Clock::time_point(Clock::duration(lastRequest_.load())); }
  // INCR transfers under way.
  std::size_t transfersInProgress() const { return transferCount_.load(); }

 private:
  struct Atoms {
    Atom clipboard = None, targets = None, timestamp = None, incr = None, multiple = None, utf8String = None,
         textPlainUtf8 = None, textPlain = None, text = None, clock = None;
  };
  struct Owned {
    SelectionContent content;
    Time since = CurrentTime;
  };
  struct Transfer {
    Window requestor = None;
    Atom property = None;
    SelectionTarget item;
    std::size_t offset = 0;
    bool finished = false;  // the closing empty chunk went out
    Clock::time_point lastActivity;
  };
  // A conversion the thread waits for while it reads a selection.
  struct Pending {
    Atom selection = None;
    Atom target = None;
    Atom property = None;  // on window_, where the owner puts the data
    bool notified = false;
    bool refused = false;
    bool incremental = false;
    bool complete = false;
    Atom type = None;
    int format = 8;
    std::string data;
    Clock::time_point lastProgress;
  };

  bool connect();
  // The thread's serve step (see SelectionThread).
  bool serveStep(int wakeFd);
  // Handles events until `done` holds or `deadline` passes (thread only).
  bool serveUntil(const std::function<bool()>& done, Clock::time_point deadline);
  void handle(XEvent& event);
  void answer(const XSelectionRequestEvent& request);
  Time serverTime();
  std::optional<SelectionContent> readOnThread(Atom selection, const SelectionLimits& limits, bool& whole);
  // Converts `targets` of `selection` into `out` (one each, in order),
  // several at a time. False when the owner stopped answering, the time ran
  // out or the data outgrew `limits.maxBytes`: then some of `out` are not
  // complete. A target the owner refused is complete nowhere, and marked
  // refused.
  bool convertAll(Atom selection, const std::vector<Atom>& targets, std::vector<Pending>& out,
                  Clock::time_point deadline, const SelectionLimits& limits);
  // The pending conversion a SelectionNotify answers.
  Pending* pendingFor(const XSelectionEvent& event);
  void readProperty(Pending& pending);
  void sendChunk(Transfer& transfer);
  void dropIdleTransfers();
  void noteRequest();

  // The connection to the X server, after ready() (the thread runs);
  // broken_ once Xlib has found it lost.
  Display* x_ = nullptr;  // used by the selection thread only, after start
  Window window_ = None;
  Atoms atoms_;
  // The properties conversions are delivered to, one per conversion under
  // way.
  std::vector<Atom> conversionProperties_;
  std::size_t largestChunk_ = 4096;
  std::atomic<bool> broken_{false};
  SelectionThread thread_;

  // Thread state.
  std::map<Atom, Owned> owned_;
  std::vector<Transfer> transfers_;
  std::vector<Pending*> pending_;

  std::atomic<std::uint64_t> dataRequests_{0};
  std::atomic<Clock::rep> lastRequest_{0};
  std::atomic<std::size_t> transferCount_{0};
};

}  // namespace addressbridge::atspi
