"""The nineteen target pedal voicings the profiles are trained to.

Each voicing is a fixed chain: input filtering and pre-emphasis, gain, one or two
clipping stages, tone filtering, an output coupling capacitor and an output level.
The chains are memoryless between their linear filters, and every filter settles
well within the network's 6346-sample receptive field, so a causal model can in
principle match them exactly. The output level of each chain is set so that its
output on the reference phrase sits at the voicing's design loudness.

The trap: clipping a guitar's lopsided waveform leaves a DC shift while a note
rings, even in a symmetric clipper, and a low shelf boosts it; only the output
coupling keeps it off the next pedal's input.
"""

import numpy as np

import filters as f
import signals

# Clipping stages. Each maps the driven signal to roughly [-1, 1].


def soft(x):
    """Symmetric soft clip: the classic tanh overdrive curve."""
    return np.tanh(x)


def cubic(x):
    """Symmetric soft clip with a rounder knee that reaches its ceiling at |x| = 1."""
    y = 1.5 * x - 0.5 * x ** 3
    return np.where(np.abs(x) < 1.0, y, np.sign(x))


def hard(x):
    """Symmetric hard clip, the op-amp-into-rails character."""
    return np.clip(x, -1.0, 1.0)


def diode(x, vp, vn):
    """Asymmetric diode pair: positive peaks clip at vp, negative ones at vn."""
    return np.where(x >= 0.0, vp * np.tanh(x / vp), -vn * np.tanh(-x / vn))


def knee(u, p):
    """Saturation whose knee sharpness grows with p (p = 2 is soft, 8 nearly hard)."""
    return u / (1.0 + np.abs(u) ** p) ** (1.0 / p)


def fuzz(x, bias, p):
    """Biased transistor fuzz: clipping around an offset operating point.

    The bias makes one half-wave clip earlier than the other (even harmonics,
    a gated, sputtering edge for large bias); the offset itself is removed.
    """
    return knee(x + bias, p) - knee(np.array(bias), p)


def rectify(x, amount):
    """Octave-up rectifier blended with the straight signal."""
    return amount * np.abs(x) + (1.0 - amount) * x


def db(x):
    return 10 ** (x / 20)


# Every pedal's output capacitor into the next one's input.
OUTPUT_COUPLING = f.onepole_highpass(20.0)


class Voicing:
    """A named chain and its design loudness on the reference phrase (dBFS RMS)."""

    def __init__(self, name, summary, loudness_db, chain):
        self.name = name
        self.summary = summary
        self.loudness_db = loudness_db
        self._chain = chain
        self._level = None

    def _raw(self, x):
        return f.apply([OUTPUT_COUPLING], self._chain(np.asarray(x, dtype=np.float64)))

    def level(self):
        if self._level is None:
            y = self._raw(signals.reference())
            rms_db = 10 * np.log10(np.mean(y ** 2))
            self._level = db(self.loudness_db - rms_db)
        return self._level

    def __call__(self, x):
        return self._raw(x) * self.level()


# The chains. `F` filters a signal through a cascade of sections.
F = f.apply


def bleed(x):
    # Mid-hump light drive: a clean path summed with a soft-clipped, mid-focused path.
    drive = F([f.highpass(160.0), f.peaking(720.0, 8.0, 0.7)], x)
    y = 0.45 * soft(db(14) * drive) + 0.6 * F([f.highpass(60.0)], x)
    return F([f.lowpass(4200.0)], y)


def burn(x):
    # Bright asymmetric crunch over a warm low-mid.
    d = F([f.highpass(120.0), f.highshelf(1500.0, 6.0)], x)
    y = diode(db(24) * d, 0.7, 1.0)
    return F([f.lowpass(5000.0), f.onepole_highpass(30.0), f.peaking(400.0, 5.0, 0.9)], y)


def doom(x):
    # Two cascaded fuzz stages, deeply scooped mids, dark and heavy.
    d = F([f.highpass(50.0)], x)
    y = fuzz(db(24) * d, 0.25, 3.0)
    y = F([f.onepole_highpass(30.0), f.lowpass(3500.0)], y)
    y = fuzz(db(12) * y, 0.1, 4.0)
    return F([f.peaking(600.0, -10.0, 0.6), f.lowpass(1800.0), f.lowshelf(150.0, 6.0)], y)


