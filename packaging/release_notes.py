#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Turns the releases of CHANGELOG.md (Keep a Changelog) into release notes.

  release_notes.py CHANGELOG --version V appstream TEMPLATE OUTPUT
      TEMPLATE with its @RELEASES@ line replaced by AppStream <release> elements.
  release_notes.py CHANGELOG --version V debian --package P --maintainer M OUTPUT
      A Debian changelog; gzipped (-9n, as Debian packages have it) when OUTPUT ends in .gz.
  release_notes.py CHANGELOG --version V epoch
      Prints the newest release's date as seconds since 1970, for SOURCE_DATE_EPOCH.

The newest dated release must be version V, so the program and its notes cannot drift
apart. An [Unreleased] section is left out. Every failure names the file and the reason;
an output is written whole or not at all.
"""

import argparse
import datetime
import email.utils
import gzip
import io
import os
import re
import sys
import tempfile
import textwrap
from xml.sax.saxutils import escape

RELEASE = re.compile(r"^## \[(?P<version>[^\]]+)\](?: - (?P<date>\S+))?\s*$")
VERSION = re.compile(r"^\d+\.\d+\.\d+$")
GROUP = re.compile(r"^### (?P<name>\S.*?)\s*$")
ITEM = re.compile(r"^- (?P<text>\S.*?)\s*$")
CONTINUATION = re.compile(r"^\s+(?P<text>\S.*?)\s*$")


class ChangelogError(Exception):
    pass


class Release:
    def __init__(self, version, date):
        self.version = version
        self.date = date
        self.groups = []  # [(name, [item, ...])]


def plain(text):
    """Markdown inline markup as plain text: `code` and [text](address) keep their text."""
    text = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", text)
    return text.replace("`", "")


def read_changelog(path):
    try:
        with open(path, encoding="utf-8") as f:
            lines = f.read().splitlines()
    except OSError as e:
        raise ChangelogError(f"{path} cannot be read: {e.strerror}")
    except UnicodeDecodeError as e:
        raise ChangelogError(f"{path} is not UTF-8 text: {e.reason}")

    releases = []
    current = None  # the release being read; None before the first and in [Unreleased]
    items = None  # the list the next item goes into
    skipping = False
    for number, line in enumerate(lines, 1):
        where = f"{path}:{number}"
        if line.startswith("## "):
            m = RELEASE.match(line)
            if not m:
                raise ChangelogError(f"{where}: a release heading is '## [1.2.3] - YYYY-MM-DD'")
            items = None
            if m["version"].lower() == "unreleased":
                current, skipping = None, True
                continue
            skipping = False
            if not VERSION.match(m["version"]):
                raise ChangelogError(f"{where}: version {m['version']} is not like 1.2.3")
            try:
                date = datetime.date.fromisoformat(m["date"] or "")
            except ValueError:
                raise ChangelogError(f"{where}: release {m['version']} needs a date YYYY-MM-DD")
            current = Release(m["version"], date)
            releases.append(current)
        elif skipping:
            continue
        elif line.startswith("### "):
            if current is None:
                raise ChangelogError(f"{where}: a group heading before any release")
            items = []
            current.groups.append((GROUP.match(line)["name"], items))
        elif ITEM.match(line):
            if current is None:
                continue  # the introduction may list things too
            if items is None:
                raise ChangelogError(f"{where}: an entry outside a ### group")
            items.append(plain(ITEM.match(line)["text"]))
        elif CONTINUATION.match(line) and items:
            items[-1] += " " + plain(CONTINUATION.match(line)["text"])
        elif line.strip() and current is not None and not line.startswith("["):
            # Anything else inside a release would silently drop out of the notes.
            raise ChangelogError(f"{where}: neither a heading, an entry nor its continuation")

    if not releases:
        raise ChangelogError(f"{path}: no release such as '## [1.0.0] - 2026-01-31'")
    for r in releases:
        if not any(items for _, items in r.groups):
            raise ChangelogError(f"{path}: release {r.version} lists no changes")
    for newer, older in zip(releases, releases[1:]):
        key = lambda r: tuple(int(n) for n in r.version.split("."))
        if key(newer) <= key(older):
            raise ChangelogError(
                f"{path}: release {newer.version} is listed above {older.version} "
                "but is not newer")
        # Debian's changelog wants every entry later than the one before it.
        if newer.date <= older.date:
            raise ChangelogError(
                f"{path}: release {newer.version} must be dated after {older.version}")
    return releases


def appstream(releases, template_path):
    out = []
    for r in releases:
        out.append(f'    <release version="{r.version}" date="{r.date.isoformat()}">')
        out.append("      <description>")
        for name, items in r.groups:
            if not items:
                continue
            out.append(f"        <p>{escape(name)}:</p>")
            out.append("        <ul>")
            out += [f"          <li>{escape(item)}</li>" for item in items]
            out.append("        </ul>")
        out.append("      </description>")
        out.append("    </release>")
    try:
        with open(template_path, encoding="utf-8") as f:
            template = f.read()
    except OSError as e:
        raise ChangelogError(f"{template_path} cannot be read: {e.strerror}")
    if template.count("@RELEASES@") != 1:
        raise ChangelogError(f"{template_path}: needs exactly one @RELEASES@ line")
    return re.sub(r"^[ \t]*@RELEASES@[ \t]*$", lambda _: "\n".join(out), template,
                  flags=re.M).encode("utf-8")


def debian(releases, package, maintainer):
    # Debian's tools read lines of at most 80 columns; entries are wrapped at 78.
    out = []
    for r in releases:
        out.append(f"{package} ({r.version}) unstable; urgency=medium")
        out.append("")
        for name, items in r.groups:
            if not items:
                continue
            out.append(f"  * {name}:")
            for item in items:
                out += textwrap.wrap(item, 78, initial_indent="    - ",
                                     subsequent_indent="      ", break_on_hyphens=False)
        out.append("")
        noon = datetime.datetime.combine(r.date, datetime.time(12), datetime.timezone.utc)
        out.append(f" -- {maintainer}  {email.utils.format_datetime(noon)}")
        out.append("")
    return "\n".join(out).encode("utf-8")


def epoch(release):
    noon = datetime.datetime.combine(release.date, datetime.time(12), datetime.timezone.utc)
    return int(noon.timestamp())


def write_whole(path, data):
    """Writes data under a temporary name beside path, then renames it into place."""
    folder = os.path.dirname(os.path.abspath(path))
    try:
        fd, temporary = tempfile.mkstemp(dir=folder, prefix=".release_notes.")
    except OSError as e:
        raise ChangelogError(f"{path} cannot be written: {e.strerror}")
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
        os.chmod(temporary, 0o644)
        os.replace(temporary, path)
    except OSError as e:
        os.unlink(temporary)
        raise ChangelogError(f"{path} cannot be written: {e.strerror}")


def gzipped(data):
    # No file name and no time stamp in the header, so the same text gives the same bytes.
    buffer = io.BytesIO()
    with gzip.GzipFile(filename="", mode="wb", compresslevel=9, fileobj=buffer, mtime=0) as f:
        f.write(data)
    return buffer.getvalue()


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("changelog")
    parser.add_argument("--version", required=True, help="the program's version")
    formats = parser.add_subparsers(dest="format", required=True)
    a = formats.add_parser("appstream")
    a.add_argument("template")
    a.add_argument("output")
    d = formats.add_parser("debian")
    d.add_argument("--package", required=True)
    d.add_argument("--maintainer", required=True)
    d.add_argument("output")
    formats.add_parser("epoch")
    args = parser.parse_args(argv)

    try:
        releases = read_changelog(args.changelog)
        if releases[0].version != args.version:
            raise ChangelogError(
                f"{args.changelog}: the newest release is {releases[0].version}, but the "
                f"program is {args.version}; add a section for {args.version}")
        if args.format == "epoch":
            print(epoch(releases[0]))
        elif args.format == "appstream":
            write_whole(args.output, appstream(releases, args.template))
        else:
            text = debian(releases, args.package, args.maintainer)
            write_whole(args.output, gzipped(text) if args.output.endswith(".gz") else text)
    except ChangelogError as e:
        print(f"release_notes.py: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
