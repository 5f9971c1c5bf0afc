#!/usr/bin/python3
"""Draws harbolink's embedded artwork and writes the resource bundle.

Every picture is drawn from simple vector shapes at four times its final size
and scaled down with a Lanczos filter, so edges come out antialiased. The
output is fully deterministic: running the script twice gives the same bytes.

Writes into src/resources/common/ (pictures, animation, font, style sheet) and
rewrites src/resources/harbolink.qrc. Needs Pillow (Debian: python3-pil) and
the Quicksand fonts (Debian: fonts-quicksand).
"""

import math
import os
import shutil
import sys

from PIL import Image, ImageDraw, ImageFilter, ImageFont

from drawing import *  # noqa: F401,F403 (palette, canvas, shapes and glyphs)
from pictures import *  # noqa: F401,F403 (every picture of the bundle)


# ---------------------------------------------------------------------------
# The bundle
# ---------------------------------------------------------------------------

# name: (normal width, normal height, draw function, has @2x)
FAMILIES = {
    "about_bg": (720, 520, about_bg, True),
    "app_name_bg": (280, 48, app_name_bg, True),
    "app_store_btn": (44, 44, app_store_btn, True),
    "app_store_btn_pressed": (44, 44, lambda c: app_store_btn(c, True), True),
    "btn_connect": (88, 119, btn_connect, True),
    "btn_connecting": (88, 119, btn_connecting, True),
    "btn_disconnect": (88, 119, btn_disconnect, True),
    "btn_enter": (44, 44, btn_enter, True),
    "btn_enter_disabled": (44, 44, btn_enter_disabled, True),
    "btn_enter_on_press": (44, 44, btn_enter_on_press, True),
    "btn_more": (32, 32, btn_more, True),
    "btn_more_on_press": (32, 32, lambda c: btn_more(c, True), True),
    "btn_next": (32, 32, lambda c: chevron_button(c, 1, False), True),
    "btn_next_on_press": (32, 32, lambda c: chevron_button(c, 1, True), True),
    "btn_prev": (32, 32, lambda c: chevron_button(c, -1, False), True),
    "btn_prev_on_press": (32, 32, lambda c: chevron_button(c, -1, True), True),
    "btn_remove_app": (24, 24, btn_remove_app, True),
    "btn_remove_app_on_press": (24, 24, lambda c: btn_remove_app(c, True), True),
    "check_green": (20, 20, lambda c: check(c, GREEN), True),
    "check_green_big": (64, 64, lambda c: check(c, GREEN), True),
    "check_orange": (20, 20, lambda c: check(c, ORANGE), True),
    "check_violet": (20, 20, lambda c: check(c, VIOLET), True),
    "dropdown_shevron": (12, 8, dropdown_shevron, True),
    "google_play_btn": (44, 44, google_play_btn, True),
    "google_play_btn_pressed": (44, 44, lambda c: google_play_btn(c, True), True),
    "ic_close": (16, 16, lambda c: ic_close(c, GREY, 2.0), True),
    "ic_close_notification": (12, 12, lambda c: ic_close(c, GREY_LIGHT, 1.6), True),
    "ic_connection_error": (40, 40, ic_connection_error, True),
    "ic_error_big": (80, 80, ic_error_big, True),
    "ic_favorite_grey": (20, 20, lambda c: ic_favorite(c, GREY_LIGHT), True),
    "ic_favorite_orange": (20, 20, lambda c: ic_favorite(c, ORANGE_LIGHT), True),
    "ic_install": (24, 24, ic_install, True),
    "ic_log_downloaded": (34, 34, ic_log_downloaded, False),
    "ic_log_ip": (34, 34, ic_log_ip, False),
    "ic_log_sent": (34, 34, ic_log_sent, False),
    "ic_log_session": (34, 34, ic_log_session, False),
    "ic_log_vpn_protocol": (34, 34, ic_log_vpn_protocol, False),
    "ic_menu copy 11": (24, 24, menu_icon(menu_help, MENU_ACTIVE), True),
    "ic_menu_about": (24, 24, menu_icon(menu_about, MENU_FG), True),
    "ic_menu_about_active": (24, 24, menu_icon(menu_about, MENU_ACTIVE), True),
    "ic_menu_help": (24, 24, menu_icon(menu_help, MENU_FG), True),
    "ic_menu_logout": (24, 24, menu_icon(menu_logout, MENU_FG), True),
    "ic_menu_logout_active": (24, 24, menu_icon(menu_logout, MENU_ACTIVE), True),
    "ic_menu_main": (24, 24, menu_icon(menu_main, MENU_FG), True),
    "ic_menu_main_active": (24, 24, menu_icon(menu_main, MENU_ACTIVE), True),
    "ic_menu_prices": (24, 24, menu_icon(menu_prices, MENU_FG), True),
    "ic_menu_prices_active": (24, 24, menu_icon(menu_prices, MENU_ACTIVE), True),
    "ic_menu_profile": (24, 24, menu_icon(menu_profile, MENU_FG), True),
    "ic_menu_profile_active": (24, 24, menu_icon(menu_profile, MENU_ACTIVE), True),
    "ic_menu_settings": (24, 24, menu_icon(menu_settings, MENU_FG), True),
    "ic_menu_settings_active": (24, 24, menu_icon(menu_settings, MENU_ACTIVE), True),
    "ic_menu_system_log": (24, 24, menu_icon(menu_system_log, MENU_FG), True),
    "ic_menu_system_log_active": (24, 24, menu_icon(menu_system_log, MENU_ACTIVE), True),
    "ic_no_connection": (40, 44, ic_no_connection, True),
    "ic_shevron_blue": (8, 12, lambda c: ic_shevron(c, BLUE), True),
    "ic_shevron_green": (8, 12, lambda c: ic_shevron(c, GREEN), True),
    "logo": (340, 80, logo, False),
    "logo_notifications": (48, 48, logo_notifications, True),
    "logo_update": (40, 40, logo_update, True),
    "main_bg": (400, 300, main_bg, True),
    "notifications_bg": (328, 120, notifications_bg, True),
    "popup": (328, 86, popup, True),
    "snake_background": (320, 240, snake_background, True),
    "switch_off": (44, 20, lambda c: switch(c, False), True),
    "switch_on": (44, 20, lambda c: switch(c, True), True),
}

