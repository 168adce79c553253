"""Guitar DI material beyond plucked phrases: what a player holds, swells and stops.

Sections of sustained notes and chords that ring for seconds on every string
region, volume swells and fades, palm-muted chugs, steady tones, slow level
sweeps, bursts that stop abruptly and digital silence, each at its own level
from -60 up to +15 dBFS peak (a hot pickup through the plug-in's input gain
reaches +12 dBFS; the margin puts that inside the trained range rather than at its
edge, where a network extrapolates).
Attacks (`attacks`) are a separate stretch: short notes, chords and tones that
start at full level out of digital silence, mostly above 0 dBFS.
Played sections carry the DI noise floor, silence is exact zeros (what a pedal
gets behind the noise gate). Everything is drawn from a seeded generator.

The trap: a steady tone or a swell must not start with a step, or the material
teaches clicks; every tone starts with a short fade-in, and only bursts and
attacks stop with a step, on purpose.
"""

import math

import numpy as np

import signals

FS = signals.FS
db = signals.db
# Fret ranges of the neck regions a held note is played in.
REGIONS = [(0, 4), (5, 9), (10, 14), (15, 20)]
LOWEST_PEAK_DB = -60.0
HIGHEST_PEAK_DB = 15.0
FADE_IN = int(0.005 * FS)


def section_peak_db(rng, hot):
    """A section's peak level: a share `hot` above 0 dBFS, a quarter quiet, the rest
    at playing levels."""
    u = rng.random()
    if u < hot:
        return rng.uniform(0.0, HIGHEST_PEAK_DB)
    if u < hot + 0.25:
        return rng.uniform(LOWEST_PEAK_DB, -24.0)
    return rng.uniform(-24.0, 0.0)


def held_note(rng, seconds):
    """One sustained note on a random string and neck region, ringing for `seconds`."""
    string = rng.integers(0, 6)
    lo, hi = REGIONS[rng.integers(0, len(REGIONS))]
    f0 = signals.fret_freq(signals.STANDARD[string], rng.integers(lo, hi + 1))
    return signals.pluck(rng, f0, seconds, 1.0, rng.uniform(0.3, 1.0), rng.uniform(4.0, 12.0))


def held_chord(rng, seconds):
    """One chord strummed once and left ringing for `seconds`."""
    shape = signals.SHAPES[rng.integers(0, len(signals.SHAPES))]
    base = rng.integers(0, 12)
    spread = rng.uniform(0.003, 0.03)
    bright = rng.uniform(0.3, 1.0)
    t60 = rng.uniform(3.0, 10.0)
    out = np.zeros(int(seconds * FS))
    order = [s for s in range(6) if shape[s] is not None]
    if rng.random() < 0.3:
        order.reverse()
    for k, string in enumerate(order):
        at = int(k * spread * FS)
        if at >= len(out):
            break
        note = signals.pluck(rng, signals.fret_freq(signals.STANDARD[string], base + shape[string]),
                             seconds, rng.uniform(0.6, 1.0), bright, t60)
        out[at:] += note[: len(out) - at]
    return out


def held(rng, seconds):
    """Held notes and chords, each ringing for seconds, sometimes cut short by the next one."""
    out = np.zeros(int(seconds * FS))
    t = 0.0
    while t < seconds - 0.5:
        ring = min(rng.uniform(1.5, 6.0), seconds - t)
        x = held_note(rng, ring) if rng.random() < 0.5 else held_chord(rng, ring)
        x = signals.pickup(x)
        x /= np.max(np.abs(x)) + 1e-12
        i = int(t * FS)
        end = min(len(out), i + len(x))
        out[i:end] = signals.fade_out(x, len(x) - 480, 480)[: end - i]
        t += ring
    return out


def swell(rng, seconds):
    """A held note or chord faded in with the volume knob, held, then faded out."""
    x = held_note(rng, seconds) if rng.random() < 0.5 else held_chord(rng, seconds)
    x = signals.pickup(x)
    n = len(x)
    rise = int(rng.uniform(0.3, 0.45) * n)
    fall = int(rng.uniform(0.2, 0.45) * n)
    env = np.ones(n)
    env[:rise] = np.linspace(0.0, 1.0, rise) ** rng.uniform(1.0, 3.0)
    env[n - fall:] = np.linspace(1.0, 0.0, fall) ** rng.uniform(1.0, 2.0)
    x = x * env
    return x / (np.max(np.abs(x)) + 1e-12)


# The open low D (drop D) and low E strings, the notes heavy players hit most.
LOW_STRINGS_HZ = (73.42, 82.41)


def tone_frequency(rng):
    """A steady tone's pitch: often the test pitches (the low strings, 110 and 220 Hz), else a
    pitch from 55 Hz to 2 kHz (up to the high frets' fundamentals and the pick's partials)."""
    if rng.random() < 0.4:
        return float(rng.choice(LOW_STRINGS_HZ + (110.0, 220.0)))
    return float(np.exp(rng.uniform(math.log(55.0), math.log(2000.0))))


