#!/usr/bin/env bash
# Starts and stops a complete desktop for the end-to-end tests and the demo:
# an X server (Xvfb) on a display of its own, a session D-Bus, the
# accessibility bus with accessibility switched on, the accessibility
# registry, then Chromium and Firefox ESR with fresh profiles.
#
# Every process it starts is recorded in the state directory (with its start
# time, so a recycled pid is never mistaken for ours) and `stop` ends exactly
# those, each with the process group it leads.
#
#   scripts/e2e-env.sh start   [--dir DIR] [--display N] [--browsers LIST] [--session x11|wayland|kwin|gnome]
#                              [--accessibility on|off] [--kwin-keys PATH] [--gnome-extension on|off]
#   scripts/e2e-env.sh browser chromium|firefox [--dir DIR] [--delay SECONDS] [--no-wait]
#                                                               # one more browser; prints its pid
#   scripts/e2e-env.sh kill    NAME|PID [--dir DIR]            # stop recorded processes
#   scripts/e2e-env.sh env     [--dir DIR]                     # prints the shell exports
#   scripts/e2e-env.sh stop    [--dir DIR]
#
# LIST is a comma-separated list of chromium and firefox, or "none"
# (default: chromium,firefox).
#
# The browsers are started as a user starts them from a menu: no
# accessibility flag or variable. Accessibility is switched on the way a
# desktop does it: the bus launcher started as the session's autostart
# entry starts it, then org.a11y.Status IsEnabled set to true (what the
# desktop's accessibility switch does); --accessibility off leaves it off
# (browsers started then never join the accessibility bus). A browser
# counts as started once its window shows (and, with accessibility on, once
# it has registered on the accessibility bus with that window). Chromium
# then exposes its windows only, not their contents, until an assistive
# client asks for them.
# E2E_START_PAGE is the page a browser opens (default about:blank).
# `browser --delay N` runs the browser after N seconds in the same process
# (so the pid printed at once is the browser's), and --no-wait prints the
# pid without waiting for the browser to start. The state directory defaults to $E2E_DIR or
# /tmp/address-bridge-e2e. `start` prints the exports of `env` when it is
# done; `eval "$(scripts/e2e-env.sh env)"` puts them into a shell.
# Exported: DISPLAY, DBUS_SESSION_BUS_ADDRESS, E2E_DIR, and for each browser
# E2E_CHROMIUM_PID / E2E_FIREFOX_PID (the browser's main process).
#
# --session wayland starts a headless sway in place of Xvfb, run as an
# unprivileged user (sway refuses root; E2E_WAYLAND_USER, default 65534) with
# a runtime directory of its own, no XWayland, and one idle wtype holding a
# keyboard (the headless compositor has none, and a keyboard that comes and
# goes with each typing tool loses keys). The browsers run as native Wayland
# clients. Exported then: WAYLAND_DISPLAY (the socket's full path),
# XDG_RUNTIME_DIR (the clients' own), SWAYSOCK, and DISPLAY is unset.
#
# --session kwin starts a headless KWin (kwin_wayland --virtual) in place of
# Xvfb, on the session bus started before it (programs reach KWin's
# scripting there), with a home, configuration, cache and runtime directory
# under DIR; no XWayland. The browsers run as native Wayland clients. KWin
# reads the .desktop files under DIR/share/applications and
# DIR/prefix/share/applications (a program installed with --prefix
# DIR/prefix): one whose Exec= names an executable by its absolute path and
# lists org_kde_kwin_fake_input in X-KDE-Wayland-Interfaces lets that
# executable send keys. --kwin-keys PATH names the tests' key tool
# (tests/e2e/kwin_keys): it gets such a file, and `PATH --hold SECONDS` holds one
# idle keyboard for the whole session (it prints "ready" once it has
# one),
# as sway's idle wtype does: with no keyboard between the tool's runs,
# Chromium lost the first keys of a run in 8 of 20 runs, with one in none.
# Chromium starts on KWin with no keyboard, and after keyboards have come and
# gone. Exported then: WAYLAND_DISPLAY (the socket's full path),
# XDG_RUNTIME_DIR, E2E_KWIN_DATA_DIR (DIR/share), and DISPLAY is unset.
#
# --session gnome starts a headless GNOME Shell (gnome-shell --headless
# --wayland --no-x11 --virtual-monitor 1920x1080) in place of Xvfb, with a
# system bus of its own (none runs on this machine, and the shell needs
# one), the session bus, and a home, configuration, cache, data and runtime
# directory under DIR/gnome; dconf keeps its settings there. The accessibility
# bus starts before the shell, as a GNOME session's autostart starts it. The
# shell finds extensions in DIR/prefix/share and DIR/share at its start: the
# bridge installed with --prefix DIR/prefix before `start` brings its
# extension, which is then enabled as a user enables it (`gnome-extensions
# enable`); --gnome-extension off leaves it disabled. The tests' own
# extension (tests/e2e/gnome_extension: windows, the overview, the
# selections) is put in DIR/share and enabled too. One RemoteDesktop session
# (tests/e2e/gnome_input.py hold) holds the keyboard and pointer for the whole
# desktop and takes the tests' keys on DIR/keyboard.sock. The overview the
# shell shows at its start is closed with Escape, as a user closes it. The
# browsers run as native Wayland clients. Exported then: WAYLAND_DISPLAY
# (the socket's full path), XDG_RUNTIME_DIR, XDG_CONFIG_HOME, XDG_DATA_DIRS,
# DBUS_SYSTEM_BUS_ADDRESS, XDG_CURRENT_DESKTOP=GNOME, XDG_SESSION_TYPE=wayland
# (as a GNOME session has them), E2E_GNOME_KEYBOARD (the socket), and DISPLAY
# is unset.
set -euo pipefail

