#!/usr/bin/env python3
"""Draws Kelvane's bitmaps and icon and writes them to src/resources/.

Standard library only, except the banner's lettering (below); the output is
the same on every run.

    toolbar.bmp           192x16  24-bit  12 tool bar images
    toolbar_disabled.bmp  192x16  24-bit  the same, greyed
    services.bmp          144x16  24-bit  9 service list images
    menu_classic.bmp       39x13   8-bit  run / pause / stop, 13x13
    menu_modern.bmp        48x16  32-bit  run / pause / stop, 16x16
    kelvane.ico           16, 32, 48      application icon, 32-bit
    banner.bmp            205x92  24-bit  About page banner

The banner's lettering is rasterised by ImageMagick (`convert`) from the
DejaVu Sans Bold and WenQuanYi Micro Hei fonts that scripts/setup.sh
installs; everything else is drawn here. The About page paints the banner
with white as its transparent colour: only the ground is pure white, and
the letters' soft edges blend into the light grey of a dialog's face.

The 24-bit strips are loaded with ImageList_AddMasked(..., CLR_DEFAULT),
which takes the colour of pixel (0,0) as the transparent colour: their
background is magenta and no drawn pixel is magenta. The menu strips are
blitted as they are, so their background is the menu colour.

Usage: make_images.py [output directory]
"""

import math
import os
import struct
import subprocess
import sys

MASK = (255, 0, 255)            # transparent colour of the image lists
CLASSIC_MENU = (212, 208, 200)  # classic menu face
MODERN_MENU = (240, 240, 240)   # light menu face


# --------------------------------------------------------------------------
# Canvas and shapes
# --------------------------------------------------------------------------

class Canvas:
    """A w x h grid of RGB tuples; None means nothing drawn there."""

    def __init__(self, w, h, fill=None):
        self.w, self.h = w, h
        self.px = [[fill] * w for _ in range(h)]

    def get(self, x, y):
        return self.px[y][x]

    def put(self, x, y, c):
        if 0 <= x < self.w and 0 <= y < self.h:
            self.px[y][x] = c

    def paste(self, other, ox, oy):
        for y in range(other.h):
            for x in range(other.w):
                c = other.px[y][x]
                if c is not None:
                    self.put(ox + x, oy + y, c)

    def mapped(self, fn):
        out = Canvas(self.w, self.h)
        for y in range(self.h):
            for x in range(self.w):
                c = self.px[y][x]
                out.px[y][x] = None if c is None else fn(c)
        return out


def rect(x0, y0, x1, y1):
    """Pixels with x0 <= x <= x1 and y0 <= y <= y1."""
    return {(x, y) for y in range(y0, y1 + 1) for x in range(x0, x1 + 1)}


def region(w, h, inside):
    """Pixels whose centre satisfies inside(x, y)."""
    return {(x, y) for y in range(h) for x in range(w)
            if inside(x + 0.5, y + 0.5)}


def disc(w, h, cx, cy, r):
    return region(w, h, lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r)


def polygon(w, h, pts):
    def inside(px, py):
        hit = False
        n = len(pts)
        for i in range(n):
            x0, y0 = pts[i]
            x1, y1 = pts[(i + 1) % n]
            if (y0 > py) != (y1 > py):
                xc = x0 + (py - y0) * (x1 - x0) / (y1 - y0)
                if px < xc:
                    hit = not hit
        return hit
    return region(w, h, inside)


def band(w, h, ax, ay, bx, by, half):
    """A straight bar of half-width `half` from (ax, ay) to (bx, by)."""
    dx, dy = bx - ax, by - ay
    length = math.hypot(dx, dy)
    ux, uy = dx / length, dy / length

    def inside(x, y):
        u = (x - ax) * ux + (y - ay) * uy
        v = -(x - ax) * uy + (y - ay) * ux
        return 0 <= u <= length and abs(v) <= half
    return region(w, h, inside)


