"""Checks JSON lines against the protocol's schemas, for tests written in C++.

    python3 validate_lines.py SCHEMA_DIR

loads SCHEMA_DIR/command.schema.json and SCHEMA_DIR/event.schema.json and
answers requests on standard input, one per line:

    command HEX        (or: event HEX)

HEX is the line's bytes in hexadecimal, so any bytes at all travel safely.
Each request gets one line on standard output:

    valid
    invalid WHY        the schema rejects the JSON value
    unreadable WHY     the bytes are not one strict JSON text in UTF-8 with
                       each key once, so there is nothing for a schema to judge
"""

import json
import os
import sys

import jsonschema


def load_validators(directory):
    validators = {}
    for name in ("command", "event"):
        with open(os.path.join(directory, name + ".schema.json"), encoding="utf-8") as f:
            schema = json.load(f)
        jsonschema.Draft202012Validator.check_schema(schema)
        validators[name] = jsonschema.Draft202012Validator(schema)
    return validators


def _refuse_constant(name):
    raise ValueError("%s is not JSON" % name)


def _object_with_unique_keys(pairs):
    seen = {}
    for key, value in pairs:
        if key in seen:
            raise ValueError("key %r given twice" % key)
        seen[key] = value
    return seen


def read_strict(data):
    """The JSON value of `data` (bytes); ValueError when it is not one strict JSON text."""
    text = data.decode("utf-8")  # strict: invalid UTF-8 raises UnicodeDecodeError, a ValueError
    return json.loads(text, parse_constant=_refuse_constant, object_pairs_hook=_object_with_unique_keys)


def verdict(validators, schema, data):
    try:
        value = read_strict(data)
    except ValueError as error:
        return "unreadable " + str(error)
    error = jsonschema.exceptions.best_match(validators[schema].iter_errors(value))
    if error is None:
        return "valid"
    where = "/".join(str(part) for part in error.absolute_path) or "(top)"
    return "invalid %s: %s" % (where, error.message)


def main():
    validators = load_validators(sys.argv[1])
    for request in sys.stdin.buffer:
        schema, _, encoded = request.decode("ascii").strip().partition(" ")
        if schema not in validators:
            answer = "unreadable no schema named %r" % schema
        else:
            answer = verdict(validators, schema, bytes.fromhex(encoded))
        # One line per answer, whatever the error message holds.
        sys.stdout.write(" ".join(answer.splitlines()) + "\n")
        sys.stdout.flush()


if __name__ == "__main__":
    main()
