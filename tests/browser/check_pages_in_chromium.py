#!/usr/bin/env python3
"""boardsim's pages as a browser shows them: each example board's report.html rendered by headless
Chromium with the network off, without a console error and without a request; the DOM holding one
tree node per PCI function of the report with the report's badges, a timeline span per module
function of time.by_function and a mark per BMC message; a halted boot's page saying so; and a board
named like markup making no element the page did not write. Screenshots of the default board's, the
halted board's and the hostile board's pages go into OUT_DIR.
Usage: check_pages_in_chromium.py CHROMIUM BOARDSIM BOARDS_DIR OUT_DIR
"""
import json
import shutil
import subprocess
import sys
from html.parser import HTMLParser
from pathlib import Path

chromium, boardsim, boards_dir, out = sys.argv[1], sys.argv[2], Path(sys.argv[3]), Path(sys.argv[4])
failures = []

# Everything the page generator writes; a board's text must never add to it.
# (tbody is the browser's own: its parser puts every table's rows in one.)
PAGE_TAGS = {"html", "head", "meta", "title", "style", "body", "header", "h1", "h2", "h3", "p", "pre", "section",
             "span", "svg", "rect", "path", "text", "details", "summary", "ul", "li", "table", "tbody", "tr", "th", "td", "div"}
# Chromium without the background services that would talk to the network of their own accord, and
# with every host name unresolvable: the network is off for the page.
QUIET = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update",
         "--disable-sync", "--no-first-run", "--disable-default-apps", "--disable-extensions",
         "--disable-client-side-phishing-detection", "--disable-features=Translate,OptimizationHints,MediaRouter",
         "--host-resolver-rules=MAP * ~NOTFOUND", "--enable-logging=stderr", "--v=0"]


def check(condition, message):
    if not condition:
        failures.append(message)
    return condition


class Dom(HTMLParser):
    """The elements of a document: tag, attributes and the text directly inside."""

    def __init__(self, text):
        super().__init__(convert_charrefs=True)
        self.elements, self.open = [], []
        self.feed(text)

    def handle_starttag(self, tag, attributes):
        element = {"tag": tag, "attributes": dict(attributes), "text": "", "children": []}
        if self.open:
            self.open[-1]["children"].append(element)
        self.elements.append(element)
        if tag not in ("meta", "br", "img", "input", "link"):
            self.open.append(element)

    def handle_endtag(self, tag):
        while self.open:
            if self.open.pop()["tag"] == tag:
                break

    def handle_data(self, data):
        if self.open:
            self.open[-1]["text"] += data

    def having(self, tag, css_class=None):
        return [e for e in self.elements if e["tag"] == tag and
                (css_class is None or css_class in e["attributes"].get("class", "").split())]


def render(page, name, screenshot=False):
    """The DOM Chromium builds from the page, after checking it logged no console message and made
    no request of its own."""
    profile, netlog = out / f"{name}.profile", out / f"{name}.netlog.json"
    shutil.rmtree(profile, ignore_errors=True)
    run = subprocess.run([chromium, *QUIET, f"--user-data-dir={profile}", f"--log-net-log={netlog}", "--dump-dom",
                          page.as_uri()], capture_output=True, text=True, timeout=120)
    check(run.returncode == 0, f"{name}: chromium ended with {run.returncode}")
    console = [line for line in run.stderr.splitlines() if ":CONSOLE" in line]
    check(not console, f"{name}: console messages: {console}")
    events = json.loads(netlog.read_text())["events"]
    requests = {event["params"]["url"] for event in events
                if "file://" in str(event.get("params", {}).get("network_isolation_key", ""))
                and not str(event["params"].get("url", "file:")).startswith("file:")}
    check(not requests, f"{name}: the page requested {sorted(requests)}")
    if screenshot:
        subprocess.run([chromium, *QUIET, f"--user-data-dir={profile}", f"--screenshot={out / (name + '.png')}",
                        "--window-size=1200,2400", page.as_uri()], capture_output=True, timeout=120)
    shutil.rmtree(profile, ignore_errors=True)
    return Dom(run.stdout)


def export(name, board, expected_exit=0):
    directory = out / name
    command = [boardsim, "boot", "--export", str(directory)] + (["--board", str(board)] if board else [])
    run = subprocess.run(command, capture_output=True, text=True)
    check(run.returncode == expected_exit, f"{name}: boardsim boot ended with {run.returncode}: {run.stderr}")
    return directory / "report.html", json.loads((directory / "report.json").read_text())


def tree_functions(functions):
    for function in functions:
        yield function
        yield from tree_functions(function.get("below", []))


def check_drawn(name, dom, report):
    nodes = {e["attributes"]["data-bdf"]: e for e in dom.having("details", "pci-function")}
    expected = list(tree_functions(f for root in report["pci"]["tree"] for f in root["functions"]))
    check(len(nodes) == len(expected), f"{name}: {len(nodes)} tree nodes for {len(expected)} functions")
    for function in expected:
        node = nodes.get(function["bdf"])
        if not check(node is not None, f"{name}: no tree node for {function['bdf']}"):
            continue
        summary = next(child for child in node["children"] if child["tag"] == "summary")
        badges = [c["attributes"].get("data-badge") for c in summary["children"] if "badge" in c["attributes"].get("class", "")]
        check(badges == function["firmware"], f"{name}: {function['bdf']} shows {badges}, the report {function['firmware']}")
    spans = {e["attributes"].get("data-function") for e in dom.having("rect", "span")}
    functions = {f["function"] for f in report["time"]["by_function"]}
    check(spans == functions, f"{name}: timeline spans for {sorted(spans)}; the time budget has {sorted(functions)}")
    marks = dom.having("rect", "bmc-mark")
    check(len(marks) == len(report["bmc"]["messages"]), f"{name}: {len(marks)} BMC marks for {len(report['bmc']['messages'])} messages")


def main():
    out.mkdir(parents=True, exist_ok=True)
    boards = [("default", None, 0)] + [(board.stem, board, None) for board in sorted(boards_dir.glob("*.json"))]
    for name, board, expected_exit in boards:
        if expected_exit is None:
            expected_exit = 3 if name == "silicon-csr-halt" else 0
        page, report = export(name, board, expected_exit)
        dom = render(page, name, screenshot=name in ("default", "silicon-csr-halt"))
        check_drawn(name, dom, report)
        if report["halt"]:
            halts = [e for e in dom.having("p", "result-halt")]
            check(halts and report["halt"]["module"] in halts[0]["text"], f"{name}: the page does not show the halt")

    hostile = "<script>alert(1)</script>"
    board = out / "hostile.json"
    board.write_text(json.dumps({"name": hostile, "description": "\"><img src=x onerror=alert(2)><b>bold</b>"}))
    page, report = export("hostile", board)
    dom = render(page, "hostile", screenshot=True)
    tags = {e["tag"] for e in dom.elements}
    check(tags <= PAGE_TAGS, f"hostile: elements the page did not write: {sorted(tags - PAGE_TAGS)}")
    check(not dom.having("script") and not dom.having("img") and not dom.having("b"), "hostile: the board's markup became elements")
    titles = dom.having("h1")
    check(titles and titles[0]["text"] == "Board " + hostile, f"hostile: the heading reads {titles[0]['text'] if titles else None!r}")

    for failure in failures:
        print(f"check_pages_in_chromium: {failure}", file=sys.stderr)
    print(f"{len(boards) + 1} pages rendered; screenshots in {out}")
    sys.exit(1 if failures else 0)


main()
