// KWin's window management through its scripting service on the session
// bus (org.kde.KWin, /Scripting): a small script is written to a file,
// loaded, run and unloaded again. Scripts run inside KWin after run() has
// returned, so each one calls back an object this process puts on the bus
// with its answer; only calls from KWin's own connection are taken.
//
// A watch script stays loaded while the bridge runs and reports the window
// that has the keyboard each time it changes: the writer asks before every
// key, and a script per question would take tens of milliseconds.
//
// KWin 5 names the windows clients (workspace.clientList, activeClient,
// clientActivated); KWin 6 names them windows (windowList, activeWindow,
// windowActivated). The scripts use whichever names the running KWin has.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "accessibility/atspi/owned.h"

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GDBusMessage GDBusMessage;
typedef struct _GDBusMethodInvocation GDBusMethodInvocation;
typedef struct _GVariant GVariant;

namespace addressbridge::atspi {

// The window that has the keyboard, as KWin reports it.
struct KWinWindow {
  std::int64_t pid = 0;  // 0: no window has it
  std::string id;        // KWin's id of the window, e.g. "{7d5c...}"
};

// The scripts' texts, apart so that the tests can check what reaches KWin.
namespace kwin_scripts {
// Makes the first normal window of `pid` active; answers "done" or "none".
std::string activatePid(std::int64_t pid, std::string_view callback);
// Makes the window with KWin's id `id` active; none when `id` is not an id.
std::optional<std::string> activateId(std::string_view id, std::string_view callback);
// Reports the active window now and at each change.
std::string watchActive(std::string_view callback);
// Whether `id` has the form of KWin's window ids (a braced UUID).
bool isWindowId(std::string_view id);
// A window id as two numbers (its first and last 8 bytes), and back.
std::optional<std::pair<std::uint64_t, std::uint64_t>> idHalves(std::string_view id);
std::string idOfHalves(std::uint64_t first, std::uint64_t last);
}  // namespace kwin_scripts

class KWinScripting {
 public:
  // Runs the main context until `done` holds or `limit` passes.
  using Waiter = std::function<bool(const std::function<bool()>& done, std::chrono::milliseconds limit)>;

  explicit KWinScripting(Waiter waiter);
  ~KWinScripting();
  KWinScripting(const KWinScripting&) = delete;
  KWinScripting& operator=(const KWinScripting&) = delete;

  // Whether KWin's scripting service is on the session bus.
  bool present();
  // Makes a window of `pid` active; false when KWin has none or did not
  // answer in time.
  bool activate(std::int64_t pid);
  // Makes the window with KWin's id `id` active.
  bool activateWindow(const std::string& id);
  // The window that has the keyboard; none when it cannot be known.
  std::optional<KWinWindow> active();
  // The same question, to be asked from any thread (the clipboard's, at
  // each request for the value): it loads no script, so it knows nothing
  // until active() has been asked once.
  std::function<std::optional<KWinWindow>()> activeFromAnyThread() const;

 private:
  static void onCall(GDBusConnection* connection, const char* sender, const char* path, const char* interface,
                     const char* method, GVariant* parameters, GDBusMethodInvocation* invocation, void* data);
  bool connect();
  std::optional<std::string> kwinOwner();
  // Loads and runs `source` as the script `plugin`; true when KWin took it.
  // Its file is `file`, to be removed once KWin has read it.
  bool load(const std::string& source, const std::string& plugin, std::string& file);
  void unload(const std::string& plugin);
  // A JavaScript function that calls `method` of this process's object
  // with `first` (when not empty) and its own arguments.
  std::string callback(const std::string& method, const std::string& first) const;
  // Runs the script `script(callback)` builds and waits for its answer.
  std::optional<std::string> ask(const std::function<std::string(const std::string&)>& script);

  // What the watch script reported, kept by the bus's own thread as each
  // report arrives, ahead of any answer that follows it.
  struct Watch {
    std::mutex mutex;
    std::string kwin;    // KWin's unique name, the only caller taken
    std::string plugin;  // the watch script's name; empty until it is loaded
    std::optional<KWinWindow> active;
  };
  enum class Answer { given, notLoaded, none };
  // Whether the watch script is still loaded, asked of KWin's main thread;
  // `window` is then what it reported up to that moment.
  static Answer askWatch(GDBusConnection* bus, Watch& watch, std::optional<KWinWindow>& window);
  static GDBusMessage* takeReport(GDBusConnection* connection, GDBusMessage* message, int incoming, void* data);
  std::string kwin() const;

  Waiter waiter_;
  GObjectRef<GDBusConnection> bus_;
  unsigned registration_ = 0;
  unsigned filter_ = 0;
  std::uint64_t serial_ = 0;
  std::optional<std::pair<std::string, std::string>> answer_;  // token, answer
  std::shared_ptr<Watch> watch_ = std::make_shared<Watch>();
};

}  // namespace addressbridge::atspi
