// The Wayland clipboard and primary selection as the writer uses them,
// through the compositor's data-control protocol (wlroots compositors):
// reading every type the current owner offers, owning a selection with a
// content of our own and serving it to whoever asks, until another client
// takes it.
//
// As on X11 (x11/selections.h), a write pastes through the clipboard and
// selecting the field's text may change the primary selection; both belong
// to the user, so the writer saves what their owners offer and afterwards
// owns them again with exactly that content, every type byte for byte.
//
// Requests are served by a thread of its own on a Wayland connection of its
// own (write/selection_thread.h says why, and what happens when the
// connection is lost: the next call connects again). Data goes out through
// the pipe the compositor hands over, written without blocking; a reader
// that stops reading is dropped after `transferIdleLimit`.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "accessibility/atspi/unique_fd.h"
#include "accessibility/atspi/write/selection_terms.h"
#include "accessibility/atspi/write/selection_thread.h"

struct wl_display;
struct wl_registry;
struct wl_seat;
struct zwlr_data_control_manager_v1;
struct zwlr_data_control_device_v1;
struct zwlr_data_control_offer_v1;
struct zwlr_data_control_source_v1;

namespace addressbridge::atspi {

// One MIME type of a selection with the bytes its owner gave for it.
struct WaylandSelectionItem {
  std::string mimeType;
  std::shared_ptr<const std::string> data;
};
using WaylandSelectionContent = std::vector<WaylandSelectionItem>;

class WaylandSelections {
 public:
  using Clock = std::chrono::steady_clock;
  // Runs the main context until `done` holds or `limit` passes.
  using Waiter = SelectionThread::Waiter;

  static constexpr std::chrono::milliseconds transferIdleLimit{3000};

  explicit WaylandSelections(Waiter waiter);
  WaylandSelections(const WaylandSelections&) = delete;
  WaylandSelections& operator=(const WaylandSelections&) = delete;
  ~WaylandSelections();

  // Connects (once) to the compositor named by WAYLAND_DISPLAY; false
  // without one, or when it offers no data-control protocol. A connection
  // that failed is tried again on the next call.
  bool ready();

  // What the current owner of the selection offers. Nothing when no client
  // owns it; an empty content when it owns it but gave nothing in time.
  // `whole` says whether every type it offers was read.
  std::optional<WaylandSelectionContent> read(SelectionKind kind, const SelectionLimits& limits = {},
                                              bool* whole = nullptr);
  // Whether this process owns the selection now.
  bool owns(SelectionKind kind);

  // Owns the selection with `content` and serves it until another client
  // takes it. False when the compositor did not keep it (or, for the
  // primary selection, does not offer one). `mayServe`, when given, is
  // asked on the selection thread at each request: false sends nothing.
  bool own(SelectionKind kind, WaylandSelectionContent content, std::function<bool()> mayServe = {});
  // Leaves the selection with no owner at all.
  void clear(SelectionKind kind);

  // A text offered under the text types browsers and toolkits ask for.
  static WaylandSelectionContent textContent(const std::string& utf8);

  // Requests for data served so far, and when the last one came.
  std::uint64_t dataRequests() const { return dataRequests_.load(); }
  Clock::time_point lastRequest() const { return Clock::time_point(Clock::duration(lastRequest_.load())); }

 private:
  // The protocol's events (selection thread only).
  friend struct WaylandListeners;
  void onGlobal(wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t version);
  void onDataOffer(zwlr_data_control_offer_v1* offer);
  void onOfferType(zwlr_data_control_offer_v1* offer, const char* mimeType);
  void onSelection(SelectionKind kind, zwlr_data_control_offer_v1* offer);
  void onDeviceFinished();
  void onSend(zwlr_data_control_source_v1* source, const char* mimeType, int fd);
  void onCancelled(zwlr_data_control_source_v1* source);

  struct Offer {
    zwlr_data_control_offer_v1* proxy = nullptr;
    std::vector<std::string> types;
  };
  struct Source {
    zwlr_data_control_source_v1* proxy = nullptr;
    SelectionKind kind = SelectionKind::clipboard;
    WaylandSelectionContent content;
    std::function<bool()> mayServe;
  };
  struct Transfer {
    UniqueFd fd;
    std::shared_ptr<const std::string> data;
    std::size_t offset = 0;
    Clock::time_point lastActivity;
  };

  static std::size_t slot(SelectionKind kind) { return kind == SelectionKind::clipboard ? 0 : 1; }

  void disconnect();
  // The thread's serve step (see SelectionThread).
  bool serveStep();
  // One round of the thread's loop: sends what is queued, waits up to
  // `timeoutMs` (-1: no limit) for the compositor, the wake pipe, pipes
  // being written and `extraFd`, handles what came, and answers the poll
  // flags of `extraFd`; no wait once `stop` holds (wayland/round_trip.h).
  short pump(int extraFd, int timeoutMs, const std::function<bool()>& stop = {});
  // Waits until the compositor has handled every request sent so far.
  bool sync(std::chrono::milliseconds limit);
  std::optional<WaylandSelectionContent> readOnThread(SelectionKind kind, const SelectionLimits& limits, bool& whole);
  // Asks the owner of `offer` for `type`: the read end of the pipe it
  // writes into (non-blocking), or none.
  UniqueFd request(zwlr_data_control_offer_v1* offer, const std::string& type);
  bool ownOnThread(SelectionKind kind, WaylandSelectionContent content, std::function<bool()> mayServe);
  void writeSome(Transfer& transfer);
  void forgetOffer(zwlr_data_control_offer_v1* offer);
  Offer* findOffer(zwlr_data_control_offer_v1* offer);

  wl_display* display_ = nullptr;
  wl_registry* registry_ = nullptr;
  wl_seat* seat_ = nullptr;
  zwlr_data_control_manager_v1* manager_ = nullptr;
  std::uint32_t managerVersion_ = 0;
  zwlr_data_control_device_v1* device_ = nullptr;
  std::atomic<bool> broken_{false};
  SelectionThread thread_;

  // Thread state.
  std::vector<Offer> offers_;
  zwlr_data_control_offer_v1* current_[2] = {nullptr, nullptr};
  // The offer being read: it outlives a selection change until the read ends.
  zwlr_data_control_offer_v1* reading_ = nullptr;
  std::vector<Source> sources_;
  std::vector<Transfer> transfers_;

  std::atomic<std::uint64_t> dataRequests_{0};
  std::atomic<Clock::rep> lastRequest_{0};
};

}  // namespace addressbridge::atspi
