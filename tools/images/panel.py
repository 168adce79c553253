"""The editor background (1000 x 800): faceplate, header, scales, meter slots and two pedals.

Every printed part is placed from the editor's own bounds in layout.py: knob scales around the
film-strip knob centres, wells under the small vector knobs, slots under the meters, bezels under
the dB readouts, windows under the profile names and the pedal enclosures around their controls.
Nothing the editor paints itself (meter segments, readout text, profile names, knob arcs) is
printed here. Trap: everything the editor draws is opaque only in part (meters at 0.78 black,
readout boxes at 0.68), so what lies beneath those rectangles shows through and must stay dark.
"""

import math

import numpy as np

import layout
import parts
from layout import ACCENT, centre
from raster import Canvas, Circle, Polygon, RRect, Segment, blur, clamp01, noise, rgb01, smoothstep

SS = 2

INK = (226, 220, 210)  # silkscreen print
INK_DIM = (150, 146, 140)
PANEL = (30, 29, 28)
HEADER = (41, 40, 39)
ENCLOSURE = (47, 45, 43)

HEADER_RECT = (16, 12, 968, 126)
EQ_PLATE = (347, 26, 300, 124)
METER_SLOTS = {"in": (25, 158, 48, 564), "out": (925, 158, 48, 564)}
READOUT_BEZELS = {"in": (13, 727, 72, 40), "out": (915, 727, 72, 40)}
ENCLOSURES = {"pedalA": (104, 350, 312, 398), "pedalB": (578, 350, 312, 398)}
NAME_WINDOWS = {"pedalA": (187, 529, 146, 73), "pedalB": (661, 529, 146, 73)}

# Scale labels at the ends of each film-strip knob's travel.
KNOB_LABELS = {
    "input": ("INPUT", "-24", "+24"),
    "gateThreshold": ("GATE", "-100", "0"),
    "tight": ("TIGHT", "OFF", "600"),
    "output": ("OUTPUT", "-12", "+12"),
    "pedalAMix": ("MIX", "DRY", "WET"),
    "pedalBMix": ("MIX", "DRY", "WET"),
}
TOP_KNOB_LABELS = {"tone": "TONE", "mid": "MID", "shape": "SHAPE"}
METER_MARKS = [0, -6, -12, -24, -36, -48, -60]


def meter_norm(db):
    """The editor's meter level law: -60 dB -> 0, -12 dB -> 0.5, 0 dB -> 1."""
    if db > -12.0:
        return 0.5 + 0.5 * min(1.0, (db + 12.0) / 12.0)
    return max(0.0, 0.5 * min(1.0, (db + 60.0) / 48.0))


def polar(cx, cy, angle, r):
    """Point at editor angle (0 up, clockwise) and radius r."""
    return (cx + r * math.sin(angle), cy - r * math.cos(angle))


class Textures:
    """Full-canvas noise fields, indexed by region, so every surface has a fixed grain."""

    def __init__(self, c):
        shape = (c.H, c.W)
        self.fine = blur(noise(shape, 11), 0.6)
        self.fine /= self.fine.std() + 1e-6
        self.mottle = blur(noise(shape, 12), 22.0)
        self.mottle /= self.mottle.std() + 1e-6
        b = noise(shape, 13)
        b = blur(b, 0.5, axes=(0,))
        b = blur(b, 120.0, axes=(1,)) * 0.8 + blur(b, 12.0, axes=(1,)) * 0.2
        self.brush = b / (b.std() + 1e-6)
        self.sparkle = np.maximum(noise(shape, 14) - 2.6, 0.0)