def fear(x):
    # Thin, edgy hard clip with a steep treble cut (op-amp distortion).
    d = F([f.onepole_highpass(400.0), f.peaking(1200.0, 5.0, 1.0)], x)
    y = hard(db(30) * d)
    return F([f.lowpass(3200.0), f.lowpass(3200.0)], y)


def gore(x):
    # Starved, strongly biased fuzz: one half-wave sputters out; dark and boxy.
    d = F([f.highpass(80.0), f.lowpass(6000.0)], x)
    y = fuzz(db(32) * d, 0.7, 6.0)
    return F([f.onepole_highpass(40.0), f.lowpass(1100.0), f.peaking(800.0, 9.0, 1.0)], y)


def grim(x):
    # Dark saturation with a low-mid bloom: treble rolled off around a soft clip.
    d = F([f.highpass(70.0), f.lowpass(2000.0)], x)
    y = soft(db(22) * d)
    return F([f.peaking(350.0, 6.0, 0.8), f.lowpass(2500.0), f.lowshelf(200.0, 3.0)], y)


def harm(x):
    # Octave fuzz: a soft clip for the grit, then a rectifier blended in for the octave; a tight input, a glassy top.
    d = F([f.highpass(150.0), f.lowpass(3000.0)], x)
    y = soft(db(18) * d)
    y = rectify(y, 0.6)
    return F([f.onepole_highpass(50.0), f.lowpass(9000.0)], y)


def hate(x):
    # High-gain hard clip in a deep smile: big lows, scooped mids, open highs.
    d = F([f.highpass(100.0), f.peaking(900.0, 6.0, 0.8)], x)
    y = hard(db(38) * d)
    return F([f.lowshelf(110.0, 9.0), f.peaking(800.0, -9.0, 0.6), f.highshelf(3000.0, 6.0), f.lowpass(7000.0)], y)


def hurt(x):
    # Medium asymmetric overdrive with a narrow, honking upper-mid push.
    d = F([f.highpass(200.0), f.peaking(1800.0, 6.0, 1.0)], x)
    y = diode(db(20) * d, 1.0, 0.6)
    return F([f.peaking(1800.0, 8.0, 1.5), f.lowpass(4000.0), f.onepole_highpass(30.0)], y)


def kill(x):
    # Two hard stages with a tight input: saturated, fast and percussive, a scooped low-mid and a biting upper-mid.
    d = F([f.highpass(180.0)], x)
    y = hard(db(26) * d)
    y = F([f.lowpass(4000.0)], y)
    y = hard(db(6) * y)
    return F([f.peaking(500.0, -12.0, 0.9), f.peaking(3000.0, 9.0, 1.2), f.lowpass(6000.0)], y)


def maim(x):
    # Biased fuzz driving a hard clip, squeezed into a narrow, lo-fi band: ragged and torn.
    d = F([f.highpass(90.0)], x)
    y = fuzz(db(28) * d, 0.4, 3.0)
    y = F([f.onepole_highpass(80.0)], y)
    y = hard(db(8) * y)
    return F([f.onepole_highpass(350.0), f.lowpass(2000.0), f.lowpass(2400.0)], y)


def vrak(x):
    # Swedish chainsaw: boosted lows and highs into a huge hard clip, a fat bottom and a buzzing 1.8 kHz.
    d = F([f.highpass(90.0), f.lowshelf(200.0, 6.0), f.highshelf(2000.0, 8.0)], x)
    y = hard(db(34) * d)
    y = F([f.lowpass(6000.0)], y)
    y = cubic(db(6) * y)
    return F([f.peaking(120.0, 8.0, 0.8), f.peaking(1800.0, 9.0, 1.0), f.lowpass(5000.0)], y)


def rage(x):
    # Mid-forward high gain from two soft stages: a broad push around 500 Hz over a thick low end.
    d = F([f.highpass(120.0), f.peaking(800.0, 8.0, 0.8)], x)
    y = soft(db(26) * d)
    y = F([f.onepole_highpass(60.0), f.lowpass(4500.0)], y)
    y = soft(db(10) * y)
    return F([f.peaking(500.0, 8.0, 0.5), f.lowshelf(150.0, 4.0), f.lowpass(2800.0)], y)


