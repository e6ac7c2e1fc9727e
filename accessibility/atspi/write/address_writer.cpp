#include "accessibility/atspi/write/address_writer.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "accessibility/atspi/element.h"
#include "accessibility/atspi/focus_tracker.h"
#include "accessibility/atspi/text_model.h"
#include "accessibility/atspi/tree.h"
#include "accessibility/atspi/write/address_display.h"
#include "accessibility/scope_exit.h"
#include "protocol/unicode_text.h"

namespace addressbridge::atspi {

using namespace std::chrono_literals;

namespace {

constexpr auto focusLimit = 2000ms;
constexpr auto activationLimit = 1000ms;
constexpr auto settleLimit = 1500ms;
// The whole write: a base time, per typed character (browsers run their
// suggestion machinery on every key), per pasted byte (Chromium takes
// close to a second to show 131,072 characters and longer to answer again).
constexpr auto writeBaseLimit = 3000ms;
constexpr auto typedPerCharacter = 25ms;
constexpr auto pastedPerKilobyte = 20ms;
// Without events (a browser that reports none), the field is read again
// this often.
constexpr auto quietRecheck = 150ms;
// A field that changed this recently may still be rewritten by the browser
// (a navigation: Chromium's field goes "example.org" -> "about:blank" ->
// "example.org" over up to ~220 ms, and focus moves to the page when the
// new page commits): the write waits until it has been quiet this long.
constexpr auto quietField = 150ms;
constexpr auto quietFieldLimit = 1500ms;
// A Return or keypad Enter in an address field makes the browser navigate,
// and it moves focus from the field to the page when it does: measured
// 100 to 475 ms after the key in Firefox (it looks the address up first)
// and 55 to 200 ms in Chromium, on an idle machine. A navigation that has
// not begun this long after its key is taken as not coming.
constexpr auto commitLimit = 2000ms;
// When the new page (or its error page) commits, the browser may write the
// committed address into the field once more: Firefox did so about 100 ms
// after focus left the field for an address that refused the connection.
// A write within `commitLimit` of a commit key answers only once the field
// has kept the value this long.
constexpr auto navigationQuiet = 400ms;
// A deactivation caused by a keyboard tool is over (the window active and
// the field focused again) within this time.
constexpr auto bounceLimit = 600ms;

bool startsWithText(std::string_view text, std::string_view prefix) {
  if (text.starts_with(prefix)) return true;
  // Canonically equivalent forms may differ in length: compare the part of
  // the text that holds as many characters as the prefix.
  const std::u32string chars = toUtf32(text);
  const std::size_t n = toUtf32(prefix).size();
  if (chars.size() < n) return false;
  return canonicallyEquivalent(toUtf8(std::u32string_view(chars).substr(0, n)), prefix);
}

// The frame, window or dialog that holds `element` (none above its
// application: the desktop above it is no window).
Accessible windowOf(AtspiAccessible* element) {
  return nearestAncestor(element, AncestorSearch::selfFirst, [](AtspiAccessible* ancestor) {
    const auto role = roleOf(ancestor);
    return role == ATSPI_ROLE_FRAME || role == ATSPI_ROLE_WINDOW || role == ATSPI_ROLE_DIALOG;
  });
}

ScreenRect extentsOf(AtspiAccessible* element) {
  ScreenRect rect;
  GObjectRef<AtspiComponent> component =
      GObjectRef<AtspiComponent>::adopt(atspi_accessible_get_component_iface(element));
  if (!component) return rect;
  GErrorSlot error;
  if (AtspiRect* r = atspi_component_get_extents(component.get(), ATSPI_COORD_TYPE_SCREEN, error.out())) {
    rect = {r->x, r->y, r->width, r->height};
    g_boxed_free(ATSPI_TYPE_RECT, r);
  }
  return rect;
}

bool grabFocus(AtspiAccessible* element) {
  GObjectRef<AtspiComponent> component =
      GObjectRef<AtspiComponent>::adopt(atspi_accessible_get_component_iface(element));
  if (!component) return false;
  GErrorSlot error;
  return atspi_component_grab_focus(component.get(), error.out()) && !error;
}

// The selected range of the field, if any.
bool selection(AtspiAccessible* field, int& start, int& end) {
  GObjectRef<AtspiText> text = GObjectRef<AtspiText>::adopt(atspi_accessible_get_text_iface(field));
  if (!text) return false;
  GErrorSlot error;
  if (atspi_text_get_n_selections(text.get(), error.out()) <= 0 || error) return false;
  AtspiRange* range = atspi_text_get_selection(text.get(), 0, error.out());
  if (!range) return false;
  start = range->start_offset;
  end = range->end_offset;
  g_boxed_free(ATSPI_TYPE_RANGE, range);
  return !error;
}

// Whether a focus event of `source` (its element key `key`) takes focus
// from the field `fieldKey`: the field's own loss, or another control of
// its application gaining it. Containers and the field's ancestors report
// focus around the field's own (Firefox) and take nothing from it.
bool takesFocusFrom(const std::string& key, const AtspiEvent& event, const std::string& fieldKey,
                    AtspiAccessible* field) {
  const std::string_view type = event.type;
  const bool focusEvent = type.starts_with("object:state-changed:focused") || type.starts_with("focus:");
  if (!focusEvent) return false;
  const bool gained = type.starts_with("focus:") || event.detail1 != 0;
  if (key == fieldKey) return !gained;
  return gained && !isContainerRole(event.source) && !isAncestorOf(event.source, field);
}

// Counted in place: an insertion event of a paste carries the whole text.
long codePoints(std::string_view utf8) { return static_cast<long>(codePointCount(utf8)); }

// Where the keyboard was before the write: the window that had it, and the
// element that had focus inside the target browser. Put back afterwards.
class BorrowedFocus {
 public:
  BorrowedFocus(WriteDesktop& desktop, AtspiAccessible* field, const std::vector<Accessible>& apps)
      : window_(desktop.borrowFocus()) {
    Accessible focused = focusedElementOf(apps);
    if (focused && elementKey(focused.get()) != elementKey(field)) focused_ = std::move(focused);
  }
  BorrowedFocus(const BorrowedFocus&) = delete;
  BorrowedFocus& operator=(const BorrowedFocus&) = delete;
  ~BorrowedFocus() { giveBack(); }