def tone_wave(rng, f0, n):
    """A steady wave at f0: a sine, or a few decaying harmonics (a string held by a compressor)."""
    t = np.arange(n) / FS
    if rng.random() < 0.6:
        x = np.sin(2 * math.pi * f0 * t + rng.uniform(0, 2 * math.pi))
    else:
        x = np.zeros(n)
        for h in range(1, 9):
            if f0 * h < 8000.0:
                x += rng.uniform(0.2, 1.0) / h * np.sin(2 * math.pi * f0 * h * t + rng.uniform(0, 2 * math.pi))
    x[:FADE_IN] *= np.linspace(0.0, 1.0, FADE_IN)
    return x / (np.max(np.abs(x)) + 1e-12)


def steady(rng, seconds):
    """A steady tone at one level; it stops with a short fade."""
    x = tone_wave(rng, tone_frequency(rng), int(seconds * FS))
    return signals.fade_out(x, len(x) - FADE_IN, FADE_IN)


def sweep(rng, seconds):
    """A steady tone whose level moves slowly, in dB: half of them from quiet up to loud
    or back, half within the hot range (absolute levels: no section level applies)."""
    n = int(seconds * FS)
    x = tone_wave(rng, tone_frequency(rng), n)
    if rng.random() < 0.5:
        a, b = rng.uniform(LOWEST_PEAK_DB, -20.0), rng.uniform(-6.0, HIGHEST_PEAK_DB)
    else:
        a, b = rng.uniform(-12.0, 0.0), rng.uniform(0.0, HIGHEST_PEAK_DB)
    if rng.random() < 0.5:
        a, b = b, a
    x = x * db(np.linspace(a, b, n))
    return signals.fade_out(x, n - FADE_IN, FADE_IN)


def struck(rng, n):
    """`n` samples of a held note, a chord or a steady tone, peaking at 1."""
    kind = rng.integers(0, 3)
    if kind == 0:
        x = signals.pickup(held_note(rng, n / FS))
    elif kind == 1:
        x = signals.pickup(held_chord(rng, n / FS))
    else:
        x = tone_wave(rng, tone_frequency(rng), n)
    return x / (np.max(np.abs(x)) + 1e-12)


def burst(rng, seconds):
    """A note, chord or tone that stops dead, then digital silence."""
    n = int(seconds * FS)
    on = int(rng.uniform(0.05, 0.6) * n)
    x = struck(rng, on)
    return np.concatenate([x, np.zeros(n - len(x))])


def low(rng, seconds):
    """The open low E or low D string: a steady tone or a held note, at its own level, mostly
    from -44 to 0 dBFS peak, a sixth of them hot (absolute levels: no section level applies)."""
    f0 = float(rng.choice(LOW_STRINGS_HZ))
    n = int(seconds * FS)
    if rng.random() < 0.5:
        x = signals.fade_out(tone_wave(rng, f0, n), n - FADE_IN, FADE_IN)
    else:
        x = signals.pickup(signals.pluck(rng, f0, seconds, 1.0, rng.uniform(0.3, 1.0), rng.uniform(4.0, 12.0)))
        x = signals.fade_out(x, n - 480, 480)
    peak = rng.uniform(0.0, 12.0) if rng.random() < 1.0 / 6.0 else rng.uniform(-44.0, 0.0)
    return x * (db(peak) / (np.max(np.abs(x)) + 1e-12))


def release(rng):
    """A short release: 2 to 30 ms, what lifting the fretting hand or a palm mute takes."""
    return int(rng.uniform(0.002, 0.03) * FS)


def ending(rng, seconds):
    """A held note or chord (sometimes the low strings) that stops with a short release, then
    digital silence for the rest of the section."""
    n = int(seconds * FS)
    on = int(rng.uniform(0.35, 0.75) * n)
    if rng.random() < 0.25:
        x = signals.pickup(signals.pluck(rng, float(rng.choice(LOW_STRINGS_HZ)), on / FS, 1.0,
                                         rng.uniform(0.3, 1.0), rng.uniform(4.0, 12.0)))
        x /= np.max(np.abs(x)) + 1e-12
    else:
        x = struck(rng, on)
    r = release(rng)
    x = signals.fade_out(x, on - r, r)
    return np.concatenate([x, np.zeros(n - len(x))])


def plucked(rng, seconds):
    kind = rng.integers(0, 3)
    x = (signals.single_line, signals.chord, signals.chugs)[kind](rng, seconds)
    x = signals.pickup(x)
    return x / (np.max(np.abs(x)) + 1e-12)