def gear(w, h, cx, cy, r_out, r_root, r_hole, teeth, tooth_w):
    """A gear: a disc of radius r_root (with a hole of radius r_hole) and
    `teeth` straight-sided teeth tooth_w wide reaching out to r_out; the
    first tooth points right."""
    axes = [(math.cos(2 * math.pi * i / teeth),
             math.sin(2 * math.pi * i / teeth)) for i in range(teeth)]

    def inside(x, y):
        dx, dy = x - cx, y - cy
        r = math.hypot(dx, dy)
        if r < r_hole or r > r_out:
            return False
        if r <= r_root:
            return True
        return any(dx * ux + dy * uy > 0 and
                   abs(dx * uy - dy * ux) <= tooth_w / 2 for ux, uy in axes)
    return region(w, h, inside)


def ring(mask):
    """The pixels just outside mask, diagonals included."""
    return {(x + dx, y + dy) for (x, y) in mask
            for dx in (-1, 0, 1) for dy in (-1, 0, 1)} - mask


def edge(mask):
    """Pixels of mask with a 4-neighbour outside it."""
    return {(x, y) for (x, y) in mask
            if any(n not in mask for n in
                   ((x - 1, y), (x + 1, y), (x, y - 1), (x, y + 1)))}


def paint(cv, mask, fill, outline=None):
    """Fills mask; with `outline`, its border pixels take that colour.

    fill may be a colour or a function (x, y) -> colour."""
    border = edge(mask) if outline is not None else set()
    for (x, y) in mask:
        if (x, y) in border:
            cv.put(x, y, outline)
        else:
            cv.put(x, y, fill(x, y) if callable(fill) else fill)


def vgrad(top, bottom, y0, y1):
    """Vertical gradient from `top` at row y0 to `bottom` at row y1."""
    def f(x, y):
        t = min(max((y - y0) / max(y1 - y0, 1), 0.0), 1.0)
        return mix(top, bottom, t)
    return f


def mix(a, b, t):
    return tuple(int(round(a[i] + (b[i] - a[i]) * t)) for i in range(3))


def grey_of(c):
    return int(round(0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2]))


# --------------------------------------------------------------------------
# Colours
# --------------------------------------------------------------------------

GREEN, GREEN_HI, GREEN_DK = (40, 170, 60), (120, 220, 110), (15, 90, 30)
RED, RED_HI, RED_DK = (215, 40, 35), (245, 120, 100), (120, 15, 15)
BLUE, BLUE_HI, BLUE_DK = (45, 105, 200), (120, 170, 240), (20, 45, 110)
WHITE = (255, 255, 255)
INK = (60, 60, 70)
LINE_GREY = (150, 150, 160)
STEEL, STEEL_HI, STEEL_DK = (125, 145, 175), (185, 200, 225), (45, 55, 80)
ORANGE, ORANGE_HI, ORANGE_DK = (250, 150, 20), (255, 220, 80), (160, 70, 0)
GOLD, GOLD_HI, GOLD_DK = (225, 125, 20), (255, 200, 90), (110, 55, 0)
GOLD_MID = (190, 110, 20)


# --------------------------------------------------------------------------
# Shared symbols, drawn for any cell size s
# --------------------------------------------------------------------------

def play_mask(x0, y0, h):
    """A play triangle h rows tall, pointing right, its edges stepping
    evenly: each row is two pixels longer than the one before it."""
    mask = set()
    for i in range(h):
        d = min(i, h - 1 - i)
        w = 2 * d + (2 if h % 2 == 0 else 1)
        mask |= rect(x0, y0 + i, x0 + w - 1, y0 + i)
    return mask


def draw_play(cv, s):
    # as tall as the pause bars and the stop square; one pixel right of
    # centre, as a triangle's weight lies towards its flat side
    top = int(round(s * 0.12))
    h = s - 2 * top
    x0 = (s - h) // 2 + 1
    paint(cv, play_mask(x0, top, h), vgrad(GREEN_HI, GREEN, top, top + h),
          GREEN_DK)


def draw_pause(cv, s):
    bar = max(3, int(round(s * 0.3)))
    gap = max(1, int(round(s * 0.14)))
    left = (s - 2 * bar - gap) // 2
    top = int(round(s * 0.12))
    bottom = s - 1 - top
    for bx in (left, left + bar + gap):
        paint(cv, rect(bx, top, bx + bar - 1, bottom),
              vgrad(BLUE_HI, BLUE, top, bottom), BLUE_DK)


def draw_stop(cv, s):
    m = int(round(s * 0.14))
    paint(cv, rect(m, m, s - 1 - m, s - 1 - m),
          vgrad(RED_HI, RED, m, s - m), RED_DK)


