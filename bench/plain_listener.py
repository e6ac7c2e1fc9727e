#!/usr/bin/python3
"""The reference for a typed key's latency: a plain AT-SPI listener.

It follows the address field of the browser with process id PID and prints
{"value": TEXT} on standard output after every text-changed event of that
field. It keeps the field's text from the events themselves, inserting and
deleting the pieces each event carries, and reads the field afresh only when
an event does not fit the text it knows.

  /usr/bin/python3 bench/plain_listener.py PID     (DISPLAY and the session bus of the desktop set)
"""

import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import harness  # noqa: E402  (the address field's search; imports Atspi)
from harness import Atspi  # noqa: E402


def main():
    pid = int(sys.argv[1])
    found = []
    harness.wait_until(lambda: found.append(harness.address_field(pid)) or found[-1] is not None, 20, "the address field")
    field = found[-1]
    text = Atspi.Text.get_text(field, 0, -1)

    def on_event(event):
        nonlocal text
        if event.source != field:
            return
        start, length = event.detail1, event.detail2
        piece = event.any_data if isinstance(event.any_data, str) else ""
        if event.type.startswith("object:text-changed:insert") and 0 <= start <= len(text) and len(piece) == length:
            text = text[:start] + piece + text[start:]
        elif event.type.startswith("object:text-changed:delete") and text[start:start + length] == piece:
            text = text[:start] + text[start + length:]
        else:
            text = Atspi.Text.get_text(field, 0, -1)
        sys.stdout.write(json.dumps({"value": text}) + "\n")
        sys.stdout.flush()

    listener = Atspi.EventListener.new(on_event)
    listener.register("object:text-changed")
    sys.stdout.write(json.dumps({"ready": True}) + "\n")
    sys.stdout.flush()
    Atspi.event_main()


if __name__ == "__main__":
    main()