  void giveBack() {
    if (given_) return;
    given_ = true;
    // First inside the browser (its window still has the keyboard, and
    // Chromium's focus request would activate the window again later),
    // then the window.
    if (focused_ && isLive(focused_.get())) grabFocus(focused_.get());
    window_->giveBack();
  }

 private:
  std::unique_ptr<Borrowed> window_;
  Accessible focused_;
  bool given_ = false;
};

}  // namespace

void AddressWriter::onTextChanged(const std::string& key, const AtspiEvent& event) {
  const auto now = Clock::now();
  if (lastChange_.size() > 64) {
    std::erase_if(lastChange_, [&](const auto& entry) { return now - entry.second > quietFieldLimit; });
  }
  lastChange_[key] = now;
  if (key_.empty() || key != key_) return;
  ++events_;
  lastEvent_ = now;
  const std::string_view type = event.type ? event.type : "";
  if (type.starts_with("object:text-changed:insert")) {
    const char* text = G_VALUE_HOLDS_STRING(&event.any_data) ? g_value_get_string(&event.any_data) : nullptr;
    insertEnd_ = event.detail1 + codePoints(text ? text : "");
  }
}

void AddressWriter::onCommitKey(const FocusSnapshot& focused) {
  const auto now = Clock::now();
  std::erase_if(commits_, [&](const CommitKey& commit) { return now - commit.at >= commitLimit; });
  for (const auto& [bus, element] : focused) {
    if (element) commits_.push_back(CommitKey{elementKey(element.get()), bus, element, now});
  }
}

std::optional<AddressWriter::Clock::time_point> AddressWriter::pendingCommit(Clock::time_point since) const {
  const auto now = Clock::now();
  for (const CommitKey& commit : commits_) {
    if (commit.key == key_ && !commit.shown && commit.at >= since && now - commit.at < commitLimit) return commit.at;
  }
  return std::nullopt;
}

std::optional<AddressWriter::Clock::time_point> AddressWriter::lastCommit() const {
  std::optional<Clock::time_point> last;
  const auto now = Clock::now();
  for (const CommitKey& commit : commits_) {
    if (commit.key == key_ && now - commit.at < commitLimit && (!last || commit.at > *last)) last = commit.at;
  }
  return last;
}

bool AddressWriter::keptThroughNavigation(AtspiAccessible* field, const std::string& text) {
  const std::optional<Clock::time_point> at = lastCommit();
  if (!at) return true;
  const auto until = *at + commitLimit;
  runNestedUntil(
      [&] {
        const auto now = Clock::now();
        auto it = lastChange_.find(key_);
        return now >= until || it == lastChange_.end() || now - it->second >= navigationQuiet;
      },
      std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()), 20ms);
  // A field that lost focus meanwhile (the new page took it) may show the
  // shorter form of the same address.
  auto now = liveText(field);
  return now && showsAddress(*now, text);
}

