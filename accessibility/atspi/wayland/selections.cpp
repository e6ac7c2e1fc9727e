#include "accessibility/atspi/wayland/selections.h"

#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "accessibility/atspi/wayland/offered_types.h"
#include "accessibility/atspi/wayland/round_trip.h"
#include "accessibility/atspi/wayland/serve_transfer.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"

namespace addressbridge::atspi {

using namespace std::chrono_literals;

namespace {

// How long the compositor may take to confirm a request.
constexpr auto syncLimit = 1000ms;

}  // namespace

// The C callbacks of the protocol's listeners, each handing its event to the
// selections object it was registered with.
struct WaylandListeners {
  static WaylandSelections& of(void* data) { return *static_cast<WaylandSelections*>(data); }

  static void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                     std::uint32_t version) {
    of(data).onGlobal(registry, name, interface, version);
  }
  static void globalRemove(void*, wl_registry*, std::uint32_t) {}

  static void dataOffer(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
    of(data).onDataOffer(offer);
  }
  static void selection(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
    of(data).onSelection(SelectionKind::clipboard, offer);
  }
  static void primarySelection(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
    of(data).onSelection(SelectionKind::primary, offer);
  }
  static void finished(void* data, zwlr_data_control_device_v1*) { of(data).onDeviceFinished(); }

  static void offerType(void* data, zwlr_data_control_offer_v1* offer, const char* mimeType) {
    of(data).onOfferType(offer, mimeType);
  }

  static void send(void* data, zwlr_data_control_source_v1* source, const char* mimeType, std::int32_t fd) {
    of(data).onSend(source, mimeType, fd);
  }
  static void cancelled(void* data, zwlr_data_control_source_v1* source) { of(data).onCancelled(source); }

  static constexpr wl_registry_listener registryListener{global, globalRemove};
  static constexpr zwlr_data_control_device_v1_listener deviceListener{dataOffer, selection, finished,
                                                                       primarySelection};
  static constexpr zwlr_data_control_offer_v1_listener offerListener{offerType};
  static constexpr zwlr_data_control_source_v1_listener sourceListener{send, cancelled};
};

WaylandSelections::WaylandSelections(Waiter waiter) : thread_(std::move(waiter)) {}

WaylandSelections::~WaylandSelections() {
  thread_.stop();
  disconnect();
}

void WaylandSelections::disconnect() {
  transfers_.clear();
  for (Source& s : sources_) zwlr_data_control_source_v1_destroy(s.proxy);
  sources_.clear();
  for (Offer& o : offers_) zwlr_data_control_offer_v1_destroy(o.proxy);
  offers_.clear();
  current_[0] = current_[1] = reading_ = nullptr;
  if (device_) zwlr_data_control_device_v1_destroy(device_);
  if (manager_) zwlr_data_control_manager_v1_destroy(manager_);
  if (seat_) wl_seat_destroy(seat_);
  if (registry_) wl_registry_destroy(registry_);
  device_ = nullptr;
  manager_ = nullptr;
  seat_ = nullptr;
  registry_ = nullptr;
  if (display_) wl_display_disconnect(display_);
  display_ = nullptr;
  broken_ = false;
}

bool WaylandSelections::ready() {
  if (thread_.running()) return true;
  // A connection that was lost (the thread has ended) is closed, with what
  // it served, and made again.
  thread_.stop();
  disconnect();
  const char* name = std::getenv("WAYLAND_DISPLAY");
  if (!name || !*name) return false;
  display_ = wl_display_connect(nullptr);
  if (!display_) return false;
  registry_ = wl_display_get_registry(display_);
  wl_registry_add_listener(registry_, &WaylandListeners::registryListener, this);
  if (wl_display_roundtrip(display_) < 0 || !manager_ || !seat_) {
    disconnect();
    return false;
  }
  device_ = zwlr_data_control_manager_v1_get_data_device(manager_, seat_);
  zwlr_data_control_device_v1_add_listener(device_, &WaylandListeners::deviceListener, this);
  // The current selections arrive in answer to the new device.
  if (wl_display_roundtrip(display_) < 0) {
    disconnect();
    return false;
  }
  // From here on only the thread uses the connection.
  if (thread_.start([this](int) { return serveStep(); })) return true;
  disconnect();
  return false;
}

