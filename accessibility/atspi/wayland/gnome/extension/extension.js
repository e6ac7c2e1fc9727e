// Windows and the primary selection for address-bridge on GNOME Shell.
//
// GNOME Shell lets no other program make a window active, ask which one has
// the keyboard, or read the primary selection. This extension offers these
// on the session bus, on the shell's own connection (a caller names
// org.gnome.Shell as destination), at /org/addressbridge/GnomeShell:
//
//   ActiveWindow() -> (pid, id): the window with the keyboard (0, 0: none)
//   Activate(pid) -> found: makes the first normal window of process `pid`
//                           active
//   ActivateWindow(id) -> found: makes the window `id` active again
//   SavePrimary() -> whole: keeps the primary selection's content here, in
//                           the shell, and notes whether another program
//                           takes the selection from then on
//   GivePrimaryBack(): if another program took the primary selection since
//                      SavePrimary, owns it again with the text kept
//   ForgetPrimary(): drops what was kept
//
// Ids are the shell's own window ids (MetaWindow.get_id()). What is kept of
// the primary selection never leaves the shell, and it is given back too
// when the caller leaves the bus without doing so (the bridge was killed).
// Nothing is shown.
/* exported init */
const {Gio, GLib, Meta} = imports.gi;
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
    <method name="SavePrimary">
      <arg type="b" name="whole" direction="out"/>
    </method>
    <method name="GivePrimaryBack"/>
    <method name="ForgetPrimary"/>
  </interface>
</node>`;

// The types a text is offered under, the one given back first.
const textTypes = ['text/plain;charset=utf-8', 'UTF8_STRING', 'text/plain', 'STRING', 'TEXT'];
// How long the owner of the primary selection may take for all its types
// together (a browser answered within milliseconds here).
const readLimitMs = 1500;

function windows() {
    return global.get_window_actors().map(actor => actor.meta_window).filter(w => w !== null);
}

function activate(window) {
    if (!window)
        return false;
    Main.activateWindow(window, global.get_current_time());
    return true;
}

// The primary selection as it was, while a write may change it: in this
// shell, a text can only be given back under one type (a selection source
// of the shell's own holds one), so only a text is kept, and only when
// every type of the owner carried that same text.
class KeptPrimary {
  constructor(caller, onVanished) {
    this._selection = global.display.get_selection();
    this._changed = false;
    this._owned = this._selection.connect('owner-changed', (selection, type) => {
      if (type === Meta.SelectionType.SELECTION_PRIMARY) this._changed = true;
    });
    this._watch = Gio.bus_watch_name_on_connection(
        Gio.DBus.session, caller, Gio.BusNameWatcherFlags.NONE, null, () => onVanished());
  }

  // Reads every type; calls done(whole).
  save(done) {
    const types = this._selection.get_mimetypes(Meta.SelectionType.SELECTION_PRIMARY);
    this._text = null;
    if (types.length === 0) {
      done(true);
      return;
    }
    const texts = new Map();
    let left = types.length;
    let whole = types.every(t => textTypes.includes(t));
    const cancellable = new Gio.Cancellable();
    const timeout = GLib.timeout_add(GLib.PRIORITY_DEFAULT, readLimitMs, () => {
      cancellable.cancel();
      return GLib.SOURCE_REMOVE;
    });
    const finish = () => {
      GLib.source_remove(timeout);
      const values = [...new Set([...texts.values()].map(b => b.get_data().toString()))];
      const type = textTypes.find(t => texts.has(t));
      if (texts.size !== types.length || values.length !== 1 || type === undefined) whole = false;
      if (whole) this._text = {type, bytes: texts.get(type)};
      done(whole);
    };
    for (const type of types) {
      const stream = Gio.MemoryOutputStream.new_resizable();
      this._selection.transfer_async(
          Meta.SelectionType.SELECTION_PRIMARY, type, -1, stream, cancellable, (selection, result) => {
            try {
              selection.transfer_finish(result);
              stream.close(null);
              texts.set(type, stream.steal_as_bytes());
            } catch (e) {
              whole = false;
            }
            if (--left === 0) finish();
          });
    }
  }

  giveBack() {
    if (this._changed && this._text !== null) {
      const source = Meta.SelectionSourceMemory.new(this._text.type, this._text.bytes);
      this._selection.set_owner(Meta.SelectionType.SELECTION_PRIMARY, source);
    }
    this.forget();
  }

  forget() {
    if (this._owned) {
      this._selection.disconnect(this._owned);
      Gio.bus_unwatch_name(this._watch);
    }
    this._owned = 0;
    this._text = null;
  }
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

    SavePrimaryAsync(params, invocation) {
      this.ForgetPrimary();
      const kept = new KeptPrimary(invocation.get_sender(), () => {
        if (this._primary === kept) this.GivePrimaryBack();
      });
      this._primary = kept;
      kept.save(whole => invocation.return_value(new GLib.Variant('(b)', [whole])));
    }

    GivePrimaryBack() {
      this._primary?.giveBack();
      this._primary = null;
    }

    ForgetPrimary() {
      this._primary?.forget();
      this._primary = null;
    }
}

class Extension {
    enable() {
      this._windows = new Windows();
      this._object = Gio.DBusExportedObject.wrapJSObject(interfaceXml, this._windows);
      this._object.export(Gio.DBus.session, '/org/addressbridge/GnomeShell');
    }

    disable() {
        this._object.unexport();
        this._object = null;
        this._windows.ForgetPrimary();
        this._windows = null;
    }
}

function init() {
    return new Extension();
}
