"""Synthetic guitar DI material for training, validation and reference signals.

Plucked strings are Karplus-Strong loops (a delay line closed by a gentle
low-pass and a loss factor) excited by a filtered noise burst with a pick-position
comb, then coloured by a pickup resonance. Sections of single-note lines, strummed
chords, palm-muted chugs, quiet picking and bare noise floor are strung together,
each at its own level. Everything is drawn from a seeded generator, so a given
seed always yields the same samples.
"""

import math

import numpy as np

import filters

FS = 48000
# Open strings of a guitar in standard tuning (low E first), in Hz, and lower
# tunings used for chugs.
STANDARD = [82.41, 110.0, 146.83, 196.0, 246.94, 329.63]
LOW_ROOTS = [61.74, 65.41, 73.42, 77.78, 82.41, 87.31, 92.5, 98.0]
# Chord shapes as fret offsets per string (None: string not played).
SHAPES = [
    [0, 2, 2, None, None, None],  # power chord, root on the low string
    [0, 2, 2, 1, 0, 0],  # major barre
    [0, 2, 2, 0, 0, 0],  # minor barre
    [None, 0, 2, 2, 2, 0],  # major, root on the A string
    [None, 0, 2, 2, 1, 0],  # minor, root on the A string
    [0, 2, 4, None, None, None],  # sus-like fifth-octave
    [0, 2, 2, 1, 3, 0],  # dominant-ish
]


def db(x):
    return 10 ** (x / 20)


def pluck(rng, f0, duration, velocity, brightness, t60):
    """One plucked note of `duration` seconds, peak around `velocity`."""
    n = int(duration * FS)
    period = FS / f0
    m = max(2, int(round(period)) - 1)
    # Loop low-pass [s, 1 - 2s, s]: darker strings lose their highs faster.
    s = 0.05 + 0.2 * (1.0 - brightness)
    g = 10 ** (-3.0 / (t60 * f0))
    burst = rng.uniform(-1.0, 1.0, m + 2)
    # A softer pick gives a smoother burst.
    smooth = 1 + int(round((1.0 - brightness) * 6))
    if smooth > 1:
        burst = np.convolve(burst, np.ones(smooth) / smooth, mode="same")
    pos = int(max(1, round(rng.uniform(0.08, 0.3) * m)))
    exc = burst.copy()
    exc[pos:] -= burst[:-pos]
    y = np.zeros(n + m + 2)
    y[: len(exc)] = exc
    start = m + 2
    while start < n:
        stop = min(start + m, n)
        y[start:stop] += g * (s * y[start - m:stop - m] + (1 - 2 * s) * y[start - m - 1:stop - m - 1]
                              + s * y[start - m - 2:stop - m - 2])
        start = stop
    y = y[:n]
    peak = np.max(np.abs(y)) + 1e-12
    return y * (velocity / peak)


def fade_out(x, at, length=240):
    if at >= len(x):
        return x
    x = x.copy()
    end = min(len(x), at + length)
    x[at:end] *= np.linspace(1.0, 0.0, end - at)
    x[end:] = 0.0
    return x


def fret_freq(open_hz, fret):
    return open_hz * 2 ** (fret / 12)


def single_line(rng, seconds):
    out = np.zeros(int(seconds * FS))
    t = 0.0
    while t < seconds - 0.1:
        string = rng.integers(0, 6)
        fret = rng.integers(0, 20)
        dur = float(rng.choice([0.12, 0.2, 0.3, 0.5, 0.8, 1.5]))
        vel = rng.uniform(0.25, 1.0)
        note = pluck(rng, fret_freq(STANDARD[string], fret), dur + 0.8, vel, rng.uniform(0.3, 1.0),
                     rng.uniform(0.8, 3.0))
        note = fade_out(note, int(dur * FS) + int(rng.uniform(0, 0.6) * FS))
        i = int(t * FS)
        end = min(len(out), i + len(note))
        out[i:end] += note[: end - i]
        t += dur
    return out


def chord(rng, seconds):
    out = np.zeros(int(seconds * FS))
    t = 0.0
    while t < seconds - 0.2:
        shape = SHAPES[rng.integers(0, len(SHAPES))]
        base = rng.integers(0, 10)
        dur = float(rng.choice([0.25, 0.5, 1.0, 2.0]))
        spread = rng.uniform(0.003, 0.025)
        down = rng.random() < 0.7
        vel = rng.uniform(0.3, 1.0)
        bright = rng.uniform(0.3, 1.0)
        order = range(6) if down else range(5, -1, -1)
        k = 0
        for string in order:
            fret = shape[string]
            if fret is None:
                continue
            note = pluck(rng, fret_freq(STANDARD[string], base + fret), dur + 1.0,
                         vel * rng.uniform(0.6, 1.0), bright, rng.uniform(1.0, 3.5))
            note = fade_out(note, int((dur + rng.uniform(0.0, 0.8)) * FS))
            i = int((t + k * spread) * FS)
            k += 1
            end = min(len(out), i + len(note))
            if i < len(out):
                out[i:end] += note[: end - i]
        t += dur
    return out