bool AddressWriter::waitForCommit(Clock::time_point since) {
  const std::optional<Clock::time_point> at = pendingCommit(since);
  if (!at) return false;
  const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(*at + commitLimit - Clock::now());
  runNestedUntil([&] { return !pendingCommit(*at); }, limit, 20ms);
  return std::ranges::any_of(
      commits_, [&](const CommitKey& commit) { return commit.key == key_ && commit.at == *at && commit.shown; });
}

void AddressWriter::onFocusEvent(const std::string& key, const AtspiEvent& event) {
  if (!event.source || !event.type) return;
  if (!commits_.empty()) {
    const auto now = Clock::now();
    std::erase_if(commits_, [&](const CommitKey& commit) { return now - commit.at >= commitLimit; });
    // The check may ask the application, and events handled meanwhile may
    // change the list: the fields to check are taken out first.
    const std::string bus = busNameOf(event.source);
    std::vector<std::pair<std::string, Accessible>> open;
    for (const CommitKey& commit : commits_) {
      if (!commit.shown && commit.bus == bus) open.emplace_back(commit.key, commit.element);
    }
    for (const auto& [fieldKey, field] : open) {
      if (!takesFocusFrom(key, event, fieldKey, field.get())) continue;
      for (CommitKey& commit : commits_) {
        if (commit.key == fieldKey) commit.shown = true;
      }
    }
  }
  if (key_.empty()) return;
  if (key == key_) {
    ++events_;
    lastEvent_ = Clock::now();
  }
  if (!guarding_ || busNameOf(event.source) != bus_) return;
  const std::string_view type = event.type;
  // Keys would go to another window or control. Where each key run makes
  // the window deactivate and activate again, the loss is checked against
  // the browser before the next key instead.
  bool& lost = desktop_ && desktop_->keysBounceActivation() ? focusDoubted_ : focusLost_;
  if (type.starts_with("window:deactivate")) {
    lost = true;
    return;
  }
  if (takesFocusFrom(key, event, key_, field_.get())) lost = true;
}

bool AddressWriter::keysMayGo() {
  // Events that have arrived are handled first: a focus move already
  // reported stops the key.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  if (focusDoubted_ && !focusLost_) {
    focusDoubted_ = false;
    const Accessible window = windowOf(field_.get());
    const bool back = waitFor(
        [&] {
          return hasLiveState(field_.get(), ATSPI_STATE_FOCUSED) &&
                 (!window || hasLiveState(window.get(), ATSPI_STATE_ACTIVE));
        },
        bounceLimit, 30ms);
    if (!back) focusLost_ = true;
    focusDoubted_ = false;
  }
  return !focusLost_;
}

bool AddressWriter::waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit,
                            std::chrono::milliseconds recheck) {
  return waitUntil(done, Clock::now() + limit, recheck);
}