usage() { sed -n '2,31p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
here="$(cd "$(dirname "$0")" && pwd)"

cmd="${1:-}"
[ -n "$cmd" ] || usage
shift
target=""
if [ "$cmd" = browser ] || [ "$cmd" = kill ]; then
  target="${1:-}"
  [ -n "$target" ] || usage
  shift
fi

dir="${E2E_DIR:-/tmp/address-bridge-e2e}"
display=""
browsers="chromium,firefox"
session=x11
accessibility=on
delay=0
wait_started=1
kwin_keys=
gnome_extension=on
while [ $# -gt 0 ]; do
  case "$1" in
    --dir) dir="$2"; shift 2 ;;
    --display) display="$2"; shift 2 ;;
    --browsers) browsers="$2"; shift 2 ;;
    --session) session="$2"; shift 2 ;;
    --accessibility) accessibility="$2"; shift 2 ;;
    --delay) delay="$2"; shift 2 ;;
    --no-wait) wait_started=0; shift ;;
    --kwin-keys) kwin_keys="$2"; shift 2 ;;
    --gnome-extension) gnome_extension="$2"; shift 2 ;;
    *) usage ;;
  esac
done
case "$accessibility" in on | off) ;; *) usage ;; esac
case "$session" in x11 | wayland | kwin | gnome) ;; *) usage ;; esac
case "$gnome_extension" in on | off) ;; *) usage ;; esac

pids_file="$dir/pids"
env_file="$dir/env"

die() { echo "e2e-env: $*" >&2; exit 1; }

start_time_of() { # field 22 of /proc/PID/stat: start time in clock ticks
  local stat
  stat="$(cat "/proc/$1/stat" 2>/dev/null)" || return 1
  stat="${stat##*) }"
  # shellcheck disable=SC2086
  set -- $stat
  echo "${20}"
}

record() { # NAME PID
  local t
  t="$(start_time_of "$2")" || die "$1 (pid $2) exited right after its start"
  echo "$1 $2 $t" >>"$pids_file"
}

is_ours() { # PID START_TIME: still the process we started?
  [ "$(start_time_of "$1" 2>/dev/null || true)" = "$2" ]
}

stop_one() { # PID START_TIME
  local pid="$1" t="$2" i
  is_ours "$pid" "$t" || return 0
  # Each process was started as the leader of its own session, so its group
  # holds it and its children (browser helpers, the bus of the launcher).
  kill -TERM -- "-$pid" 2>/dev/null || kill -TERM "$pid" 2>/dev/null || true
  for i in $(seq 1 50); do
    is_ours "$pid" "$t" || break
    sleep 0.1
  done
  if is_ours "$pid" "$t"; then
    kill -KILL -- "-$pid" 2>/dev/null || kill -KILL "$pid" 2>/dev/null || true
  fi
  # The group may still hold children that outlived their leader.
  kill -KILL -- "-$pid" 2>/dev/null || true
  # Reap: the processes are not our children after a restart of this script,
  # so wait for /proc to forget the leader.
  for i in $(seq 1 50); do
    is_ours "$pid" "$t" || break
    sleep 0.1
  done
}