def slay(x):
    # Tight, bright boost into a firm-kneed clip: thin lows, wide-open top.
    d = F([f.onepole_highpass(500.0), f.highshelf(3000.0, 4.0)], x)
    y = knee(db(32) * d, 4.0)
    return F([f.highshelf(4000.0, 6.0), f.lowpass(8000.0)], y)


def tear(x):
    # Treble booster (a first-order input cut at 1.2 kHz) into a soft asymmetric clip: ripping highs, a bark at 1.5 kHz.
    d = F([f.onepole_highpass(1200.0)], x)
    y = diode(db(22) * d, 0.9, 0.7)
    return F([f.lowpass(6500.0), f.onepole_highpass(30.0), f.peaking(1500.0, 4.0, 1.0)], y)


def wail(x):
    # Singing lead: two soft stages and a narrow vocal peak, like a half-open wah.
    d = F([f.highpass(100.0), f.peaking(1000.0, 7.0, 1.0)], x)
    y = soft(db(18) * d)
    y = F([f.onepole_highpass(50.0), f.peaking(1500.0, 4.0, 1.2)], y)
    y = cubic(db(8) * y)
    return F([f.peaking(1200.0, 10.0, 2.0), f.lowpass(3000.0)], y)


def wilt(x):
    # Gentle, warm low-gain overdrive.
    d = F([f.highpass(60.0), f.lowpass(3000.0)], x)
    y = 0.5 * cubic(db(10) * d) + 0.5 * d
    return F([f.lowpass(3000.0)], y)


def woe(x):
    # Dark, lightly biased fuzz, wooly and muffled.
    d = F([f.highpass(60.0), f.lowpass(1800.0)], x)
    y = fuzz(db(28) * d, 0.2, 2.0)
    return F([f.onepole_highpass(40.0), f.lowpass(1000.0), f.lowshelf(120.0, 5.0)], y)


def wrath(x):
    # The heaviest: biased fuzz into a cubic clip, scooped mids, saturated to the rails.
    d = F([f.highpass(70.0)], x)
    y = fuzz(db(34) * d, 0.3, 4.0)
    y = F([f.onepole_highpass(70.0), f.lowpass(4000.0)], y)
    y = cubic(db(14) * y)
    return F([f.peaking(650.0, -8.0, 0.7), f.lowpass(3000.0), f.lowshelf(130.0, 4.0)], y)


VOICINGS = [
    Voicing("BLEED", "light mid-hump overdrive blended with the clean signal", -20.0, bleed),
    Voicing("BURN", "bright asymmetric diode crunch over a warm low-mid", -18.5, burn),
    Voicing("DOOM", "two-stage biased fuzz, deep mid scoop, dark and bassy", -17.0, doom),
    Voicing("FEAR", "thin, edgy hard clip with a steep treble cut", -21.0, fear),
    Voicing("GORE", "starved, strongly biased sputtering fuzz, dark and boxy", -22.0, gore),
    Voicing("GRIM", "dark soft-clip saturation with a low-mid bloom", -23.5, grim),
    Voicing("HARM", "soft-clip fuzz into an octave-up rectifier, glassy top", -21.5, harm),
    Voicing("HATE", "high-gain hard clip in a deep smile", -17.5, hate),
    Voicing("HURT", "medium asymmetric overdrive, honking upper-mid", -19.5, hurt),
    Voicing("KILL", "two tight hard-clip stages, scooped low-mid, upper-mid bite", -18.0, kill),
    Voicing("MAIM", "biased fuzz into hard clip, narrow lo-fi band", -19.0, maim),
    Voicing("VRAK", "chainsaw: boosted lows and highs into huge hard clip", -16.5, vrak),
    Voicing("RAGE", "mid-forward high gain from two soft stages, thick lows", -18.0, rage),
    Voicing("SLAY", "tight, bright boost into a firm-kneed clip, open top", -20.5, slay),
    Voicing("TEAR", "treble booster into asymmetric soft clip", -22.5, tear),
    Voicing("WAIL", "singing lead, two soft stages, narrow vocal peak", -19.0, wail),
    Voicing("WILT", "gentle warm low-gain overdrive", -24.5, wilt),
    Voicing("WOE", "dark, wooly, muffled lightly biased fuzz", -26.0, woe),
    Voicing("WRATH", "heaviest: biased fuzz into cubic clip, scooped, saturated", -16.0, wrath),
]

NAMES = [v.name for v in VOICINGS]


def by_name(name):
    return VOICINGS[NAMES.index(name)]
