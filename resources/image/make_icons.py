#!/usr/bin/python3
"""Draws the program's icons into this folder, and the desktop entry's icon
in the icon theme's sizes into ../desktop.

Needs Debian's python3-pil and fonts-dejavu-core. Every picture is drawn at
four times its size and scaled down, which gives smooth edges. Run it again
after changing a drawing and commit the PNGs: the build uses them as they are.
"""

import math
import os
import sys

from PIL import Image, ImageDraw, ImageFilter, ImageFont

HERE = os.path.dirname(os.path.abspath(__file__))
SS = 4  # supersampling factor
FONT_BOLD = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"

BODY_TOP = (58, 62, 70)
BODY_BOTTOM = (30, 32, 38)
BODY_EDGE = (14, 15, 18)
PANEL = (40, 43, 50)
GROOVE = (12, 12, 14)
KNOB = (92, 96, 106)
KNOB_EDGE = (20, 21, 24)
KNOB_MARK = (235, 235, 235)
WHITE = (245, 245, 245)

# accents: one per model, and the colours of lit pads and buttons
ORANGE = (255, 140, 30)
TEAL = (20, 200, 180)
BLUE = (40, 150, 255)
RED = (235, 60, 60)
GREEN = (90, 210, 80)
PURPLE = (170, 90, 255)
YELLOW = (250, 210, 40)
MAGENTA = (240, 70, 170)


class Canvas:
    """An RGBA picture addressed in final-size coordinates."""

    def __init__(self, size, background=(0, 0, 0, 0)):
        self.size = size
        self.image = Image.new("RGBA", (size * SS, size * SS), background)

    @staticmethod
    def box(x0, y0, x1, y1):
        return [round(x0 * SS), round(y0 * SS), round(x1 * SS), round(y1 * SS)]

    def _paint(self, op):
        """Runs op(draw) on a clear layer and composites it, so translucent
        colours blend with what lies below instead of replacing it."""
        layer = Image.new("RGBA", self.image.size, (0, 0, 0, 0))
        op(ImageDraw.Draw(layer))
        self.image.alpha_composite(layer)

    def rect(self, x0, y0, x1, y1, fill, radius=0.0, outline=None, width=0.0):
        self._paint(lambda d: d.rounded_rectangle(self.box(x0, y0, x1, y1), radius=round(radius * SS),
                                                  fill=fill, outline=outline, width=round(width * SS)))

    def circle(self, cx, cy, r, fill, outline=None, width=0.0):
        self._paint(lambda d: d.ellipse(self.box(cx - r, cy - r, cx + r, cy + r), fill=fill,
                                        outline=outline, width=round(width * SS)))

    def line(self, points, fill, width):
        self._paint(lambda d: d.line([(round(x * SS), round(y * SS)) for x, y in points], fill=fill,
                                     width=round(width * SS), joint="curve"))

    def polygon(self, points, fill):
        self._paint(lambda d: d.polygon([(round(x * SS), round(y * SS)) for x, y in points], fill=fill))

    def arc(self, cx, cy, r, start, end, fill, width):
        self._paint(lambda d: d.arc(self.box(cx - r, cy - r, cx + r, cy + r), start, end, fill=fill,
                                    width=round(width * SS)))

    def text(self, x, y, text, size, fill, anchor="la"):
        font = ImageFont.truetype(FONT_BOLD, round(size * SS))
        self._paint(lambda d: d.text((round(x * SS), round(y * SS)), text, font=font, fill=fill,
                                     anchor=anchor))

    def gradient_rect(self, x0, y0, x1, y1, top, bottom, radius):
        """A rounded rectangle filled with a vertical gradient."""
        b = self.box(x0, y0, x1, y1)
        w, h = b[2] - b[0], b[3] - b[1]
        fill = Image.new("RGBA", (w, h))
        fd = ImageDraw.Draw(fill)
        for row in range(h):
            t = row / max(1, h - 1)
            fd.line([(0, row), (w, row)], fill=mix(top, bottom, t) + (255,))
        mask = Image.new("L", (w, h), 0)
        ImageDraw.Draw(mask).rounded_rectangle([0, 0, w - 1, h - 1], radius=round(radius * SS), fill=255)
        fill.putalpha(mask)
        self.image.alpha_composite(fill, (b[0], b[1]))

    def shadow(self, x0, y0, x1, y1, radius, blur, opacity):
        """A soft shadow under a rounded rectangle."""
        layer = Image.new("RGBA", self.image.size, (0, 0, 0, 0))
        ImageDraw.Draw(layer).rounded_rectangle(self.box(x0, y0, x1, y1), radius=round(radius * SS),
                                                fill=(0, 0, 0, opacity))
        layer = layer.filter(ImageFilter.GaussianBlur(blur * SS))
        self.image.alpha_composite(layer)

    def overlay(self, painter, opacity):
        """Draws with painter(canvas) on a layer and blends it in at opacity (0..1)."""
        layer = Canvas(self.size)
        painter(layer)
        alpha = layer.image.getchannel("A").point(lambda a: round(a * opacity))
        layer.image.putalpha(alpha)
        self.image.alpha_composite(layer.image)

    def result(self):
        return self.image.resize((self.size, self.size), Image.LANCZOS)


