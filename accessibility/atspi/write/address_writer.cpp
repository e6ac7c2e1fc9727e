#include "accessibility/atspi/write/address_writer.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "accessibility/atspi/bus_questions.h"
#include "accessibility/atspi/text_model.h"
#include "accessibility/atspi/tree.h"
#include "accessibility/atspi/write/address_display.h"
#include "protocol/unicode_text.h"

namespace addressbridge::atspi {

using namespace std::chrono_literals;

namespace {

// One deadline for the whole write, whatever its length and however often
// it starts over: the longest write measured here, 131,072 characters
// pasted into Chromium, took up to 2.5 s, and a write right after a Return
// waits up to 2.4 s for the navigation first.
constexpr auto writeLimit = 8000ms;
// A value longer than this in UTF-8 is not written at all: Chromium took
// 85 s over a paste of one grapheme cluster of a million code points (and
// keeps at most 512,000 characters of a paste anyway), holding up every
// command behind it. 131,072 characters of four bytes each take 512 KiB.
constexpr std::size_t maxWrittenBytes = std::size_t{1} << 20;
// When the clipboard cannot be saved whole it is not taken, and a value of
// at most this many characters is typed instead: typing took 10 to 15 ms
// per character here (20 characters in about 0.3 s), so up to about 1 s.
constexpr long typeWhenClipboardUnsaved = 64;
constexpr auto focusLimit = 2000ms;
constexpr auto activationLimit = 1000ms;
constexpr auto settleLimit = 1500ms;
// Without events (a browser that reports none), the field is read again
// this often.
constexpr auto quietRecheck = 150ms;
// A field that changed this recently may still be rewritten by the browser
// (a navigation: Chromium's field goes "example.org" -> "about:blank" ->
// "example.org" over up to ~220 ms, and focus moves to the page when the
// new page commits): the write waits until it has been quiet this long.
constexpr auto quietField = 150ms;
constexpr auto quietFieldLimit = 1500ms;
// When the new page (or its error page) commits, the browser may write the
// committed address into the field once more: Firefox did so about 100 ms
// after focus left the field for an address that refused the connection.
// A write within `commitLimit` of a commit key answers only once the field
// has kept the value this long.
constexpr auto navigationQuiet = 400ms;
// After the read-back, the clipboard stays ours until the browser has asked
// nothing for this long (Firefox asks twice, 16 to 40 ms apart; Chromium
// asks for TARGETS after the data), at most `pasteRequestsLimit`. A paste
// that has not shown `pasteRequestsLimit` after focus left the field or
// the process was asked to end is given up (in the tests' switches 20 ms after Control+V, the whole paste
// of 131,072 characters took 100 to 140 ms in Firefox and arrived).
constexpr auto pasteRequestsQuiet = 60ms;
constexpr auto pasteRequestsLimit = 400ms;
// Conditions that ask nothing of the browser are asked at least this often.
constexpr auto bookkeepingRecheck = 20ms;

bool startsWithText(std::string_view text, std::string_view prefix) {
  if (text.starts_with(prefix)) return true;
  // Canonically equivalent forms may differ in length: compare the part of
  // the text that holds as many characters as the prefix.
  const std::u32string chars = toUtf32(text);
  const std::size_t n = toUtf32(prefix).size();
  if (chars.size() < n) return false;
  return canonicallyEquivalent(toUtf8(std::u32string_view(chars).substr(0, n)), prefix);
}

// Counted in place: an insertion event of a paste carries the whole text.
long codePoints(std::string_view utf8) { return static_cast<long>(codePointCount(utf8)); }

bool reads(AtspiAccessible* field, const std::string& text) {
  const auto now = liveText(field);
  return now && canonicallyEquivalent(*now, text);
}

std::string milliseconds(std::chrono::milliseconds limit) { return std::to_string(limit.count()) + " ms"; }

// Where the keyboard was before the write: the window that had it, and the
// element that had focus inside the target browser. Put back afterwards.
class BorrowedFocus {
 public:
  // `focused`: the element that had focus inside the target browser, when
  // not the field.
  BorrowedFocus(WriteDesktop& desktop, Accessible focused)
      : window_(desktop.borrowFocus()), focused_(std::move(focused)) {}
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
  // The user has taken the keyboard to another window meanwhile: it stays
  // there (a focus request inside Chromium would activate its window).
  void leave() {
    if (given_) return;
    given_ = true;
    window_->forget();
  }

 private:
  std::unique_ptr<Borrowed> window_;
  Accessible focused_;
  bool given_ = false;
};

}  // namespace

// What a write borrowed, from the moment it shut the gate: given back after
// the write's answer, before the gate opens again (no command, event or end
// of input reaches the core until then). Destroyed without giveBack() (a
// write that ended early), each part is given back by its own destructor.
struct AddressWriter::Loan {
  explicit Loan(DispatchGate& gate) : shut(gate) {}