def powder(tex, colour, fine=0.035, mottle=0.025, sparkle=0.0, light=None):
    """Paint for a powder-coated surface, optionally with a vertical light gradient."""
    base = rgb01(colour)

    def paint(reg):
        sy, sx, X, Y = reg
        f = 1.0 + fine * tex.fine[sy, sx] + mottle * tex.mottle[sy, sx]
        if light is not None:
            y0, y1, top, bottom = light
            f = f * (top + (bottom - top) * clamp01((Y - y0) / (y1 - y0)))
        rgb = base[None, None, :] * f[..., None]
        if sparkle:
            rgb = rgb + sparkle * tex.sparkle[sy, sx][..., None]
        return np.clip(rgb, 0, 1), 1.0

    return paint


def brushed(tex, colour, amount=0.05, light=None):
    base = rgb01(colour)

    def paint(reg):
        sy, sx, X, Y = reg
        f = 1.0 + amount * tex.brush[sy, sx] + 0.012 * tex.fine[sy, sx]
        if light is not None:
            y0, y1, top, bottom = light
            f = f * (top + (bottom - top) * clamp01((Y - y0) / (y1 - y0)))
        return np.clip(base[None, None, :] * f[..., None], 0, 1), 1.0

    return paint


def screw(c, x, y, r=5.0, slot_angle=0.6):
    c.shadow(Circle(x, y, r), 0.0, 1.0, 1.2, 0.7)
    head = Circle(x, y, r)

    def paint(reg):
        sy, sx, X, Y = reg
        d = np.hypot(X - (x - r * 0.35), Y - (y - r * 0.45)) / (1.6 * r)
        v = 0.62 - 0.38 * clamp01(d)
        return np.repeat(v[..., None], 3, axis=2) * np.array([1.0, 0.99, 0.97], np.float32), 1.0

    c.fill_paint(head, paint)
    c.bevel(head, 1.2, (255, 255, 255, 90), (0, 0, 0, 120))
    dx, dy = math.cos(slot_angle) * r * 0.75, math.sin(slot_angle) * r * 0.75
    c.fill(Segment((x - dx, y - dy), (x + dx, y + dy), 1.3), (20, 20, 20, 230))
    c.fill(Segment((x - dx, y - dy + 0.6), (x + dx, y + dy + 0.6), 0.5), (255, 255, 255, 40))


def recess(c, shape, fill, depth=1.0):
    """A surface pressed into the panel: dark fill, inner shadow, lit lower lip."""
    if callable(fill):
        c.fill_paint(shape, fill)
    else:
        c.fill(shape, fill)
    c.inner_shadow(shape, 0.0, 1.6 * depth, 2.2 * depth, 0.85)
    c.bevel(shape.grown(1.0), 1.4, (255, 255, 255, 38), (0, 0, 0, 70), light=(0.0, 1.0), inward=False)


