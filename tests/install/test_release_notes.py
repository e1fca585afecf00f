#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""packaging/release_notes.py on small changelogs: what the AppStream and Debian notes hold,
read back by their own tools, and the mistakes that stop the build.

  test_release_notes.py RELEASE_NOTES_PY METAINFO_TEMPLATE
"""

import calendar
import datetime
import gzip
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

SCRIPT = None
TEMPLATE = None

GOOD = """\
# Changelog

Introduction, with a list that is not a release:

- not an entry

## [Unreleased]

### Added

- Something not yet released.

## [1.2.0] - 2026-12-13

### Added

- A `--solve` option & <faster> runs, see [the notes](https://example.com/notes),
  continued on a second line
  and a third.
- Second entry.

### Fixed

- A fix.

## [1.0.0] - 2025-02-28

### Added

- First release.

[1.2.0]: https://github.com/marovin/marovin/compare/v1.0.0...v1.2.0
"""

FIRST_ENTRY = ("A --solve option & <faster> runs, see the notes, continued on a second "
               "line and a third.")


def run(*args):
    return subprocess.run([sys.executable, SCRIPT, *args], capture_output=True, text=True)


class ReleaseNotes(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.changelog = self.write("CHANGELOG.md", GOOD)

    def tearDown(self):
        shutil.rmtree(self.dir)

    def write(self, name, text):
        path = os.path.join(self.dir, name)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        return path

    def path(self, name):
        return os.path.join(self.dir, name)

    def test_appstream_releases_newest_first_with_their_notes(self):
        out = self.path("metainfo.xml")
        result = run(self.changelog, "--version", "1.2.0", "appstream", TEMPLATE, out)
        self.assertEqual(result.returncode, 0, result.stderr)
        root = ET.parse(out).getroot()
        # The rest of the template is kept.
        self.assertEqual(root.findtext("id"), "io.github.marovin.Marovin")
        releases = root.findall("releases/release")
        self.assertEqual([(r.get("version"), r.get("date")) for r in releases],
                         [("1.2.0", "2026-12-13"), ("1.0.0", "2025-02-28")])
        newest = releases[0].find("description")
        self.assertEqual([p.text for p in newest.findall("p")], ["Added:", "Fixed:"])
        self.assertEqual([li.text for li in newest.findall("ul/li")],
                         [FIRST_ENTRY, "Second entry.", "A fix."])
        # AppStream's own checker accepts the whole file as it is installed.
        check = subprocess.run(["appstreamcli", "validate", "--strict", "--no-net", out],
                               capture_output=True, text=True)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)

    def test_debian_changelog_reads_back_with_dpkg(self):
        plain = self.path("changelog")
        zipped = self.path("changelog.gz")
        for out in (plain, zipped):
            result = run(self.changelog, "--version", "1.2.0", "debian", "--package", "marovin",
                         "--maintainer", "The Marovin developers <m@users.noreply.github.com>",
                         out)
            self.assertEqual(result.returncode, 0, result.stderr)

        def field(name, *options):
            return subprocess.run(["dpkg-parsechangelog", "-l", plain, *options, "-S", name],
                                  capture_output=True, text=True, check=True).stdout.strip()

        self.assertEqual(field("Version"), "1.2.0")
        self.assertEqual(field("Distribution"), "unstable")
        self.assertEqual(field("Date"), "Sun, 13 Dec 2026 12:00:00 +0000")
        self.assertEqual(field("Maintainer"), "The Marovin developers <m@users.noreply.github.com>")
        # Every release, one entry each: their versions and dates.
        entries = subprocess.run(["dpkg-parsechangelog", "-l", plain, "--format", "rfc822",
                                  "--all"], capture_output=True, text=True, check=True).stdout
        self.assertEqual([l for l in entries.splitlines() if l.startswith(("Version:", "Date:"))],
                         ["Version: 1.2.0", "Date: Sun, 13 Dec 2026 12:00:00 +0000",
                          "Version: 1.0.0", "Date: Fri, 28 Feb 2025 12:00:00 +0000"])
        changes = field("Changes")
        self.assertIn("- A --solve option & <faster> runs, see the notes, continued on", changes)
        self.assertIn("- A fix.", changes)
        self.assertNotIn("not yet released", changes)

        with open(plain, encoding="utf-8") as f:
            text = f.read()
        long = [l for l in text.splitlines() if len(l) > 80 and not l.startswith(" -- ")]
        self.assertEqual(long, [])
        # The gzipped file holds the same text, without a name or a time in its header,
        # so that the same changelog always gives the same bytes.
        with open(zipped, "rb") as f:
            data = f.read()
        self.assertEqual(gzip.decompress(data).decode("utf-8"), text)
        self.assertEqual(data[3] & 0x08, 0, "the gzip header names a file")
        self.assertEqual(data[4:8], b"\0\0\0\0", "the gzip header has a time stamp")

    def test_epoch_is_noon_of_the_newest_release(self):
        result = run(self.changelog, "--version", "1.2.0", "epoch")
        self.assertEqual(result.returncode, 0, result.stderr)
        noon = calendar.timegm(datetime.datetime(2026, 12, 13, 12).timetuple())
        self.assertEqual(result.stdout.strip(), str(noon))

    def test_refuses_changelogs_that_would_give_wrong_notes(self):
        cases = [
            # (what is wrong, changelog, version asked for, words the message must hold)
            ("the program is newer than the changelog", GOOD, "1.3.0",
             ["newest release is 1.2.0", "1.3.0"]),
            ("a release without a date", "## [1.0.0]\n### Added\n- x\n", "1.0.0",
             [":1:", "needs a date"]),
            ("a version that is not x.y.z", "## [1.0] - 2026-01-01\n### Added\n- x\n", "1.0",
             [":1:", "not like 1.2.3"]),
            ("a malformed release heading", "## 1.0.0 - 2026-01-01\n### Added\n- x\n", "1.0.0",
             [":1:", "release heading"]),
            ("an entry outside a group", "## [1.0.0] - 2026-01-01\n- x\n", "1.0.0",
             [":2:", "outside a ### group"]),
            ("text that would drop out of the notes",
             "## [1.0.0] - 2026-01-01\n### Added\n- x\nstray text\n", "1.0.0", [":4:"]),
            ("an older release above a newer one",
             "## [1.0.0] - 2026-01-01\n### Added\n- x\n## [1.1.0] - 2026-02-01\n### Added\n- y\n",
             "1.0.0", ["1.0.0 is listed above 1.1.0"]),
            ("two releases on one day",
             "## [1.1.0] - 2026-01-01\n### Added\n- y\n## [1.0.0] - 2026-01-01\n### Added\n- x\n",
             "1.1.0", ["1.1.0 must be dated after 1.0.0"]),
            ("a release without changes", "## [1.0.0] - 2026-01-01\n### Added\n", "1.0.0",
             ["lists no changes"]),
            ("no release at all", "# Changelog\n", "1.0.0", ["no release"]),
        ]
        for what, text, version, words in cases:
            with self.subTest(what):
                changelog = self.write("bad.md", text)
                out = self.path("bad.xml")
                result = run(changelog, "--version", version, "appstream", TEMPLATE, out)
                self.assertEqual(result.returncode, 1)
                self.assertIn(changelog, result.stderr)
                for w in words:
                    self.assertIn(w, result.stderr)
                self.assertFalse(os.path.exists(out), "an output was written")

    def test_unreadable_input_and_unwritable_output_are_named(self):
        missing = self.path("missing.md")
        result = run(missing, "--version", "1.2.0", "epoch")
        self.assertEqual(result.returncode, 1)
        self.assertIn(missing + " cannot be read", result.stderr)
        out = self.path("no/such/folder/changelog")
        result = run(self.changelog, "--version", "1.2.0", "debian", "--package", "p",
                     "--maintainer", "m <m@m.org>", out)
        self.assertEqual(result.returncode, 1)
        self.assertIn(out + " cannot be written", result.stderr)


if __name__ == "__main__":
    SCRIPT, TEMPLATE = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=2)