  GateShut shut;
  WriteDesktop* desktop = nullptr;
  std::int32_t pid = 0;
  std::string fieldKey;
  bool written = false;  // the field read back as the value
  std::unique_ptr<KeySender> keys;
  std::optional<BorrowedFocus> focus;
  std::unique_ptr<BorrowedSelection> primary;
  std::unique_ptr<BorrowedSelection> clipboard;
  // The clipboard's save, until the paste takes it.
  std::unique_ptr<SelectionSave> clipboardSave;
};

struct AddressWriter::FieldQuestions {
  // `withText`: its text is asked too (a long one takes the browser a while).
  FieldQuestions(BusQuestions& asked, AtspiAccessible* field, bool withText = true)
      : text(asked.text(withText ? field : nullptr)),
        characters(asked.characterCount(field)),
        selections(asked.selectionCount(field)) {}
  FieldRead read(const BusQuestions& asked, std::uint64_t events) const {
    return {asked.textOf(text), asked.numberOf(characters), asked.numberOf(selections).value_or(0) > 0, events};
  }

  BusQuestions::Id text, characters, selections;
};

// A write's first questions, sent, and the saves started with them.
// Dropped without use, it leaves everything as it was: the saves are
// dropped, and so is what the windowing system was asked ahead.
struct AddressWriter::Prepared {
  Prepared(AtspiAccessible* field, std::string key, std::optional<Accessible> window)
      : fieldKey(std::move(key)),
        knownWindow(std::move(window)),
        fieldStates(asked.states(field)),
        fieldNow(asked, field),
        windowStates(asked.states(knownWindow ? knownWindow->get() : nullptr)),
        windowPlace(asked.extents(knownWindow ? knownWindow->get() : nullptr)) {}
  Prepared(const Prepared&) = delete;
  Prepared& operator=(const Prepared&) = delete;
  ~Prepared() { dropAhead(); }

  void dropAhead() {
    if (askedAhead) askedAhead->dropAhead();
    askedAhead = nullptr;
  }
  // The saves, started on `desktop` in place of any under way.
  void saveOn(WriteDesktop& desktop, bool withClipboard) {
    primarySave.reset();
    clipboardSave.reset();
    savingOn = &desktop;
    primarySave = desktop.startSaving(SelectionKind::primary);
    if (withClipboard) clipboardSave = desktop.startSaving(SelectionKind::clipboard);
  }