void WaylandSelections::onGlobal(wl_registry* registry, std::uint32_t name, const char* interface,
                                 std::uint32_t version) {
  if (!seat_ && std::strcmp(interface, wl_seat_interface.name) == 0) {
    seat_ = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
  } else if (!manager_ && std::strcmp(interface, zwlr_data_control_manager_v1_interface.name) == 0) {
    // Version 2 adds the primary selection.
    managerVersion_ = std::min<std::uint32_t>(version, 2);
    manager_ = static_cast<zwlr_data_control_manager_v1*>(
        wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, managerVersion_));
  }
}

WaylandSelections::Offer* WaylandSelections::findOffer(zwlr_data_control_offer_v1* offer) {
  for (Offer& o : offers_) {
    if (o.proxy == offer) return &o;
  }
  return nullptr;
}

void WaylandSelections::onDataOffer(zwlr_data_control_offer_v1* offer) {
  offers_.push_back(Offer{offer, {}});
  zwlr_data_control_offer_v1_add_listener(offer, &WaylandListeners::offerListener, this);
}

void WaylandSelections::onOfferType(zwlr_data_control_offer_v1* offer, const char* mimeType) {
  Offer* o = findOffer(offer);
  // One more than a save reads: the save then knows that a type is left
  // unread and the selection cannot be saved whole.
  if (!o || o->types.size() > SelectionLimits{}.maxTargets) return;
  std::string type(mimeType);
  if (std::find(o->types.begin(), o->types.end(), type) == o->types.end()) o->types.push_back(std::move(type));
}

void WaylandSelections::forgetOffer(zwlr_data_control_offer_v1* offer) {
  if (!offer || offer == current_[0] || offer == current_[1] || offer == reading_) return;
  auto it = std::find_if(offers_.begin(), offers_.end(), [&](const Offer& o) { return o.proxy == offer; });
  if (it == offers_.end()) return;
  zwlr_data_control_offer_v1_destroy(offer);
  offers_.erase(it);
}

void WaylandSelections::onSelection(SelectionKind kind, zwlr_data_control_offer_v1* offer) {
  zwlr_data_control_offer_v1* old = current_[slot(kind)];
  current_[slot(kind)] = offer;
  if (old != offer) forgetOffer(old);
}

void WaylandSelections::onDeviceFinished() {
  // The seat went away; nothing more can be read or owned on it.
  broken_ = true;
}

void WaylandSelections::onSend(zwlr_data_control_source_v1* source, const char* mimeType, int received) {
  UniqueFd fd(received);
  dataRequests_.fetch_add(1);
  lastRequest_.store(Clock::now().time_since_epoch().count());
  auto s = std::find_if(sources_.begin(), sources_.end(), [&](const Source& x) { return x.proxy == source; });
  std::shared_ptr<const std::string> data;
  if (s != sources_.end()) {
    for (const auto& item : s->content) {
      if (item.mimeType == mimeType) data = item.data;
    }
    if (data && s->mayServe && !s->mayServe()) data.reset();
  }
  // Nothing to send: the descriptor closes here and the reader sees the end
  // at once.
  if (!data || data->empty() || ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) | O_NONBLOCK) != 0) return;
  transfers_.push_back(Transfer{std::move(fd), std::move(data), 0, Clock::now()});
  writeSome(transfers_.back());
}

void WaylandSelections::onCancelled(zwlr_data_control_source_v1* source) {
  // Another client owns the selection now: nothing more to serve from it
  // (transfers already under way finish).
  auto s = std::find_if(sources_.begin(), sources_.end(), [&](const Source& x) { return x.proxy == source; });
  if (s == sources_.end()) return;
  zwlr_data_control_source_v1_destroy(source);
  sources_.erase(s);
}