def mix(a, b, t):
    return tuple(round(a[i] + (b[i] - a[i]) * t) for i in range(3))


def polar(cx, cy, r, angle_deg):
    """The point at distance r from the centre; angle 0 points up, clockwise."""
    a = math.radians(angle_deg)
    return cx + math.sin(a) * r, cy - math.cos(a) * r


def lighter(colour, t):
    return mix(colour, (255, 255, 255), t)


def darker(colour, t):
    return mix(colour, (0, 0, 0), t)


# ---------------------------------------------------------------- parts


def knob(c, cx, cy, r, angle_deg, cap=KNOB):
    """A round knob seen from above with a pointer line; angle 0 points up."""
    c.circle(cx, cy + 0.6, r, fill=(0, 0, 0, 90))
    c.circle(cx, cy, r, fill=KNOB_EDGE)
    c.circle(cx, cy, r - 0.8, fill=cap)
    c.circle(cx - r * 0.18, cy - r * 0.22, r * 0.55, fill=lighter(cap, 0.12))
    c.line([polar(cx, cy, r * 0.2, angle_deg), polar(cx, cy, r - 1.2, angle_deg)], fill=KNOB_MARK, width=1.1)


def fader(c, x, y0, y1, position):
    """A vertical fader: a groove from y0 to y1 and its cap at position 0..1 (1 = top)."""
    c.rect(x - 0.9, y0, x + 0.9, y1, fill=GROOVE, radius=0.9)
    cy = y1 - (y1 - y0) * position
    c.rect(x - 4.2, cy - 2.8 + 0.8, x + 4.2, cy + 2.8 + 0.8, fill=(0, 0, 0, 110), radius=1)
    c.rect(x - 4.2, cy - 2.8, x + 4.2, cy + 2.8, fill=(200, 203, 210), radius=1)
    c.rect(x - 4.2, cy - 2.8, x + 4.2, cy - 0.4, fill=(226, 228, 233), radius=1)
    c.line([(x - 3.4, cy), (x + 3.4, cy)], fill=(40, 40, 40), width=0.8)


def led_button(c, x0, y0, x1, y1, colour, lit=True, radius=1.2):
    """A square rubber button, lit from inside in colour or dark."""
    if lit:
        c.rect(x0 - 0.6, y0 - 0.6, x1 + 0.6, y1 + 0.6, fill=colour + (70,), radius=radius + 0.6)
        c.rect(x0, y0, x1, y1, fill=colour, radius=radius)
        c.rect(x0 + 1, y0 + 0.8, x1 - 1, (y0 + y1) / 2, fill=lighter(colour, 0.35), radius=radius)
    else:
        c.rect(x0, y0, x1, y1, fill=(70, 74, 82), radius=radius)
        c.rect(x0 + 1, y0 + 0.8, x1 - 1, (y0 + y1) / 2, fill=(84, 88, 97), radius=radius)