# Double-resolution pictures whose size is not twice the normal one.
SIZE_2X_OVERRIDE = {
    "logo_update": (124, 136),
}

STYLESHEET_RULES = """#MainDialogWindow #listWidgetMenuItems,
#MainDialogWindow #listWidgetLogOut {
    border: none;
    background-color: #252847;
    font-size: 14px;
    color: #7e8095;
}

#MainDialogWindow #listWidgetMenuItems::item,
#MainDialogWindow #listWidgetLogOut::item {
    height: 48px;
}

#MainDialogWindow #listWidgetMenuItems::item:selected,
#MainDialogWindow #listWidgetLogOut::item:selected {
    background-color: #1f2035;
    color: #bdc0cd;
}

#MainDialogWindow #listWidgetMenuItems::item:hover,
#MainDialogWindow #listWidgetLogOut::item:hover {
    background-color: #1f2035;
    color: #7c808e;
}
"""


def stylesheet_text():
    rule = "=" * 69
    banner = (
        "/* %s\n"
        " * Main Form\n"
        " *\n"
        " * Side menu of the main window: page list and log-out list.\n"
        " * %s */\n\n" % (rule, rule)
    )
    return banner + STYLESHEET_RULES


def render(draw, w, h, scale):
    c = Canvas(w, h, scale)
    draw(c)
    return c.result()


def save_png(img, path):
    img.save(path, "PNG", optimize=True)


def write_pictures(written):
    os.makedirs(IMAGES, exist_ok=True)
    for name, (w, h, draw, has_2x) in sorted(FAMILIES.items()):
        normal = render(draw, w, h, 1)
        if name == "about_bg":
            path = os.path.join(IMAGES, name + ".jpg")
            normal.convert("RGB").save(path, "JPEG", quality=90, subsampling=0, optimize=True)
        else:
            path = os.path.join(IMAGES, name + ".png")
            save_png(normal, path)
        written.append(path)
        if not has_2x:
            continue
        if name in SIZE_2X_OVERRIDE:
            tw, th = SIZE_2X_OVERRIDE[name]
            big = render(draw, tw / 2.0, th / 2.0, 2)
        else:
            big = render(draw, w, h, 2)
        if name == "about_bg":
            big = big.convert("RGB")
        path = os.path.join(IMAGES, name + "@2x.png")
        save_png(big, path)
        written.append(path)


def write_flags(written):
    flags = os.path.join(IMAGES, "Flags")
    os.makedirs(flags, exist_ok=True)
    for suffix, scale in (("", 1), ("@2x", 2)):
        img = render(flag_un, 32, 24, scale).convert("RGB")
        path = os.path.join(flags, "UN%s.png" % suffix)
        save_png(img, path)
        written.append(path)


