"""Palette, canvas and shapes that every picture of the artwork is drawn with."""

import math
import os

from PIL import Image, ImageDraw, ImageFilter, ImageFont

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
RES_DIR = os.path.join(ROOT, "src", "resources")
COMMON = os.path.join(RES_DIR, "common")
IMAGES = os.path.join(COMMON, "images")

FONT_DIR = "/usr/share/fonts/truetype/quicksand"
FONT_REGULAR = os.path.join(FONT_DIR, "Quicksand-Regular.ttf")
FONT_BOLD = os.path.join(FONT_DIR, "Quicksand-Bold.ttf")

SS = 4  # supersampling factor

# Palette of the forms.
BLUE = (12, 128, 190)  # #0C80BE
BLUE_DARK = (35, 97, 205)  # rgb(35, 97, 205)
BLUE_LIGHT = (74, 170, 230)
BLUE_PRESSED = (8, 92, 140)
NAVY = (37, 40, 71)  # #252847
NAVY_DARK = (31, 32, 53)  # #1f2035
GREEN = (11, 161, 35)  # #0ba123
GREEN_DARK = (80, 144, 5)  # rgb(80, 144, 5)
RED = (176, 31, 31)  # #b01f1f
RED_ORANGE = (241, 75, 0)  # rgb(241, 75, 0)
ORANGE = (227, 124, 41)  # #e37c29
ORANGE_LIGHT = (247, 164, 50)
VIOLET = (123, 79, 214)
LIGHT = (234, 243, 246)  # rgb(234, 243, 246)
WHITE = (255, 255, 255)
GREY = (150, 156, 168)
GREY_LIGHT = (196, 201, 210)
MENU_FG = (174, 177, 194)
MENU_ACTIVE = (69, 176, 245)


# ---------------------------------------------------------------------------
# Drawing helpers
# ---------------------------------------------------------------------------


def mix(a, b, t):
    return tuple(int(round(a[i] + (b[i] - a[i]) * t)) for i in range(3))


class Canvas:
    """An RGBA picture drawn in design units.

    `w` x `h` is the design box; one design unit becomes `scale` output pixels,
    and drawing happens at `scale * SS` pixels per unit.
    """

    def __init__(self, w, h, scale=1):
        self.w, self.h = w, h
        self.scale = scale
        # Large backdrops have no fine detail; a lower factor keeps memory modest.
        ss = SS if w * h * scale * scale <= 250000 else 2
        self.k = scale * ss
        self.size = (int(round(w * self.k)), int(round(h * self.k)))
        self.out_size = (int(round(w * scale)), int(round(h * scale)))
        self.img = Image.new("RGBA", self.size, (0, 0, 0, 0))

    # -- masks -------------------------------------------------------------
    def mask(self):
        return Shape(self)

    def paint(self, shape, fill, opacity=1.0):
        """Composites `fill` (an RGB tuple or an RGB image) through the shape."""
        alpha = shape.im if isinstance(shape, Shape) else shape
        if opacity < 1.0:
            alpha = alpha.point(lambda v: int(round(v * opacity)))
        if isinstance(fill, tuple):
            layer = Image.new("RGBA", self.size, fill[:3] + (255,))
        else:
            layer = fill.convert("RGBA")
        layer.putalpha(alpha)
        self.img = Image.alpha_composite(self.img, layer)

    def shadow(self, shape, dx, dy, blur, opacity, colour=(0, 0, 0)):
        m = shape.im
        m = m.transform(self.size, Image.AFFINE, (1, 0, -dx * self.k, 0, 1, -dy * self.k))
        m = m.filter(ImageFilter.GaussianBlur(blur * self.k))
        self.paint(m, colour, opacity)

    def vgradient(self, top, bottom, y0=0.0, y1=None):
        """A vertical gradient image from design row y0 to y1."""
        y1 = self.h if y1 is None else y1
        col = Image.new("RGB", (1, self.size[1]))
        px = col.load()
        for y in range(self.size[1]):
            t = (y / self.k - y0) / max(1e-6, (y1 - y0))
            px[0, y] = mix(top, bottom, min(1.0, max(0.0, t)))
        return col.resize(self.size, Image.NEAREST)

    def result(self):
        return self.img.resize(self.out_size, Image.LANCZOS)