# --------------------------------------------------------------------------
# Tool bar images (16x16)
# --------------------------------------------------------------------------

def tb_add(cv):
    # a small program window ...
    paint(cv, rect(0, 1, 11, 11), WHITE, INK)
    paint(cv, rect(1, 2, 10, 3), BLUE)
    for y in (5, 7, 9):
        paint(cv, rect(2, y, 8, y), LINE_GREY)
    # ... with a green plus over its lower right corner
    plus = rect(6, 9, 15, 12) | rect(9, 6, 12, 15)
    paint(cv, plus, GREEN, GREEN_DK)
    paint(cv, rect(7, 10, 14, 11) | rect(10, 7, 11, 14),
          lambda x, y: GREEN_HI if y <= 10 else GREEN)


def tb_modify(cv):
    # a pencil lying from the lower left to the upper right
    ax, ay, bx, by = 1.0, 15.0, 15.0, 1.0
    length = math.hypot(bx - ax, by - ay)
    ux, uy = (bx - ax) / length, (by - ay) / length
    half = 2.6
    tip = 5.0

    def uv(x, y):
        u = (x - ax) * ux + (y - ay) * uy
        v = -(x - ax) * uy + (y - ay) * ux
        return u, v

    def inside(x, y):
        u, v = uv(x, y)
        if u < 0 or u > length - 0.8:
            return False
        if u < tip:
            return abs(v) <= half * u / tip + 0.35
        return abs(v) <= half

    mask = region(16, 16, inside)

    def colour(x, y):
        u, v = uv(x + 0.5, y + 0.5)
        if u < 2.2:
            return (40, 40, 40)                       # lead
        if u < tip:
            return (235, 200, 150)                    # wood
        if u < length - 5.0:
            return (255, 210, 40) if v < 0.6 else (220, 160, 20)   # body
        if u < length - 3.2:
            return (190, 190, 200)                    # metal band
        return (240, 130, 150)                        # eraser

    border = edge(mask)
    for (x, y) in mask:
        u, _ = uv(x + 0.5, y + 0.5)
        if (x, y) in border and u >= 2.2:
            cv.put(x, y, (90, 60, 20))
        else:
            cv.put(x, y, colour(x, y))


def tb_delete(cv):
    arms = band(16, 16, 2, 2, 14, 14, 1.9) | band(16, 16, 14, 2, 2, 14, 1.9)
    paint(cv, arms, vgrad(RED_HI, RED, 2, 12), RED_DK)


def tb_run(cv):
    draw_play(cv, 16)


def tb_pause(cv):
    draw_pause(cv, 16)


def tb_stop(cv):
    draw_stop(cv, 16)


def tb_refresh(cv):
    # two arcs chasing each other round a circle, each ending in a head
    cx = cy = 8.0
    r_out, r_in = 7.0, 4.0
    colour, dark = (30, 150, 70), GREEN_DK

    def arc(a0, a1):
        def inside(x, y):
            r = math.hypot(x - cx, y - cy)
            if not r_in <= r <= r_out:
                return False
            a = math.degrees(math.atan2(y - cy, x - cx)) % 360
            return (a - a0) % 360 <= (a1 - a0) % 360
        return region(16, 16, inside)

    def head(a_deg):
        """An arrow head at angle a_deg, pointing clockwise."""
        a = math.radians(a_deg)
        rm = (r_out + r_in) / 2
        px, py = cx + rm * math.cos(a), cy + rm * math.sin(a)
        nx, ny = math.cos(a), math.sin(a)             # radial
        tx, ty = -ny, nx                              # along the turn
        size = 4.2
        return polygon(16, 16, [
            (px + nx * size, py + ny * size),
            (px - nx * size, py - ny * size),
            (px + tx * size, py + ty * size)])

    # clockwise on screen (angles grow clockwise with y down)
    shape = arc(200, 330) | head(330) | arc(20, 150) | head(150)
    paint(cv, shape, colour, dark)


def tb_restart(cv):
    # the refresh arrows round a small play triangle: stop, then run again
    tb_refresh(cv)
    paint(cv, play_mask(7, 5, 6), vgrad(GREEN_HI, GREEN, 5, 11), GREEN_DK)


