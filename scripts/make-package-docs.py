#!/usr/bin/env python3
"""Writes the documents a Debian package carries in /usr/share/doc/varek-switcher/:
copyright (the end-user agreement the program shows, in the machine-readable copyright format),
NOTICES (the other makers' components with their licence texts, from the notices document the
program embeds) and changelog.gz; and the manual page switcher.1.gz from packaging/switcher.1.
The gzip files are reproducible: no name or time in their headers.

    python3 scripts/make-package-docs.py OUT_DIR VERSION MAINTAINER
"""
import gzip
import io
import json
import pathlib
import re
import subprocess
import sys
import email.utils

ROOT = pathlib.Path(__file__).resolve().parent.parent


def agreement():
    source = (ROOT / "src/ui/panels/window/notices.cpp").read_text(encoding="utf-8")
    match = re.search(r'kAgreement = R"\((.*?)\)";', source, re.S)
    if not match:
        sys.exit("make-package-docs: the agreement's text is not in src/ui/panels/window/notices.cpp")
    return match.group(1).strip("\n")


def indented(text):
    # A copyright file's licence text: each line after one blank, an empty line as " .".
    return "\n".join(" " + line if line.strip() else " ." for line in text.splitlines())


def copyright_file():
    return (
        "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
        "Upstream-Name: Varek Switcher\n"
        "Upstream-Contact: Varek Systems\n"
        "\n"
        "Files: *\n"
        "Copyright: 2026 Varek Systems\n"
        "License: LicenseRef-Varek-Switcher-EULA\n"
        "Comment: the components of other makers that the program carries or loads, with their\n"
        " licence texts, are listed in /usr/share/doc/varek-switcher/NOTICES and in the program\n"
        " (Help, Notices).\n"
        "\n"
        "License: LicenseRef-Varek-Switcher-EULA\n"
        + indented(agreement())
        + "\n"
    )


def notices_file():
    doc = json.loads((ROOT / "src/records/notices/notices.json").read_text(encoding="utf-8"))
    out = io.StringIO()
    out.write("Varek Switcher: components of other makers\n\n")
    for c in doc["components"]:
        out.write(f"{c['name']} {c['version']}\n  Licence: {c['license']}\n  {c['url']}\n")
        out.write(f"  Licence text: [{c['text'] + 1}] below\n\n")
    for n, text in enumerate(doc["texts"], 1):
        out.write(f"[{n}]\n{text.rstrip()}\n\n")
    return out.getvalue()


def changelog(version, maintainer):
    try:
        stamp = subprocess.run(["git", "-C", str(ROOT), "log", "-1", "--format=%ct"],
                               capture_output=True, text=True, check=True).stdout.strip()
        when = email.utils.formatdate(int(stamp))
    except (OSError, subprocess.CalledProcessError, ValueError):
        when = email.utils.formatdate()
    return (f"varek-switcher ({version}) unstable; urgency=medium\n\n"
            f"  * Release {version}.\n\n"
            f" -- {maintainer}  {when}\n")


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    out = pathlib.Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    (out / "copyright").write_text(copyright_file(), encoding="utf-8")
    (out / "NOTICES").write_text(notices_file(), encoding="utf-8")
    write_gzip(out / "changelog.gz", changelog(sys.argv[2], sys.argv[3]).encode())
    write_gzip(out / "switcher.1.gz", (ROOT / "packaging/switcher.1").read_bytes())


def write_gzip(path, raw):
    with open(path, "wb") as f:
        with gzip.GzipFile(filename="", mode="wb", fileobj=f, compresslevel=9, mtime=0) as z:
            z.write(raw)


if __name__ == "__main__":
    main()
