#!/usr/bin/env python3
"""Independent property-list peer for the cross-checks.

  plistlib_peer.py write xml|binary FILE   writes the shared sample value
  plistlib_peer.py check FILE              reads FILE and compares it strictly with the sample
  plistlib_peer.py dump FILE               reads FILE and prints it as typed JSON

The sample must stay identical to crossCheckSample() in PlistlibCrossCheck_test.cpp.
"""
import datetime
import json
import plistlib
import sys

SAMPLE = {
    "int_zero": 0,
    "int_small": 1,
    "int_neg": -1,
    "int_byte": 255,
    "int_short": 65535,
    "int_word": 4294967295,
    "int_min": -2**63,
    "int_max": 2**63 - 1,
    "uint_big": 2**63,
    "uint_max": 2**64 - 1,
    "real": 3.141592653589793,
    "real_tiny": 5e-324,
    "real_neg": -1.5e300,
    "real_whole": 2.0,
    "yes": True,
    "no": False,
    "unicode": "gr\u00fc\u00dfe \u65e5\u672c \U0001F600 <&> \"quoted\" 'single'",
    "empty": "",
    "spaces": "  a\n\tb  ",
    "date": datetime.datetime(2024, 1, 2, 3, 4, 5),
    "old_date": datetime.datetime(1901, 12, 13, 20, 45, 52),
    "data": bytes(range(256)),
    "empty_data": b"",
    "nested": {
        "list": [1, "two", [3.5, {"deep": [True, -7]}], {}],
        "empty_list": [],
        "same": ["repeat", "repeat", 2**64 - 1, 2**64 - 1],
    },
}


def strict_equal(a, b, where="value"):
    if type(a) is not type(b):
        return "%s: type %s != %s" % (where, type(a).__name__, type(b).__name__)
    if isinstance(a, dict):
        if sorted(a) != sorted(b):
            return "%s: keys %s != %s" % (where, sorted(a), sorted(b))
        for k in a:
            d = strict_equal(a[k], b[k], "%s[%r]" % (where, k))
            if d:
                return d
        return None
    if isinstance(a, list):
        if len(a) != len(b):
            return "%s: length %d != %d" % (where, len(a), len(b))
        for i, (x, y) in enumerate(zip(a, b)):
            d = strict_equal(x, y, "%s[%d]" % (where, i))
            if d:
                return d
        return None
    if a != b:
        return "%s: %r != %r" % (where, a, b)
    return None


def typed(v):
    if isinstance(v, bool):
        return ["bool", v]
    if isinstance(v, int):
        return ["int", str(v)]
    if isinstance(v, float):
        return ["real", v.hex()]
    if isinstance(v, str):
        return ["string", v]
    if isinstance(v, bytes):
        return ["data", v.hex()]
    if isinstance(v, datetime.datetime):
        return ["date", v.isoformat()]
    if isinstance(v, list):
        return ["array", [typed(x) for x in v]]
    if isinstance(v, dict):
        return ["dict", {k: typed(x) for k, x in v.items()}]
    raise TypeError(type(v).__name__)


def main():
    command, path = sys.argv[1], sys.argv[-1]
    if command == "write":
        fmt = plistlib.FMT_XML if sys.argv[2] == "xml" else plistlib.FMT_BINARY
        with open(path, "wb") as f:
            plistlib.dump(SAMPLE, f, fmt=fmt, sort_keys=True)
        return 0
    with open(path, "rb") as f:
        value = plistlib.load(f)
    if command == "check":
        difference = strict_equal(SAMPLE, value)
        if difference:
            print(difference)
            return 1
        print("same")
        return 0
    if command == "dump":
        print(json.dumps(typed(value), ensure_ascii=True, sort_keys=True))
        return 0
    return 2


if __name__ == "__main__":
    sys.exit(main())