def tb_info(cv):
    paint(cv, disc(16, 16, 8, 8, 7.6), vgrad(BLUE_HI, BLUE, 1, 14), BLUE_DK)
    paint(cv, rect(7, 3, 8, 4), WHITE)
    paint(cv, rect(7, 6, 8, 11) | rect(6, 6, 6, 6) | rect(6, 12, 9, 12),
          WHITE)


def tb_options(cv):
    # a sheet of settings, two of them ticked
    paint(cv, rect(1, 0, 14, 15), WHITE, INK)
    tick = (30, 150, 50)
    for i, y in enumerate((2, 7, 12)):
        paint(cv, rect(3, y - 1, 6, y + 2), WHITE, LINE_GREY)
        paint(cv, rect(9, y, 12, y + 1), LINE_GREY)
        if i != 1:
            for dx, dy in ((4, -1), (3, 0), (4, 0), (0, 1), (2, 1), (3, 1),
                           (0, 2), (1, 2), (2, 2), (1, 3)):
                cv.put(3 + dx, y + dy, tick)


def tb_exit(cv):
    # a door standing open, an arrow leaving through it
    paint(cv, rect(1, 0, 10, 15), (70, 55, 40))                 # frame
    paint(cv, rect(2, 1, 9, 15), (35, 35, 45))                  # doorway
    door = polygon(16, 16, [(2, 1), (7, 3), (7, 16), (2, 15)])
    paint(cv, door, (190, 120, 60), (100, 55, 20))
    cv.put(5, 9, (250, 220, 120))                               # knob
    arrow = rect(6, 7, 10, 10) | polygon(16, 16, [(10, 3.6), (10, 14.4),
                                                  (16, 9)])
    paint(cv, arrow, GREEN, GREEN_DK)
    paint(cv, rect(7, 8, 11, 8), GREEN_HI)


def tb_connect(cv):
    # another computer: its screen on a stand ...
    paint(cv, rect(4, 0, 15, 9), (215, 215, 220), INK)
    paint(cv, rect(6, 2, 13, 7), vgrad(BLUE_HI, BLUE, 2, 7))
    paint(cv, rect(9, 10, 10, 11), LINE_GREY)
    paint(cv, rect(6, 12, 13, 13), (215, 215, 220), INK)
    # ... reached from here by a green arrow
    arrow = rect(0, 9, 3, 11) | polygon(16, 16, [(3, 6.5), (3, 14.5), (7.5, 10.5)])
    paint(cv, arrow, GREEN, GREEN_DK)


TOOLBAR = [tb_add, tb_modify, tb_delete, tb_run, tb_pause, tb_stop,
           tb_refresh, tb_info, tb_options, tb_exit, tb_restart, tb_connect]


