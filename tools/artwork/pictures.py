"""The pictures of the artwork, each drawn into a canvas whose design box is its normal size."""

from drawing import *  # noqa: F401,F403 (palette, canvas, shapes and glyphs)


# ---------------------------------------------------------------------------
# Pictures. Each function draws into a canvas whose design box is the normal size.
# ---------------------------------------------------------------------------


def draw_logo_mark(c, x0, y0, x1, y1):
    """The product mark: a blue shield with a white keyhole."""
    s = c.mask().poly(shield_points(x0, y0, x1, y1))
    c.paint(s, c.vgradient(BLUE_LIGHT, BLUE_DARK, y0, y1))
    h = y1 - y0
    w = x1 - x0
    inner = c.mask().poly(shield_points(x0 + w * 0.09, y0 + h * 0.08, x1 - w * 0.09, y1 - h * 0.09))
    rim = c.mask().poly(shield_points(x0, y0, x1, y1)).cut(inner)
    c.paint(rim, WHITE, 0.18)
    k = c.mask()
    glyph_keyhole(k, (x0 + x1) / 2.0, y0 + h * 0.46, h * 0.42)
    c.paint(k, WHITE)


def logo_update(c):
    # Tall shield that fills the picture; keeps its proportions in both sizes.
    sh_h = c.h * 0.94
    sh_w = min(c.w * 0.86, sh_h * 0.84)
    x0 = (c.w - sh_w) / 2.0
    y0 = (c.h - sh_h) / 2.0
    draw_logo_mark(c, x0, y0, x0 + sh_w, y0 + sh_h)


def logo(c):
    draw_logo_mark(c, 12, 8, 12 + 54, 8 + 64)
    t = c.mask().text(206, 38, "harbolink", 50)
    c.paint(t, BLUE_DARK)


def logo_notifications(c):
    tile = c.mask().rrect(2, 2, c.w - 2, c.h - 2, 10)
    c.shadow(tile, 0, 1, 1.2, 0.25)
    c.paint(tile, WHITE)
    draw_logo_mark(c, 12, 8, c.w - 12, c.h - 8)


def switch(c, on):
    pill = c.mask().rrect(0, 0, c.w, c.h, c.h / 2.0)
    if on:
        c.paint(pill, c.vgradient(mix(GREEN, WHITE, 0.12), GREEN))
    else:
        c.paint(pill, c.vgradient(GREY_LIGHT, mix(GREY_LIGHT, GREY, 0.35)))
    r = c.h / 2.0 - 2
    cx = c.w - 2 - r if on else 2 + r
    knob = c.mask().circle(cx, c.h / 2.0, r)
    c.shadow(knob, 0, 0.6, 0.8, 0.35)
    c.paint(knob, WHITE)


def power_button(c, face_top, face_bottom, halo, indicator, ring_style):
    cx, cy, r = c.w / 2.0, 44.0, 36.0
    # Outer halo ring.
    outer = c.mask().circle(cx, cy, r + 6)
    c.paint(outer, halo, 0.35)
    face = c.mask().circle(cx, cy, r)
    c.shadow(face, 0, 2.5, 3, 0.35, mix(face_bottom, (0, 0, 0), 0.5))
    c.paint(face, c.vgradient(face_top, face_bottom, cy - r, cy + r))
    # Soft top highlight.
    gloss = c.mask().ellipse(cx, cy - r * 0.45, r * 0.72, r * 0.42)
    c.paint(gloss, WHITE, 0.12)
    if ring_style == "arc":
        arc = c.mask().arc(cx, cy, r + 6, -90, 150, 2.6)
        c.paint(arc, face_bottom)
    p = c.mask()
    glyph_power(p, cx, cy + 1, r * 0.44, 5.2)
    c.paint(p, WHITE)
    # Status capsule below the button.
    cap = c.mask().rrect(cx - 15, 104, cx + 15, 110, 3)
    c.paint(cap, indicator)


def btn_disconnect(c):  # picture of the Connect button: idle
    power_button(c, BLUE_LIGHT, BLUE, BLUE, GREY_LIGHT, "none")


def btn_connect(c):  # picture of the Disconnect button: connected
    power_button(c, (58, 196, 74), GREEN, GREEN, GREEN, "none")


def btn_connecting(c):
    power_button(c, ORANGE_LIGHT, ORANGE, ORANGE_LIGHT, ORANGE, "arc")


def round_arrow_button(c, colour, shadow=True):
    cx, cy, r = c.w / 2.0, c.h / 2.0, c.w / 2.0 - 2
    face = c.mask().circle(cx, cy, r)
    if shadow:
        c.shadow(face, 0, 1, 1, 0.25)
    c.paint(face, c.vgradient(mix(colour, WHITE, 0.12), colour, 2, c.h - 2))
    a = c.mask()
    glyph_arrow_right(a, cx, cy, r * 0.42, 3.2)
    c.paint(a, WHITE)


