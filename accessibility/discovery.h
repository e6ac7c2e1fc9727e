// Finding a browser's address field from its process id: in each window the
// first toolbar, then the first text field inside that toolbar.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "accessibility/platform.h"
#include "accessibility/recently_kept.h"

namespace addressbridge {

// Searches go from depth 0 (the start element) to this depth, inclusive.
inline constexpr std::int64_t maxSearchDepth = 10;

// A browser that shows windows but no address field in them may be
// rebuilding a window's tree: Chromium 156 takes its whole toolbar out of
// the tree while it shows a full-window notice (after Return on an address
// it cannot reach over https, the notice stood 1.0 s in each of 4 runs
// before the error page brought the toolbar back). Such a process is
// searched again after each `lookAgainPause`, up to `lookAgainFor` in all
// (three times the notice; a failing search of that tree took about 10 ms).
inline constexpr std::chrono::milliseconds lookAgainPause{50};
inline constexpr std::chrono::milliseconds lookAgainFor{3000};

// The address field of the process, or nothing.
Ref<Element> findAddressField(Platform& platform, std::int32_t pid);

// The first toolbar in the subtree, in pre-order; a web area is never
// entered, so the elements of a displayed page are never walked.
Ref<Element> findToolbar(Platform& platform, const Element& element, std::int64_t depth = 0);

// The first text field in the subtree, in pre-order.
Ref<Element> findTextField(Platform& platform, const Element& element, std::int64_t depth = 0);

// The address fields found so far, one per process, for the last
// `remembered` processes whose field was found. The search reads the browser's tree element by element
// (over the accessibility bus on Linux: 20 to 35 ms, about 200 round trips,
// per command here); a field found in the process's first window is taken
// again without a search while that window is still its first window, the
// toolbar it was found in still a toolbar and the field still a text field.
// (A toolbar or text field added before them in that window would change
// the search's answer, not the remembered one; browsers lay out their
// toolbars once per window.)
class AddressFields {
 public:
  static constexpr std::size_t remembered = 8;

  // The address field of the process, or nothing; as findAddressField but
  // for the remembered field. `wasRemembered` tells whether it was one,
  // `hadWindows` whether the process showed at least one window.
  Ref<Element> find(Platform& platform, std::int32_t pid, bool* wasRemembered = nullptr, bool* hadWindows = nullptr);
  // The next find for the process searches.
  void forget(std::int32_t pid);

 private:
  struct Found {
    Ref<Element> window;
    Ref<Element> toolbar;
    Ref<Element> field;
  };

  RecentlyKept<std::int32_t, Found> found_{remembered};
};

}  // namespace addressbridge
