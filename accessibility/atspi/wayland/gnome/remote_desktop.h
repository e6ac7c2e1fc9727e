// GNOME's own remote desktop service (org.gnome.Mutter.RemoteDesktop on the
// session bus), the way a program reaches the clipboard and sends keys on
// GNOME Shell under Wayland without a dialog: GNOME offers neither the
// data-control protocol nor a virtual keyboard to clients.
//
// One session is kept for the bridge's life, made the first time a write
// needs it: mutter gives a new session's keyboard to the seat a moment
// after it starts (the first keys of a new session were seen to be lost),
// and the session is what owns the clipboard the bridge gives back. While
// it runs, GNOME Shell shows its remote access indicator in the top bar.
//
// The clipboard, as WaylandSelections has it: reading every type its owner
// offers, owning it with a content of our own and serving that until
// another client takes it. There is no primary selection here. Requests are
// served by a thread of its own on a bus connection of its own (see
// write/selection_thread.h): a browser that pastes waits for the data while
// the main thread may be waiting on that browser. The session belongs to
// that connection and ends with it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "accessibility/atspi/owned.h"
#include "accessibility/atspi/unique_fd.h"
#include "accessibility/atspi/wayland/selections.h"
#include "accessibility/atspi/write/selection_terms.h"
#include "accessibility/atspi/write/selection_thread.h"

typedef struct _GDBusConnection GDBusConnection;

namespace addressbridge::atspi {

// What a SelectionOwnerChanged signal says of the clipboard's owner.
struct GnomeClipboardOwner {
  std::vector<std::string> types;  // each once, in the owner's order
  bool ours = false;               // this session owns it
};
// None when the clipboard has no owner (or the options are not understood).
std::optional<GnomeClipboardOwner> clipboardOwnerOf(GVariant* options);

class GnomeRemoteDesktop {
 public:
  using Clock = std::chrono::steady_clock;
  using Waiter = SelectionThread::Waiter;

  // A reader that takes nothing of the data for this long is dropped.
  static constexpr std::chrono::milliseconds transferIdleLimit{3000};

  explicit GnomeRemoteDesktop(Waiter waiter);
  GnomeRemoteDesktop(const GnomeRemoteDesktop&) = delete;
  GnomeRemoteDesktop& operator=(const GnomeRemoteDesktop&) = delete;
  ~GnomeRemoteDesktop();

  // Whether mutter's remote desktop service is on the session bus.
  static bool offered();

  // Starts this process's session with its clipboard (once; again after it
  // was closed). False when mutter refuses or does not answer.
  bool ready();
  // How many sessions were started so far: a new one's keyboard joins the
  // seat with its first key.
  std::uint64_t sessionsStarted() const { return sessionsStarted_; }

  // Presses or releases one key: an evdev code, or a key symbol that
  // mutter finds in the user's keyboard layout.
  bool key(std::uint32_t code, bool pressed);
  bool keysym(std::uint32_t keysym, bool pressed);

  // The clipboard (there is no primary selection): as WaylandSelections.
  std::optional<WaylandSelectionContent> read(SelectionKind kind, const SelectionLimits& limits = {},
                                              bool* whole = nullptr);
  bool owns(SelectionKind kind);
  // `mayServe` (asked on the thread at each request, when given) says
  // whether the data may go out now: a request comes from the client that
  // has the keyboard, which mutter does not name.
  bool own(SelectionKind kind, WaylandSelectionContent content, std::function<bool()> mayServe = {});
  void clear(SelectionKind kind);

  std::uint64_t dataRequests() const { return dataRequests_.load(); }
  Clock::time_point lastRequest() const { return Clock::time_point(Clock::duration(lastRequest_.load())); }

 private:
  struct Transfer {
    UniqueFd fd;
    std::shared_ptr<const std::string> data;
    std::size_t offset = 0;
    std::uint32_t serial = 0;
    Clock::time_point lastActivity;
    AttachedSourcePtr watch;  // wakes the thread when the pipe takes more
    GnomeRemoteDesktop* owner = nullptr;
  };

  // Everything below runs on the thread.
  static void onSignal(GDBusConnection* connection, const char* sender, const char* path, const char* interface,
                       const char* signal, GVariant* parameters, void* data);
  bool connectOnThread();
  bool serveStep(int wakeFd);
  bool lost() const;
  // Calls a method of the session; its reply, or none.
  GVariantPtr call(const char* method, GVariant* parameters, const char* replyType);
  // Takes the owner changes mutter sent before now.
  bool settle();
  void onOwnerChanged(GVariant* options);
  void onTransfer(const char* mimeType, std::uint32_t serial);
  void writeSome(Transfer& transfer);
  void finish(Transfer& transfer, bool success);
  void expireTransfers();
  // Asks mutter for the clipboard's `type`: the read end of the pipe its
  // owner writes into (non-blocking), or none. A read mutter refuses while
  // it still tidies up the one before is asked again until `deadline`.
  UniqueFd request(const std::string& type, Clock::time_point deadline);
  std::optional<WaylandSelectionContent> readOnThread(const SelectionLimits& limits, bool& whole);
  bool ownOnThread(WaylandSelectionContent content, std::function<bool()> mayServe);
  // Drops the connection and what hangs on it (the thread has ended).
  void reset();

  SelectionThread thread_;
  std::uint64_t sessionsStarted_ = 0;
  GMainContextPtr context_;
  GObjectRef<GDBusConnection> bus_;
  std::string mutter_;   // the service's unique name: signals only from it
  std::string session_;  // the session's object path
  unsigned subscription_ = 0;
  AttachedSourcePtr wakeSource_;
  AttachedSourcePtr tick_;
  bool woken_ = false;
  bool closed_ = false;
  bool gaveUp_ = false;
  // The clipboard owner's types as mutter last said (none: no owner).
  std::optional<std::vector<std::string>> ownerTypes_;
  bool sessionOwns_ = false;
  WaylandSelectionContent content_;  // what this session serves
  std::function<bool()> mayServe_;
  std::list<Transfer> transfers_;
  std::atomic<std::uint64_t> dataRequests_{0};
  std::atomic<Clock::rep> lastRequest_{0};
};

}  // namespace addressbridge::atspi