  std::string fieldKey;
  std::optional<Accessible> knownWindow;  // the field's window, from an earlier write
  BusQuestions asked;
  BusQuestions::Id fieldStates;
  FieldQuestions fieldNow;
  BusQuestions::Id windowStates, windowPlace;
  Clock::time_point askedAt;  // when the questions went out
  // The saves under way, and the windowing system they were started on.
  WriteDesktop* savingOn = nullptr;
  std::unique_ptr<SelectionSave> primarySave, clipboardSave;
  // The windowing system asked ahead what the write asks it first.
  WriteDesktop* askedAhead = nullptr;
};

AddressWriter::AddressWriter(WriteDesktops& desktops, DispatchGate& gate, ApplicationDirectory& applications,
                             const FocusTracker& focus, Trace& trace)
    : desktops_(desktops), gate_(gate), applications_(applications), focus_(focus), trace_(trace) {}

AddressWriter::~AddressWriter() = default;

// --- what the adapter's listener reports -------------------------------------

void AddressWriter::onTextChanged(const std::string& key, const AtspiEvent& event) {
  commits_.noteChange(key);
  if (key_.empty() || key != key_) return;
  ++events_;
  lastEvent_ = Clock::now();
  const std::string_view type = event.type ? event.type : "";
  if (type.starts_with("object:text-changed:insert")) {
    const char* text = G_VALUE_HOLDS_STRING(&event.any_data) ? g_value_get_string(&event.any_data) : nullptr;
    insertEnd_ = event.detail1 + codePoints(text ? text : "");
  }
}

void AddressWriter::onCommitKey(const FocusSnapshot& focused) {
  std::vector<CommitWatch::Focused> elements;
  for (const auto& [bus, element] : focused) {
    if (element) elements.push_back({bus, elementKey(element.get()), element});
  }
  commits_.noteCommitKey(elements);
}

void AddressWriter::onFocusEvent(const std::string& key, const AtspiEvent& event) {
  if (!event.source || !event.type) return;
  commits_.noteFocusMove(busNameOf(event.source), [&](const std::string& fieldKey, AtspiAccessible* field) {
    return takesFocusFrom(key, event, fieldKey, field);
  });
  if (key_.empty()) return;
  if (key == key_) {
    ++events_;
    lastEvent_ = Clock::now();
  }
  guard_.onFocusEvent(key, event);
}

// --- waiting and tracing -----------------------------------------------------

bool AddressWriter::waitUntil(const std::function<bool()>& done, Clock::time_point deadline, Asking asking) {
  std::uint64_t seen = events_;
  auto lastAsked = Clock::now();
  if (done()) return true;
  while (Clock::now() < deadline) {
    if (stopping_ && !asking.throughStop) return false;
    const auto wake = std::min(deadline, lastAsked + asking.every);
    runNestedOnce(std::chrono::duration_cast<std::chrono::milliseconds>(wake - Clock::now()));
    if (!asking.throughFocusLoss && guard_.armed() && guard_.lost()) return false;
    if (asking.eachDispatch || events_ != seen || Clock::now() - lastAsked >= asking.every) {
      seen = events_;
      lastAsked = Clock::now();
      if (done()) return true;
    }
  }
  return done();
}

bool AddressWriter::keysMayGo() {
  // The key sender itself asks the windowing system, as each key goes,
  // whether the keyboard is still with the target's window: the browser's
  // events come late, and a window switch by the user falls between them.
  return (!stopping_ || finishingThroughStop()) && guard_.keysMayGo();
}

bool AddressWriter::finishingThroughStop() const {
  // Four keys and a read: a paste between marks left with its marks when
  // the stop came in the middle would be a failed write that changed the
  // field.
  return pasted_ && Clock::now() < std::max(stoppedAt_, *pasted_) + pasteRequestsLimit;
}

bool AddressWriter::step(std::string_view name, bool ok, std::string_view why) {
  if (!ok) failure_ = std::string(name) + ": " + std::string(why);
  trace_.step(name, ok ? std::string("ok") : "failed, " + std::string(why));
  return ok;
}

// --- the steps ---------------------------------------------------------------

bool AddressWriter::ownLastWrite(Clock::duration since) const {
  return lastWrite_ && lastWrite_->fieldKey == key_ && commits_.now() - since <= lastWrite_->over;
}

bool AddressWriter::changedByOthersLately() const {
  if (commits_.last(key_)) return true;
  const auto since = commits_.sinceChange(key_);
  return since && !ownLastWrite(*since);
}

bool AddressWriter::unchangedSince(Clock::time_point asked) const {
  // A change noted once the questions went out may or may not be in the
  // answers; none is this process's (no write was under way since).
  return !commits_.last(key_) && !commits_.changedSince(key_, asked);
}

void AddressWriter::waitForQuietField() {
  const auto start = Clock::now();
  const bool quiet = waitUntil(
      [&] {
        const auto since = commits_.sinceChange(key_);
        if (!since || *since >= quietField) return true;
        // The last change was this process's own last write, read back and
        // over: no navigation is rewriting the field (a commit key's is
        // waited for on its own). A host that sets the address again right
        // after an answer would otherwise wait out `quietField` each time.
        return ownLastWrite(*since);
      },
      start + quietFieldLimit, {bookkeepingRecheck, true, true});
  if (!quiet) trace_.step("wait for a quiet field", "still changing after " + milliseconds(quietFieldLimit));
}

bool AddressWriter::waitForNavigation(Clock::time_point since) {
  const std::optional<Clock::time_point> at = commits_.pending(key_, since);
  if (!at) return false;
  waitUntil([&] { return !commits_.pending(key_, *at); }, *at + CommitWatch::commitLimit,
            {bookkeepingRecheck, true, true});
  const bool begun = commits_.begun(key_, *at);
  trace_.step("wait for the navigation of a commit key", begun ? "begun" : "not begun in time");
  return begun;
}

bool AddressWriter::keptThroughNavigation(AtspiAccessible* field, const std::string& text) {
  const std::optional<Clock::time_point> at = commits_.last(key_);
  if (!at) return true;
  const auto until = *at + CommitWatch::commitLimit;
  waitUntil(
      [&] {
        const auto since = commits_.sinceChange(key_);
        return Clock::now() >= until || !since || *since >= navigationQuiet;
      },
      until, {bookkeepingRecheck, true, true});
  // A field that lost focus meanwhile (the new page took it) may show the
  // shorter form of the same address.
  const auto now = liveText(field);
  const bool kept = now && showsAddress(*now, text);
  trace_.step("keep the value through the navigation", kept ? "kept" : "the browser rewrote the field");
  return kept;
}

Accessible AddressWriter::focusedBesides(AtspiAccessible* field, std::int32_t pid, bool fieldFocused) {
  // The field itself: nothing to put back inside the browser.
  if (fieldFocused) return {};
  // The element the focus events named, while the browser still says it
  // has focus: two questions instead of a search of every window (4 to
  // 8 ms, the browser walking its whole tree for the Collection query).
  Accessible told = focus_.of(busNameOf(field));
  if (told && elementKey(told.get()) != elementKey(field) && hasLiveState(told.get(), ATSPI_STATE_FOCUSED)) {
    return told;
  }
  Accessible focused = focusedElementOf(applications_.applicationsOf(pid));
  if (focused && elementKey(focused.get()) != elementKey(field)) return focused;
  return {};
}

bool AddressWriter::focusField(AtspiAccessible* field, std::int32_t pid, bool withText,
                               std::optional<FieldRead>& read) {
  const Accessible& window = window_;
  // The browser's own word that its window is active is not enough: the
  // windowing system may send keys elsewhere (the focus left on the root
  // after another window closed, with the pointer over another window).
  const auto active = [&] {
    return (!window || hasLiveState(window.get(), ATSPI_STATE_ACTIVE)) && desktop_->keyboardWith(pid);
  };
  {
    // The field's focus and the window's state, asked at once, and what
    // selecting the field's text needs, should it have focus.
    BusQuestions asked;
    const BusQuestions::Id fieldStates = asked.states(field);
    const BusQuestions::Id windowStates = asked.states(window.get());
    const FieldQuestions fieldNow(asked, field, withText);
    asked.ask();
    const auto focused = asked.statesOf(fieldStates);
    const auto windowNow = asked.statesOf(windowStates);
    if (focused && focused->has(ATSPI_STATE_FOCUSED) &&
        (!window || (windowNow && windowNow->has(ATSPI_STATE_ACTIVE))) && desktop_->keyboardWith(pid)) {
      read = fieldNow.read(asked, events_);
      return step("focus the field", true);
    }
  }
  if (window && !active()) {
    // Without the input focus on its window a browser ignores focus
    // requests for its controls (Firefox) and keys would go elsewhere.
    desktop_->activate(pid, extentsOf(window.get()));
    const bool activated = waitUntil(active, Clock::now() + activationLimit, {50ms});
    trace_.step("activate the window", activated ? "active" : "not active after " + milliseconds(activationLimit));
  }
  if (!grabFocus(field)) trace_.step("ask the browser to focus the field", "refused");
  const bool focused =
      waitUntil([&] { return hasLiveState(field, ATSPI_STATE_FOCUSED); }, Clock::now() + focusLimit, {50ms});
  return step("focus the field", focused, "not focused after " + milliseconds(focusLimit));
}

bool AddressWriter::selectAll(AtspiAccessible* field, KeySender& keys, const FieldRead* read,
                              const std::function<bool()>& meanwhile) {
  if (!GObjectRef<AtspiText>::adopt(atspi_accessible_get_text_iface(field))) {
    return step("select the field's text", false, "the field has no text interface");
  }
  // Its length and its selections, asked at once unless a trip just now
  // brought them.
  FieldRead asked;
  if (read && read->characters) {
    asked = *read;
  } else {
    BusQuestions questions;
    const BusQuestions::Id characters = questions.characterCount(field);
    const BusQuestions::Id selections = questions.selectionCount(field);
    questions.ask();
    asked.characters = questions.numberOf(characters);
    asked.hasSelection = questions.numberOf(selections).value_or(0) > 0;
  }
  const std::optional<int> count = asked.characters;
  if (!count) return step("select the field's text", false, "its length could not be read");
  if (*count <= 0) return meanwhile() && step("select the field's text", true);
  const bool hasSelection = asked.hasSelection;
  // Chromium selects the whole text but reports its end one short for each
  // character outside the BMP: the start and the answer decide, and the
  // read-back after the paste tells whether everything was replaced.
  const auto whole = [](const std::optional<TextRange>& range) { return range && range->start == 0 && range->end > 0; };
  const auto wholeSelected = [&] { return whole(selectedRange(field)); };
  // The selection and the questions whether it took, sent at once (the
  // browser answers them in order): one trip to the browser, not two.
  BusQuestions selecting;
  const BusQuestions::Id selected = selecting.select(field, 0, *count, hasSelection);
  const BusQuestions::Id first = selecting.firstSelection(field);
  selecting.send();
  const bool went = meanwhile();
  selecting.wait();
  if (!went) return false;
  if (selecting.truthOf(selected).value_or(false) && whole(selecting.firstSelectionOf(first))) {
    return step("select the field's text", true);
  }
  if (!keys.press(EditKey::selectAll)) return step("select the field's text", false, "Control+A could not be sent");
  return step("select the field's text", waitUntil(wholeSelected, Clock::now() + settleLimit, {50ms}),
              "not selected after Control+A");
}

bool AddressWriter::paste(AtspiAccessible* field, KeySender& keys, const std::string& text,
                          Clock::time_point deadline) {
  keys.releaseHeldModifiers();
  const std::optional<std::uint64_t> requestsBefore = desktop_->dataRequests();
  if (!keys.press(EditKey::paste)) return step("paste", false, "Control+V could not be sent");
  // The browser asks for the text, then replaces the field's text with it
  // (the events carry only the part that differs). The field is read once
  // the browser has asked for the text, on each change and every
  // `quietRecheck` after that: a browser does not always report the change
  // (Chromium on GNOME sent none for the first write of a bridge just
  // started, though its field showed the value). Where requests are not
  // counted, only a change of the field says that the paste arrived.
  // Once Control+V is out the browser carries the paste out, whether or not
  // the process is asked to end or the user takes the keyboard elsewhere
  // meanwhile: the wait goes on through both, so that the answer says what
  // the field shows, and the clipboard is not given back before the
  // browser has asked for the value (a browser that asked later would paste
  // the user's clipboard into the field). A paste that does not show
  // `pasteRequestsLimit` after focus left the field, or after the stop, is
  // given up: its Control+V may have reached no field at all, or the
  // browser's request came once the keyboard was elsewhere and was refused
  // (on Wayland the value is served only while the target's window has the
  // keyboard), and nothing will show.
  const std::uint64_t eventsBefore = events_;
  const auto asked = [&] {
    return requestsBefore ? desktop_->dataRequests() != requestsBefore : events_ != eventsBefore;
  };
  std::optional<Clock::time_point> leftOrStopped;  // when focus left the field, or the stop came
  bool givenUp = false;
  const bool arrived = waitUntil(
      [&] {
        if (asked() && reads(field, text)) return true;
        if ((guard_.lost() || stopping_) && !leftOrStopped) leftOrStopped = Clock::now();
        givenUp = leftOrStopped && Clock::now() - *leftOrStopped >= pasteRequestsLimit;
        return givenUp;
      },
      deadline, {quietRecheck, false, true, true});
  const bool shown = arrived && !givenUp;
  if (!shown && trace_.enabled()) {
    // What the browser did with the paste, without the field's text (the
    // user's address): whether it asked for the value and changed the field.
    const std::optional<std::uint64_t> requestsNow = desktop_->dataRequests();
    const auto now = liveText(field);
    trace_.step("what the paste did",
                "requests for the value: " +
                    (requestsBefore && requestsNow ? std::to_string(*requestsNow - *requestsBefore) : "not counted") +
                    ", field events: " + std::to_string(events_ - eventsBefore) + ", field length " +
                    (now ? std::to_string(codePoints(*now)) : "unknown") + " of " + std::to_string(codePoints(text)) +
                    (hasLiveState(field, ATSPI_STATE_FOCUSED) ? ", focused" : ", not focused"));
  }
  return step("paste", shown, guard_.lost() ? focusTaken() : "the field did not show the value in time");
}

bool AddressWriter::typeWhole(AtspiAccessible* field, KeySender& keys, const std::string& text,
                              Clock::time_point deadline) {
  const std::u32string chars = toUtf32(text);
  std::size_t from = 0;
  while (from < chars.size()) {
    const std::size_t to = keys.prepareRun(chars, from);
    if (!keys.type(chars, from, to)) {
      return step("type", false, guard_.lost() ? focusTaken() : "the keys could not be sent");
    }
    const std::string prefix = toUtf8(std::u32string_view(chars).substr(0, to));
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
        deadline, {quietRecheck});
    if (!arrived) {
      return step("type", false, guard_.lost() ? focusTaken() : "the field did not show the typed text in time");
    }
    from = to;
  }
  return step("type", true);
}