def btn_enter(c):
    round_arrow_button(c, BLUE)


def btn_enter_disabled(c):
    round_arrow_button(c, GREY_LIGHT, shadow=False)


def btn_enter_on_press(c):
    round_arrow_button(c, BLUE_PRESSED, shadow=False)


def store_tile(c, pressed):
    tile = c.mask().rrect(1, 1, c.w - 1, c.h - 1, 9)
    if not pressed:
        c.shadow(tile, 0, 1, 1, 0.25)
        c.paint(tile, c.vgradient(mix(NAVY, WHITE, 0.12), NAVY))
    else:
        c.paint(tile, c.vgradient(NAVY_DARK, NAVY_DARK))
    return tile


def app_store_btn(c, pressed=False):
    store_tile(c, pressed)
    g = c.mask().text(c.w / 2.0, c.h / 2.0 - 1, "A", 26)
    c.paint(g, mix(WHITE, BLUE_LIGHT, 0.3 if pressed else 0.0))
    base = c.mask().rrect(c.w / 2.0 - 9, c.h - 10, c.w / 2.0 + 9, c.h - 8, 1)
    c.paint(base, BLUE_LIGHT)


def google_play_btn(c, pressed=False):
    store_tile(c, pressed)
    cx, cy = c.w / 2.0 + 2, c.h / 2.0
    tri = c.mask()
    pts = [(cx - 8, cy - 11), (cx + 11, cy), (cx - 8, cy + 11)]
    tri.poly(pts)
    tri.stroke(pts, 3, closed=True)
    c.paint(tri, c.vgradient((92, 214, 112), GREEN, cy - 12, cy + 12) if not pressed else GREEN_DARK)


def chevron_button(c, direction, pressed):
    cx, cy, r = c.w / 2.0, c.h / 2.0, c.w / 2.0 - 1.5
    if pressed:
        c.paint(c.mask().circle(cx, cy, r), BLUE)
    else:
        c.paint(c.mask().ring(cx, cy, r - 0.6, 1.4), BLUE)
    s = c.mask()
    d = 3.5 * direction
    s.stroke([(cx - d, cy - 7), (cx + d, cy), (cx - d, cy + 7)], 2.6)
    c.paint(s, WHITE if pressed else BLUE)


def btn_more(c, pressed=False):
    cx, cy = c.w / 2.0, c.h / 2.0
    if pressed:
        c.paint(c.mask().circle(cx, cy, c.w / 2.0 - 1), mix(BLUE, WHITE, 0.78))
    s = c.mask()
    for dx in (-8, 0, 8):
        s.circle(cx + dx, cy, 2.6)
    c.paint(s, BLUE_PRESSED if pressed else BLUE)


def btn_remove_app(c, pressed=False):
    cx, cy, r = c.w / 2.0, c.h / 2.0, c.w / 2.0 - 1
    c.paint(c.mask().circle(cx, cy, r), RED if pressed else GREY_LIGHT)
    s = c.mask()
    glyph_cross(s, cx, cy, r * 0.35, 2.2)
    c.paint(s, WHITE)


def check(c, colour):
    cx, cy, r = c.w / 2.0, c.h / 2.0, c.w / 2.0 - c.w * 0.04
    c.paint(c.mask().circle(cx, cy, r), c.vgradient(mix(colour, WHITE, 0.15), colour))
    s = c.mask()
    glyph_tick(s, cx, cy, r, c.w * 0.11)
    c.paint(s, WHITE)


def dropdown_shevron(c):
    s = c.mask().stroke([(1.8, 2), (6, 6), (10.2, 2)], 1.8)
    c.paint(s, mix(NAVY, WHITE, 0.35))


def ic_shevron(c, colour):
    s = c.mask().stroke([(2, 1.8), (6, 6), (2, 10.2)], 1.8)
    c.paint(s, colour)


def ic_close(c, colour, width):
    s = c.mask()
    r = c.w / 2.0 - width / 2.0 - c.w * 0.12
    glyph_cross(s, c.w / 2.0, c.h / 2.0, r, width)
    c.paint(s, colour)


def ic_connection_error(c):
    cx = c.w / 2.0
    pts = [(cx, 5), (c.w - 3, c.h - 5), (3, c.h - 5)]
    t = c.mask().poly(pts).stroke(pts, 5, closed=True)
    c.paint(t, c.vgradient(ORANGE_LIGHT, RED_ORANGE, 3, c.h - 3))
    e = c.mask()
    glyph_exclamation(e, cx, 23.5, 17, 3.6)
    c.paint(e, WHITE)