// As runNestedUntil, except that `done` (a round trip to the browser) is
// asked again only once the field sent an event or `recheck` passed, and
// that a field which lost focus during a guarded write ends the wait.
bool AddressWriter::waitUntil(const std::function<bool()>& done, Clock::time_point deadline,
                              std::chrono::milliseconds recheck) {
  std::uint64_t seen = events_;
  auto lastCheck = Clock::now();
  if (done()) return true;
  while (Clock::now() < deadline) {
    const auto now = Clock::now();
    const auto wake = std::min(deadline, lastCheck + recheck);
    runNestedOnce(std::chrono::duration_cast<std::chrono::milliseconds>(wake - now));
    if (guarding_ && focusLost_) return false;
    if (events_ != seen || Clock::now() - lastCheck >= recheck) {
      seen = events_;
      lastCheck = Clock::now();
      if (done()) return true;
    }
  }
  return done();
}

void AddressWriter::waitForQuietField(const std::string& key) {
  const auto start = Clock::now();
  runNestedUntil(
      [&] {
        auto it = lastChange_.find(key);
        const auto now = Clock::now();
        return it == lastChange_.end() || now - it->second >= quietField || now - start >= quietFieldLimit;
      },
      quietFieldLimit, 20ms);
}

bool AddressWriter::focusField(AtspiAccessible* field, std::int32_t pid) {
  const Accessible window = windowOf(field);
  if (hasLiveState(field, ATSPI_STATE_FOCUSED) && (!window || hasLiveState(window.get(), ATSPI_STATE_ACTIVE))) {
    return true;
  }
  if (window && !hasLiveState(window.get(), ATSPI_STATE_ACTIVE)) {
    // Without the input focus on its window a browser ignores focus
    // requests for its controls (Firefox) and keys would go elsewhere.
    desktop_->activate(pid, extentsOf(window.get()));
    waitFor([&] { return hasLiveState(window.get(), ATSPI_STATE_ACTIVE); }, activationLimit, 50ms);
  }
  grabFocus(field);
  return waitFor([&] { return hasLiveState(field, ATSPI_STATE_FOCUSED); }, focusLimit, 50ms);
}

bool AddressWriter::selectAll(AtspiAccessible* field, KeySender& typer) {
  GObjectRef<AtspiText> text = GObjectRef<AtspiText>::adopt(atspi_accessible_get_text_iface(field));
  if (!text) return false;
  GErrorSlot error;
  const gint count = atspi_text_get_character_count(text.get(), error.out());
  if (error) return false;
  if (count <= 0) return true;
  const bool hasSelection = atspi_text_get_n_selections(text.get(), error.out()) > 0;
  const bool selected = hasSelection ? atspi_text_set_selection(text.get(), 0, 0, count, error.out())
                                     : atspi_text_add_selection(text.get(), 0, count, error.out());
  // Chromium selects the whole text but reports its end one short for each
  // character outside the BMP: the start and the answer decide, and the
  // read-back after the paste tells whether everything was replaced.
  int start = 0, end = 0;
  if (selected && !error && selection(field, start, end) && start == 0 && end > 0) return true;
  if (!typer.press(EditKey::selectAll)) return false;
  return waitFor(
      [&] {
        int s = 0, e = 0;
        return selection(field, s, e) && s == 0 && e > 0;
      },
      settleLimit, 50ms);
}

bool AddressWriter::paste(AtspiAccessible* field, KeySender& typer, const std::string& text,
                          Clock::time_point deadline) {
  if (!desktop_->offer(text)) return false;
  typer.releaseHeldModifiers();
  const std::optional<std::uint64_t> requestsBefore = desktop_->dataRequests();
  if (!typer.press(EditKey::paste)) return false;
  // The browser asks for the text, then replaces the field's text with it
  // (the events carry only the part that differs). The field is read once
  // the browser has the text (where its requests can be counted) and has
  // changed the field, and again on each later change.
  const std::uint64_t eventsBefore = events_;
  return waitUntil(
      [&] {
        if ((requestsBefore && desktop_->dataRequests() == requestsBefore) || events_ == eventsBefore) return false;
        auto now = liveText(field);
        return now && canonicallyEquivalent(*now, text);
      },
      deadline, quietRecheck);
}

