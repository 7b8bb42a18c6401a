#!/usr/bin/env python3
"""Builds the documentation site and checks it as a reader's browser meets it.

    python3 docs/check_site.py [--output DIR] [--tool PATH] [--screenshots DIR]

1. Builds docs/ with Sphinx, warnings as errors (-W --keep-going, nitpicky),
   from a fresh environment.
2. Reads every built page: each internal link, image, stylesheet and script
   must name a file of the site, and each #fragment an id of its page; every
   C entry point of include/*.h must have its entry in the C reference, and
   every public Python name its entry in the Python reference.
3. With --tool, the tool's `--help` must print the text the site shows.
4. Serves the site on localhost and opens it in headless Chromium: every page
   in turn inside one probe page, which reports the images that did not
   decode, with no request of any page answered 404; then screenshots of the front page and
   the Python reference, each checked to hold more than a blank page.

Exits 0 when all holds, 1 with a list of what does not.
"""
from __future__ import annotations

import argparse
import functools
import html.parser
import http.server
import importlib
import importlib.util
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import urllib.parse
import zlib
from pathlib import Path

DOCS = Path(__file__).resolve().parent
ROOT = DOCS.parent
CHROMIUM = "/usr/bin/chromium"
# The pages whose screenshots are kept: the front page and the API page.
SCREENSHOT_PAGES = {"front": "index.html", "api": "api/python.html"}


def build(output: Path) -> None:
    command = [sys.executable, "-m", "sphinx", "-E", "-W", "--keep-going", "-n", "-q",
               "-b", "html", str(DOCS), str(output)]
    print("    " + " ".join(command), flush=True)
    # The site is built from the sources alone: a library file that cannot
    # be loaded makes any attempt to load one fail the build.
    environment = dict(os.environ, QUORVANE_LIBRARY=str(ROOT / "no-library-for-the-docs"),
                       QUORVANE_PARALLEL_LIBRARY=str(ROOT / "no-library-for-the-docs"))
    subprocess.run(command, check=True, cwd=ROOT, env=environment)


# --- the built pages ------------------------------------------------------------