try_for() { # SECONDS COMMAND...: retries COMMAND until it succeeds; false when time runs out
  local deadline=$((SECONDS + $1))
  shift
  until "$@" >/dev/null 2>&1; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}

wait_for() { # SECONDS DESCRIPTION COMMAND...: retries COMMAND until it succeeds
  local limit="$1" what="$2"
  shift 2
  try_for "$limit" "$@" || die "timed out waiting for $what"
}

load_env() {
  [ -f "$env_file" ] || die "no environment in $dir (run start first)"
  # shellcheck disable=SC1090
  . "$env_file"
}

# Whether the browser with this pid has registered on the accessibility bus
# with a window that shows and has a title. Reads roles, states, names and
# children only: nothing that makes Chromium expose its interface.
registered_with_window() { # PID
  /usr/bin/python3 - "$1" <<'EOF'
import sys
import gi
gi.require_version("Atspi", "2.0")
from gi.repository import Atspi

pid = int(sys.argv[1])
desktop = Atspi.get_desktop(0)
for i in range(desktop.get_child_count()):
    app = desktop.get_child_at_index(i)
    try:
        if app is None or app.get_process_id() != pid:
            continue
        for j in range(app.get_child_count()):
            window = app.get_child_at_index(j)
            if window is not None and window.get_name() and \
                    window.get_state_set().contains(Atspi.StateType.SHOWING):
                sys.exit(0)
    except Exception:
        pass
sys.exit(1)
EOF
}

session_of_dir() { cat "$dir/session" 2>/dev/null || echo x11; }

# Whether the browser's window is on the display (X11) or the compositor.
window_shown() { # PID
  case "$(session_of_dir)" in
    wayland) swaymsg -r -t get_tree | grep -q "\"pid\": $1[,}]" ;;
    kwin) /usr/bin/python3 "$here/kwin_scripting.py" shown "$1" ;;
    gnome) gnome_tests_call Windows | grep -q "\"pid\":$1," ;;
    *) [ -n "$(xdotool search --onlyvisible --pid "$1" 2>/dev/null)" ] ;;
  esac
}

browser_started() { # PID
  window_shown "$1" || return 1
  [ "$(cat "$dir/accessibility")" = off ] || registered_with_window "$1"
}

start_browser() { # chromium|firefox [export]: prints the pid; with "export" also records it in env
  local name="$1" export_pid="${2:-}" pid profile
  load_env
  profile="$(mktemp -d "$dir/$name-profile.XXXXXX")"
  # --delay: a shell that sleeps, then becomes the browser (same pid).
  local delayed=()
  if [ "$delay" != 0 ]; then
    # shellcheck disable=SC2016
    delayed=(sh -c 'sleep "$0"; exec "$@"' "$delay")
  fi
  # Native Wayland clients when the environment is a Wayland one.
  local ozone=() wayland=0
  if [ -n "${WAYLAND_DISPLAY:-}" ] && [ -z "${DISPLAY:-}" ]; then
    wayland=1
    ozone=(--ozone-platform=wayland)
  fi
  if [ "$(session_of_dir)" = wayland ] && [ "$name" = chromium ]; then
    renew_keyboard
  fi
  case "$name" in
    chromium)
      # Debian's /usr/bin/chromium execs the real binary, so $! is the browser.
      # No accessibility flag: Chromium as a user starts it. The flags that
      # remain are this machine's, not the user's: --no-sandbox because the
      # tests run as root, where Chromium refuses to start with its sandbox;
      # no GPU here; the network is closed, so the background connections,
      # updates, sync and QUIC only fail (many at a time); a fresh profile
      # would show its first-run pages and ask to be the default browser;
      # there is no keyring to store passwords in; translation, casting and
      # hints would load models from the network. Window place and size keep
      # the two browsers apart on the screen.
      setsid "${delayed[@]}" /usr/bin/chromium "${ozone[@]}" --no-sandbox --disable-gpu --no-first-run \
        --no-default-browser-check --disable-background-networking \
        --disable-component-update --disable-sync --disable-quic \
        --password-store=basic \
        --disable-features=Translate,MediaRouter,OptimizationHints \
        --window-position=960,0 --window-size=950,700 \
        --user-data-dir="$profile" "${E2E_START_PAGE:-about:blank}" \
        >"$profile.log" 2>&1 </dev/null &
      pid=$!
      ;;
    firefox)
      cat >"$profile/user.js" <<'EOF'