class Shape:
    """A coverage mask with drawing operations in design units."""

    def __init__(self, canvas):
        self.c = canvas
        self.k = canvas.k
        self.im = Image.new("L", canvas.size, 0)
        self.d = ImageDraw.Draw(self.im)

    def _b(self, x0, y0, x1, y1):
        k = self.k
        return [x0 * k, y0 * k, x1 * k - 1, y1 * k - 1]

    def _p(self, pts):
        return [(x * self.k, y * self.k) for x, y in pts]

    def circle(self, cx, cy, r, v=255):
        self.d.ellipse(self._b(cx - r, cy - r, cx + r, cy + r), fill=v)
        return self

    def ellipse(self, cx, cy, rx, ry, v=255):
        self.d.ellipse(self._b(cx - rx, cy - ry, cx + rx, cy + ry), fill=v)
        return self

    def ring(self, cx, cy, r, width, v=255):
        """Circle outline centred on radius r."""
        ro = r + width / 2.0
        self.d.ellipse(self._b(cx - ro, cy - ro, cx + ro, cy + ro), outline=v, width=max(1, int(round(width * self.k))))
        return self

    def rrect(self, x0, y0, x1, y1, r, v=255):
        self.d.rounded_rectangle(self._b(x0, y0, x1, y1), radius=r * self.k, fill=v)
        return self

    def rrect_outline(self, x0, y0, x1, y1, r, width, v=255):
        self.d.rounded_rectangle(
            self._b(x0, y0, x1, y1), radius=r * self.k, outline=v, width=max(1, int(round(width * self.k)))
        )
        return self

    def rect(self, x0, y0, x1, y1, v=255):
        self.d.rectangle(self._b(x0, y0, x1, y1), fill=v)
        return self

    def poly(self, pts, v=255):
        self.d.polygon(self._p(pts), fill=v)
        return self

    def stroke(self, pts, width, v=255, closed=False):
        """Polyline with round caps and joins."""
        if closed:
            pts = list(pts) + [pts[0]]
        w = max(1, int(round(width * self.k)))
        self.d.line(self._p(pts), fill=v, width=w)
        for x, y in pts:
            self.circle(x, y, width / 2.0, v)
        return self

    def arc(self, cx, cy, r, start, end, width, v=255, caps=True):
        """Arc centred on radius r; angles in degrees, clockwise from 3 o'clock."""
        ro = r + width / 2.0
        self.d.arc(
            self._b(cx - ro, cy - ro, cx + ro, cy + ro), start, end, fill=v, width=max(1, int(round(width * self.k)))
        )
        if caps:
            for a in (start, end):
                t = math.radians(a)
                self.circle(cx + r * math.cos(t), cy + r * math.sin(t), width / 2.0, v)
        return self

    def text(self, cx, cy, s, size, font=FONT_BOLD, v=255):
        f = ImageFont.truetype(font, int(round(size * self.k)))
        self.d.text((cx * self.k, cy * self.k), s, font=f, fill=v, anchor="mm")
        return self

    def cut(self, other):
        """Removes another shape from this one."""
        inv = other.im.point(lambda a: 255 - a)
        self.im = Image.composite(self.im, Image.new("L", self.c.size, 0), inv)
        self.d = ImageDraw.Draw(self.im)
        return self


def bezier(p0, p1, p2, n=24):
    pts = []
    for i in range(n + 1):
        t = i / n
        a, b, c = (1 - t) ** 2, 2 * (1 - t) * t, t * t
        pts.append((a * p0[0] + b * p1[0] + c * p2[0], a * p0[1] + b * p1[1] + c * p2[1]))
    return pts


def shield_points(x0, y0, x1, y1):
    """Outline of a heraldic shield inside the box."""
    w, h = x1 - x0, y1 - y0
    cx = (x0 + x1) / 2.0
    top_side = y0 + 0.13 * h
    waist = y0 + 0.52 * h
    left = bezier((x0, top_side), (cx - 0.2 * w, y0 + 0.06 * h), (cx, y0))
    right = bezier((cx, y0), (cx + 0.2 * w, y0 + 0.06 * h), (x1, top_side))[1:]
    down_r = bezier((x1, waist), (x1 - 0.02 * w, y1 - 0.16 * h), (cx, y1))
    down_l = bezier((cx, y1), (x0 + 0.02 * w, y1 - 0.16 * h), (x0, waist))[1:]
    return left + right + down_r + down_l