def body(c, name, accent, x0=6, y0=16, x1=122, y1=112):
    """The shared housing: shadow, gradient case, front lip and the name plate."""
    c.shadow(x0 + 1, y0 + 3, x1 - 1, y1 + 3, radius=9, blur=2.6, opacity=120)
    c.rect(x0, y0, x1, y1, fill=BODY_EDGE, radius=9)
    c.gradient_rect(x0 + 1, y0 + 1, x1 - 1, y1 - 3, BODY_TOP, BODY_BOTTOM, radius=8)
    c.line([(x0 + 8, y0 + 1.5), (x1 - 8, y0 + 1.5)], fill=(110, 115, 126), width=0.8)
    # name plate: model name left, power LED right
    c.rect(x0 + 5, y0 + 4, x1 - 5, y0 + 19, fill=PANEL, radius=3)
    c.rect(x0 + 5, y0 + 4, x0 + 8, y0 + 19, fill=accent, radius=1.5)
    c.text(x0 + 11.5, y0 + 11.8, name, 11.5, WHITE, anchor="lm")
    c.circle(x1 - 11, y0 + 11.5, 2.4, fill=accent + (90,))
    c.circle(x1 - 11, y0 + 11.5, 1.5, fill=lighter(accent, 0.45))


# ---------------------------------------------------------------- models


def draw_mx(c):
    """Eight channel strips: a knob, a mute button and a long fader each."""
    body(c, "VEK-MX", ORANGE)
    positions = [0.75, 0.55, 0.62, 0.9, 0.4, 0.68, 0.5, 0.82]
    angles = [-120, -40, 30, 100, -80, 0, 60, 130]
    for i in range(8):
        x = 17 + i * 13.4
        knob(c, x, 46, 4.6, angles[i])
        led_button(c, x - 3.8, 54, x + 3.8, 58.5, ORANGE, lit=i in (1, 4, 6), radius=0.8)
        fader(c, x, 64, 104, positions[i])


def draw_st(c):
    """A four by four grid of lit pads, two knobs and a touch strip."""
    body(c, "VEK-ST", TEAL)
    colours = [TEAL, TEAL, MAGENTA, TEAL,
               YELLOW, TEAL, TEAL, ORANGE,
               TEAL, MAGENTA, TEAL, TEAL,
               TEAL, TEAL, YELLOW, BLUE]
    dark = {2, 6, 9, 13}
    for row in range(4):
        for col in range(4):
            x = 14 + col * 17.5
            y = 41 + row * 17.5
            i = row * 4 + col
            led_button(c, x, y, x + 15, y + 15, colours[i], lit=i not in dark, radius=2.4)
    knob(c, 96, 49, 7, -60)
    knob(c, 111, 49, 5, 45)
    # touch strip with a lit segment
    c.rect(92, 62, 115, 107, fill=GROOVE, radius=3)
    c.rect(94, 64, 113, 105, fill=(26, 28, 33), radius=2)
    for k in range(6):
        y = 100 - k * 6.3
        colour = TEAL if k < 4 else (60, 64, 72)
        c.rect(96, y - 2, 111, y + 2, fill=colour, radius=1.2)


def led_ring_encoder(c, cx, cy, value, colour):
    """An endless encoder with a ring of LEDs showing value 0..1."""
    dots = 11
    for k in range(dots):
        x, y = polar(cx, cy, 11.2, -135 + 270 * k / (dots - 1))
        on = k / (dots - 1) <= value
        c.circle(x, y, 1.3, fill=colour if on else (66, 70, 78))
    knob(c, cx, cy, 7.6, -135 + 270 * value, cap=(74, 78, 88))