user_pref("browser.shell.checkDefaultBrowser", false);
user_pref("browser.startup.homepage_override.mstone", "ignore");
user_pref("browser.aboutwelcome.enabled", false);
user_pref("datareporting.policy.dataSubmissionEnabled", false);
user_pref("datareporting.healthreport.uploadEnabled", false);
user_pref("toolkit.telemetry.reportingpolicy.firstRun", false);
user_pref("app.update.auto", false);
user_pref("browser.tabs.warnOnClose", false);
user_pref("browser.sessionstore.resume_from_crash", false);
user_pref("extensions.autoDisableScopes", 15);
user_pref("browser.newtabpage.enabled", false);
user_pref("network.captive-portal-service.enabled", false);
user_pref("network.connectivity-service.enabled", false);
user_pref("browser.safebrowsing.update.enabled", false);
user_pref("browser.translations.enable", false);
user_pref("accessibility.force_disabled", 0);
EOF
      # Tests type many made-up words that Firefox would otherwise complete
      # from the earlier ones (E2E_FIREFOX_AUTOFILL=1 keeps its default).
      if [ "${E2E_FIREFOX_AUTOFILL:-0}" != 1 ]; then
        echo 'user_pref("browser.urlbar.autoFill", false);' >>"$profile/user.js"
      fi
      MOZ_ENABLE_WAYLAND=$wayland setsid "${delayed[@]}" /usr/bin/firefox-esr --no-remote -profile "$profile" \
        --window-size=950,700 "${E2E_START_PAGE:-about:blank}" \
        >"$profile.log" 2>&1 </dev/null &
      pid=$!
      ;;
    *) die "unknown browser $name" ;;
  esac
  record "$name" "$pid"
  [ "$wait_started" = 0 ] || wait_for 90 "$name to start" browser_started "$pid"
  if [ "$export_pid" = export ]; then
    local var
    var="E2E_$(echo "$name" | tr '[:lower:]' '[:upper:]')_PID"
    sed -i "/^export $var=/d" "$env_file"
    echo "export $var=$pid" >>"$env_file"
  fi
  echo "$pid"
}

wayland_socket() { # the compositor's socket in its runtime directory
  local s
  for s in "$1"/wayland-*; do
    case "$s" in *.lock) continue ;; esac
    if [ -S "$s" ]; then echo "$s"; return 0; fi
  done
  return 1
}

sway_ipc_socket() {
  local s
  for s in "$1"/sway-ipc.*.sock; do
    if [ -S "$s" ]; then echo "$s"; return 0; fi
  done
  return 1
}

# A headless sway as an unprivileged user with a runtime directory (0700) of
# its own, then one idle wtype as the keyboard. Its clients get a runtime
# directory of their own user (Firefox refuses to run as root in another
# user's) and the compositor's socket by its full path.
start_sway() {
  command -v sway >/dev/null || die "sway is not installed (scripts/install-deps.sh)"
  local user="${E2E_WAYLAND_USER:-65534}" home sway_runtime run_as=()
  unset DISPLAY
  export XDG_RUNTIME_DIR="$dir/runtime"
  sway_runtime="$dir/sway-runtime"
  home="$dir/sway-home"
  mkdir -p "$XDG_RUNTIME_DIR" "$sway_runtime" "$home"
  chmod 0700 "$XDG_RUNTIME_DIR" "$sway_runtime"
  chmod a+x "$dir"
  printf '%s\n' 'xwayland disable' 'output HEADLESS-1 resolution 1920x1080 position 0 0' \
    'default_border none' 'focus_on_window_activation focus' >"$home/config"
  if [ "$(id -u)" -eq 0 ]; then
    chown -R "$user:$user" "$sway_runtime" "$home"
    run_as=(setpriv "--reuid=$user" "--regid=$user" --clear-groups)
  fi
  setsid "${run_as[@]}" env -i HOME="$home" XDG_RUNTIME_DIR="$sway_runtime" PATH=/usr/bin:/bin \
    WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
    sway -c "$home/config" >"$dir/sway.log" 2>&1 </dev/null &
  record sway $!
  wait_for 20 "the compositor" wayland_socket "$sway_runtime"
  wait_for 20 "the compositor's IPC socket" sway_ipc_socket "$sway_runtime"
  WAYLAND_DISPLAY="$(wayland_socket "$sway_runtime")"
  SWAYSOCK="$(sway_ipc_socket "$sway_runtime")"
  export WAYLAND_DISPLAY SWAYSOCK
  start_keyboard
}

