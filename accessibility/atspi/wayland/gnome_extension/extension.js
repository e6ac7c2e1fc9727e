// Window activation for address-bridge on GNOME Shell.
//
// GNOME Shell lets no other program make a window active or ask which one
// has the keyboard. This extension offers both on the session bus, on the
// shell's own connection (a caller names org.gnome.Shell as destination),
// at /org/addressbridge/GnomeShell:
//
//   ActiveWindow() -> (pid, id): the window with the keyboard (0, 0: none)
//   Activate(pid) -> found: makes the first normal window of process `pid`
//                           active
//   ActivateWindow(id) -> found: makes the window `id` active again
//
// Ids are the shell's own window ids (MetaWindow.get_id()). Nothing is
// written, no window is moved or changed otherwise, and nothing is shown.
/* exported init */
const { Gio, Meta } = imports.gi;
const Main = imports.ui.main;

const interfaceXml = `
<node>
  <interface name="org.addressbridge.GnomeShell">
    <method name="ActiveWindow">
      <arg type="i" name="pid" direction="out"/>
      <arg type="t" name="id" direction="out"/>
    </method>
    <method name="Activate">
      <arg type="i" name="pid" direction="in"/>
      <arg type="b" name="found" direction="out"/>
    </method>
    <method name="ActivateWindow">
      <arg type="t" name="id" direction="in"/>
      <arg type="b" name="found" direction="out"/>
    </method>
  </interface>
</node>`;

function windows() {
    return global.get_window_actors().map(actor => actor.meta_window).filter(w => w !== null);
}

function activate(window) {
    if (!window)
        return false;
    Main.activateWindow(window, global.get_current_time());
    return true;
}

class Windows {
    ActiveWindow() {
        const window = global.display.focus_window;
        return window ? [window.get_pid(), window.get_id()] : [0, 0];
    }

    Activate(pid) {
        return activate(windows().find(w =>
            w.get_pid() === pid && w.get_window_type() === Meta.WindowType.NORMAL));
    }

    ActivateWindow(id) {
        return activate(windows().find(w => w.get_id() === id));
    }
}

class Extension {
    enable() {
        this._object = Gio.DBusExportedObject.wrapJSObject(interfaceXml, new Windows());
        this._object.export(Gio.DBus.session, '/org/addressbridge/GnomeShell');
    }

    disable() {
        this._object.unexport();
        this._object = null;
    }
}

function init() {
    return new Extension();
}