def draw_rn(c):
    """A display line over two rows of encoders with LED rings."""
    body(c, "VEK-RN", BLUE)
    c.rect(14, 40, 114, 52, fill=(8, 16, 28), radius=2)
    c.rect(14, 40, 114, 52, fill=None, outline=(70, 80, 96), radius=2, width=0.7)
    for i, w in enumerate([14, 9, 19, 12]):
        x = 18 + i * 24.5
        c.rect(x, 44.5, x + w, 47.5, fill=lighter(BLUE, 0.3), radius=0.8)
    values = [0.3, 0.8, 0.55, 1.0, 0.1, 0.45, 0.7, 0.2]
    for i in range(8):
        col, row = i % 4, i // 4
        led_ring_encoder(c, 26 + col * 25.3, 69 + row * 28, values[i], BLUE)


def draw_lv(c):
    """A large jog wheel, a pitch fader and transport buttons."""
    body(c, "VEK-LV", RED)
    cx, cy, r = 44, 73, 31
    c.circle(cx, cy + 1, r + 1, fill=(0, 0, 0, 120))
    c.circle(cx, cy, r, fill=(18, 19, 22))
    c.circle(cx, cy, r - 2.5, fill=(70, 74, 82))
    for k in range(36):  # grip ridges on the rim
        c.line([polar(cx, cy, r - 2.2, k * 10), polar(cx, cy, r - 5.5, k * 10)], fill=(48, 51, 58), width=0.9)
    c.circle(cx, cy, r - 6.5, fill=(38, 41, 47))
    c.circle(cx, cy, r - 8, fill=(54, 58, 66))
    c.arc(cx, cy, r - 8, 200, 250, fill=(110, 116, 128), width=1.4)
    c.circle(cx, cy, 7, fill=(25, 26, 30))
    c.circle(cx, cy, 5.5, fill=RED)
    c.circle(cx - 1.4, cy - 1.6, 2, fill=lighter(RED, 0.45))
    c.line([polar(cx, cy, r - 15, 35), polar(cx, cy, r - 9, 35)], fill=WHITE, width=1.6)
    fader(c, 89, 42, 106, 0.45)
    for k in range(9):  # scale marks beside the pitch fader
        y = 42 + k * 8
        c.line([(82, y), (84.5 if k != 4 else 85.5, y)], fill=(150, 155, 165), width=0.6)
    # transport: cue above play, stop, with symbols
    for y, colour, symbol in [(42, YELLOW, "cue"), (62, GREEN, "play"), (82, RED, "stop")]:
        led_button(c, 100, y, 116, y + 14, colour, radius=2)
        mx, my = 108, y + 7
        if symbol == "play":
            c.polygon([(mx - 2.5, my - 3.5), (mx - 2.5, my + 3.5), (mx + 3.5, my)], fill=(20, 20, 20))
        elif symbol == "stop":
            c.rect(mx - 3, my - 3, mx + 3, my + 3, fill=(20, 20, 20))
        else:
            c.text(mx, my + 0.3, "C", 7.5, (30, 30, 30), anchor="mm")
    c.circle(108, 102, 3.5, fill=(70, 74, 82))
    c.circle(108, 102, 2, fill=lighter(RED, 0.3))


def draw_kn(c):
    """Two octaves of keys under a row of knobs and a pitch and a mod wheel."""
    body(c, "VEK-KN", GREEN)
    for i in range(6):
        knob(c, 42 + i * 14.2, 47, 5, [-100, -30, 20, 90, -60, 120][i])
    for i in range(4):
        x = 36 + i * 21.5
        led_button(c, x, 57, x + 19, 65, GREEN, lit=i in (0, 2), radius=1.5)
    for x in (12, 23):  # wheels
        c.rect(x, 41, x + 8, 66, fill=GROOVE, radius=2)
        c.gradient_rect(x + 1.5, 42.5, x + 6.5, 64.5, (150, 154, 162), (70, 73, 80), radius=1.5)
        c.line([(x + 1.5, 53.5), (x + 6.5, 53.5)], fill=(30, 30, 30), width=0.9)
    # keyboard: 15 white keys, black keys by the octave pattern
    kx0, kx1, ky0, ky1 = 11, 117, 71, 107
    c.rect(kx0 - 1, ky0 - 1.5, kx1 + 1, ky1 + 1, fill=(10, 10, 12), radius=1.5)
    white_w = (kx1 - kx0) / 15
    for k in range(15):
        x = kx0 + k * white_w
        c.rect(x + 0.35, ky0, x + white_w - 0.35, ky1, fill=(238, 238, 236), radius=1)
        c.rect(x + 0.35, ky1 - 3, x + white_w - 0.35, ky1, fill=(205, 205, 203), radius=1)
    for k in range(14):
        if k % 7 in (2, 6):  # no black key after E and B
            continue
        x = kx0 + (k + 1) * white_w
        c.rect(x - 2.4, ky0, x + 2.4, ky0 + 21, fill=(22, 22, 24), radius=0.8)
        c.rect(x - 1.6, ky0, x + 1.6, ky0 + 18, fill=(52, 52, 56), radius=0.6)


