"""Dependency expressions: the postfix stream decoded to infix text, malformed ones refused where
they go wrong, and the AND-of-GUIDs encoding `add` writes."""

import unittest

import depex
from common import FormatError, Where, guid_bytes

A, B, C = "26BACCB1-6F42-11D4-BCE7-0080C73C8881", "F894643D-C449-42D1-8EA8-85BDD8C65BDE", \
    "0379BE4E-D706-437D-B037-EDB82FB772A4"


def push(guid):
    return bytes([depex.PUSH]) + guid_bytes(guid)


class Decode(unittest.TestCase):
    def test_expressions_read_as_infix(self):
        cases = [
            (bytes([depex.TRUE, depex.END]), "TRUE"),
            (push(A) + bytes([depex.END]), A),
            (push(A) + push(B) + bytes([depex.AND]) + push(C) + bytes([depex.AND, depex.END]),
             f"{A} AND {B} AND {C}"),
            (push(A) + push(B) + push(C) + bytes([depex.OR, depex.AND, depex.END]),
             f"{A} AND ({B} OR {C})"),
            (push(A) + push(B) + bytes([depex.AND, depex.NOT, depex.END]), f"NOT ({A} AND {B})"),
            (bytes([depex.SOR]) + push(A) + bytes([depex.END]), f"SOR {A}"),
            (bytes([depex.BEFORE]) + guid_bytes(B) + bytes([depex.END]), f"BEFORE {B}"),
        ]
        for data, text in cases:
            with self.subTest(text=text):
                self.assertEqual(depex.decode(data, Where(), 0x100), text)

    def test_malformed_expressions_are_refused_at_the_opcode(self):
        cases = [
            ("no END", push(A), 0x111, "without an END"),
            ("AND short of operands", push(A) + bytes([depex.AND, depex.END]), 0x111, "two operands"),
            ("two values at END", push(A) + push(B) + bytes([depex.END]), 0x122, "exactly 1"),
            ("bytes after END", bytes([depex.TRUE, depex.END, depex.TRUE]), 0x101, "last opcode"),
            ("unknown opcode", bytes([0x42, depex.END]), 0x100, "unknown depex opcode 0x42"),
            ("GUID cut short", bytes([depex.PUSH]) + bytes(8), 0x100, "16-byte GUID"),
        ]
        for label, data, offset, phrase in cases:
            with self.subTest(label):
                with self.assertRaises(FormatError) as caught:
                    depex.decode(data, Where(), 0x100)
                self.assertEqual(caught.exception.offset, offset)
                self.assertIn(phrase, caught.exception.message)


class EncodeAnd(unittest.TestCase):
    def test_the_guids_listed_read_back_as_their_and_and_none_as_true(self):
        for guids, text in (([], "TRUE"), ([A], A), ([A, B, C], f"{A} AND {B} AND {C}")):
            with self.subTest(text=text):
                encoded = depex.encode_and([guid_bytes(g) for g in guids])
                self.assertEqual(depex.decode(encoded, Where(), 0), text)


if __name__ == "__main__":
    unittest.main()