start_keyboard() {
  setsid wtype -s 3600000 >"$dir/keyboard.log" 2>&1 </dev/null &
  record keyboard $!
}

# A Chromium that starts on this compositor after a typing tool's keyboard
# has gone, while the idle keyboard stays, crashes at once in libxkbcommon
# (xkb_state_update_mask: it is sent modifiers without a usable keymap);
# with a keyboard that arrived after the last one went, it starts. So the
# idle keyboard is replaced before each Chromium starts here. Not tried
# with a real keyboard, which this machine does not have.
renew_keyboard() {
  local name pid t
  while read -r name pid t; do
    [ "$name" = keyboard ] && stop_one "$pid" "$t"
  done <"$pids_file"
  awk '$1 != "keyboard"' "$pids_file" >"$pids_file.new"
  mv "$pids_file.new" "$pids_file"
  start_keyboard
}

# A headless KWin on the session bus of this environment, with a home,
# configuration and cache of its own (the machine's are not touched) and the
# data directories that name which programs may send keys.
start_kwin() {
  [ -x /usr/bin/kwin_wayland ] || die "kwin_wayland is not installed (scripts/install-deps.sh)"
  local kwin="$dir/kwin"
  unset DISPLAY
  export XDG_RUNTIME_DIR="$dir/runtime"
  mkdir -p "$XDG_RUNTIME_DIR" "$kwin/home" "$kwin/config" "$kwin/cache" "$dir/share/applications" \
    "$dir/prefix/share"
  chmod 0700 "$XDG_RUNTIME_DIR"
  # The installed kwin_wayland carries the file capability cap_sys_resource,
  # and this container refuses to run a file with one; a copy has none (KWin
  # then runs without raising its limits, which a test session does not need).
  cp /usr/bin/kwin_wayland "$kwin/kwin_wayland"
  setsid env -u DISPLAY -u WAYLAND_DISPLAY HOME="$kwin/home" XDG_CONFIG_HOME="$kwin/config" \
    XDG_CACHE_HOME="$kwin/cache" XDG_RUNTIME_DIR="$XDG_RUNTIME_DIR" \
    XDG_DATA_DIRS="$dir/prefix/share:$dir/share:/usr/local/share:/usr/share" \
    "$kwin/kwin_wayland" --virtual --width 1920 --height 1080 --no-lockscreen --socket wayland-kwin \
    >"$dir/kwin.log" 2>&1 </dev/null &
  record kwin $!
  wait_for 20 "the compositor" test -S "$XDG_RUNTIME_DIR/wayland-kwin"
  wait_for 20 "KWin's scripting on the session bus" dbus-send --session --print-reply --dest=org.kde.KWin \
    /Scripting org.freedesktop.DBus.Introspectable.Introspect
  export WAYLAND_DISPLAY="$XDG_RUNTIME_DIR/wayland-kwin"
  if [ -n "$kwin_keys" ]; then
    allow_fake_input "$kwin_keys" "$dir/share/applications/address-bridge-test-keys.desktop"
    setsid "$kwin_keys" --hold 31536000 >"$dir/keyboard.log" 2>&1 </dev/null &
    record keyboard $!
    # It says "ready" once KWin has taken its keyboard.
    wait_for 20 "the idle keyboard" grep -qx ready "$dir/keyboard.log"
  fi
}

