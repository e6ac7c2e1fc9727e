"""Checks the worked sessions of docs/protocol.md against the JSON Schemas.

    python3 test_protocol_document.py PROTOCOL_MD SCHEMA_DIR

In a fenced block marked `session`, `← LINE` is an event the bridge writes
(valid against the event schema), `→ LINE` a command the host writes (valid
against the command schema), `→✗ LINE` a line the bridge refuses (invalid or
no JSON at all), `#` a comment. Every commandResult answers an earlier
command with its id, every command is answered once, and every refused line
gets its own "Invalid bridge command".
"""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import validate_lines  # noqa: E402

DOCUMENT, SCHEMAS = sys.argv[1], sys.argv[2]


def sessions(text):
    blocks, current = [], None
    for number, line in enumerate(text.splitlines(), 1):
        if current is None:
            if line.strip() == "```session":
                current = []
        elif line.strip() == "```":
            blocks.append(current)
            current = None
        else:
            current.append((number, line))
    return blocks


class ProtocolDocumentTest(unittest.TestCase):
    def setUp(self):
        self.validators = validate_lines.load_validators(SCHEMAS)
        with open(DOCUMENT, encoding="utf-8") as f:
            self.blocks = sessions(f.read())

    def verdict(self, schema, line):
        return validate_lines.verdict(self.validators, schema, line.encode("utf-8"))

    def test_document_has_a_worked_session(self):
        self.assertTrue(self.blocks, "no ```session block in " + DOCUMENT)

    def test_every_line_of_every_session(self):
        for block in self.blocks:
            unanswered, refused = [], 0
            for number, line in block:
                where = "%s:%d" % (os.path.basename(DOCUMENT), number)
                if not line.strip() or line.startswith("#"):
                    continue
                marker, _, payload = line.partition(" ")
                if marker == "←":
                    self.assertEqual(self.verdict("event", payload), "valid", where)
                    event = validate_lines.read_strict(payload.encode("utf-8"))
                    if event["type"] == "commandResult":
                        self.assertIn(event["id"], unanswered, where + ": answers no open command")
                        unanswered.remove(event["id"])
                    elif event.get("message") == "Invalid bridge command":
                        self.assertGreater(refused, 0, where + ": no refused line to report")
                        refused -= 1
                elif marker == "→":
                    self.assertEqual(self.verdict("command", payload), "valid", where)
                    unanswered.append(validate_lines.read_strict(payload.encode("utf-8"))["id"])
                elif marker == "→✗":
                    self.assertNotEqual(self.verdict("command", payload), "valid", where)
                    refused += 1
                else:
                    self.fail("%s: a session line starts with ←, → or →✗: %r" % (where, line))
            self.assertEqual(unanswered, [], "commands without an answer")
            self.assertEqual(refused, 0, "refused lines without their diagnosticError")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