class PageReader(html.parser.HTMLParser):
    """The ids a page defines and the addresses it refers to."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.ids: set[str] = set()
        self.references: list[tuple[str, str]] = []  # (what, address)

    def handle_starttag(self, tag, attrs):
        attributes = dict(attrs)
        if "id" in attributes:
            self.ids.add(attributes["id"])
        if tag == "a" and "name" in attributes:
            self.ids.add(attributes["name"])
        for what, attribute in (("a", "href"), ("img", "src"), ("link", "href"),
                                ("script", "src")):
            if tag == what and attributes.get(attribute) is not None:
                self.references.append((f"<{tag} {attribute}>", attributes[attribute]))


def read_pages(site: Path) -> dict[str, PageReader]:
    pages = {}
    for path in sorted(site.rglob("*.html")):
        reader = PageReader()
        reader.feed(path.read_text(encoding="utf-8"))
        pages[path.relative_to(site).as_posix()] = reader
    return pages


def broken_references(site: Path, pages: dict[str, PageReader]) -> list[str]:
    """Internal addresses that name no file of the site, or no id of their
    page. Addresses with a scheme or a host are outside the site."""
    problems = []
    for page, reader in pages.items():
        for what, address in reader.references:
            parts = urllib.parse.urlsplit(address)
            if parts.scheme or parts.netloc:
                continue
            if not parts.path:
                target = page
            else:
                target = os.path.normpath(os.path.join(os.path.dirname(page),
                                                       urllib.parse.unquote(parts.path)))
                target = Path(target).as_posix()
                if target.startswith("../") or not (site / target).exists():
                    problems.append(f"{page}: {what} {address}: no file {target}")
                    continue
                if (site / target).is_dir():
                    target = f"{target}/index.html".lstrip("/")
            fragment = urllib.parse.unquote(parts.fragment)
            if fragment and target in pages and fragment not in pages[target].ids:
                problems.append(f"{page}: {what} {address}: {target} has no id {fragment!r}")
    return problems


def missing_entries(pages: dict[str, PageReader]) -> list[str]:
    """Entry points of the C headers and public Python names that the
    reference pages leave out."""
    problems = []
    c_ids = pages["api/c.html"].ids
    for header in sorted((ROOT / "include").glob("*.h")):
        for name in re.findall(r"^QUORVANE_API\s[^;{(]*?\b(\w+)\s*\(", header.read_text(),
                               re.MULTILINE):
            if f"c.{name}" not in c_ids:
                problems.append(f"api/c.html: no entry for {name} of {header.name}")
    sys.path.insert(0, str(ROOT / "python"))
    python_ids = pages["api/python.html"].ids
    for module_name in ("quorvane", "quorvane.dask"):
        module = importlib.import_module(module_name)
        for name in module.__all__:
            if f"{module_name}.{name}" not in python_ids:
                problems.append(f"api/python.html: no entry for {module_name}.{name}")
    return problems


def usage_differs(tool: str) -> list[str]:
    sys.path.insert(0, str(DOCS / "_ext"))
    from quorvane_sources import tool_usage
    source = ROOT / "tools" / "quorvane_cli" / "main.cpp"
    shown = tool_usage(source.read_text(encoding="utf-8"))
    printed = subprocess.run([tool, "--help"], capture_output=True, text=True, check=True).stdout
    if printed != shown:
        return [f"{tool} --help prints other text than the site shows (read from {source})"]
    return []


# --- in the browser -------------------------------------------------------------

PROBE = """<!doctype html>
<html><body><pre id="result">pending</pre>
<script>
const pages = %s;
const report = {};
function check(index) {
  if (index === pages.length) {
    document.getElementById("result").textContent = "done";
    fetch("/__result__", {method: "POST", body: JSON.stringify(report)});
    return;
  }
  const frame = document.createElement("iframe");
  frame.style.width = "1280px";
  frame.style.height = "900px";
  frame.onload = () => {
    const page = frame.contentDocument;
    const images = Array.from(page.images);
    const settle = images.map(image => image.decode().then(() => null, () => image.src));
    Promise.all(settle).then(failed => {
      report[pages[index]] = {
        images: images.length,
        broken: failed.filter(source => source !== null),
        height: page.body ? page.body.scrollHeight : 0,
        stylesheets: page.styleSheets.length,
      };
      frame.remove();
      check(index + 1);
    });
  };
  frame.src = "/" + pages[index];
  document.body.appendChild(frame);
}
check(0);
</script></body></html>
"""


class SiteServer(http.server.ThreadingHTTPServer):
    """The site on a free port of localhost, with the probe page at
    /__probe__.html, which posts its report to /__result__; notes every
    request that found nothing."""

    def __init__(self, site: Path, probe: str):
        self.not_found: list[str] = []
        self.report = None
        self.reported = threading.Event()
        handler = functools.partial(Handler, directory=str(site))
        super().__init__(("127.0.0.1", 0), handler)
        self.probe = probe.encode()


class Handler(http.server.SimpleHTTPRequestHandler):
    def do_POST(self):
        if self.path != "/__result__":
            self.send_error(404)
            return
        body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        self.server.report = json.loads(body)
        self.send_response(204)
        self.end_headers()
        self.server.reported.set()

    def do_GET(self):
        if self.path == "/__probe__.html":
            self.send_response(200)
            self.send_header("Content-Type", "text/html; charset=utf-8")
            self.send_header("Content-Length", str(len(self.server.probe)))
            self.end_headers()
            self.wfile.write(self.server.probe)
            return
        super().do_GET()

    def send_error(self, code, message=None, explain=None):
        if code == 404 and not self.path.endswith("/favicon.ico"):
            self.server.not_found.append(self.path)
        super().send_error(code, message, explain)

    def log_message(self, format, *args):
        pass


def chromium_command(profile: Path, *arguments: str) -> list[str]:
    command = [CHROMIUM, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
               "--disable-background-networking", "--disable-component-update",
               "--disable-sync", f"--user-data-dir={profile}"]
    if os.geteuid() == 0:
        command.append("--no-sandbox")
    return command + list(arguments)


def chromium(profile: Path, *arguments: str) -> subprocess.CompletedProcess:
    return subprocess.run(chromium_command(profile, *arguments), capture_output=True, text=True,
                          timeout=120)


def probe_report(profile: Path, server: SiteServer, url: str, seconds: float = 90):
    """What the probe page posts, with Chromium open on it until it has
    (or `seconds` have passed: None)."""
    browser = subprocess.Popen(chromium_command(profile, url), stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    try:
        server.reported.wait(seconds)
    finally:
        browser.terminate()
        try:
            browser.wait(10)
        except subprocess.TimeoutExpired:
            browser.kill()
            browser.wait()
    return server.report


def png_rows(path: Path):
    """Width, height and an iterator over the rows of an 8-bit RGB or RGBA
    PNG, unfiltered, top first."""
    data = path.read_bytes()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError(f"{path} is not a PNG")
    position, chunks, header = 8, [], None
    while position < len(data):
        length, kind = struct.unpack(">I4s", data[position:position + 8])
        body = data[position + 8:position + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            chunks.append(body)
        position += 12 + length
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in (2, 6) or interlace:
        raise ValueError(f"{path}: a PNG of depth {depth}, colour type {colour}, "
                         f"interlace {interlace} is not read here")
    step = 3 if colour == 2 else 4
    raw = zlib.decompress(b"".join(chunks))
    stride = width * step

    def rows():
        previous = bytearray(stride)
        for y in range(height):
            kind = raw[y * (stride + 1)]
            row = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
            for x in range(stride):
                left = row[x - step] if x >= step else 0
                up = previous[x]
                corner = previous[x - step] if x >= step else 0
                if kind == 1:
                    row[x] = (row[x] + left) & 255
                elif kind == 2:
                    row[x] = (row[x] + up) & 255
                elif kind == 3:
                    row[x] = (row[x] + (left + up) // 2) & 255
                elif kind == 4:
                    estimate = left + up - corner
                    a, b, c = abs(estimate - left), abs(estimate - up), abs(estimate - corner)
                    predictor = left if a <= b and a <= c else up if b <= c else corner
                    row[x] = (row[x] + predictor) & 255
            yield bytes(row)
            previous = row

    return width, height, step, rows()


def blank_reason(path: Path) -> str | None:
    """Why a screenshot looks blank, or None: it must hold at least 8
    colours, and pixels other than the most common one's (the background)
    on at least 1 % of it. Rows are read from the top until that holds,
    which a page's title and first lines settle."""
    width, height, step, rows = png_rows(path)
    counts: dict[bytes, int] = {}
    needed = width * height // 100
    for y, row in enumerate(rows):
        for x in range(0, len(row), step):
            pixel = row[x:x + 3]
            counts[pixel] = counts.get(pixel, 0) + 1
        if y % 50 == 49 or y == height - 1:
            inked = (y + 1) * width - max(counts.values())
            if len(counts) >= 8 and inked >= needed:
                return None
    return (f"{path.name}: {len(counts)} colours, {inked} of {width * height} pixels "
            "off the background")