void WaylandSelections::writeSome(Transfer& transfer) {
  const std::size_t before = transfer.offset;
  const ServeProgress progress = atspi::writeSome(transfer.fd.get(), *transfer.data, transfer.offset);
  if (transfer.offset != before) transfer.lastActivity = Clock::now();
  if (progress != ServeProgress::pending) transfer.fd.reset();
}

short WaylandSelections::pump(int extraFd, int timeoutMs, const std::function<bool()>& stop) {
  if (broken_) return 0;
  std::vector<pollfd> fds;
  fds.push_back({thread_.wakeFd(), POLLIN, 0});
  const std::size_t firstTransfer = fds.size();
  const std::size_t transferCount = transfers_.size();
  for (const Transfer& t : transfers_) fds.push_back({t.fd.get(), POLLOUT, 0});
  const std::size_t extra = fds.size();
  if (extraFd >= 0) fds.push_back({extraFd, POLLIN, 0});
  int timeout = timeoutMs;
  if (transferCount > 0) timeout = timeout < 0 ? 500 : std::min(timeout, 500);
  if (!pumpDisplay(display_, fds, timeout, stop)) {
    broken_ = true;
    return 0;
  }
  for (std::size_t i = 0; i < transferCount; ++i) {
    if (fds[firstTransfer + i].revents != 0 && transfers_[i].fd) writeSome(transfers_[i]);
  }
  const auto now = Clock::now();
  std::erase_if(transfers_, [&](Transfer& t) {
    if (t.fd && now - t.lastActivity > transferIdleLimit) t.fd.reset();
    return !t.fd;
  });
  return extraFd >= 0 ? fds[extra].revents : 0;
}

bool WaylandSelections::sync(std::chrono::milliseconds limit) {
  if (broken_) return false;
  return roundTrip(
      display_,
      [this](int timeoutMs, const std::function<bool()>& done) {
        pump(-1, std::min(timeoutMs, 50), done);
        return !broken_;
      },
      limit);
}

bool WaylandSelections::serveStep() {
  pump(-1, -1);
  return !broken_;
}

UniqueFd WaylandSelections::request(zwlr_data_control_offer_v1* offer, const std::string& type) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return {};
  UniqueFd readEnd(ends[0]);
  {
    // The request keeps a copy of the descriptor until it is sent; ours must
    // go, or the end of the data would never be seen.
    const UniqueFd writeEnd(ends[1]);
    zwlr_data_control_offer_v1_receive(offer, type.c_str(), writeEnd.get());
  }
  return readEnd;
}

std::optional<WaylandSelectionContent> WaylandSelections::readOnThread(SelectionKind kind,
                                                                       const SelectionLimits& limits, bool& whole) {
  whole = false;
  // Settle what the compositor last said about the selections.
  if (!sync(syncLimit)) return std::nullopt;
  zwlr_data_control_offer_v1* offer = current_[slot(kind)];
  if (!offer) {
    whole = true;  // no owner: nothing to keep
    return std::nullopt;
  }
  // Our own content: the offer leads back to us, and it is at hand (the
  // newest of our sources; an older one is cancelled by now).
  for (auto s = sources_.rbegin(); s != sources_.rend(); ++s) {
    if (s->kind == kind) {
      whole = true;
      return s->content;
    }
  }
  const Offer* o = findOffer(offer);
  if (!o) return std::nullopt;
  const std::vector<std::string> types = o->types;
  reading_ = offer;
  OfferedTypesReader reader;
  reader.open = [this, offer](const std::string& type, Clock::time_point) { return request(offer, type); };
  // The compositor is served while the pipe is waited on.
  reader.wait = [this](int fd, int timeoutMs) { return pump(fd, timeoutMs); };
  reader.waitSlice = std::chrono::milliseconds(50);
  reader.lost = [this] { return broken_.load(); };
  WaylandSelectionContent content = readOfferedTypes(types, limits, reader, whole);
  reading_ = nullptr;
  if (offer != current_[0] && offer != current_[1]) forgetOffer(offer);
  return content;
}

