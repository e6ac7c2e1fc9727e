#include "accessibility/atspi/address_writer.h"

#include <X11/keysym.h>

#include "accessibility/atspi/atspi_element.h"
#include "accessibility/atspi/atspi_tree.h"
#include "accessibility/atspi/key_typer.h"
#include "accessibility/atspi/text_model.h"

namespace addressbridge::atspi {

using namespace std::chrono_literals;

namespace {

constexpr auto focusLimit = 2000ms;
constexpr auto activationLimit = 1000ms;
constexpr auto settleLimit = 1500ms;
// Typing: a base time plus a per-character allowance (browsers run their
// suggestion machinery on every key).
constexpr auto typingBaseLimit = 3000ms;
constexpr auto typingPerCharacter = 25ms;
// Without events (a browser that reports none), the field is read again
// this often.
constexpr auto quietRecheck = 150ms;

std::string normalized(std::string_view text) {
  GCharPtr nfc(g_utf8_normalize(text.data(), static_cast<gssize>(text.size()), G_NORMALIZE_NFC));
  return nfc ? std::string(nfc.get()) : std::string(text);
}

bool sameText(std::string_view a, std::string_view b) { return a == b || normalized(a) == normalized(b); }

Accessible windowOf(AtspiAccessible* element) {
  Accessible current = Accessible::share(element);
  for (int step = 0; current && step < 64; ++step) {
    const auto role = roleOf(current.get());
    if (role == ATSPI_ROLE_FRAME || role == ATSPI_ROLE_WINDOW || role == ATSPI_ROLE_DIALOG) return current;
    if (role == ATSPI_ROLE_APPLICATION) break;
    current = parentOf(current.get());
  }
  return {};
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

long codePoints(std::string_view utf8) { return static_cast<long>(toUtf32(utf8).size()); }

}  // namespace

std::string singleLineText(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '\t' || c == '\n' || c == '\r') {
      out += ' ';
    } else if (u >= 0x20 && u != 0x7F) {
      out += c;
    }
  }
  return out;
}

void AddressWriter::onTextChanged(const std::string& key, const AtspiEvent& event) {
  if (key_.empty() || key != key_) return;
  ++events_;
  lastEvent_ = Clock::now();
  const std::string_view type = event.type ? event.type : "";
  if (type.starts_with("object:text-changed:insert")) {
    const char* text = G_VALUE_HOLDS_STRING(&event.any_data) ? g_value_get_string(&event.any_data) : nullptr;
    insertEnd_ = event.detail1 + codePoints(text ? text : "");
  }
}

void AddressWriter::onFocusChanged(const std::string& key) {
  if (!key_.empty() && key == key_) {
    ++events_;
    lastEvent_ = Clock::now();
  }
}

