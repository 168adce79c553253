"""The about panel (635 x 358), drawn into the overlay's panel rectangle at full size.

The overlay writes fourteen text lines from x 30 and y 35 (panel coordinates) in 18-unit steps,
the version number at (570, 328) and a close glyph in (595, 10, 30, 30); the picture leaves the
left side calm for the text and puts the artwork on the right.
Trap: the overlay fills the panel with translucent black first, so the picture must be opaque.
"""

import math

import numpy as np

import knob
import layout
from layout import ACCENT
from raster import Canvas, Circle, RRect, Segment, blur, clamp01, noise

SS = 3
W, H = 635, 358
INK = (226, 220, 210)
INK_DIM = (150, 146, 140)
KNOB_FRAME = 70  # the artwork knob shows this frame of the strip


def local(rect):
    x, y, w, h = rect
    return (x - layout.ABOUT_PANEL[0], y - layout.ABOUT_PANEL[1], w, h)


def render(fonts):
    c = Canvas(W, H, SS, background=(20, 19, 18))
    grain = blur(noise((c.H, c.W), 31), 0.7)
    mottle = blur(noise((c.H, c.W), 32), 30.0)
    mottle /= mottle.std() + 1e-6

    def base(reg):
        sy, sx, X, Y = reg
        t = clamp01(Y / H)
        v = (0.105 - 0.03 * t) * (1.0 + 0.05 * grain[sy, sx] + 0.03 * mottle[sy, sx])
        glow = 0.06 * np.exp(-(((X - 480.0) / 170.0) ** 2 + ((Y - 150.0) / 150.0) ** 2))
        rgb = np.stack([v * 1.04 + glow * 0.86, v + glow * 0.42, v * 0.95 + glow * 0.24], axis=2)
        return np.clip(rgb, 0, 1).astype(np.float32), 1.0

    frame = RRect(0, 0, W, H, 0)
    c.fill_paint(frame, base)
    # Hairline frame and an accent rule beside the text column.
    c.fill(RRect(3.5, 3.5, W - 7, H - 7, 6).stroke(1.0), (255, 255, 255, 28))
    x0, y0 = local((layout.ABOUT_TEXT_X[0], layout.ABOUT_TEXT_TOP, 0, 0))[:2]
    step = layout.ABOUT_TEXT_STEP
    c.fill(RRect(x0 - 14, y0 + 2, 2.2, step * layout.ABOUT_LINES - 4, 1.1), ACCENT + (200,))

    # Artwork: the product's knob on a turned seat, with the wordmark beneath.
    kx, ky = 478.0, 128.0
    seat = Circle(kx, ky, 78.0)
    c.fill(seat, (10, 10, 10, 150))
    c.inner_shadow(seat, 0, 2.0, 3.0, 0.8)
    c.bevel(seat.grown(1.0), 1.5, (255, 255, 255, 30), (0, 0, 0, 60), light=(0.0, 1.0), inward=False)
    for k in range(31):
        a = math.pi * (1.25 + 1.5 * k / 30.0)
        major = k % 5 == 0
        r0, r1 = (84.0, 94.0) if major else (85.5, 90.5)
        lit = k * (layout.KNOB_FRAMES - 1) <= KNOB_FRAME * 30
        col = ACCENT + (230,) if lit else INK_DIM + (120,)
        p0 = (kx + r0 * math.sin(a), ky - r0 * math.cos(a))
        p1 = (kx + r1 * math.sin(a), ky - r1 * math.cos(a))
        c.fill(Segment(p0, p1, 2.0 if major else 1.3), col)
    # The knob itself, rendered natively at 172 pixels (the strip's frames are 128).
    big = knob.KnobRenderer(172).frame(knob.frame_angle(KNOB_FRAME))
    sub = Canvas(172, 172, SS)
    sub.px[...] = np.repeat(np.repeat(big, SS, axis=0), SS, axis=1)
    c.paste(sub, kx - 86, ky - 86)

    f = fonts["wide"]
    c.text(f, 22.0, "DROVENMARK", kx, 262, INK + (255,), tracking=2.6, stroke=0.3,
           shadow=(0, 1.5, 2.0, 0.7))
    c.text(f, 7.6, "DUAL NEURAL DRIVE", kx, 281, ACCENT + (255,), tracking=3.6)
    c.text(f, 8.0, "VELMORA SOUND", kx, 303, INK_DIM + (255,), tracking=3.2)

    # Close glyph seat and the version legend.
    cx, cy, cw, ch = local(layout.ABOUT_CLOSE)
    ring = Circle(cx + cw / 2.0, cy + ch / 2.0, 12.5)
    c.fill(ring, (0, 0, 0, 90))
    c.fill(ring.stroke(1.2), ACCENT + (120,))
    vx, vy, vw, vh = local(layout.ABOUT_VERSION)
    c.text(f, 7.0, "VERSION", vx - 8.0, vy + vh / 2.0 + 2.6, INK_DIM + (255,), anchor="r", tracking=2.0)
    out = c.reduce()
    out[..., 3] = 1.0
    return out