bool AddressWriter::typePart(AtspiAccessible* field, KeySender& typer, const std::string& before,
                             const std::string& part, Clock::time_point deadline) {
  const std::u32string chars = toUtf32(part);
  std::size_t from = 0;
  while (from < chars.size()) {
    const std::size_t to = typer.prepareRun(chars, from);
    if (!typer.type(chars, from, to)) return false;
    const std::string prefix = before + toUtf8(std::u32string_view(chars).substr(0, to));
    const long prefixLength = codePoints(prefix);
    // The run is in when the field starts with everything typed so far.
    const bool arrived = waitUntil(
        [&] {
          // While the field's insertions have not reached the end of the run
          // and still come in, reading the whole text would be wasted.
          if (insertEnd_ < prefixLength && Clock::now() - lastEvent_ < quietRecheck) return false;
          auto now = liveText(field);
          return now && startsWithText(*now, prefix);
        },
        deadline, quietRecheck);
    if (!arrived) return false;
    from = to;
  }
  return true;
}

bool AddressWriter::settle(AtspiAccessible* field, KeySender& typer, const WritePlan& plan,
                           Clock::time_point deadline) {
  // An autocompletion suggestion appended and selected after the text is
  // removed with Delete.
  const long length = codePoints(plan.text);
  std::string suggestionRemoved;
  return waitUntil(
      [&] {
        auto now = liveText(field);
        if (!now) return false;
        if (canonicallyEquivalent(*now, plan.text)) return true;
        int start = 0, end = 0;
        if (*now != suggestionRemoved && startsWithText(*now, plan.text) && selection(field, start, end) &&
            start == length && end > start) {
          typer.press(EditKey::deleteForward);
          suggestionRemoved = *now;
        }
        return false;
      },
      std::min(deadline, Clock::now() + settleLimit), quietRecheck);
}

AddressWriter::Outcome AddressWriter::attempt(AtspiAccessible* field, std::int32_t pid, const WritePlan& plan,
                                              KeySender& typer, Clock::time_point deadline) {
  guarding_ = false;
  focusLost_ = false;
  focusDoubted_ = false;
  const auto start = Clock::now();
  // A commit key pressed in the field while its window had the keyboard:
  // the browser is about to navigate and rewrite the field.
  if (pendingCommit(Clock::time_point{})) {
    const Accessible window = windowOf(field);
    if (!window || hasLiveState(window.get(), ATSPI_STATE_ACTIVE)) waitForCommit(Clock::time_point{});
  }
  waitForQuietField(key_);
  if (!focusField(field, pid)) return Outcome::failed;
  // From here on, focus taken from the field stops the write.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  focusLost_ = false;
  focusDoubted_ = false;
  guarding_ = true;
  const auto interruptedOr = [&](Outcome otherwise) { return focusLost_ ? Outcome::interrupted : otherwise; };

  if (!selectAll(field, typer)) return interruptedOr(Outcome::failed);
  if (!plan.pasted.empty()) {
    if (!paste(field, typer, plan.pasted, deadline)) return interruptedOr(Outcome::failed);
    if (!plan.lead.empty() && !typer.press(EditKey::home)) return interruptedOr(Outcome::failed);
  } else if (plan.text.empty()) {
    if (!typer.press(EditKey::backSpace)) return interruptedOr(Outcome::failed);
  }
  if (!plan.lead.empty() && !typePart(field, typer, "", plan.lead, deadline)) {
    return interruptedOr(Outcome::failed);
  }
  if (!plan.trail.empty()) {
    if (!typer.press(EditKey::end) || !typePart(field, typer, plan.lead + plan.pasted, plan.trail, deadline)) {
      return interruptedOr(Outcome::failed);
    }
  }
  if (!settle(field, typer, plan, deadline)) return interruptedOr(Outcome::failed);
  // A commit key that reached the field during the write (the browser
  // read it before the paste): its navigation will put the committed
  // address back, so the write starts over once it has begun.
  if (pendingCommit(start) && (waitForCommit(start) || focusLost_)) return Outcome::interrupted;
  // The navigation of an earlier one may still do so when its page commits.
  if (!keptThroughNavigation(field, plan.text)) return Outcome::interrupted;
  return Outcome::written;
}