def chugs(rng, seconds):
    out = np.zeros(int(seconds * FS))
    bpm = rng.uniform(90, 200)
    step = 60.0 / bpm / float(rng.choice([2, 4]))
    root = LOW_ROOTS[rng.integers(0, len(LOW_ROOTS))]
    t = 0.0
    while t < seconds - 0.05:
        accent = rng.random() < 0.15
        if rng.random() < 0.1:
            t += step
            continue
        fifth = rng.random() < 0.6
        vel = rng.uniform(0.5, 1.0) if not accent else 1.0
        length = step * (1.0 if not accent else 2.5)
        t60 = 0.12 if not accent else 1.5
        bright = 0.2 if not accent else 0.8
        note = pluck(rng, root, length, vel, bright, t60)
        if fifth:
            note += pluck(rng, root * 1.4983, length, vel * 0.8, bright, t60)
            note += pluck(rng, root * 2.0, length, vel * 0.6, bright, t60)
        note = fade_out(note, len(note) - 120, 120)
        i = int(t * FS)
        end = min(len(out), i + len(note))
        out[i:end] += note[: end - i]
        t += step if not accent else 2 * step
    return out


def noise_floor(rng, n, level_db):
    """Hiss and a little mains hum, as a guitar DI has between notes."""
    hiss = filters.apply([filters.lowpass(9000.0)], rng.normal(0.0, 1.0, n))
    hiss *= db(level_db) / (np.std(hiss) + 1e-12)
    t = np.arange(n) / FS
    mains = float(rng.choice([50.0, 60.0]))
    hum = sum(np.sin(2 * math.pi * mains * h * t + rng.uniform(0, 6.28)) / h for h in (1, 2, 3))
    return hiss + hum * db(level_db - 6)


def pickup(x):
    """A pickup's resonant low-pass and the input's low roll-off."""
    return filters.apply([filters.lowpass(4000.0, 1.6), filters.highpass(40.0)], x)


# Corner range of the tone knob (`guitar_tone`), in Hz.
TONE_CORNERS_HZ = (150.0, 2000.0)


def guitar_tone(rng, x):
    """The guitar's tone knob or neck pickup: a first-order treble roll-off with its corner
    drawn from 150 Hz to 2 kHz, so that the fundamentals and low partials carry more of the
    sound than through the pickup alone. Keeps the peak of x."""
    corner = math.exp(rng.uniform(math.log(TONE_CORNERS_HZ[0]), math.log(TONE_CORNERS_HZ[1])))
    y = filters.apply([filters.onepole_lowpass(corner)], x)
    return y * (np.max(np.abs(x)) / (np.max(np.abs(y)) + 1e-12))


def phrase(seed, seconds, boost_db=0.0, section_peak_db=None, tone=False):
    """A deterministic guitar DI phrase of about `seconds` seconds, every section
    `boost_db` louder than its drawn level (a hot pickup, the input gain turned up).
    With `section_peak_db`, every played section peaks at that level instead, and the
    quiet picking 30 dB under it (the same notes either way). With `tone`, every section
    goes through a tone setting of its own (`guitar_tone`)."""
    rng = np.random.default_rng(seed)
    parts = []
    total = 0.0
    kinds = ["single", "chord", "chugs", "quiet", "silence"]
    weights = [0.3, 0.25, 0.25, 0.12, 0.08]
    while total < seconds:
        kind = kinds[rng.choice(len(kinds), p=weights)]
        length = rng.uniform(2.0, 6.0) if kind != "silence" else rng.uniform(0.3, 1.0)
        if kind == "single":
            x = single_line(rng, length)
            peak_db = rng.uniform(-20.0, -3.0)
        elif kind == "chord":
            x = chord(rng, length)
            peak_db = rng.uniform(-16.0, -3.0)
        elif kind == "chugs":
            x = chugs(rng, length)
            peak_db = rng.uniform(-14.0, -3.0)
        elif kind == "quiet":
            x = single_line(rng, length) if rng.random() < 0.5 else chord(rng, length)
            peak_db = rng.uniform(-40.0, -26.0)
        else:
            x = np.zeros(int(length * FS))
            peak_db = None
        x = pickup(x)
        if tone:
            x = guitar_tone(rng, x)
        if peak_db is not None and section_peak_db is not None:
            peak_db = section_peak_db - (30.0 if kind == "quiet" else 0.0)
        if peak_db is not None:
            x *= db(peak_db + boost_db) / (np.max(np.abs(x)) + 1e-12)
        parts.append(x)
        total += length
    x = np.concatenate(parts)
    x += noise_floor(rng, len(x), rng.uniform(-78.0, -64.0) + boost_db)
    return x[: int(seconds * FS)]


def reference(seconds=8.0):
    """The fixed signal used for the loudness and gain measures."""
    return phrase(7001, seconds)