bool AddressWriter::settle(AtspiAccessible* field, KeySender& keys, const WritePlan& plan, Clock::time_point deadline) {
  // An autocompletion suggestion appended and selected after the text is
  // removed with Delete.
  const long length = codePoints(plan.text);
  std::string suggestionRemoved;
  bool givenUp = false;
  const bool settled = waitUntil(
      [&] {
        auto now = liveText(field);
        if (now && canonicallyEquivalent(*now, plan.text)) return true;
        // Ended by the stop, the field as it is (the last read said so);
        // but keys that followed a paste have gone out, and the browser
        // carries them out: the read-back waits for them as without a stop
        // (after the four keys in a field of 131,072 characters, Chromium's
        // field read as the value 560 to 620 ms later, in 3 runs).
        if (stopping_ && !pasted_) {
          givenUp = true;
          return true;
        }
        if (!now) return false;
        const auto range = selectedRange(field);
        if (*now != suggestionRemoved && startsWithText(*now, plan.text) && range && range->start == length &&
            range->end > range->start) {
          if (!keys.press(EditKey::deleteForward)) trace_.step("remove the suggestion", "Delete could not be sent");
          suggestionRemoved = *now;
        }
        return false;
      },
      std::min(deadline, Clock::now() + settleLimit), {quietRecheck, false, false, pasted_.has_value()});
  return step("read back", settled && !givenUp,
              guard_.lost() ? focusTaken()
              : givenUp     ? "the process is ending"
                            : "the field does not hold the value");
}