# KWin lets a program send keys when a .desktop file in its data directories
# names the program's executable by its absolute path and lists the fake
# input interface (KWin reads the file when the program asks, no restart).
allow_fake_input() { # EXECUTABLE DESKTOP_FILE
  local exe
  exe="$(readlink -f "$1")"
  [ -x "$exe" ] || die "no executable at $1"
  printf '%s\n' '[Desktop Entry]' 'Type=Application' "Name=$(basename "$exe")" "Exec=$exe" 'NoDisplay=true' \
    'X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input' >"$2"
}

start_accessibility() {
  # The accessibility bus, started as the session's autostart entry
  # (at-spi-dbus-bus.desktop) starts it, then accessibility switched on (or
  # left off) before any browser starts, as the desktop's switch does.
  echo "$accessibility" >"$dir/accessibility"
  setsid /usr/libexec/at-spi-bus-launcher --launch-immediately \
    >"$dir/a11y-bus.log" 2>&1 </dev/null &
  record a11y-bus $!
  wait_for 20 "the accessibility bus" dbus-send --session --print-reply \
    --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress
  local enabled=false
  [ "$accessibility" = off ] || enabled=true
  dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus \
    org.freedesktop.DBus.Properties.Set string:org.a11y.Status \
    string:IsEnabled "variant:boolean:$enabled" >/dev/null

  local a11y_address
  a11y_address="$(dbus-send --session --print-reply=literal --dest=org.a11y.Bus \
    /org/a11y/bus org.a11y.Bus.GetAddress | tr -d ' ')"
  # A registry that has not taken its name in time (seen once on a loaded
  # machine) is started again, once. The bus may also have started one on
  # demand first; ours then ends at once. The one recorded is the one that
  # owns the name.
  local attempt registry owner
  for attempt in 1 2; do
    setsid /usr/libexec/at-spi2-registryd >>"$dir/registry.log" 2>&1 </dev/null &
    registry=$!
    if try_for 20 sh -c \
      "dbus-send --bus='$a11y_address' --print-reply --dest=org.freedesktop.DBus \
         /org/freedesktop/DBus org.freedesktop.DBus.GetNameOwner \
         string:org.a11y.atspi.Registry"; then
      owner="$(dbus-send --bus="$a11y_address" --print-reply=literal --dest=org.freedesktop.DBus \
        /org/freedesktop/DBus org.freedesktop.DBus.GetConnectionUnixProcessID \
        string:org.a11y.atspi.Registry | awk '{print $NF}')"
      record registry "${owner:-$registry}"
      break
    fi
    [ "$attempt" -lt 2 ] || die "timed out waiting for the accessibility registry"
    kill "$registry" 2>/dev/null || true
  done
}

# A system bus of the test desktop's own: GNOME Shell does not start without
# one, and none runs on this machine. It lets every connection own any name
# and send anything; nothing on it answers for logind, polkit, GDM or
# GeoClue, which the shell then does without (it warns about each).
start_system_bus() {
  cat >"$dir/system-bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$dir/system-bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
EOF
  setsid dbus-daemon --config-file="$dir/system-bus.conf" --nofork --nopidfile \
    >"$dir/system-bus.log" 2>&1 </dev/null &
  record system-bus $!
  wait_for 20 "the system bus" test -S "$dir/system-bus"
  export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$dir/system-bus"
}

# The shell's extension manager on the session bus.
gnome_shell_call() { # METHOD ARGS...
  gdbus call --session --timeout 20 --dest org.gnome.Shell --object-path /org/gnome/Shell \
    --method "org.gnome.Shell.Extensions.$1" "${@:2}"
}

# The tests' extension (tests/e2e/gnome_extension).
gnome_tests_call() { # METHOD ARGS...
  gdbus call --session --timeout 20 --dest org.gnome.Shell --object-path /org/addressbridge/Tests \
    --method "org.addressbridge.Tests.$1" "${@:2}"
}

extension_enabled() { # UUID: state 1 is ENABLED
  gnome_shell_call GetExtensionInfo "$1" | grep -q "'state': <1.0>"
}

overview_hidden() {
  gnome_tests_call OverviewShown | grep -q false
}