def draw_bt(c):
    """A button matrix of eight by six and a column of round launch buttons."""
    body(c, "VEK-BT", PURPLE)
    palette = [PURPLE, MAGENTA, BLUE, TEAL, GREEN, YELLOW, ORANGE, RED]
    for row in range(6):
        for col in range(8):
            x = 13 + col * 11.2
            y = 41 + row * 11.2
            lit = (col + 2 * row) % 5 not in (1, 3) or col == row
            colour = palette[(col + row) % len(palette)]
            led_button(c, x, y, x + 9.4, y + 9.4, colour, lit=lit, radius=1.3)
    for row in range(6):
        y = 45.7 + row * 11.2
        c.circle(109, y, 4.4, fill=(24, 25, 29))
        c.circle(109, y, 3.6, fill=GREEN if row == 2 else (70, 74, 82))
        c.circle(108.3, y - 0.9, 1.6, fill=lighter(GREEN, 0.45) if row == 2 else (88, 92, 101))


# ---------------------------------------------------------------- others


def draw_not_detected(c):
    """A ghost of a device, struck through, over the words NO DEVICE."""
    def ghost(g):
        g.rect(14, 22, 114, 86, fill=(120, 124, 132, 70), radius=8)
        # dashed outline
        pts = []
        x0, y0, x1, y1 = 14, 22, 114, 86
        for x in range(x0 + 9, x1 - 8, 7):
            pts.append(((x, y0), (x + 4, y0)))
            pts.append(((x, y1), (x + 4, y1)))
        for y in range(y0 + 9, y1 - 8, 7):
            pts.append(((x0, y), (x0, y + 4)))
            pts.append(((x1, y), (x1, y + 4)))
        for a, b in pts:
            g.line([a, b], fill=(110, 114, 122), width=2)
        for corner, start in [((x0 + 8, y0 + 8), 180), ((x1 - 8, y0 + 8), 270),
                              ((x1 - 8, y1 - 8), 0), ((x0 + 8, y1 - 8), 90)]:
            g.arc(corner[0], corner[1], 8, start, start + 90, fill=(110, 114, 122), width=2)
        for i in range(5):
            x = 30 + i * 17
            g.circle(x, 38, 4, fill=(110, 114, 122))
            g.rect(x - 1, 48, x + 1, 78, fill=(110, 114, 122), radius=1)
            g.rect(x - 4, 58 + (i % 3) * 5, x + 4, 62 + (i % 3) * 5, fill=(110, 114, 122), radius=1)
    c.overlay(ghost, 0.8)
    # no-entry sign
    cx, cy, r = 64, 54, 27
    c.circle(cx, cy + 1.5, r + 1, fill=(0, 0, 0, 60))
    c.circle(cx, cy, r, fill=(255, 255, 255, 150), outline=(214, 40, 40), width=6)
    c.line([polar(cx, cy, r - 3, -45), polar(cx, cy, r - 3, 135)], fill=(214, 40, 40), width=6)
    c.text(64, 107, "NO DEVICE", 15, (200, 36, 36), anchor="mm")