def ic_error_big(c):
    cx, cy, r = c.w / 2.0, c.h / 2.0, c.w / 2.0 - 3
    face = c.mask().circle(cx, cy, r)
    c.shadow(face, 0, 1.5, 2, 0.25)
    c.paint(face, c.vgradient(mix(RED, WHITE, 0.15), RED))
    e = c.mask()
    glyph_exclamation(e, cx, cy, 40, 7.5)
    c.paint(e, WHITE)


def ic_favorite(c, colour):
    pts = star_points(c.w / 2.0, c.h / 2.0 + 0.8, c.w * 0.47, c.w * 0.2)
    s = c.mask().poly(pts).stroke(pts, 1.2, closed=True)
    c.paint(s, colour)


def ic_install(c):
    s = c.mask()
    glyph_arrow_vertical(s, 12, 9.5, 6.5, 2.4, down=True)
    s.stroke([(4, 15), (4, 20), (20, 20), (20, 15)], 2.4)
    c.paint(s, BLUE)


def log_disc(c, tint):
    c.paint(c.mask().circle(17, 17, 16), tint)


def ic_log_ip(c):
    log_disc(c, mix(BLUE, WHITE, 0.86))
    s = c.mask()
    glyph_globe(s, 17, 17, 9, 1.9)
    c.paint(s, BLUE)


def ic_log_session(c):
    log_disc(c, mix(BLUE, WHITE, 0.86))
    s = c.mask().ring(17, 17, 9, 2.2)
    s.stroke([(17, 11.5), (17, 17), (21.5, 19.5)], 2.2)
    c.paint(s, BLUE)


def ic_log_downloaded(c):
    log_disc(c, mix(GREEN, WHITE, 0.85))
    s = c.mask()
    glyph_arrow_vertical(s, 17, 17, 8, 3, down=True)
    c.paint(s, GREEN)


def ic_log_sent(c):
    log_disc(c, mix(RED, WHITE, 0.86))
    s = c.mask()
    glyph_arrow_vertical(s, 17, 17, 8, 3, down=False)
    c.paint(s, RED)


def ic_log_vpn_protocol(c):
    log_disc(c, mix(BLUE, WHITE, 0.86))
    sh = c.mask().poly(shield_points(10, 7, 24, 27))
    c.paint(sh, BLUE)
    k = c.mask()
    glyph_keyhole(k, 17, 15.8, 8)
    c.paint(k, WHITE)


def ic_no_connection(c):
    cx = c.w / 2.0
    plug = c.mask()
    plug.rect(cx - 6.5, 6, cx - 3.5, 14)  # prongs
    plug.rect(cx + 3.5, 6, cx + 6.5, 14)
    plug.rrect(cx - 11, 13, cx + 11, 27, 4)  # body
    plug.poly([(cx - 8, 26), (cx + 8, 26), (cx + 3, 32), (cx - 3, 32)])
    plug.stroke([(cx, 31), (cx, 40)], 3)  # cable
    slash_pts = [(5, 6), (c.w - 5, c.h - 6)]
    gap = c.mask().stroke(slash_pts, 8)
    plug.cut(gap)
    plug.stroke(slash_pts, 3)
    c.paint(plug, GREY)


# Menu icons: outline glyphs on a 24-unit box.
MENU_W = 1.7


def menu_main(s):
    glyph_globe(s, 12, 12, 8.2, MENU_W)


def menu_settings(s):
    s.poly(gear_points(12, 12, 9.6, 7.0, teeth=8))
    hole = s.c.mask().circle(12, 12, 3.2)
    s.cut(hole)


def menu_about(s):
    s.ring(12, 12, 8.6, MENU_W)
    s.circle(12, 7.8, 1.35)
    s.stroke([(12, 11), (12, 16.4)], 2.1)


def menu_profile(s):
    s.ring(12, 8.3, 3.9, MENU_W)
    s.arc(12, 21.5, 7.6, 200, 340, MENU_W)


def menu_help(s):
    s.ring(12, 12, 8.6, MENU_W)
    s.arc(12, 9.6, 2.9, 180, 405, 2.0, caps=True)
    t = math.radians(45)
    s.stroke([(12 + 2.9 * math.cos(t), 9.6 + 2.9 * math.sin(t)), (12, 13.2), (12, 13.8)], 2.0)
    s.circle(12, 16.8, 1.25)


def menu_logout(s):
    s.stroke([(13.5, 4.5), (5, 4.5), (5, 19.5), (13.5, 19.5)], MENU_W)
    s.stroke([(10, 12), (20, 12)], MENU_W)
    s.stroke([(16.5, 8.5), (20, 12), (16.5, 15.5)], MENU_W)


def menu_prices(s):
    pts = [(4.5, 4.5), (12.5, 4.5), (20.5, 12.5), (12.5, 20.5), (4.5, 12.5)]
    s.stroke(pts, MENU_W, closed=True)
    s.ring(8.8, 8.8, 1.4, 1.3)