# A headless GNOME Shell with its own system bus, the session bus and
# accessibility bus started before it, its home, configuration, cache, data
# and runtime directory under DIR/gnome (the machine's are not touched).
# Everything started from here gets these directories, the buses' services
# too: dconf's service writes the settings where the shell and gsettings read
# them (DIR/gnome/config/dconf/user).
start_gnome() {
  command -v gnome-shell >/dev/null || die "gnome-shell is not installed (scripts/install-deps.sh)"
  local gnome="$dir/gnome" tests_uuid=address-bridge-tests@addressbridge
  unset DISPLAY WAYLAND_DISPLAY
  export XDG_RUNTIME_DIR="$dir/runtime"
  export XDG_CONFIG_HOME="$gnome/config" XDG_CACHE_HOME="$gnome/cache" XDG_DATA_HOME="$gnome/data"
  export XDG_DATA_DIRS="$dir/prefix/share:$dir/share:/usr/local/share:/usr/share"
  export XDG_CURRENT_DESKTOP=GNOME XDG_SESSION_TYPE=wayland
  mkdir -p "$XDG_RUNTIME_DIR" "$gnome/home" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_DATA_HOME" \
    "$dir/share/gnome-shell/extensions" "$dir/prefix/share"
  chmod 0700 "$XDG_RUNTIME_DIR"
  rm -rf "${dir:?}/share/gnome-shell/extensions/$tests_uuid"
  cp -r "$here/../tests/e2e/gnome_extension" "$dir/share/gnome-shell/extensions/$tests_uuid"
  start_system_bus
  HOME="$gnome/home" start_session_bus
  start_accessibility
  setsid env HOME="$gnome/home" gnome-shell --headless --wayland --no-x11 --virtual-monitor 1920x1080 \
    --wayland-display wayland-gnome >"$dir/gnome-shell.log" 2>&1 </dev/null &
  record gnome-shell $!
  # The shell's socket, its extensions and the tests' extension were there
  # within 1 s of its start, the bridge's extension enabled and the
  # RemoteDesktop session started within 0.5 s more, the overview closed at
  # once (2 shared cores); the limits leave room for a loaded machine.
  wait_for 30 "the compositor" test -S "$XDG_RUNTIME_DIR/wayland-gnome"
  export WAYLAND_DISPLAY="$XDG_RUNTIME_DIR/wayland-gnome"
  wait_for 30 "the shell's extensions" gnome_shell_call ListExtensions
  gnome_shell_call EnableExtension "$tests_uuid" >/dev/null
  wait_for 20 "the tests' extension" gnome_tests_call OverviewShown
  if [ "$gnome_extension" = on ]; then
    [ -d "$dir/prefix/share/gnome-shell/extensions/address-bridge@addressbridge" ] ||
      die "no bridge installed in $dir/prefix (cmake --install BUILD --prefix $dir/prefix), or --gnome-extension off"
    gnome-extensions enable address-bridge@addressbridge
    wait_for 20 "the bridge's extension enabled" extension_enabled address-bridge@addressbridge
  fi
  setsid /usr/bin/python3 "$here/../tests/e2e/gnome_input.py" hold "$dir/keyboard.sock" \
    >"$dir/keyboard.log" 2>&1 </dev/null &
  record keyboard $!
  wait_for 20 "the tests' keyboard" grep -qx ready "$dir/keyboard.log"
  # The shell starts in the overview; a user leaves it with Escape.
  /usr/bin/python3 "$here/../tests/e2e/gnome_input.py" send "$dir/keyboard.sock" Escape
  wait_for 10 "the overview to close" overview_hidden
}

start_session_bus() {
  setsid dbus-daemon --session --nofork --nopidfile --print-address=3 \
    3>"$dir/session-bus" >"$dir/session-bus.log" 2>&1 </dev/null &
  record session-bus $!
  wait_for 20 "the session bus" test -s "$dir/session-bus"
  DBUS_SESSION_BUS_ADDRESS="$(head -n1 "$dir/session-bus")"
  export DBUS_SESSION_BUS_ADDRESS
}

free_display() { # first display number from 90 up with no server or lock
  local n
  for n in $(seq 90 199); do
    if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then
      echo "$n"
      return 0
    fi
  done
  die "no free display number"
}

