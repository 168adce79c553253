"""The film-strip knob: 101 frames of 128 x 128 stacked vertically, frame i at position i / 100.

The knob is a height field (fluted black skirt, spun-aluminium cap with a polished chamfer and an
inlaid accent pointer) lit from the upper left; only the parts that turn with the value (flutes,
pointer, skirt dot) are redrawn per frame, the light and the cast shadow stay put.
Trap: angles follow the editor's rotary convention, 0 pointing up and growing clockwise, so a
direction a is (sin a, -cos a) in image coordinates (y down).
"""

import math

import numpy as np

import layout
from raster import blur, clamp01, noise, smoothstep

SS = 4
N = layout.KNOB_FRAME
C = N / 2.0

R_OUT = 45.0  # skirt outer radius
R_SKIRT_IN = 36.6  # where the skirt meets the cap wall
R_CAP = 34.5  # cap radius
R_CHAMFER = 2.4  # width of the polished chamfer on the cap edge
FLUTES = 36

LIGHT = np.array([-0.42, -0.70, 0.58], np.float32)
LIGHT /= np.linalg.norm(LIGHT)
LIGHT_AZ = math.atan2(LIGHT[1], LIGHT[0])

ACCENT = np.array(layout.ACCENT, np.float32) / 255.0


def frame_angle(i):
    """Pointer angle of frame i in radians, editor convention (0 up, clockwise)."""
    p = i / float(layout.KNOB_FRAMES - 1)
    return math.pi * (layout.KNOB_START + p * (layout.KNOB_END - layout.KNOB_START))


