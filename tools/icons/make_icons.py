#!/usr/bin/env python3
"""Renders the program's icons from tools/icons/tolvasse.svg (needs rsvg-convert, package
librsvg2-bin). The outputs are committed; run this only when the artwork changes:

    python3 tools/icons/make_icons.py

Writes icons/{16,24,32,48,64,256}x*.png, the packaging files icons/128x128.png,
icons/128x128@2x.png, icons/icon.ico (the six sizes) and icons/icon.icns, and copies the
256-pixel image to web/public/logo.png (byte for byte) and the artwork to
web/public/favicon.svg.
"""
import pathlib
import shutil
import struct
import subprocess
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent.parent
ICONS = ROOT / "icons"
PUBLIC = ROOT / "web" / "public"
ARTWORK = HERE / "tolvasse.svg"


def render(size: int, out: pathlib.Path) -> bytes:
    subprocess.run(["rsvg-convert", "-w", str(size), "-h", str(size), "-f", "png",
                    "-o", str(out), str(ARTWORK)], check=True)
    return out.read_bytes()


def ico(images: list[tuple[int, bytes]]) -> bytes:
    # ICONDIR, then one ICONDIRENTRY per image (PNG-compressed entries), then the images.
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, blobs = b"", b""
    for size, png in images:
        dim = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(png), offset)
        offset += len(png)
        blobs += png
    return header + entries + blobs


def icns(images: list[tuple[bytes, bytes]]) -> bytes:
    body = b"".join(kind + struct.pack(">I", 8 + len(png)) + png for kind, png in images)
    return b"icns" + struct.pack(">I", 8 + len(body)) + body


def main() -> None:
    ICONS.mkdir(exist_ok=True)
    PUBLIC.mkdir(parents=True, exist_ok=True)
    png = {}
    for size in (16, 24, 32, 48, 64, 256):
        png[size] = render(size, ICONS / f"{size}x{size}.png")
    with tempfile.TemporaryDirectory() as tmp:
        extra = {s: render(s, pathlib.Path(tmp) / f"{s}.png") for s in (128, 512)}
    (ICONS / "128x128.png").write_bytes(extra[128])
    (ICONS / "128x128@2x.png").write_bytes(png[256])
    # The icon group's order: the 32-pixel image first, then the others by size.
    (ICONS / "icon.ico").write_bytes(ico([(s, png[s]) for s in (32, 16, 24, 48, 64, 256)]))
    (ICONS / "icon.icns").write_bytes(icns([
        (b"icp4", png[16]), (b"icp5", png[32]), (b"icp6", png[64]),
        (b"ic07", extra[128]), (b"ic08", png[256]), (b"ic09", extra[512]),
    ]))
    shutil.copyfile(ICONS / "256x256.png", PUBLIC / "logo.png")
    shutil.copyfile(ARTWORK, PUBLIC / "favicon.svg")


if __name__ == "__main__":
    main()