// --- the write's story -------------------------------------------------------

bool AddressWriter::takeClipboard(Loan& loan, WritePlan& plan) {
  if (loan.clipboard) return true;  // taken by an attempt before
  // Not saved whole by an attempt before: never pasted over.
  if (!loan.clipboardSave) return step("save the clipboard", false, "it could not be saved whole");
  loan.clipboard = std::exchange(loan.clipboardSave, nullptr)->take();
  if (loan.clipboard->whole()) return step("save the clipboard", true);
  loan.clipboard->forget();
  loan.clipboard.reset();
  if (codePoints(plan.text) > typeWhenClipboardUnsaved) {
    return step("save the clipboard", false,
                "it could not be saved whole, so it is not taken, and the value is too long to type");
  }
  trace_.step("save the clipboard", "it could not be saved whole, so it is not taken: the value is typed");
  plan.typed = plan.text;
  plan.pasted.clear();
  plan.marked = false;
  return true;
}

AddressWriter::Replaced AddressWriter::replaceText(Loan& loan, AtspiAccessible* field, std::int32_t pid,
                                                   KeySender& keys, WritePlan& plan, Clock::time_point deadline,
                                                   const FieldRead* read) {
  // The clipboard is taken and offered while the browser selects the
  // field's text (Chromium 0.6 ms, Firefox 1.2 ms under X11): taking it
  // waits for its save, offering it is a trip to the windowing system.
  const auto offerTheValue = [&] {
    if (plan.pasted.empty()) return true;
    if (!takeClipboard(loan, plan)) return false;
    if (plan.pasted.empty()) return true;  // typed instead
    return desktop_->offer(plan.pasted, pid) || step("paste", false, "the value could not be put on the clipboard");
  };
  if (!selectAll(field, keys, read, offerTheValue)) return Replaced::failed;
  if (!plan.pasted.empty()) {
    // The paste ends once the field reads as what was pasted.
    if (!paste(field, keys, plan.pasted, deadline)) return Replaced::failed;
    pasted_ = Clock::now();
    if (!plan.marked && plan.typed.empty()) return Replaced::readAsValue;
    // The marks at both ends go; the keys are taken in order, so the
    // read-back shows whether all four did their part.
    if (plan.marked && !step("delete the marks",
                             keys.press(EditKey::home) && keys.press(EditKey::deleteForward) &&
                                 keys.press(EditKey::end) && keys.press(EditKey::backSpace),
                             "the keys could not be sent")) {
      return Replaced::failed;
    }
  } else if (plan.text.empty()) {
    if (!step("empty the field", keys.press(EditKey::backSpace), "BackSpace could not be sent")) {
      return Replaced::failed;
    }
  }
  if (!plan.typed.empty() && !typeWhole(field, keys, plan.typed, deadline)) return Replaced::failed;
  return Replaced::keysSent;
}