bool WaylandSelections::ownOnThread(SelectionKind kind, WaylandSelectionContent content,
                                    std::function<bool()> mayServe) {
  if (kind == SelectionKind::primary && managerVersion_ < 2) return false;
  zwlr_data_control_source_v1* source = zwlr_data_control_manager_v1_create_data_source(manager_);
  zwlr_data_control_source_v1_add_listener(source, &WaylandListeners::sourceListener, this);
  for (const auto& item : content) zwlr_data_control_source_v1_offer(source, item.mimeType.c_str());
  if (kind == SelectionKind::clipboard) {
    zwlr_data_control_device_v1_set_selection(device_, source);
  } else {
    zwlr_data_control_device_v1_set_primary_selection(device_, source);
  }
  sources_.push_back(Source{source, kind, std::move(content), std::move(mayServe)});
  // The source we replace, if ours, is cancelled by the compositor.
  sync(syncLimit);
  return std::any_of(sources_.begin(), sources_.end(), [&](const Source& s) { return s.proxy == source; });
}

std::optional<WaylandSelectionContent> WaylandSelections::read(SelectionKind kind, const SelectionLimits& limits,
                                                               bool* whole) {
  if (whole) *whole = false;
  if (!ready()) return std::nullopt;
  using Read = std::pair<std::optional<WaylandSelectionContent>, bool>;
  auto result = thread_.run<Read>(
      [this, kind, limits] {
        bool complete = false;
        auto content = broken_ ? std::nullopt : readOnThread(kind, limits, complete);
        return Read(std::move(content), complete);
      },
      std::chrono::duration_cast<std::chrono::milliseconds>(limits.total + selectionJobMargin));
  if (!result) return std::nullopt;
  if (whole) *whole = result->second;
  return std::move(result->first);
}

bool WaylandSelections::owns(SelectionKind kind) {
  if (!ready()) return false;
  return thread_
      .run<bool>(
          [this, kind] {
            if (broken_ || !sync(syncLimit)) return false;
            return std::any_of(sources_.begin(), sources_.end(), [&](const Source& s) { return s.kind == kind; });
          },
          selectionJobMargin)
      .value_or(false);
}

bool WaylandSelections::own(SelectionKind kind, WaylandSelectionContent content, std::function<bool()> mayServe) {
  if (!ready()) return false;
  auto shared = std::make_shared<std::pair<WaylandSelectionContent, std::function<bool()>>>(std::move(content),
                                                                                            std::move(mayServe));
  return thread_
      .run<bool>(
          [this, kind, shared] {
            return !broken_ && ownOnThread(kind, std::move(shared->first), std::move(shared->second));
          },
          selectionJobMargin)
      .value_or(false);
}

void WaylandSelections::clear(SelectionKind kind) {
  if (!ready()) return;
  thread_.run<bool>(
      [this, kind] {
        if (broken_) return false;
        if (kind == SelectionKind::clipboard) {
          zwlr_data_control_device_v1_set_selection(device_, nullptr);
        } else if (managerVersion_ >= 2) {
          zwlr_data_control_device_v1_set_primary_selection(device_, nullptr);
        }
        return sync(syncLimit);
      },
      selectionJobMargin);
}

WaylandSelectionContent WaylandSelections::textContent(const std::string& utf8) {
  auto data = std::make_shared<const std::string>(utf8);
  WaylandSelectionContent content;
  for (const char* type : {"text/plain;charset=utf-8", "text/plain", "UTF8_STRING", "TEXT", "STRING"}) {
    content.push_back({type, data});
  }
  return content;
}

}  // namespace addressbridge::atspi