def browser_problems(site: Path, pages: list[str], screenshots: Path) -> list[str]:
    problems = []
    server = SiteServer(site, PROBE % json.dumps(pages))
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    base = f"http://127.0.0.1:{server.server_address[1]}"
    try:
        with tempfile.TemporaryDirectory(prefix="quorvane-chromium-") as profile:
            report = probe_report(Path(profile), server, f"{base}/__probe__.html")
            if report is None:
                problems.append("the probe page reported nothing from Chromium in 90 s")
            else:
                for page in pages:
                    seen = report.get(page)
                    if seen is None:
                        problems.append(f"{page}: not reported by the probe")
                        continue
                    for source in seen["broken"]:
                        problems.append(f"{page}: image {source} does not render")
                    if seen["height"] < 200 or seen["stylesheets"] == 0:
                        problems.append(f"{page}: renders {seen['height']} px high with "
                                        f"{seen['stylesheets']} stylesheets")
                print(f"    {len(report)} pages rendered in Chromium, "
                      f"{sum(seen['images'] for seen in report.values())} images")
            screenshots.mkdir(parents=True, exist_ok=True)
            for name, page in SCREENSHOT_PAGES.items():
                shot = screenshots / f"{name}.png"
                shot.unlink(missing_ok=True)
                chromium(Path(profile), "--window-size=1280,1600", "--hide-scrollbars",
                         f"--screenshot={shot}", f"{base}/{page}")
                if not shot.is_file():
                    problems.append(f"{page}: Chromium wrote no screenshot")
                    continue
                reason = blank_reason(shot)
                if reason:
                    problems.append(f"{page}: the screenshot looks blank: {reason}")
                else:
                    print(f"    screenshot of {page}: {shot}")
    finally:
        server.shutdown()
        server.server_close()
    problems += [f"requested but not in the site: {path}"
                 for path in sorted(set(server.not_found))]
    return problems


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--output", type=Path, help="where to build (default: a temporary folder)")
    parser.add_argument("--tool", help="the built quorvane tool, to compare its --help")
    parser.add_argument("--screenshots", type=Path,
                        help="where to keep the screenshots (default: OUTPUT/../docs-screenshots)")
    arguments = parser.parse_args()
    missing = [package for module, package in (("sphinx", "python3-sphinx"),
                                               ("numpydoc", "python3-numpydoc"),
                                               ("myst_parser", "python3-myst-parser"),
                                               ("dask", "python3-dask"))
               if importlib.util.find_spec(module) is None]
    if not os.access(CHROMIUM, os.X_OK):
        missing.append("chromium")
    if missing:
        print(f"{sys.executable} lacks what the site needs: apt-get install {' '.join(missing)} "
              "(Debian), or run with an interpreter that has them")
        return 1
    temporary = None
    output = arguments.output
    if output is None:
        temporary = tempfile.mkdtemp(prefix="quorvane-docs-")
        output = Path(temporary) / "html"
    try:
        if (output / ".buildinfo").is_file():
            shutil.rmtree(output)  # a page removed from docs/ must not linger
        elif output.exists() and any(output.iterdir()):
            print(f"{output} holds files but no Sphinx build: give an empty or new folder")
            return 1
        try:
            build(output)
        except subprocess.CalledProcessError:
            print("the site does not build without warnings (above)")
            return 1
        pages = read_pages(output)
        problems = broken_references(output, pages) + missing_entries(pages)
        if arguments.tool:
            problems += usage_differs(arguments.tool)
        screenshots = arguments.screenshots or output.parent / "docs-screenshots"
        problems += browser_problems(output, sorted(pages), screenshots)
        print(f"    {len(pages)} pages, "
              f"{sum(len(reader.references) for reader in pages.values())} references read")
        for problem in problems:
            print("    " + problem)
        if problems:
            print(f"{len(problems)} problems in the site")
            return 1
        print("    the site builds and renders")
        return 0
    finally:
        if temporary:
            shutil.rmtree(temporary, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