def write_animation(written):
    """A spinner of twelve dots whose brightest dot runs clockwise.

    Every colour lies between the dot blue and the light window background, so
    a 256-colour palette holds all antialiased shades; index 0 is transparent.
    """
    width, height = 630, 637
    frames_n = 12
    ss = 2
    cx, cy = width / 2.0 * ss, height / 2.0 * ss
    ring_r = 0.34 * width * ss
    dot_r = 0.075 * width * ss
    palette = [0, 0, 0]
    for i in range(1, 256):
        palette += list(mix(LIGHT, BLUE, i / 255.0))
    frames = []
    for f in range(frames_n):
        cov = Image.new("L", (width * ss, height * ss), 0)
        d = ImageDraw.Draw(cov)
        for j in range(frames_n):
            lag = (f - j) % frames_n  # 0 for the leading dot
            fade = 1.0 - lag / float(frames_n)
            opacity = 0.16 + 0.84 * fade ** 1.6
            r = dot_r * (0.72 + 0.28 * fade)
            a = math.radians(-90 + j * 360.0 / frames_n)
            x, y = cx + ring_r * math.cos(a), cy + ring_r * math.sin(a)
            d.ellipse([x - r, y - r, x + r, y + r], fill=int(round(255 * opacity)))
        small = cov.resize((width, height), Image.LANCZOS)
        idx = small.point(lambda v: 0 if v < 8 else v)
        frame = Image.frombytes("P", (width, height), idx.tobytes())
        frame.putpalette(palette)
        frame.info["transparency"] = 0
        frames.append(frame)
    folder = os.path.join(IMAGES, "Animations")
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, "DefaultMacLoadingAnimation.gif")
    frames[0].save(
        path,
        "GIF",
        save_all=True,
        append_images=frames[1:],
        duration=70,
        loop=0,
        transparency=0,
        disposal=2,
        optimize=False,
    )
    written.append(path)


def write_font(written):
    folder = os.path.join(COMMON, "fonts")
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, "Quicksand-Regular.ttf")
    shutil.copyfile(FONT_REGULAR, path)
    written.append(path)


def write_stylesheet(written):
    path = os.path.join(COMMON, "stylesheet.css")
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        f.write(stylesheet_text())
    written.append(path)


def write_qrc(written):
    rel = sorted(os.path.relpath(p, RES_DIR).replace(os.sep, "/") for p in written)
    lines = ["<!DOCTYPE RCC>", '<RCC version="1.0">', '    <qresource prefix="/resources">']
    for r in rel:
        if r.endswith(".css"):
            # Text compresses well; threshold 0 makes rcc keep it compressed.
            lines.append('        <file compress="9" threshold="0">%s</file>' % r)
        else:
            lines.append("        <file>%s</file>" % r)
    lines += ["    </qresource>", "</RCC>", ""]
    with open(os.path.join(RES_DIR, "harbolink.qrc"), "w", encoding="utf-8", newline="\n") as f:
        f.write("\n".join(lines))
    return rel


# The application's icon in the desktop's icon theme: the product mark at the sizes that menus,
# docks and panels ask for. Not part of the bundle; the build draws them into its own folder.
DESKTOP_ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)


def write_desktop_icons(out_dir):
    for size in DESKTOP_ICON_SIZES:
        folder = os.path.join(out_dir, "%dx%d" % (size, size), "apps")
        os.makedirs(folder, exist_ok=True)
        save_png(render(logo_update, size, size, 1), os.path.join(folder, "harbolink.png"))
    print("wrote %d desktop icons into %s" % (len(DESKTOP_ICON_SIZES), out_dir))


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--desktop-icons":
        write_desktop_icons(sys.argv[2])
        return
    if len(sys.argv) != 1:
        sys.exit("usage: draw_artwork.py [--desktop-icons DIR]")
    for font in (FONT_REGULAR, FONT_BOLD):
        if not os.path.isfile(font):
            sys.exit("missing font %s (install fonts-quicksand)" % font)
    if os.path.isdir(COMMON):
        shutil.rmtree(COMMON)
    written = []
    write_font(written)
    write_stylesheet(written)
    write_pictures(written)
    write_flags(written)
    write_animation(written)
    rel = write_qrc(written)
    print("wrote %d files and harbolink.qrc" % len(rel))


if __name__ == "__main__":
    main()
