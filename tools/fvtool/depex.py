"""Dependency expressions (PI volume 2 and 3): the postfix opcode stream of PEI, DXE and MM depex
sections, decoded for people and encoded for the files `add` builds."""

from common import FormatError, guid_text

BEFORE, AFTER, PUSH, AND, OR, NOT, TRUE, FALSE, END, SOR = range(10)
GUID_OPERAND = (BEFORE, AFTER, PUSH)
BINARY = {AND: "AND", OR: "OR"}


def encode_and(guids):
    """The AND of every GUID given; no GUID at all is the always-true expression."""
    if not guids:
        return bytes([TRUE, END])
    out = bytearray()
    for i, guid in enumerate(guids):
        out += bytes([PUSH]) + guid
        if i:
            out.append(AND)
    out.append(END)
    return bytes(out)


def decode(data, where, offset):
    """The expression as infix text, e.g. `A AND (B OR NOT C)`; `offset` is where `data` starts.

    A well-formed expression leaves exactly one value when END is reached, and END is its last byte;
    anything else is refused, as a dispatcher would refuse it.
    """
    stack = []  # (text, binary operator of its top node or None)
    prefix = []
    pos = 0
    while True:
        here = offset + pos
        if pos >= len(data):
            raise FormatError(where, here, "dependency expression ends without an END opcode (0x08)")
        op = data[pos]
        pos += 1
        if op in GUID_OPERAND:
            if pos + 16 > len(data):
                raise FormatError(where, here, f"depex opcode {op:#04x} needs a 16-byte GUID, "
                                  f"only {len(data) - pos} bytes follow")
            text = guid_text(data[pos:pos + 16])
            pos += 16
            if op == PUSH:
                stack.append((text, None))
            else:
                # BEFORE and AFTER are whole expressions of their own: the opcode, a GUID and END.
                if stack or prefix or data[pos:] != bytes([END]):
                    raise FormatError(where, here, "expected BEFORE/AFTER GUID to be the whole "
                                      "expression, followed only by END")
                return f"{'BEFORE' if op == BEFORE else 'AFTER'} {text}"
        elif op in BINARY:
            if len(stack) < 2:
                raise FormatError(where, here, f"depex {BINARY[op]} needs two operands, "
                                  f"found {len(stack)}")
            right, left = stack.pop(), stack.pop()
            # AND and OR are associative: only a different operator below needs parentheses.
            parts = [t if o in (None, op) else f"({t})" for t, o in (left, right)]
            stack.append((f" {BINARY[op]} ".join(parts), op))
        elif op == NOT:
            if not stack:
                raise FormatError(where, here, "depex NOT needs an operand, found none")
            text, inner = stack.pop()
            stack.append((f"NOT ({text})" if inner else f"NOT {text}", None))
        elif op in (TRUE, FALSE):
            stack.append(("TRUE" if op == TRUE else "FALSE", None))
        elif op == SOR:
            if here != offset:
                raise FormatError(where, here, "depex SOR is allowed only as the first opcode")
            prefix.append("SOR")
        elif op == END:
            if len(stack) != 1:
                raise FormatError(where, here, f"depex END found {len(stack)} values on the stack, "
                                  "expected exactly 1")
            if pos != len(data):
                raise FormatError(where, here, f"expected END to be the last opcode, "
                                  f"{len(data) - pos} bytes follow it")
            return " ".join(prefix + [stack[0][0]])
        else:
            raise FormatError(where, here, f"unknown depex opcode {op:#04x}")