cmd_start() {
  [ ! -f "$pids_file" ] || die "$dir already holds an environment (stop it first)"
  mkdir -p "$dir"
  : >"$pids_file"
  # Anything that fails from here on tears down what was started.
  # (EXIT as well as ERR: a step that times out ends the script through die.)
  trap 'cmd_stop >/dev/null 2>&1 || true' ERR EXIT

  echo "$session" >"$dir/session"
  local display_exports
  if [ "$session" = gnome ]; then
    # The shell takes the session bus, and the accessibility bus is up
    # before it: both come first (start_gnome).
    start_gnome
    display_exports="unset DISPLAY
export WAYLAND_DISPLAY='$WAYLAND_DISPLAY'
export XDG_RUNTIME_DIR='$XDG_RUNTIME_DIR'
export XDG_CONFIG_HOME='$XDG_CONFIG_HOME'
export XDG_DATA_DIRS='$XDG_DATA_DIRS'
export XDG_CURRENT_DESKTOP=GNOME
export XDG_SESSION_TYPE=wayland
export DBUS_SYSTEM_BUS_ADDRESS='$DBUS_SYSTEM_BUS_ADDRESS'
export E2E_GNOME_KEYBOARD='$dir/keyboard.sock'"
  elif [ "$session" = kwin ]; then
    # KWin takes the session bus that everything else uses: it comes first.
    start_session_bus
    start_kwin
    display_exports="unset DISPLAY
export WAYLAND_DISPLAY='$WAYLAND_DISPLAY'
export XDG_RUNTIME_DIR='$XDG_RUNTIME_DIR'
export E2E_KWIN_DATA_DIR='$dir/share'"
  elif [ "$session" = wayland ]; then
    start_sway
    display_exports="unset DISPLAY
export WAYLAND_DISPLAY='$WAYLAND_DISPLAY'
export XDG_RUNTIME_DIR='$XDG_RUNTIME_DIR'
export SWAYSOCK='$SWAYSOCK'"
  else
    [ -n "$display" ] || display="$(free_display)"
    rm -f "$dir/display"
    setsid Xvfb ":$display" -screen 0 1920x1080x24 -nolisten tcp -displayfd 3 \
      3>"$dir/display" >"$dir/xvfb.log" 2>&1 </dev/null &
    record xvfb $!
    wait_for 20 "the X server" test -s "$dir/display"
    export DISPLAY=":$display"
    display_exports="export DISPLAY=$DISPLAY"
  fi

  [ "$session" = kwin ] || [ "$session" = gnome ] || start_session_bus

  cat >"$env_file" <<EOF
$display_exports
export DBUS_SESSION_BUS_ADDRESS='$DBUS_SESSION_BUS_ADDRESS'
export E2E_DIR='$dir'
EOF

  [ "$session" = gnome ] || start_accessibility

  if [ "$browsers" != none ]; then
    local b
    for b in ${browsers//,/ }; do
      start_browser "$b" export >/dev/null
    done
  fi
  trap - ERR EXIT
  cat "$env_file"
}

cmd_stop() {
  [ -f "$pids_file" ] || return 0
  # Newest first: browsers, then the registry and buses, the X server last
  # (KWin, which needs its session bus, goes just before that bus).
  local name pid t
  tac "$pids_file" | while read -r name pid t; do
    stop_one "$pid" "$t"
  done
  rm -f "$pids_file" "$env_file" "$dir/display" "$dir/session-bus" "$dir/accessibility" "$dir/session"
  rm -rf "$dir"/*-profile.* "$dir/kwin" "$dir/gnome" "$dir/keyboard.sock" 2>/dev/null || true
}

cmd_kill() { # NAME or PID: stops every recorded process of that name, or that one
  [ -f "$pids_file" ] || die "no environment in $dir"
  local name pid t
  while read -r name pid t; do
    if [ "$name" = "$target" ] || [ "$pid" = "$target" ]; then
      stop_one "$pid" "$t"
    fi
  done <"$pids_file"
  awk -v t="$target" '$1 != t && $2 != t' "$pids_file" >"$pids_file.new"
  mv "$pids_file.new" "$pids_file"
}

case "$cmd" in
  start) cmd_start ;;
  browser) start_browser "$target" ;;
  kill) cmd_kill ;;
  env) load_env; cat "$env_file" ;;
  stop) cmd_stop ;;
  *) usage ;;
esac
