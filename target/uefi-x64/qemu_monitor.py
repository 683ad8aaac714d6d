#!/usr/bin/env python3
"""Sends human-monitor commands to a running QEMU over its monitor's Unix socket, one after the
other, and prints what QEMU answered. Exits 1 when the socket cannot be reached or an answer is not the
one expected.
Usage: qemu_monitor.py SOCKET EXPECTED COMMAND...  (each answer must begin with EXPECTED)
"""
import socket
import sys
import time


def read_until_prompt(connection):
    answer = b""
    connection.settimeout(10)
    while not answer.endswith(b"(qemu) "):
        chunk = connection.recv(4096)
        if not chunk:
            break
        answer += chunk
    return answer.decode(errors="replace")


def main():
    path, expect, commands = sys.argv[1], sys.argv[2], sys.argv[3:]
    with socket.socket(socket.AF_UNIX) as connection:
        for _ in range(100):
            try:
                connection.connect(path)
                break
            except OSError:
                time.sleep(0.1)
        else:
            sys.exit(f"qemu_monitor: cannot connect to {path}")
        read_until_prompt(connection)
        for command in commands:
            connection.sendall(command.encode() + b"\n")
            # The monitor echoes the command as it is typed, with terminal controls; its answer is the
            # lines after the echo.
            answer = read_until_prompt(connection).split("\n", 1)[-1].replace("(qemu) ", "").strip()
            print(f"{command}: {answer}")
            if not answer.startswith(expect):
                sys.exit(f"qemu_monitor: QEMU did not answer {command!r} with {expect!r}: {answer}")


main()