def draw_app_icon(c):
    """The window icon: a small surface under an update arrow, on a full tile."""
    s = c.size
    u = s / 114.0  # drawn in 114-unit space

    def U(v):
        return v * u

    c.gradient_rect(0, 0, s, s, (32, 72, 150), (14, 26, 66), radius=0)
    c.circle(U(20), U(0), U(70), fill=(255, 255, 255, 18))
    c.text(U(57), U(18), "VEK", U(21), WHITE, anchor="mm")
    # surface
    bx0, by0, bx1, by1 = U(13), U(36), U(101), U(96)
    c.shadow(bx0, by0 + U(3), bx1, by1 + U(3), radius=U(8), blur=U(3), opacity=140)
    c.rect(bx0, by0, bx1, by1, fill=(232, 236, 244), radius=U(8))
    c.rect(bx0 + U(3), by0 + U(3), bx1 - U(3), by1 - U(3), fill=(42, 46, 56), radius=U(6))
    for i, pos in enumerate([0.3, 0.75, 0.5]):
        x = U(28 + i * 15)
        c.circle(x, U(48), U(4.5), fill=(200, 204, 212))
        y0, y1 = U(58), U(88)
        c.rect(x - U(1.2), y0, x + U(1.2), y1, fill=(12, 12, 14), radius=U(1))
        cy = y1 - (y1 - y0) * pos
        c.rect(x - U(5), cy - U(3.2), x + U(5), cy + U(3.2), fill=(236, 238, 242), radius=U(1.2))
    for row in range(2):
        for col in range(2):
            x, y = U(73 + col * 12), U(47 + row * 12)
            c.rect(x, y, x + U(9), y + U(9), fill=(255, 150, 40) if (row + col) % 2 == 0 else (40, 200, 180),
                   radius=U(1.5))
    # update badge
    gx, gy, gr = U(84), U(86), U(20)
    c.circle(gx, gy + U(1.5), gr + U(1), fill=(0, 0, 0, 90))
    c.circle(gx, gy, gr, fill=WHITE)
    c.circle(gx, gy, gr - U(2.5), fill=(46, 176, 76))
    c.polygon([(gx, gy - U(12)), (gx + U(10), gy - U(1)), (gx + U(4), gy - U(1)),
               (gx + U(4), gy + U(11)), (gx - U(4), gy + U(11)), (gx - U(4), gy - U(1)),
               (gx - U(10), gy - U(1))], fill=WHITE)


MODELS = [
    ("VEK_MX_icon.png", draw_mx),
    ("VEK_ST_icon.png", draw_st),
    ("VEK_RN_icon.png", draw_rn),
    ("VEK_LV_icon.png", draw_lv),
    ("VEK_KN_icon.png", draw_kn),
    ("VEK_BT_icon.png", draw_bt),
    ("NotDetected_icon.png", draw_not_detected),
]


def save_rgba(name, painter, size=128):
    c = Canvas(size)
    painter(c)
    c.result().save(os.path.join(HERE, name))


def save_rgb(name, painter, size):
    c = Canvas(size, background=(255, 255, 255, 255))
    painter(c)
    c.result().convert("RGB").save(os.path.join(HERE, name))


# The desktop entry's icon at the icon theme's usual sizes (installed, not compiled in).
DESKTOP_SIZES = (48, 64, 128, 256)
DESKTOP_DIR = os.path.join(os.path.dirname(HERE), "desktop")


def main():
    if not os.path.exists(FONT_BOLD):
        sys.exit("missing %s (Debian package fonts-dejavu-core)" % FONT_BOLD)
    for name, painter in MODELS:
        save_rgba(name, painter)
    save_rgb("VEK_ONE_icon.png", draw_app_icon, 114)
    save_rgb("VEK_ONE_icon_s.png", draw_app_icon, 57)
    for size in DESKTOP_SIZES:
        save_rgb(os.path.join(DESKTOP_DIR, "vek-firmware-updater-%d.png" % size), draw_app_icon, size)


if __name__ == "__main__":
    main()