class KnobRenderer:
    """Renders frames of size x size pixels; geometry is designed at 128 and scaled."""

    def __init__(self, size=N):
        self.size = size
        k = N / float(size)
        n = size * SS
        # Work in the 128-unit design frame whatever the output size.
        xs = (np.arange(n, dtype=np.float32) + 0.5) / SS * k
        self.ss = SS / k
        self.X, self.Y = np.meshgrid(xs, xs)
        self.dx = self.X - C
        self.dy = self.Y - C
        self.r = np.hypot(self.dx, self.dy)
        # Polar angle in the editor convention: 0 up, clockwise.
        self.theta = np.arctan2(self.dx, -self.dy)
        # Image-space azimuth (for lighting), atan2(y, x).
        self.az = np.arctan2(self.dy, self.dx)
        # Concentric machining rings of the cap: radial noise, identical all round.
        rad = noise((4096,), 9001)
        rad = blur(rad[None, :], 1.2, axes=(1,))[0] * 0.9 + blur(rad[None, :], 6.0, axes=(1,))[0] * 2.0
        ri = np.clip((self.r * 40.0).astype(np.int32), 0, rad.size - 1)
        self.rings = rad[ri]
        self.grain = blur(noise((n, n), 9002), 0.6)
        self.shadow = self._shadow()

    def _shadow(self):
        ss = self.ss
        sil = clamp01((R_OUT + 0.3 - self.r) * ss + 0.5)
        out = np.zeros(self.r.shape + (4,), np.float32)
        for dy, sigma, op in ((5.0, 6.0, 0.55), (2.0, 2.2, 0.55), (0.6, 0.8, 0.6)):
            k = int(round(ss * dy))
            m = np.zeros_like(sil)
            m[k:, :] = sil[: sil.shape[0] - k, :]
            m = blur(m, sigma * ss) * op
            out[..., 3] = m + out[..., 3] * (1.0 - m)
        return out

    def render(self, angle):
        SS = self.ss
        r, th = self.r, self.theta
        rel = th - angle  # polar angle relative to the pointer
        # Flutes cut into the skirt rim, turning with the knob.
        g = np.power(clamp01(np.cos(FLUTES * rel) * 0.5 + 0.5), 5.0)
        r_out = R_OUT - 1.2 * g

        # Height field (units).
        t = clamp01((r - R_SKIRT_IN) / (r_out - R_SKIRT_IN))
        h_skirt = 7.0 - 3.5 * t
        rim = clamp01((r - (r_out - 2.2)) / 2.2)
        h_skirt = h_skirt - 4.0 * (1.0 - np.sqrt(clamp01(1.0 - rim * rim)))
        h_skirt -= 0.9 * g * smoothstep(R_SKIRT_IN + 2.0, R_OUT - 1.0, r)
        rc = r / R_CAP
        h_cap = 11.0 + 0.9 * (1.0 - rc * rc)
        ch = clamp01((r - (R_CAP - R_CHAMFER)) / R_CHAMFER)
        h_cap = h_cap - 2.6 * ch * ch
        cap_m = clamp01((R_CAP - r) * SS + 0.5)
        h = np.where(r < R_CAP, h_cap, h_skirt)
        h = np.where(r < r_out, h, 0.0)

        gy, gx = np.gradient(h * SS)
        nz = np.ones_like(h)
        nrm = np.sqrt(gx * gx + gy * gy + nz)
        nx, ny, nz = -gx / nrm, -gy / nrm, nz / nrm
        ndl = clamp01(nx * LIGHT[0] + ny * LIGHT[1] + nz * LIGHT[2])
        hv = LIGHT + np.array([0, 0, 1], np.float32)
        hv /= np.linalg.norm(hv)
        ndh = clamp01(nx * hv[0] + ny * hv[1] + nz * hv[2])

        # Skirt: black satin anodising.
        skirt = np.array([0.075, 0.075, 0.082], np.float32)
        col_s = skirt[None, None, :] * (0.35 + 1.1 * ndl)[..., None]
        col_s += (0.10 * np.power(ndh, 18.0) + 0.05 * np.power(ndh, 4.0))[..., None]
        # Edge catch-light on the rounded rim.
        rim_lit = rim * clamp01(np.cos(self.az - LIGHT_AZ))
        col_s += (0.10 * rim_lit * (1.0 - g))[..., None]

        # Cap: spun aluminium, dark gunmetal, with the two bright wedges of concentric machining.
        base = np.array([0.235, 0.235, 0.248], np.float32)
        d = np.cos(self.az - LIGHT_AZ)
        aniso = np.power(d * d, 14.0) * 0.55 + np.power(d * d, 3.0) * 0.16
        fall = 0.55 + 0.45 * clamp01(1.0 - (r / R_CAP))
        lum = 0.62 + 0.45 * ndl + 0.012 * self.rings + 0.008 * self.grain
        col_c = base[None, None, :] * lum[..., None]
        col_c += (aniso * fall * (0.85 + 0.05 * self.rings))[..., None] * np.array([0.80, 0.81, 0.84], np.float32)
        # Chamfer: freshly cut metal, brightest where it faces the light.
        cf = ch * cap_m
        chamfer_lit = clamp01(nx * LIGHT[0] + ny * LIGHT[1]) * 1.2 + 0.15
        col_c = col_c * (1.0 - cf[..., None]) + (cf * chamfer_lit)[..., None] * np.array([0.80, 0.80, 0.82], np.float32)
        col_c += (0.35 * np.power(ndh, 40.0) * cap_m)[..., None]

        col = col_s * (1.0 - cap_m[..., None]) + col_c * cap_m[..., None]
        # Dark seam between cap and skirt.
        seam = clamp01(1.0 - np.abs(r - (R_CAP + 0.9)) / 1.2)
        col *= (1.0 - 0.75 * seam)[..., None]

        # Pointer: an inlaid accent line on the cap and a dot on the skirt.
        sx, sy = math.sin(angle), -math.cos(angle)
        along = self.dx * sx + self.dy * sy
        across = np.abs(self.dx * sy - self.dy * sx)
        a0, a1, hw = 9.0, R_CAP - R_CHAMFER - 2.2, 1.75
        dseg = np.where(along < a0, np.hypot(along - a0, across),
                        np.where(along > a1, np.hypot(along - a1, across), across)) - hw
        pm = clamp01(0.5 - dseg * SS)
        dot = clamp01(0.5 - (np.hypot(self.dx - sx * 40.5, self.dy - sy * 40.5) - 1.55) * SS)
        glow = 0.35 + 0.65 * clamp01(across / hw)
        accent = ACCENT * 1.12
        pcol = accent[None, None, :] * (0.78 + 0.30 * ndl[..., None]) * (1.0 - 0.10 * glow[..., None])
        pcol += (0.25 * np.power(ndh, 30.0))[..., None]
        col = col * (1.0 - pm[..., None]) + pcol * pm[..., None]
        dcol = accent[None, None, :] * (0.70 + 0.35 * ndl[..., None])
        col = col * (1.0 - dot[..., None]) + dcol * dot[..., None]
        # A thin dark groove around the inlay.
        groove = clamp01(0.5 - (np.abs(dseg + 0.2) - 0.35) * SS) * (1.0 - pm)
        col *= (1.0 - 0.55 * groove * cap_m)[..., None]

        alpha = clamp01((r_out - r) * SS + 0.5)
        body = np.concatenate([np.clip(col, 0.0, 1.0) * alpha[..., None], alpha[..., None]], axis=2)
        out = body + self.shadow * (1.0 - alpha[..., None])
        return out

    def frame(self, angle):
        """One frame reduced to 128 x 128 premultiplied RGBA floats."""
        hi = self.render(angle)
        n = self.size
        return hi.reshape(n, SS, n, SS, 4).mean(axis=(1, 3))


def strip():
    k = KnobRenderer()
    frames = [k.frame(frame_angle(i)) for i in range(layout.KNOB_FRAMES)]
    return np.concatenate(frames, axis=0)