AXError AddressWriter::write(AtspiAccessible* field, std::int32_t pid, std::string_view value) {
  const WritePlan plan = planWrite(value, typeBelow);
  if (auto now = liveText(field); now && canonicallyEquivalent(*now, plan.text)) return axErrorSuccess;

  if (GObjectRef<AtspiEditableText> editable =
          GObjectRef<AtspiEditableText>::adopt(atspi_accessible_get_editable_text_iface(field))) {
    GErrorSlot error;
    if (atspi_editable_text_set_text_contents(editable.get(), plan.text.c_str(), error.out()) && !error) {
      if (auto now = liveText(field); now && canonicallyEquivalent(*now, plan.text)) return axErrorSuccess;
    }
  }

  // From here on the write waits for the browser: nothing may reach the
  // core until it is over.
  const bool gateWasOpen = gate_.open;
  gate_.open = false;
  const ScopeExit reopen([this, gateWasOpen] {
    gate_.open = gateWasOpen;
    key_.clear();
    field_ = Accessible();
    guarding_ = false;
    desktop_ = nullptr;
  });
  key_ = elementKey(field);
  field_ = Accessible::retain(field);
  bus_ = busNameOf(field);
  events_ = 0;
  insertEnd_ = 0;

  // The browser's window decides which windowing system writes.
  {
    const Accessible window = windowOf(field);
    desktop_ = &desktops_.forWindow(pid, window ? extentsOf(window.get()) : ScreenRect{});
  }
  std::unique_ptr<KeySender> keys = desktop_->keys();
  KeySender& typer = *keys;
  if (!typer.begin() || !desktop_->ready()) return axErrorCannotComplete;
  typer.setGuard([this] { return keysMayGo(); });

  const auto budget = writeBaseLimit +
                      typedPerCharacter * static_cast<long>(codePoints(plan.lead) + codePoints(plan.trail)) +
                      pastedPerKilobyte * static_cast<long>(plan.pasted.size() / 1024);
  auto deadline = Clock::now() + budget;

  BorrowedFocus focus(*desktop_, field, applications_.applicationsOf(pid));
  std::unique_ptr<Borrowed> primary = desktop_->borrowSelection(SelectionKind::primary);
  std::unique_ptr<Borrowed> clipboard;
  if (!plan.pasted.empty()) clipboard = desktop_->borrowSelection(SelectionKind::clipboard);

  std::uint64_t eventsBefore = events_;
  Outcome outcome = attempt(field, pid, plan, typer, deadline);
  for (int i = 1; i < attempts; ++i) {
    // Started over, with the time of a whole write: when focus was taken
    // from the field, or when the attempt failed while the browser went on
    // changing the field (a page that commits during the write rewrites
    // the field, sometimes without moving focus, and the paste is lost or
    // overwritten). A browser that stopped answering sends nothing: its
    // failure stands.
    const bool rewritten = outcome == Outcome::failed && events_ != eventsBefore;
    if (outcome != Outcome::interrupted && !rewritten) break;
    deadline = std::max(deadline, Clock::now() + budget);
    eventsBefore = events_;
    outcome = attempt(field, pid, plan, typer, deadline);
  }
  guarding_ = false;
  typer.finish();

  if (clipboard) {
    // The browser may still ask for the pasted text once more.
    desktop_->pasteDone();
    clipboard->giveBack();
  }
  primary->giveBack();
  focus.giveBack();
  return outcome == Outcome::written ? axErrorSuccess : axErrorCannotComplete;
}

}  // namespace addressbridge::atspi