bool AddressWriter::waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit,
                            std::chrono::milliseconds recheck) {
  const auto deadline = Clock::now() + limit;
  std::uint64_t seen = events_;
  auto lastCheck = Clock::now();
  if (done()) return true;
  while (Clock::now() < deadline) {
    const auto now = Clock::now();
    const auto wake = std::min(deadline, lastCheck + recheck);
    const auto waitMs = std::chrono::duration_cast<std::chrono::milliseconds>(wake - now).count();
    AttachedSourcePtr timer(g_timeout_source_new(static_cast<guint>(std::max<long long>(waitMs, 1))));
    g_source_set_callback(timer.get(), [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
    g_source_attach(timer.get(), nullptr);
    g_main_context_iteration(nullptr, TRUE);
    if (events_ != seen || Clock::now() - lastCheck >= recheck) {
      seen = events_;
      lastCheck = Clock::now();
      if (done()) return true;
    }
  }
  return done();
}

bool AddressWriter::focusField(AtspiAccessible* field, std::int32_t pid) {
  if (hasLiveState(field, ATSPI_STATE_FOCUSED)) {
    const Accessible window = windowOf(field);
    if (!window || hasLiveState(window.get(), ATSPI_STATE_ACTIVE)) return true;
  }
  const Accessible window = windowOf(field);
  if (window && !hasLiveState(window.get(), ATSPI_STATE_ACTIVE)) {
    // Without the input focus on its window a browser ignores focus
    // requests for its controls (Firefox) and keys would go elsewhere.
    if (auto xWindow = display_.windowOfProcess(pid, extentsOf(window.get()))) display_.focusWindow(*xWindow);
    waitFor([&] { return hasLiveState(window.get(), ATSPI_STATE_ACTIVE); }, activationLimit, 50ms);
  }
  GObjectRef<AtspiComponent> component = GObjectRef<AtspiComponent>::adopt(atspi_accessible_get_component_iface(field));
  if (component) {
    GErrorSlot error;
    atspi_component_grab_focus(component.get(), error.out());
  }
  return waitFor([&] { return hasLiveState(field, ATSPI_STATE_FOCUSED); }, focusLimit, 50ms);
}

bool AddressWriter::selectAll(AtspiAccessible* field) {
  GObjectRef<AtspiText> text = GObjectRef<AtspiText>::adopt(atspi_accessible_get_text_iface(field));
  if (!text) return false;
  GErrorSlot error;
  const gint count = atspi_text_get_character_count(text.get(), error.out());
  if (error) return false;
  if (count <= 0) return true;
  const bool hasSelection = atspi_text_get_n_selections(text.get(), error.out()) > 0;
  if (hasSelection) {
    atspi_text_set_selection(text.get(), 0, 0, count, error.out());
  } else {
    atspi_text_add_selection(text.get(), 0, count, error.out());
  }
  int start = 0, end = 0;
  return selection(field, start, end) && start == 0 && end >= count;
}

AXError AddressWriter::write(AtspiAccessible* field, std::int32_t pid, std::string_view value) {
  const std::string wanted = singleLineText(value);
  const auto readBack = [&] { return liveText(field); };
  if (auto now = readBack(); now && sameText(*now, wanted)) return axErrorSuccess;

  if (GObjectRef<AtspiEditableText> editable =
          GObjectRef<AtspiEditableText>::adopt(atspi_accessible_get_editable_text_iface(field))) {
    GErrorSlot error;
    if (atspi_editable_text_set_text_contents(editable.get(), wanted.c_str(), error.out()) && !error) {
      if (auto now = readBack(); now && sameText(*now, wanted)) return axErrorSuccess;
    }
  }

  // From here on the write waits for the browser: nothing may reach the
  // core until it is over.
  struct GateShut {
    DispatchGate& gate;
    std::string& key;
    bool wasOpen;
    explicit GateShut(DispatchGate& g, std::string& k) : gate(g), key(k), wasOpen(g.open) { gate.open = false; }
    ~GateShut() {
      gate.open = wasOpen;
      key.clear();
    }
  } shut(gate_, key_);
  key_ = elementKey(field);
  events_ = 0;
  insertEnd_ = 0;

  KeyTyper typer(display_);
  if (!typer.begin()) return axErrorCannotComplete;
  if (!focusField(field, pid)) return axErrorCannotComplete;
  if (!selectAll(field)) {
    typer.tapWithControl(XK_a);
    waitFor([&] {
      int start = 0, end = 0;
      return selection(field, start, end) && start == 0;
    }, settleLimit, 50ms);
  }

  const std::u32string text = toUtf32(wanted);
  const auto typingLimit = typingBaseLimit + typingPerCharacter * static_cast<long>(text.size());
  const auto startedTyping = Clock::now();
  const auto remaining = [&] {
    const auto left = typingLimit - std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - startedTyping);
    return std::max(left, std::chrono::milliseconds(100));
  };

  if (text.empty()) {
    typer.tap(XK_BackSpace);
  }
  std::size_t from = 0;
  while (from < text.size()) {
    const std::size_t to = typer.prepareRun(text, from);
    typer.type(text, from, to);
    const std::string prefix = toUtf8(std::u32string_view(text).substr(0, to));
    const long prefixLength = static_cast<long>(to);
    // The run is in when the field starts with everything typed so far.
    const bool arrived = waitFor(
        [&] {
          // While the field's insertions have not reached the end of the run
          // and still come in, reading the whole text would be wasted.
          if (insertEnd_ < prefixLength && Clock::now() - lastEvent_ < quietRecheck) return false;
          auto now = readBack();
          return now && (now->starts_with(prefix) || normalized(*now).starts_with(normalized(prefix)));
        },
        remaining(), quietRecheck);
    if (!arrived) return axErrorCannotComplete;
    from = to;
  }

  // The typed text is in. An autocompletion suggestion appended and
  // selected after it is removed with Delete.
  std::string suggestionRemoved;
  const bool settled = waitFor(
      [&] {
        auto now = readBack();
        if (!now) return false;
        if (sameText(*now, wanted)) return true;
        int start = 0, end = 0;
        if (*now != suggestionRemoved && now->starts_with(wanted) && selection(field, start, end) &&
            start == static_cast<int>(text.size()) && end > start) {
          typer.tap(XK_Delete);
          suggestionRemoved = *now;
        }
        return false;
      },
      settleLimit, quietRecheck);
  return settled ? axErrorSuccess : axErrorCannotComplete;
}

}  // namespace addressbridge::atspi
