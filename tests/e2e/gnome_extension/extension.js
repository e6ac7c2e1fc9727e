// What the end-to-end tests ask GNOME Shell on their headless desktop
// (installed there by scripts/e2e-env.sh, never with the product). GNOME
// Shell gives other programs no list of windows, no way to make one active,
// and no access to the primary selection; the tests' own calls go through
// this extension, on the shell's session bus connection (destination
// org.gnome.Shell), at /org/addressbridge/Tests:
//
//   Windows() -> json: every window: id, pid, title, normal, minimized,
//                focused (it has the keyboard), frame [x, y, width, height]
//   Pointer() -> (x, y): where the pointer is on the screen
//   OverviewShown() -> shown
//   Activate(pid) -> found: makes the first normal window of `pid` active,
//                as a click on it in the overview does
//   SelectionTypes(kind) -> types: the types the owner of "clipboard" or
//                "primary" offers (none when nobody owns it)
//   ReadSelection(kind, type, path) -> found: the owner's bytes of `type`
//                written to the file `path` (false: no owner offers `type`,
//                or the owner did not finish giving it)
//   OwnPrimary(type, path) -> ok: the caller owns the primary selection
//                with the bytes of `path` until another program takes it or
//                the caller's connection ends (as a Wayland client's
//                selection ends with the client)
//   OwnsPrimary() -> owns: whether the caller's primary selection is still
//                the selection
//   HoldThenCopy(ms, text) the shell's main thread does nothing else for
//                `ms` milliseconds (as a shell busy with something else),
//                then the shell copies `text` to the clipboard, both in one
//                turn of its main loop; the answer comes at once, before it
//
// The clipboard is owned by the tests through mutter's RemoteDesktop
// session (tests/e2e/gnome_input.py), which offers several types at once;
// the shell's own selection sources hold one type only, enough for the
// primary selections the tests own.
/* exported init */
const { Gio, GLib, Meta, St } = imports.gi;
const Main = imports.ui.main;

const interfaceXml = `
<node>
  <interface name="org.addressbridge.Tests">
    <method name="Windows">
      <arg type="s" name="json" direction="out"/>
    </method>
    <method name="Pointer">
      <arg type="i" name="x" direction="out"/>
      <arg type="i" name="y" direction="out"/>
    </method>
    <method name="OverviewShown">
      <arg type="b" name="shown" direction="out"/>
    </method>
    <method name="Activate">
      <arg type="i" name="pid" direction="in"/>
      <arg type="b" name="found" direction="out"/>
    </method>
    <method name="SelectionTypes">
      <arg type="s" name="kind" direction="in"/>
      <arg type="as" name="types" direction="out"/>
    </method>
    <method name="ReadSelection">
      <arg type="s" name="kind" direction="in"/>
      <arg type="s" name="type" direction="in"/>
      <arg type="s" name="path" direction="in"/>
      <arg type="b" name="found" direction="out"/>
    </method>
    <method name="OwnPrimary">
      <arg type="s" name="type" direction="in"/>
      <arg type="s" name="path" direction="in"/>
      <arg type="b" name="ok" direction="out"/>
    </method>
    <method name="OwnsPrimary">
      <arg type="b" name="owns" direction="out"/>
    </method>
    <method name="HoldThenCopy">
      <arg type="u" name="ms" direction="in"/>
      <arg type="s" name="text" direction="in"/>
    </method>
  </interface>
</node>`;

function windows() {
    return global.get_window_actors().map(actor => actor.meta_window).filter(w => w !== null);
}

function selectionType(kind) {
    if (kind === 'clipboard')
        return Meta.SelectionType.SELECTION_CLIPBOARD;
    if (kind === 'primary')
        return Meta.SelectionType.SELECTION_PRIMARY;
    throw new Error(`no selection ${kind}`);
}

class Tests {
    constructor() {
      // The primary selections the tests own: the caller's unique name ->
      // {source, owns, watch, changed}.
      this._primary = new Map();
    }

    Windows() {
        const focus = global.display.focus_window;
        return JSON.stringify(windows().map(w => {
            const r = w.get_frame_rect();
            return {
                id: String(w.get_id()), pid: w.get_pid(), title: w.get_title() || '',
                normal: w.get_window_type() === Meta.WindowType.NORMAL, minimized: w.minimized,
                focused: w === focus, frame: [r.x, r.y, r.width, r.height],
            };
        }));
    }