def menu_system_log(s):
    s.rrect_outline(5, 3.5, 19, 20.5, 2.2, MENU_W)
    for y in (8.5, 12, 15.5):
        s.stroke([(8.5, y), (15.5, y)], 1.5)


def menu_icon(glyph, colour):
    def draw(c):
        s = c.mask()
        glyph(s)
        c.paint(s, colour)

    return draw


def bg_gradient(c, top, bottom):
    c.paint(c.mask().rect(0, 0, c.w, c.h), c.vgradient(top, bottom))


def main_bg(c):
    bg_gradient(c, WHITE, LIGHT)
    blobs = c.mask()
    blobs.circle(c.w * 0.95, c.h * 0.05, c.w * 0.42)
    blobs.circle(c.w * 0.05, c.h * 1.0, c.w * 0.32)
    c.paint(blobs, BLUE, 0.05)


def notifications_bg(c):
    card = c.mask().rrect(0, 0, c.w, c.h, 8)
    c.paint(card, c.vgradient(mix(NAVY, WHITE, 0.08), NAVY))
    band = c.mask().rrect(0, 0, 4, c.h, 2)
    c.paint(band, BLUE_LIGHT)


def snake_background(c):
    bg_gradient(c, LIGHT, mix(LIGHT, WHITE, 0.5))
    for i, (amp, phase, y) in enumerate(((14, 0.0, 0.35), (18, 1.4, 0.55), (12, 2.6, 0.75))):
        pts = []
        for x in range(0, int(c.w) + 9, 4):
            pts.append((x, c.h * y + amp * math.sin(x / c.w * 2 * math.pi * 1.5 + phase)))
        s = c.mask().stroke(pts, 2.0)
        c.paint(s, BLUE, 0.10 + 0.03 * i)


def app_name_bg(c):
    outer = c.mask().rrect(0, 0, c.w, c.h, 10)
    c.paint(outer, (214, 228, 236))
    inner = c.mask().rrect(1, 1, c.w - 1, c.h - 1, 9)
    c.paint(inner, c.vgradient(WHITE, (245, 249, 251)))


def popup(c):
    card = c.mask().rrect(4, 3, c.w - 4, c.h - 5, 8)
    c.shadow(card, 0, 1.5, 2.2, 0.22, (20, 50, 80))
    c.paint(card, WHITE)


# Rough continents for the dotted world backdrop, in fractions of the picture.
CONTINENTS = [
    (0.20, 0.30, 0.11, 0.11), (0.13, 0.24, 0.07, 0.07), (0.26, 0.42, 0.05, 0.06), (0.30, 0.14, 0.05, 0.04),
    (0.31, 0.63, 0.05, 0.12), (0.29, 0.53, 0.05, 0.05), (0.33, 0.76, 0.025, 0.07),
    (0.50, 0.26, 0.05, 0.06), (0.54, 0.20, 0.04, 0.05),
    (0.53, 0.52, 0.07, 0.10), (0.56, 0.65, 0.05, 0.08), (0.50, 0.45, 0.06, 0.05),
    (0.68, 0.28, 0.12, 0.10), (0.80, 0.24, 0.09, 0.08), (0.72, 0.42, 0.05, 0.06), (0.80, 0.46, 0.03, 0.05),
    (0.84, 0.70, 0.06, 0.05),
]


def about_bg(c):
    bg_gradient(c, (247, 250, 252), (231, 240, 245))
    region = c.mask()
    for fx, fy, rx, ry in CONTINENTS:
        region.ellipse(fx * c.w, fy * c.h, rx * c.w, ry * c.h)
    dots = c.mask()
    step = 12.0
    y = step / 2
    while y < c.h:
        x = step / 2
        while x < c.w:
            if region.im.getpixel((int(x * c.k), int(y * c.k))) > 128:
                dots.circle(x, y, 1.9)
            x += step
        y += step
    c.paint(dots, BLUE, 0.12)


def flag_un(c):
    un_blue = (91, 146, 229)
    c.paint(c.mask().rect(0, 0, c.w, c.h), un_blue)
    cx, cy = c.w / 2.0, c.h / 2.0 - 0.5
    s = c.mask()
    glyph_globe(s, cx, cy, 5.6, 0.9)
    # Two leafy branches curving up around the globe, open at the bottom.
    r = 8.0
    s.arc(cx, cy, r, 100, 205, 0.8, caps=False)
    s.arc(cx, cy, r, -25, 80, 0.8, caps=False)
    for a in (118, 150, 182):
        for side in (1, -1):
            ang = a if side == 1 else 180 - a
            t = math.radians(ang)
            # Leaf leans outwards and towards the top of the branch.
            tip = t + side * math.radians(55)
            s.poly(leaf_points(cx + r * math.cos(t), cy + r * math.sin(t), tip, 3.0, 1.3))
    c.paint(s, WHITE)
