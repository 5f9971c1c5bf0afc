#!/usr/bin/python3
"""Finds a picture of the client's in one of its windows on the X display ($DISPLAY).

    find-on-display.py WINDOW_ID PICTURE.png WIDTHxHEIGHT

The picture is looked for as the client shows it: scaled to fit WIDTHxHEIGHT, keeping its
proportions (as a button shows its icon). Prints the centre of the best match in window
coordinates ("X Y", for xdotool mousemove --window), or exits 1 when the window shows nothing like
it. Only the picture's opaque pixels are compared, so whatever lies behind it does not count.
Needs Pillow (python3-pil) and xdotool.
"""

import os
import subprocess
import sys

from PIL import Image, ImageGrab

# Mean difference per colour channel of a match (0-255): smooth scaling by Qt and by Pillow differ
# by a few levels; anything else on the window differs by far more.
LIMIT = 12.0
SAMPLES = 64


def window_geometry(window):
    out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window], check=True,
                         capture_output=True, text=True).stdout
    values = dict(line.split("=", 1) for line in out.split())
    return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    window, picture, box = sys.argv[1], sys.argv[2], sys.argv[3]
    box_w, box_h = (int(v) for v in box.split("x"))
    x0, y0, width, height = window_geometry(window)
    shot = ImageGrab.grab(bbox=(x0, y0, x0 + width, y0 + height), xdisplay=os.environ["DISPLAY"]).convert("RGB")

    icon = Image.open(picture).convert("RGBA")
    scale = min(box_w / icon.width, box_h / icon.height)
    icon = icon.resize((max(1, round(icon.width * scale)), max(1, round(icon.height * scale))), Image.BILINEAR)
    tw, th = icon.size
    opaque = [(x, y) for y in range(th) for x in range(tw) if icon.getpixel((x, y))[3] == 255]
    if not opaque:
        sys.exit("the picture has no opaque pixel")
    step = max(1, len(opaque) // SAMPLES)
    samples = [(x, y, icon.getpixel((x, y))[:3]) for (x, y) in opaque[::step]]
    # The most colourful sample first: few places of the window come close to it.
    samples.sort(key=lambda s: -(max(s[2]) - min(s[2])))
    fx, fy, first = samples[0]

    pixels = shot.load()
    best = None
    for y in range(0, height - th + 1):
        for x in range(0, width - tw + 1):
            p = pixels[x + fx, y + fy]
            if abs(p[0] - first[0]) + abs(p[1] - first[1]) + abs(p[2] - first[2]) > 3 * 3 * LIMIT:
                continue
            total = 0
            for sx, sy, c in samples:
                q = pixels[x + sx, y + sy]
                total += abs(q[0] - c[0]) + abs(q[1] - c[1]) + abs(q[2] - c[2])
            if best is None or total < best[0]:
                best = (total, x, y)
    if best is None or best[0] / (3.0 * len(samples)) > LIMIT:
        sys.exit(1)
    print(best[1] + tw // 2, best[2] + th // 2)


if __name__ == "__main__":
    main()