def disabled(c):
    """The greyed look of a disabled button: grey, pale, low contrast."""
    g = grey_of(c)
    return (g // 2 + 120,) * 3


# --------------------------------------------------------------------------
# Service list images (16x16)
# --------------------------------------------------------------------------

def pixels(art, x0=0, y0=0):
    """{character: set of pixels} of a block of ASCII art."""
    out = {}
    for y, row in enumerate(art.strip("\n").split("\n")):
        for x, ch in enumerate(row):
            if ch != ".":
                out.setdefault(ch, set()).add((x0 + x, y0 + y))
    return out


GEAR_13 = """
.....###.....
.##..###..##.
.###########.
..#########..
..#########..
#####ooo#####
#####ooo#####
#####ooo#####
..#########..
..#########..
.###########.
.##..###..##.
.....###.....
"""

STAR_7 = """
...#...
..###..
#######
.#####.
..###..
.##.##.
.#...#.
"""


def draw_gear_13(cv, x0, y0):
    art = pixels(GEAR_13, x0, y0)
    solid, hole = art["#"] | art["o"], art["o"]
    border = edge(solid)
    shade = vgrad(STEEL_HI, STEEL, y0 + 1, y0 + 11)
    for (x, y) in solid - hole:
        next_to_hole = any(n in hole for n in
                           ((x - 1, y), (x + 1, y), (x, y - 1), (x, y + 1)))
        cv.put(x, y, STEEL_DK if (x, y) in border or next_to_hole
               else shade(x, y))


def svc_service(cv):
    draw_gear_13(cv, 0, 0)


def svc_driver(cv):
    pins = (150, 150, 165)
    for p in (3, 5, 7, 9):
        paint(cv, rect(p, 0, p, 1) | rect(p, 11, p, 12), pins)
        paint(cv, rect(0, p, 1, p) | rect(11, p, 12, p), pins)
    paint(cv, rect(2, 2, 10, 10), (50, 50, 60), (10, 10, 15))
    paint(cv, rect(4, 4, 5, 5), (120, 120, 135))                # pin-1 dot


def svc_own(cv):
    draw_gear_13(cv, 0, 3)
    # an orange star by the gear: made here
    star = pixels(STAR_7, 9, 0)["#"]
    for (x, y) in ring(star):
        cv.put(x, y, ORANGE_DK)
    paint(cv, star, lambda x, y: ORANGE_HI if y <= 3 else ORANGE)


def dimmed(c):
    """A stopped item: mostly grey and pale, a hint of its colour left."""
    g = grey_of(c)
    c = mix((g, g, g), c, 0.3)
    return mix(c, WHITE, 0.35)


def badge_run():
    return polygon(16, 16, [(9, 8), (9, 16), (16, 12)]), GREEN, GREEN_DK


def badge_stop():
    return rect(10, 10, 15, 15), RED, RED_DK


def badge_pause():
    return rect(9, 9, 11, 15) | rect(13, 9, 15, 15), BLUE, BLUE_DK


def service_images():
    out = []
    for kind in (svc_service, svc_driver, svc_own):
        for state, badge in (("running", badge_run), ("stopped", badge_stop),
                             ("paused", badge_pause)):
            cv = Canvas(16, 16)
            kind(cv)
            if state == "stopped":
                cv = cv.mapped(dimmed)
            mask, fill, outline = badge()
            # a clear gap round the badge so it stands apart
            for (x, y) in ring(mask):
                cv.put(x, y, None)
            paint(cv, mask, fill, outline)
            out.append(cv)
    return out


# --------------------------------------------------------------------------
# Application icon
# --------------------------------------------------------------------------

GEAR_11 = """
....###....
.##.###.##.
.#########.
..#######..
####ooo####
####ooo####
####ooo####
..#######..
.#########.
.##.###.##.
....###....
"""


def app_icon(s):
    """A program window holding a list, a gear in front of it."""
    cv = Canvas(s, s)
    k = s / 16.0
    wx0, wy0 = 0, int(round(1 * k))
    wx1, wy1 = int(round(12 * k)) - 1, int(round(12 * k)) - 1
    paint(cv, rect(wx0, wy0, wx1, wy1), WHITE, INK)
    title = max(2, int(round(2.6 * k)))
    paint(cv, rect(wx0 + 1, wy0 + 1, wx1 - 1, wy0 + title),
          vgrad(BLUE_HI, BLUE, wy0 + 1, wy0 + title))
    # list rows: a coloured bullet and a grey line each
    row = max(2, int(round(2.2 * k)))
    y = wy0 + title + max(2, int(round(1.2 * k)))
    bullets = [GREEN, RED, GREEN, BLUE]
    i = 0
    thick = max(1, int(round(0.8 * k)))
    while y + thick - 1 <= wy1 - 2:
        bx = wx0 + max(2, int(round(1.5 * k)))
        paint(cv, rect(bx, y, bx + thick - 1, y + thick - 1), bullets[i % 4])
        paint(cv, rect(bx + thick + max(1, int(k)), y,
                       wx1 - max(2, int(round(1.5 * k))), y + thick - 1),
              LINE_GREY)
        y += row
        i += 1
    # the gear, with a clear ring round it so it stands off the window;
    # small sizes get a hand-drawn gear, the others a measured one
    if s == 16:
        art = pixels(GEAR_11, 5, 5)
        solid, hole = art["#"] | art["o"], art["o"]
    else:
        cx = cy = 10.5 * k
        solid = gear(s, s, cx, cy, 5.5 * k, 4.0 * k, 0, 8, 2.4 * k)
        hole = disc(s, s, cx, cy, 1.6 * k)
    ys = [y for (_, y) in solid]
    shade = vgrad(GOLD_HI, GOLD, min(ys), max(ys))
    border = edge(solid)
    for (x, y) in ring(solid) | hole:
        cv.put(x, y, None)
    for (x, y) in solid - hole:
        by_hole = any(n in hole for n in
                      ((x - 1, y), (x + 1, y), (x, y - 1), (x, y + 1)))
        if (x, y) in border or (by_hole and s > 16):
            cv.put(x, y, GOLD_DK)
        elif by_hole:
            cv.put(x, y, GOLD_MID)
        else:
            cv.put(x, y, shade(x, y))
    return cv



# --------------------------------------------------------------------------
# About banner
# --------------------------------------------------------------------------

BANNER_W, BANNER_H = 205, 92
BANNER_FACE = (240, 240, 240)   # the dialog face the letters' edges fade to
BANNER_BLUE, BANNER_BLUE_DK = (30, 90, 200), (15, 45, 120)
BANNER_ORANGE = (240, 130, 20)
LATIN_FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"
CJK_FONT = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc"


def text_coverage(text, font, points):
    """Rasterises text with ImageMagick: a Canvas of coverage values 0..255
    (None where nothing is drawn), cropped to the ink."""
    out = subprocess.run(
        ["convert", "-background", "black", "-fill", "white",
         "-font", font, "-pointsize", str(points), "-density", "72",
         "label:" + text, "-trim", "+repage", "-depth", "8",
         "-format", "%w %h\\n", "-write", "info:-", "gray:-"],
        check=True, stdout=subprocess.PIPE).stdout
    head, _, data = out.partition(b"\n")
    w, h = (int(v) for v in head.split())
    cv = Canvas(w, h)
    for y in range(h):
        for x in range(w):
            v = data[y * w + x]
            cv.px[y][x] = v if v else None
    return cv


def paint_text(cv, coverage, x0, y0, colour):
    """Puts the letters in colour, their soft edges mixed with the dialog
    face (never with white, which the page paints as transparent)."""
    for y in range(coverage.h):
        for x in range(coverage.w):
            v = coverage.px[y][x]
            if v is not None:
                cv.put(x0 + x, y0 + y, mix(BANNER_FACE, colour, v / 255.0))


def banner():
    """The product name in large blue letters on white, a rule, and below
    it in orange "Windows 服务管理工具"."""
    cv = Canvas(BANNER_W, BANNER_H, WHITE)
    name = text_coverage("Kelvane", LATIN_FONT, 40)
    tag = text_coverage("Windows 服务管理工具", CJK_FONT, 15)
    nx = (BANNER_W - name.w) // 2
    ny = 12
    # a one-pixel shadow down and right, then the letters
    paint_text(cv, name, nx + 1, ny + 1, BANNER_BLUE_DK)
    paint_text(cv, name, nx, ny, BANNER_BLUE)
    ry = ny + name.h + 8
    for x in range(nx, nx + name.w):
        t = (x - nx) / max(name.w - 1, 1)
        cv.put(x, ry, mix(BANNER_BLUE, BANNER_ORANGE, t))
        cv.put(x, ry + 1, mix(BANNER_BLUE, BANNER_ORANGE, t))
    paint_text(cv, tag, (BANNER_W - tag.w) // 2, ry + 8, BANNER_ORANGE)
    return cv

# --------------------------------------------------------------------------
# File formats
# --------------------------------------------------------------------------

def strip(cells, cell_w, cell_h, background):
    cv = Canvas(cell_w * len(cells), cell_h, background)
    for i, cell in enumerate(cells):
        cv.paste(cell, i * cell_w, 0)
    return cv


def bmp_24(cv):
    stride = (cv.w * 3 + 3) & ~3
    rows = []
    for y in range(cv.h - 1, -1, -1):
        row = b"".join(struct.pack("<BBB", c[2], c[1], c[0])
                       for c in cv.px[y])
        rows.append(row + b"\0" * (stride - len(row)))
    return bmp_file(cv.w, cv.h, 24, b"".join(rows), b"", 0)


def bmp_32(cv):
    rows = []
    for y in range(cv.h - 1, -1, -1):
        rows.append(b"".join(struct.pack("<BBBB", c[2], c[1], c[0], 255)
                             for c in cv.px[y]))
    return bmp_file(cv.w, cv.h, 32, b"".join(rows), b"", 0)


def bmp_8(cv):
    colours = []
    index = {}
    for y in range(cv.h):
        for c in cv.px[y]:
            if c not in index:
                index[c] = len(colours)
                colours.append(c)
    if len(colours) > 256:
        raise ValueError("more than 256 colours in an 8-bit image")
    palette = b"".join(struct.pack("<BBBB", c[2], c[1], c[0], 0)
                       for c in colours)
    palette += b"\0\0\0\0" * (256 - len(colours))
    stride = (cv.w + 3) & ~3
    rows = []
    for y in range(cv.h - 1, -1, -1):
        row = bytes(index[c] for c in cv.px[y])
        rows.append(row + b"\0" * (stride - len(row)))
    return bmp_file(cv.w, cv.h, 8, b"".join(rows), palette, 256)


def bmp_file(w, h, bits, pixels, palette, used):
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, bits, 0, len(pixels),
                       2835, 2835, used, 0)
    offset = 14 + len(info) + len(palette)
    head = struct.pack("<2sIHHI", b"BM", offset + len(pixels), 0, 0, offset)
    return head + info + palette + pixels


def ico(canvases):
    images = []
    for cv in canvases:
        s = cv.w
        info = struct.pack("<IiiHHIIiiII", 40, s, 2 * s, 1, 32, 0, 0,
                           0, 0, 0, 0)
        pixels = []
        mask_stride = ((s + 31) // 32) * 4
        mask = []
        for y in range(s - 1, -1, -1):
            bits = 0
            for x in range(s):
                c = cv.px[y][x]
                if c is None:
                    pixels.append(b"\0\0\0\0")
                    bits |= 1 << (mask_stride * 8 - 1 - x)
                else:
                    pixels.append(struct.pack("<BBBB", c[2], c[1], c[0], 255))
            mask.append(bits.to_bytes(mask_stride, "big"))
        images.append(info + b"".join(pixels) + b"".join(mask))
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries = b""
    for cv, data in zip(canvases, images):
        size = cv.w % 256
        entries += struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32,
                               len(data), offset)
        offset += len(data)
    return out + entries + b"".join(images)


def check_free_of(cv, colour, what):
    """The mask colour must stay the background's alone."""
    for y in range(cv.h):
        for x in range(cv.w):
            if cv.px[y][x] == colour:
                raise ValueError("%s: drawn pixel at (%d,%d) is the mask "
                                 "colour" % (what, x, y))


def cells(drawers, s):
    out = []
    for draw in drawers:
        cv = Canvas(s, s)
        draw(cv)
        out.append(cv)
    return out


def build():
    """Returns {file name: bytes}."""
    files = {}

    tool = cells(TOOLBAR, 16)
    grey = [c.mapped(disabled) for c in tool]
    svc = service_images()
    for name, images in (("toolbar.bmp", tool),
                         ("toolbar_disabled.bmp", grey),
                         ("services.bmp", svc)):
        for i, c in enumerate(images):
            check_free_of(c, MASK, "%s image %d" % (name, i))
        files[name] = bmp_24(strip(images, 16, 16, MASK))

    menu_draw = (draw_play, draw_pause, draw_stop)
    classic = []
    for draw in menu_draw:
        c = Canvas(13, 13)
        draw(c, 13)
        check_free_of(c, CLASSIC_MENU, "menu_classic.bmp")
        classic.append(c)
    files["menu_classic.bmp"] = bmp_8(strip(classic, 13, 13, CLASSIC_MENU))

    modern = []
    for draw in menu_draw:
        c = Canvas(16, 16)
        draw(c, 16)
        modern.append(c)
    files["menu_modern.bmp"] = bmp_32(strip(modern, 16, 16, MODERN_MENU))

    files["kelvane.ico"] = ico([app_icon(s) for s in (16, 32, 48)])
    files["banner.bmp"] = bmp_24(banner())
    return files


def main(argv):
    here = os.path.dirname(os.path.abspath(__file__))
    out_dir = argv[1] if len(argv) > 1 else os.path.join(
        here, os.pardir, "src", "resources")
    os.makedirs(out_dir, exist_ok=True)
    for name, data in sorted(build().items()):
        with open(os.path.join(out_dir, name), "wb") as f:
            f.write(data)
        print("%-22s %6d bytes" % (name, len(data)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