    Pointer() {
        const [x, y] = global.get_pointer();
        return [x, y];
    }

    OverviewShown() {
        return Main.overview.visible;
    }

    Activate(pid) {
        const window = windows().find(w => w.get_pid() === pid && w.get_window_type() === Meta.WindowType.NORMAL);
        if (!window)
            return false;
        Main.activateWindow(window, global.get_current_time());
        return true;
    }

    HoldThenCopyAsync([ms, text], invocation) {
        invocation.return_value(null);
        GLib.idle_add(GLib.PRIORITY_HIGH, () => {
            const until = GLib.get_monotonic_time() + ms * 1000;
            while (GLib.get_monotonic_time() < until) {
                // busy, on purpose
            }
            St.Clipboard.get_default().set_text(St.ClipboardType.CLIPBOARD, text);
            return GLib.SOURCE_REMOVE;
        });
    }

    SelectionTypes(kind) {
        return global.display.get_selection().get_mimetypes(selectionType(kind));
    }

    ReadSelectionAsync([kind, type, path], invocation) {
        try {
            const selection = global.display.get_selection();
            if (!selection.get_mimetypes(selectionType(kind)).includes(type)) {
                invocation.return_value(new GLib.Variant('(b)', [false]));
                return;
            }
            const file = Gio.File.new_for_path(path);
            const output = file.replace(null, false, Gio.FileCreateFlags.NONE, null);
            selection.transfer_async(selectionType(kind), type, -1, output, null, (_, result) => {
                // A transfer the owner did not finish (it went away, or
                // cancelled) gave nothing, as a reading client sees it.
                let found = true;
                try {
                    selection.transfer_finish(result);
                } catch (e) {
                    found = false;
                }
                try {
                    output.close(null);
                    if (!found)
                        file.delete(null);
                    invocation.return_value(new GLib.Variant('(b)', [found]));
                } catch (e) {
                    invocation.return_dbus_error('org.addressbridge.Tests.Error', String(e));
                }
            });
        } catch (e) {
            invocation.return_dbus_error('org.addressbridge.Tests.Error', String(e));
        }
    }

    OwnPrimaryAsync([type, path], invocation) {
        try {
            const caller = invocation.get_sender();
            this._release(caller);
            const [, data] = GLib.file_get_contents(path);
            const selection = global.display.get_selection();
            const owned = {source: Meta.SelectionSourceMemory.new(type, new GLib.Bytes(data)), owns: true};
            // The caller's selection ends with its connection.
            owned.watch = Gio.bus_watch_name_on_connection(
                invocation.get_connection(), caller, Gio.BusNameWatcherFlags.NONE, null, () => this._release(caller));
            selection.set_owner(Meta.SelectionType.SELECTION_PRIMARY, owned.source);
            // Taken once another source owns it.
            owned.changed = selection.connect('owner-changed', (_, kind, source) => {
              if (kind === Meta.SelectionType.SELECTION_PRIMARY && source !== owned.source) owned.owns = false;
            });
            this._primary.set(caller, owned);
            invocation.return_value(new GLib.Variant('(b)', [true]));
        } catch (e) {
            invocation.return_dbus_error('org.addressbridge.Tests.Error', String(e));
        }
    }

    OwnsPrimaryAsync(_, invocation) {
        const owned = this._primary.get(invocation.get_sender());
        invocation.return_value(new GLib.Variant('(b)', [owned !== undefined && owned.owns]));
    }

    _release(caller) {
        const owned = this._primary.get(caller);
        if (owned === undefined)
            return;
        this._primary.delete(caller);
        Gio.bus_unwatch_name(owned.watch);
        const selection = global.display.get_selection();
        selection.disconnect(owned.changed);
        selection.unset_owner(Meta.SelectionType.SELECTION_PRIMARY, owned.source);
    }

    releaseAll() {
        for (const caller of [...this._primary.keys()])
            this._release(caller);
    }
}

class Extension {
    enable() {
        this._tests = new Tests();
        this._object = Gio.DBusExportedObject.wrapJSObject(interfaceXml, this._tests);
        this._object.export(Gio.DBus.session, '/org/addressbridge/Tests');
    }

    disable() {
        this._object.unexport();
        this._object = null;
        this._tests.releaseAll();
        this._tests = null;
    }
}

function init() {
    return new Extension();
}