AddressWriter::Outcome AddressWriter::attempt(Loan& loan, AtspiAccessible* field, std::int32_t pid, WritePlan& plan,
                                              KeySender& keys, Clock::time_point deadline, bool readAgain,
                                              const std::optional<FieldRead>& focusedAtStart) {
  if (!focusedAtStart) guard_.disarm();
  pasted_.reset();
  const auto start = Clock::now();
  // A commit key pressed in the field while its window had the keyboard:
  // the browser is about to navigate and rewrite the field.
  if (commits_.pending(key_, Clock::time_point{})) {
    if (!window_ || hasLiveState(window_.get(), ATSPI_STATE_ACTIVE)) waitForNavigation(Clock::time_point{});
  }
  waitForQuietField();
  std::optional<FieldRead> read;
  if (focusedAtStart && guard_.armed() && !guard_.lost() && desktop_->keyboardWith(pid)) {
    // Nothing took focus from the field since the write's start: asking
    // the browser again would be one more trip to it.
    step("focus the field", true);
    read = focusedAtStart;
  } else {
    guard_.disarm();
    if (!focusField(field, pid, readAgain, read)) return Outcome::failed;
    // From here on, focus taken from the field stops the write.
    guard_.arm(field);
  }
  const auto failed = [&] { return guard_.lost() ? Outcome::interrupted : Outcome::failed; };

  // A start over after an attempt whose paste did arrive before focus
  // moved away and came back (Firefox's page reports focus as its window
  // is activated): pasting the same text over itself would change nothing
  // and send no event to wait for. The checks below still run.
  Replaced replaced = Replaced::readAsValue;
  const FieldRead* const now = standing(read);
  if (readAgain && (now && now->text ? canonicallyEquivalent(*now->text, plan.text) : reads(field, plan.text))) {
    trace_.step("compare with the field", "it holds the value already");
  } else {
    replaced = replaceText(loan, field, pid, keys, plan, deadline, now);
    if (replaced == Replaced::failed) return failed();
  }
  // Read back just now, with no key sent since: reading it again would
  // only ask the browser the same question (1 to 3 ms).
  if (replaced == Replaced::readAsValue) {
    trace_.step("read back", "ok");
  } else if (!settle(field, keys, plan, deadline)) {
    return failed();
  }
  // A commit key that reached the field during the write (the browser
  // read it before the paste): its navigation will put the committed
  // address back, so the write starts over once it has begun.
  if (commits_.pending(key_, start) && (waitForNavigation(start) || guard_.lost())) return Outcome::interrupted;
  // The navigation of an earlier one may still do so when its page commits.
  if (!keptThroughNavigation(field, plan.text)) return Outcome::interrupted;
  return Outcome::written;
}

std::unique_ptr<AddressWriter::Prepared> AddressWriter::startWrite(AtspiAccessible* field, const std::string& fieldKey,
                                                                   bool withClipboard) {
  // What the write needs to know of the field and of its window (when
  // known from an earlier write) before it starts, and what selecting the
  // field's text needs, asked at once: five questions asked one after
  // another took about 1.2 ms in Chromium.
  std::optional<Accessible> knownWindow;
  if (const Accessible* known = windows_.find(fieldKey)) knownWindow = *known;
  auto prepared = std::make_unique<Prepared>(field, fieldKey, std::move(knownWindow));
  // The selections are saved while the write goes on: the primary
  // selection is taken before the field is focused (focusing may select
  // its text), the clipboard before the paste. Their owners' answers took
  // 2 to 3 ms here, most of a short write's own steps. Where the windowing
  // system of the field is known from its last write, the saves start
  // before the first questions, so that their owners answer while the
  // browser does (a write that ends early drops them).
  if (WriteDesktop* const* last = desktopsOf_.find(fieldKey)) prepared->saveOn(**last, withClipboard);
  prepared->askedAt = commits_.now();
  prepared->asked.send();
  return prepared;
}

void AddressWriter::prepare(std::int32_t pid) {
  prepared_.drop();
  // The last write's loan first: the focus and the selections are read as
  // the user has them.
  giveBack();
  if (stopping_) return;
  const Accessible* last = lastFields_.find(pid);
  if (!last) return;
  const std::string key = elementKey(last->get());
  if (!desktopsOf_.contains(key)) return;
  std::unique_ptr<Prepared> prepared = startWrite(last->get(), key, true);
  // While the browser answers, the windowing system of the last write is
  // asked what the write asks it first (its window, and what comes before
  // the keys): one round trip at the same time as the browser's, not
  // several after it.
  prepared->askedAhead = prepared->savingOn;
  prepared->askedAhead->askAhead(pid);
  prepared_.keep(std::move(prepared));
  trace_.step("prepare the write", "for the field of the last write");
}