def star_points(cx, cy, ro, ri, n=5):
    pts = []
    for i in range(2 * n):
        r = ro if i % 2 == 0 else ri
        a = math.radians(-90 + i * 180.0 / n)
        pts.append((cx + r * math.cos(a), cy + r * math.sin(a)))
    return pts


def leaf_points(x, y, angle, length, width, n=10):
    """A lens-shaped leaf growing from (x, y) in direction `angle` (radians)."""
    dx, dy = math.cos(angle), math.sin(angle)
    nx, ny = -dy, dx
    side_a, side_b = [], []
    for i in range(n + 1):
        t = i / float(n)
        half = width / 2.0 * math.sin(math.pi * t)
        px, py = x + dx * length * t, y + dy * length * t
        side_a.append((px + nx * half, py + ny * half))
        side_b.append((px - nx * half, py - ny * half))
    return side_a + side_b[::-1]


def gear_points(cx, cy, ro, ri, teeth=8):
    pts = []
    step = 360.0 / teeth
    for i in range(teeth):
        base = -90 + i * step
        for off, r in ((-0.30, ri), (-0.17, ro), (0.17, ro), (0.30, ri)):
            a = math.radians(base + off * step)
            pts.append((cx + r * math.cos(a), cy + r * math.sin(a)))
    return pts


# ---------------------------------------------------------------------------
# Glyphs shared by several pictures
# ---------------------------------------------------------------------------


def glyph_power(s, cx, cy, r, width):
    s.arc(cx, cy, r, -45, 225, width)
    s.stroke([(cx, cy - r - width * 0.35), (cx, cy - r * 0.15)], width)


def glyph_tick(s, cx, cy, r, width):
    s.stroke([(cx - 0.48 * r, cy + 0.02 * r), (cx - 0.12 * r, cy + 0.36 * r), (cx + 0.5 * r, cy - 0.34 * r)], width)


def glyph_cross(s, cx, cy, r, width):
    s.stroke([(cx - r, cy - r), (cx + r, cy + r)], width)
    s.stroke([(cx - r, cy + r), (cx + r, cy - r)], width)


def glyph_arrow_right(s, cx, cy, r, width):
    s.stroke([(cx - r, cy), (cx + r, cy)], width)
    s.stroke([(cx + r * 0.25, cy - r * 0.72), (cx + r, cy), (cx + r * 0.25, cy + r * 0.72)], width)


def glyph_arrow_vertical(s, cx, cy, r, width, down=True):
    sign = 1 if down else -1
    tip = cy + sign * r
    s.stroke([(cx, cy - sign * r), (cx, tip)], width)
    s.stroke([(cx - r * 0.68, tip - sign * r * 0.68), (cx, tip), (cx + r * 0.68, tip - sign * r * 0.68)], width)


def glyph_exclamation(s, cx, cy, h, width):
    s.stroke([(cx, cy - h * 0.5), (cx, cy + h * 0.18)], width)
    s.circle(cx, cy + h * 0.46, width * 0.62)


def glyph_globe(s, cx, cy, r, width):
    s.ring(cx, cy, r, width)
    s.d.ellipse(
        s._b(cx - r * 0.42 - width / 2, cy - r - width / 2, cx + r * 0.42 + width / 2, cy + r + width / 2),
        outline=255,
        width=max(1, int(round(width * s.k))),
    )
    s.stroke([(cx - r, cy), (cx + r, cy)], width * 0.9)
    for dy in (-0.5, 0.5):
        half = r * math.sqrt(1 - dy * dy) * 0.93
        s.stroke([(cx - half, cy + dy * r), (cx + half, cy + dy * r)], width * 0.8)


def glyph_keyhole(s, cx, cy, h):
    s.circle(cx, cy - h * 0.18, h * 0.26)
    s.poly([(cx - h * 0.12, cy - h * 0.1), (cx + h * 0.12, cy - h * 0.1), (cx + h * 0.2, cy + h * 0.5),
            (cx - h * 0.2, cy + h * 0.5)])
