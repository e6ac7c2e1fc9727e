"""A program that is no browser: one GTK 4 window holding a text field and no
toolbar. GTK 4 puts its windows on the accessibility bus by itself. Prints
"shown" once the window is up, and runs until it is killed."""

import gi

gi.require_version("Gtk", "4.0")
from gi.repository import Gtk  # noqa: E402


def show(app):
    window = Gtk.ApplicationWindow(application=app, title="Not a browser")
    box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL)
    box.append(Gtk.Entry())
    window.set_child(box)
    window.present()
    print("shown", flush=True)


app = Gtk.Application(application_id="org.example.NotABrowser")
app.connect("activate", show)
app.run([])