std::optional<bool> AddressWriter::preparedEditable(AtspiAccessible* field) {
  Prepared* prepared = prepared_.get();
  if (!prepared || prepared->fieldKey != elementKey(field)) return std::nullopt;
  prepared->asked.wait();
  const std::optional<LiveStateSet> states = prepared->asked.statesOf(prepared->fieldStates);
  if (!states) return std::nullopt;
  return states->has(ATSPI_STATE_EDITABLE);
}

AXError AddressWriter::write(AtspiAccessible* field, std::int32_t pid, std::string_view value) {
  giveBack();  // the last write's, had its turn not come yet
  if (stopping_) {
    step("start", false, "the process is ending");
    return axErrorCannotComplete;
  }
  WritePlan plan = planWrite(value, typeBelow);
  if (plan.text.size() > maxWrittenBytes) {
    step("plan", false, "the value is too long to write within the write's time");
    return axErrorCannotComplete;
  }
  const std::string fieldKey = elementKey(field);
  std::unique_ptr<Prepared> prepared = prepared_.take();
  if (!prepared || prepared->fieldKey != fieldKey) prepared = startWrite(field, fieldKey, !plan.pasted.empty());
  if (plan.pasted.empty()) prepared->clipboardSave.reset();  // prepared without the value
  const BusQuestions& asked = prepared->asked;
  prepared->asked.wait();
  const std::optional<LiveStateSet> states = asked.statesOf(prepared->fieldStates);
  if (!states || !states->has(ATSPI_STATE_EDITABLE)) {
    step("start", false, "the field is not editable");
    return axErrorCannotComplete;
  }
  if (const auto now = asked.textOf(prepared->fieldNow.text); now && canonicallyEquivalent(*now, plan.text)) {
    trace_.step("compare with the field", "it holds the value already");
    return axErrorSuccess;
  }
  if (contentsNotTaken_.contains(fieldKey)) {
    trace_.step("set the text contents", "not asked: not taken before");
  } else if (GObjectRef<AtspiEditableText> editable =
                 GObjectRef<AtspiEditableText>::adopt(atspi_accessible_get_editable_text_iface(field))) {
    GErrorSlot error;
    if (atspi_editable_text_set_text_contents(editable.get(), plan.text.c_str(), error.out()) && !error &&
        reads(field, plan.text)) {
      trace_.step("set the text contents", "ok");
      return axErrorSuccess;
    }
    trace_.step("set the text contents", "not taken");
    contentsNotTaken_.keep(fieldKey, true);
  }

  // From here on the write waits for the browser: nothing may reach the
  // core until it is over and has given back what it borrowed.
  auto loan = std::make_unique<Loan>(gate_);
  key_ = fieldKey;
  events_ = 0;
  insertEnd_ = 0;
  failure_.clear();
  struct Forget {
    AddressWriter& writer;
    ~Forget() {
      writer.key_.clear();
      writer.pasted_.reset();
      writer.guard_.disarm();
      writer.desktop_ = nullptr;
      writer.window_ = {};
    }
  } forget{*this};

  // The browser's window decides which windowing system writes. The
  // window of a field written before is kept (the walk up from Chromium's
  // field, a dozen levels down, took about 3 ms; a field stays in the
  // window it was made in) while it is live.
  ScreenRect place;
  window_ = {};
  // The field and its window had focus when asked just now, and nothing
  // changed the field since (no navigation is due to move focus): from
  // here on focus taken from the field stops the write, and the first
  // attempt need not ask the browser again. The paste waits for the
  // browser's main thread, and each question costs it time: asked one at
  // a time, a GetState, GetText or GetSelection took Chromium's main
  // thread 0.2 to 0.3 ms of CPU here.
  std::optional<FieldRead> focusedAtStart;
  if (prepared->knownWindow) {
    const auto windowNow = asked.statesOf(prepared->windowStates);
    if (windowNow && windowNow->live()) {
      window_ = *prepared->knownWindow;
      place = asked.extentsOf(prepared->windowPlace).value_or(ScreenRect{});
      if (windowNow->has(ATSPI_STATE_ACTIVE) && states->has(ATSPI_STATE_FOCUSED) && unchangedSince(prepared->askedAt)) {
        // Read before the events of this write were counted: the events
        // the guard's start handles make it stale.
        focusedAtStart = prepared->fieldNow.read(asked, 0);
        guard_.arm(field);
      }
    } else {
      windows_.forget(fieldKey);
    }
  }
  if (!window_) {
    window_ = windowOf(field);
    if (window_) {
      windows_.keep(fieldKey, window_);
      place = extentsOf(window_.get());
    }
  }
  desktop_ = &desktops_.forWindow(pid, place);
  desktopsOf_.keep(fieldKey, desktop_);
  lastFields_.keep(pid, Accessible::retain(field));
  loan->desktop = desktop_;
  loan->pid = pid;
  loan->fieldKey = fieldKey;
  // Not the windowing system of the saves under way: they are dropped.
  if (prepared->savingOn != desktop_) prepared->saveOn(*desktop_, !plan.pasted.empty());
  std::unique_ptr<SelectionSave> primarySave = std::move(prepared->primarySave);
  loan->clipboardSave = std::move(prepared->clipboardSave);
  loan->keys = desktop_->keys(pid);
  KeySender* const keys = loan->keys.get();
  if (!step("prepare the keys and the clipboard", keys->begin() && desktop_->ready(),
            "the windowing system of the target's window cannot be used")) {
    return axErrorCannotComplete;
  }
  keys->setGuard([this] { return keysMayGo(); });

  const auto deadline = Clock::now() + writeLimit;

  // Nothing is taken that cannot be given back whole. Selecting the
  // field's text makes the browser the owner of the primary selection.
  loan->focus.emplace(*desktop_, focusedBesides(field, pid, states->has(ATSPI_STATE_FOCUSED)));
  // What was asked ahead is used up: a later question asks again.
  prepared->dropAhead();
  loan->primary = primarySave->take();
  if (!loan->primary->whole()) {
    loan->primary->forget();
    step("save the primary selection", false, "it could not be saved whole, so it is not taken");
    return axErrorCannotComplete;
  }
  trace_.step("save what the write borrows", "focus, primary selection");

  std::uint64_t eventsBefore = events_;
  // The first attempt reads the field again before selecting its text
  // too, unless the field had focus at the start (focusing it may change
  // how the browser shows its address) and nobody but this process changed
  // it lately. Without this read, a Firefox just started, written right after
  // its first Return, had not yet taken all of the user's typing when the
  // field's text was selected (the last letters came after the paste, and
  // the write failed) in 4 of 8 runs of 5 such writes; with it, in none of
  // 5 runs. Otherwise the text read at the start of the write stands; so
  // does it when the field and its window had focus then, no commit key
  // came, and no event of the field has come since (focusedAtStart).
  const bool readAgain = !states->has(ATSPI_STATE_FOCUSED) || changedByOthersLately();
  Outcome outcome = attempt(*loan, field, pid, plan, *keys, deadline, readAgain, focusedAtStart);
  for (int i = 1; i < attempts; ++i) {
    // Started over, with the time of a whole write: when focus was taken
    // from the field, or when the attempt failed while the browser went on
    // changing the field (a page that commits during the write rewrites
    // the field, sometimes without moving focus, and the paste is lost or
    // overwritten). A browser that stopped answering sends nothing: its
    // failure stands.
    const bool rewritten = outcome == Outcome::failed && events_ != eventsBefore;
    if (outcome != Outcome::interrupted && !rewritten) break;
    if (stopping_) {
      step("start over", false, "the process is ending");
      break;
    }
    // The user took the keyboard to another window: it is not taken back
    // (a start over activates the target's window again). The key sender
    // knows when a key was due meanwhile; otherwise the windowing system is
    // asked, as a navigation's end or the read-back may have ended the
    // attempt since the user moved.
    if (keys->keyboardLeft() || !desktop_->keyboardWith(pid)) {
      step("start over", false, "the keyboard went to another window");
      break;
    }
    if (Clock::now() >= deadline) {
      step("start over", false, "the write's time is up");
      break;
    }
    trace_.step("start over", outcome == Outcome::interrupted ? "interrupted" : "the browser changed the field");
    eventsBefore = events_;
    outcome = attempt(*loan, field, pid, plan, *keys, deadline, true, std::nullopt);
  }
  guard_.disarm();
  keys->finish();
  loan_ = std::move(loan);
  if (outcome != Outcome::written) {
    // A failed write gives everything back before its answer: a host that
    // then tries another way finds the desktop as it was.
    giveBack();
    trace_.step("the step that failed",
                failure_.empty() ? std::string("keep the value through the navigation") : failure_);
    return axErrorCannotComplete;
  }
  loan_->written = true;
  // The field reads back as the value: the answer goes out now, and what
  // the write borrowed is given back at the main loop's next turn (the
  // wait for the browser's last clipboard request included), the gate
  // still shut until then.
  giveBackSource_ = attachNextTurn(
      [](gpointer data) -> gboolean {
        static_cast<AddressWriter*>(data)->giveBack();
        return G_SOURCE_REMOVE;
      },
      this);
  return axErrorSuccess;
}

void AddressWriter::giveBack() {
  if (!loan_) return;
  // Once, whoever calls first: the source or the next write.
  giveBackSource_.reset();
  Loan& loan = *loan_;
  if (loan.clipboard) {
    // The browser may still ask for the pasted text once more.
    waitUntil([&] { return Clock::now() - loan.desktop->lastRequest() >= pasteRequestsQuiet; },
              Clock::now() + pasteRequestsLimit, {10ms, true, true});
    loan.clipboard->giveBack();
  }
  loan.primary->giveBack();
  // Given back only from where the write put it: a keyboard the user has
  // taken to another window meanwhile (during the write or as it ended)
  // stays there.
  if (!loan.desktop->keyboardWith(loan.pid)) {
    loan.focus->leave();
  } else {
    loan.focus->giveBack();
  }
  trace_.step("give back what the write borrowed", "done");
  if (loan.written) lastWrite_ = LastWrite{loan.fieldKey, commits_.now()};
  // Busy until here (a signal that asks the process to end waits for
  // this); the gate opens.
  loan_.reset();
}

}  // namespace addressbridge::atspi