# kind: (maker, share of the sections, shortest and longest section in seconds, share
# of the sections above 0 dBFS peak)
KINDS = {
    "held": (held, 0.20, (3.0, 9.0), 0.35),
    "swell": (swell, 0.08, (2.0, 6.0), 0.35),
    "plucked": (plucked, 0.12, (2.0, 5.0), 0.35),
    "steady": (steady, 0.12, (0.5, 2.5), 0.5),
    "sweep": (sweep, 0.10, (3.0, 8.0), None),
    "low": (low, 0.10, (1.0, 3.0), None),
    "ending": (ending, 0.14, (0.6, 1.6), 0.35),
    "burst": (burst, 0.07, (0.4, 1.5), 0.35),
    "silence": (None, 0.07, (0.2, 1.5), None),
}


def playing(seed, seconds, kinds=tuple(KINDS), tone=False):
    """A deterministic stretch of playing material of about `seconds` seconds,
    drawn from the given kinds; with `tone`, every section goes through a tone
    setting of its own (`signals.guitar_tone`)."""
    rng = np.random.default_rng(seed)
    weights = np.array([KINDS[k][1] for k in kinds])
    weights /= weights.sum()
    parts = []
    total = 0
    while total < seconds * FS:
        kind = kinds[rng.choice(len(kinds), p=weights)]
        make, _, (shortest, longest), hot = KINDS[kind]
        length = rng.uniform(shortest, longest)
        if make is None:
            parts.append(np.zeros(int(length * FS)))
        else:
            x = make(rng, length)
            if tone:
                x = signals.guitar_tone(rng, x)
            if hot is not None:
                x = x * db(section_peak_db(rng, hot))
            quiet = np.abs(x) < 1e-12
            x = x + signals.noise_floor(rng, len(x), rng.uniform(-84.0, -64.0))
            if kind in ("burst", "ending"):
                x[quiet] = 0.0
            parts.append(x)
        total += len(parts[-1])
    return np.concatenate(parts)[: int(seconds * FS)]


def attack(rng, seconds):
    """Digital silence, then `seconds` of a note, chord or tone that starts at full level
    at once (a noise gate opening on a hard pick, a hot pickup through the input gain),
    then a stop dead or a short fade. Mostly above 0 dBFS peak."""
    gap = int(rng.uniform(0.05, 0.35) * FS)
    on = int(seconds * FS)
    x = struck(rng, on)
    peak = rng.uniform(0.0, HIGHEST_PEAK_DB) if rng.random() < 0.75 else rng.uniform(-18.0, 0.0)
    x = x * db(peak)
    if rng.random() < 0.5:
        x = signals.fade_out(x, len(x) - FADE_IN, FADE_IN)
    x = x + signals.noise_floor(rng, len(x), rng.uniform(-84.0, -64.0))
    return np.concatenate([np.zeros(gap), x])


def attacks(seed, seconds):
    """A deterministic stretch of about `seconds` seconds of attacks out of silence,
    each 0.3 to 1 s long with its silence, so that a training segment holds one or two."""
    rng = np.random.default_rng(seed)
    parts = []
    total = 0
    while total < seconds * FS:
        parts.append(attack(rng, rng.uniform(0.2, 0.7)))
        total += len(parts[-1])
    return np.concatenate(parts)[: int(seconds * FS)]


def held_validation(seed, peak_db, seconds=12.0):
    """Held notes and chords alone, every one peaking at `peak_db`, over a quiet floor."""
    rng = np.random.default_rng(seed)
    x = held(rng, seconds) * db(peak_db)
    return x + signals.noise_floor(rng, len(x), -80.0)


def tone(freq, peak_db, seconds):
    """A sine of `seconds` at `peak_db` dBFS peak, starting with a short fade-in."""
    n = int(seconds * FS)
    x = np.sin(2 * math.pi * freq * np.arange(n) / FS) * db(peak_db)
    x[:FADE_IN] *= np.linspace(0.0, 1.0, FADE_IN)
    return x


def endings_validation(seed, peak_db, count=8):
    """Held notes and chords (two of them the open low E and low D) of 1 to 2 s, every one
    peaking at `peak_db`, each stopping with a 10 ms release into 0.5 s of digital silence.
    Returns the signal and each note's (start, stop) sample, stop at the end of the release."""
    rng = np.random.default_rng(seed)
    parts, notes, at = [], [], 0
    rel = int(0.01 * FS)
    for k in range(count):
        n = int(rng.uniform(1.0, 2.0) * FS)
        if k < 2:
            x = signals.pickup(signals.pluck(rng, LOW_STRINGS_HZ[k], n / FS, 1.0, 0.7, 8.0))
        else:
            x = signals.pickup(held_note(rng, n / FS) if k % 2 else held_chord(rng, n / FS))
        x = signals.fade_out(x / (np.max(np.abs(x)) + 1e-12), n - rel, rel) * db(peak_db)
        x = x + signals.noise_floor(rng, n, -80.0) * np.concatenate([np.ones(n - rel), np.linspace(1.0, 0.0, rel)])
        parts += [x, np.zeros(int(0.5 * FS))]
        notes.append((at, at + n))
        at += n + int(0.5 * FS)
    return np.concatenate(parts), notes