class Panel:
    def __init__(self, fonts):
        self.fonts = fonts
        self.c = Canvas(layout.DESIGN_W, layout.DESIGN_H, SS, background=(12, 12, 12))
        self.tex = Textures(self.c)

    # ------------------------------------------------------------ surfaces

    def faceplate(self):
        c, t = self.c, self.tex
        plate = RRect(4, 4, 992, 792, 16)
        c.fill_paint(plate, powder(t, PANEL, light=(0, 800, 1.10, 0.86)))
        c.bevel(plate, 2.5, (255, 255, 255, 45), (0, 0, 0, 150))
        # A soft pool of light from the top and a gentle vignette.
        def glow(reg):
            sy, sx, X, Y = reg
            d = np.hypot((X - 500) / 620.0, (Y + 80) / 520.0)
            a = 0.07 * clamp01(1.0 - d)
            return np.ones(X.shape + (3,), np.float32), a
        c.fill_paint(plate, glow)
        def vignette(reg):
            sy, sx, X, Y = reg
            d = np.hypot((X - 500) / 560.0, (Y - 420) / 470.0)
            return np.zeros(X.shape + (3,), np.float32), 0.35 * smoothstep(0.75, 1.35, d)
        c.fill_paint(plate, vignette)
        for x, y in ((14, 14), (986, 14), (14, 786), (986, 786)):
            screw(c, x, y, 4.0, 0.5 + x * 0.01)

    def header(self):
        c, t = self.c, self.tex
        x, y, w, h = HEADER_RECT
        band = RRect(x, y, w, h, 10)
        c.shadow(band, 0, 2, 3, 0.6)
        c.fill_paint(band, brushed(t, HEADER, 0.028, light=(y, y + h, 1.18, 0.85)))
        c.bevel(band, 2.0, (255, 255, 255, 60), (0, 0, 0, 120))
        # Accent hairline along the bottom of the header.
        c.fill(RRect(x + 14, y + h - 5, w - 28, 1.6, 0.8), ACCENT + (170,))

    def eq_plate(self):
        c, t = self.c, self.tex
        x, y, w, h = EQ_PLATE
        plate = RRect(x, y, w, h, 12)
        recess(c, plate, powder(t, (22, 21, 21), fine=0.03, light=(y, y + h, 0.9, 1.1)), 1.2)
        f = self.fonts["wide"]
        c.text(f, 7.5, "TONE SECTION", x + w / 2, y + 15, INK_DIM + (255,), tracking=2.6)
        for key, rect in layout.TOP_KNOBS.items():
            cx, cy = centre(rect)
            well = Circle(cx, cy, 29.5)
            recess(c, well, (14, 14, 14), 0.8)
            # End stops of the editor's track, just outside it.
            for a in (1.25 * math.pi, 2.75 * math.pi):
                p0 = polar(cx, cy, a, 31.5)
                p1 = polar(cx, cy, a, 35.0)
                c.fill(Segment(p0, p1, 1.3), INK_DIM + (200,))
            p0 = polar(cx, cy, 2.0 * math.pi, 31.5)
            p1 = polar(cx, cy, 2.0 * math.pi, 34.0)
            c.fill(Segment(p0, p1, 1.1), INK_DIM + (150,))
            c.text(f, 9.0, TOP_KNOB_LABELS[key], cx, cy + 45.5, INK + (255,), tracking=1.6)

    def logo(self):
        c = self.c
        f = self.fonts["wide"]
        cx = 176.0
        # Emblem: a stylised knob with an accent pointer, beside the wordmark.
        ex, ey = 52.0, 76.0
        c.shadow(Circle(ex, ey, 17), 0, 1.5, 2.0, 0.6)
        c.fill(Circle(ex, ey, 17), (24, 23, 23))
        c.fill(Circle(ex, ey, 17).stroke(2.2), ACCENT + (255,))
        c.fill(Circle(ex, ey, 10.5), (58, 57, 56))
        c.bevel(Circle(ex, ey, 10.5), 1.5, (255, 255, 255, 70), (0, 0, 0, 110))
        p1 = polar(ex, ey, 0.25 * math.pi * 7.0, 8.5)
        c.fill(Segment((ex, ey), p1, 2.4), ACCENT + (255,))
        for k in range(7):
            a = math.pi * (1.25 + 1.5 * k / 6.0)
            c.fill(Segment(polar(ex, ey, a, 20.5), polar(ex, ey, a, 23.0), 1.1), INK_DIM + (220,))
        # Wordmark.
        c.text(f, 31.0, "DROVENMARK", cx + 18, 88, INK + (255,), tracking=3.2, stroke=0.45,
               emboss=((255, 255, 255, 26), (0, 0, 0, 200), 0.8), shadow=(0, 1.5, 1.8, 0.6))
        c.text(f, 8.2, "DUAL NEURAL DRIVE", cx + 18, 110, ACCENT + (255,), tracking=4.2)

    def vendor(self):
        c = self.c
        f = self.fonts["wide"]
        cx = 822.0
        c.text(f, 21.0, "VELMORA", cx, 82, INK + (255,), tracking=5.0, stroke=0.25,
               emboss=((255, 255, 255, 22), (0, 0, 0, 190), 0.7), shadow=(0, 1.2, 1.5, 0.5))
        w = c.text_width(f, 21.0, "VELMORA", 5.0)
        c.fill(RRect(cx - w / 2, 91.5, w, 1.2, 0.6), INK_DIM + (160,))
        c.text(f, 9.0, "S O U N D", cx, 108, INK_DIM + (255,), tracking=3.0)

    # ------------------------------------------------------------ knob row

    def knob_scale(self, key, rect):
        c = self.c
        rf = self.fonts["text"]
        cx, cy = centre(rect)
        # Seat under the knob: a shallow dished ring where the knob sits.
        seat = Circle(cx, cy, 49.0)
        c.fill(seat, (0, 0, 0, 70))
        c.inner_shadow(seat, 0, 1.2, 2.0, 0.55)
        c.bevel(seat.grown(0.6), 1.2, (255, 255, 255, 26), (0, 0, 0, 40), light=(0.0, 1.0), inward=False)
        for k in range(11):
            a = math.pi * (1.25 + 1.5 * k / 10.0)
            major = k in (0, 5, 10)
            r0, r1 = (52.5, 59.0) if major else (53.5, 57.0)
            col = (ACCENT + (235,)) if (major and k != 5) else (INK + (215,) if major else INK_DIM + (200,))
            c.fill(Segment(polar(cx, cy, a, r0), polar(cx, cy, a, r1), 1.7 if major else 1.2), col)
        name, lo, hi = KNOB_LABELS[key]
        for a, txt in ((1.25 * math.pi, lo), (2.75 * math.pi, hi)):
            px, py = polar(cx, cy, a, 64.0)
            c.text(rf, 8.6, txt, px + (-3 if a < 2 * math.pi else 3), py + 9.0, INK_DIM + (255,),
                   anchor="r" if a < 2 * math.pi else "l", tracking=0.3)
        return cx, cy

    def knob_row(self):
        c = self.c
        f = self.fonts["wide"]
        for key in ("input", "gateThreshold", "tight", "output"):
            rect = layout.STRIP_KNOBS[key]
            cx, cy = self.knob_scale(key, rect)
            c.text(f, 11.0, KNOB_LABELS[key][0], cx, cy + 83.0, INK + (255,), tracking=2.4,
                   emboss=((255, 255, 255, 18), (0, 0, 0, 160), 0.6))
        # Group bracket over gate and tight: the pre-pedal stage.
        g0 = centre(layout.STRIP_KNOBS["gateThreshold"])[0]
        g1 = centre(layout.STRIP_KNOBS["tight"])[0]
        y = 345.0
        mid = (g0 + g1) / 2.0
        gap = c.text_width(f, 7.0, "PRE-STAGE", 2.4) / 2.0 + 8.0
        c.fill(RRect(g0 - 40, y - 0.6, mid - gap - (g0 - 40), 1.2, 0.6), INK_DIM + (110,))
        c.fill(RRect(mid + gap, y - 0.6, g1 + 40 - (mid + gap), 1.2, 0.6), INK_DIM + (110,))
        c.text(f, 7.0, "PRE-STAGE", mid, y + 2.6, INK_DIM + (255,), tracking=2.4)
        c.fill(RRect(g0 - 40, y - 6, 1.2, 6, 0.6), INK_DIM + (110,))
        c.fill(RRect(g1 + 40 - 1.2, y - 6, 1.2, 6, 0.6), INK_DIM + (110,))
        # Separators between the input, pre stage and output columns.
        for x in (318.0, 687.0):
            c.fill(RRect(x - 0.6, 176, 1.2, 150, 0.6), (0, 0, 0, 120))
            c.fill(RRect(x + 0.6, 176, 1.0, 150, 0.5), (255, 255, 255, 16))

    # ------------------------------------------------------------ meters and readouts

    def meters(self):
        c = self.c
        f = self.fonts["wide"]
        rf = self.fonts["text"]
        for side, (x, y, w, h) in METER_SLOTS.items():
            slot = RRect(x, y, w, h, 7)
            recess(c, slot, (10, 10, 10), 1.3)
            label = "IN" if side == "in" else "OUT"
            c.text(f, 9.5, label, x + w / 2, y - 7.0, INK + (255,), tracking=2.2)
            my, mh = 165.0, 550.0
            for db in METER_MARKS:
                yy = my + mh - meter_norm(db) * mh
                txt = "0" if db == 0 else str(db)
                if side == "in":
                    c.fill(RRect(x + w + 2.0, yy - 0.55, 4.0, 1.1, 0.5), INK_DIM + (200,))
                    c.text(rf, 8.2, txt, x + w + 8.5, yy + 3.0, INK_DIM + (255,), anchor="l")
                else:
                    c.fill(RRect(x - 6.0, yy - 0.55, 4.0, 1.1, 0.5), INK_DIM + (200,))
                    c.text(rf, 8.2, txt, x - 8.5, yy + 3.0, INK_DIM + (255,), anchor="r")
        for side, (x, y, w, h) in READOUT_BEZELS.items():
            bezel = RRect(x, y, w, h, 7)
            recess(c, bezel, (12, 12, 12), 1.0)
            c.text(f, 6.8, "PEAK", x + w / 2, y + h + 10.5, INK_DIM + (230,), tracking=2.0)

    # ------------------------------------------------------------ pedals

    def pedal(self, key, letter):
        c, t = self.c, self.tex
        f = self.fonts["wide"]
        x, y, w, h = ENCLOSURES[key]
        body = RRect(x, y, w, h, 22)
        c.shadow(body, 0, 9, 11, 0.75)
        c.shadow(body, 0, 2, 2.5, 0.6)
        c.fill_paint(body, powder(t, ENCLOSURE, fine=0.05, mottle=0.03, sparkle=0.05,
                                  light=(y, y + h, 1.20, 0.80)))
        # Rounded die-cast edge: a bright top lip and a dark bottom lip.
        c.bevel(body, 6.0, (255, 255, 255, 70), (0, 0, 0, 150))
        c.bevel(body, 1.6, (255, 255, 255, 60), (0, 0, 0, 90))
        # Accent pinstripe inset.
        stripe = RRect(x + 10, y + 10, w - 20, h - 20, 14)
        c.fill(stripe.stroke(1.3), ACCENT + (150,))
        for sx_, sy_ in ((x + 22, y + 22), (x + w - 22, y + 22), (x + 22, y + h - 22), (x + w - 22, y + h - 22)):
            screw(c, sx_, sy_, 4.6, 0.3 + sx_ * 0.013 + sy_ * 0.007)
        cx, cy = self.knob_scale(key + "Mix", layout.STRIP_KNOBS[key + "Mix"])
        c.text(f, 10.0, "MIX", cx, y + 33.0, INK + (255,), tracking=2.4)
        # Pedal letter badge in the upper left, type line in the upper right.
        bx, by = x + 48.0, y + 66.0
        c.shadow(Circle(bx, by, 15), 0, 1, 1.5, 0.5)
        c.fill(Circle(bx, by, 15), (26, 25, 24))
        c.fill(Circle(bx, by, 15).stroke(1.6), ACCENT + (255,))
        c.text(f, 15.0, letter, bx, by + 5.6, INK + (255,), stroke=0.3)
        c.text(f, 7.0, "PEDAL", bx, by + 28.0, INK_DIM + (255,), tracking=1.8)
        rx = x + w - 48.0
        c.text(f, 7.0, "NEURAL", rx, by - 2.0, INK_DIM + (255,), tracking=1.8)
        c.text(f, 7.0, "PROFILE", rx, by + 9.0, INK_DIM + (255,), tracking=1.8)
        # The profile-name window.
        wx, wy, ww, wh = NAME_WINDOWS[key]
        win = RRect(wx, wy, ww, wh, 9)
        c.fill(win.grown(3.0), (18, 17, 17))
        c.bevel(win.grown(3.0), 2.0, (255, 255, 255, 40), (0, 0, 0, 120))
        def glass(reg):
            sy, sx, X, Y = reg
            v = 0.028 + 0.012 * clamp01((Y - wy) / wh)
            return np.stack([v * 1.05, v, v * 0.95], axis=2).astype(np.float32), 1.0
        c.fill_paint(win, glass)
        c.inner_shadow(win, 0, 2.0, 3.0, 0.9)
        # A faint reflection across the top of the glass.
        def sheen(reg):
            sy, sx, X, Y = reg
            a = 0.05 * clamp01(1.0 - (Y - wy) / (wh * 0.45))
            return np.ones(X.shape + (3,), np.float32), a
        c.fill_paint(win, sheen)
        c.text(f, 6.4, "PROFILE", wx + ww / 2, wy - 6.5, INK_DIM + (255,), tracking=2.2)
        # Footswitch: a darker mounting ring and the bypass legend.
        fx = layout.FOOTSWITCHES[key][0] + parts.FOOTSWITCH_CENTRE[0]
        fy = layout.FOOTSWITCHES[key][1] + parts.FOOTSWITCH_CENTRE[1]
        ring = Circle(fx, fy, 36.0)
        c.fill(ring, (0, 0, 0, 60))
        c.fill(ring.stroke(1.0), (255, 255, 255, 18))
        c.text(f, 7.2, "BYPASS", fx, y + h - 21.0, INK_DIM + (255,), tracking=2.4)

    def centre_column(self):
        c = self.c
        f = self.fonts["wide"]
        la, lb = centre(layout.LIGHTS["pedalA"]), centre(layout.LIGHTS["pedalB"])
        mid = (la[0] + lb[0]) / 2.0
        plate = RRect(mid - 72, la[1] - 42, 144, 84, 14)
        recess(c, plate, powder(self.tex, (22, 21, 21), fine=0.03), 1.0)
        for (lx, ly), letter in ((la, "A"), (lb, "B")):
            c.fill(Circle(lx, ly, 15.5), (6, 6, 6, 200))
            c.text(f, 8.5, letter, lx, ly + 32.0, INK + (255,))
        c.text(f, 6.4, "ACTIVE", mid, la[1] - 28.5, INK_DIM + (255,), tracking=2.4)
        # Series arrow from A to B.
        ax = mid
        c.fill(Polygon([(ax - 4, la[1] - 5), (ax + 4, la[1]), (ax - 4, la[1] + 5)]), ACCENT + (220,))
        # Signal flow legend under the lights: IN > A > B > OUT.
        y = 548.0
        items = ["IN", "A", "B", "OUT"]
        xs = [mid - 54, mid - 18, mid + 18, mid + 54]
        for i, (px, txt) in enumerate(zip(xs, items)):
            c.text(f, 7.5, txt, px, y + 3, INK_DIM + (255,), tracking=1.2)
            if i < 3:
                c.fill(Polygon([(px + 11, y - 3.5), (px + 16, y), (px + 11, y + 3.5)]), ACCENT + (200,))
        c.text(f, 6.2, "SIGNAL FLOW", mid, y + 20, INK_DIM + (200,), tracking=2.2)
        # Cooling vents: recessed slots in the lower centre.
        for k in range(6):
            vy = 618.0 + k * 17.0
            recess(c, RRect(mid - 44, vy, 88, 7.0, 3.5), (8, 8, 8), 0.6)

    def render(self):
        self.faceplate()
        self.header()
        self.eq_plate()
        self.logo()
        self.vendor()
        self.knob_row()
        self.meters()
        self.pedal("pedalA", "A")
        self.pedal("pedalB", "B")
        self.centre_column()
        out = self.c.reduce()
        out[..., 3] = 1.0
        return out
