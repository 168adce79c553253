"""Held-out guitar DI: playing that no profile trains on, made by a synthesis of its own.

The training and validation material (`signals.py`, `playing.py`) are Karplus-Strong
loops through one resonant pickup low-pass. This material is built another way, so
that a profile that has learnt the habits of that synthesis rather than the voicing
shows it here:

- a string is a sum of partials at n f0 sqrt(1 + B n^2) (a stiff string's
  inharmonicity B), each with an amplitude set by the pick and pickup positions on
  the sounding length, a spectral tilt and an odd/even balance of its own, and a
  two-stage decay (a fast early drop into a long ring) that shortens with the
  partial's frequency;
- a second, slightly detuned polarisation with its own decay makes the partials beat;
- the pitch follows a path: the settling of a hard pick, vibrato, slow bends;
- the pickup is a loaded resonance with a low roll-off, applied to each partial as
  its complex response at the partial's frequency (magnitude and phase);
- the pick adds a short band-passed click; palm muting damps the upper partials and
  shortens every decay;
- the noise floor is pinkish hiss and a single-coil buzz (mains with odd harmonics).

Nothing here is ever given to training: `train.py` does not import this module, and
its seeds (HELDOUT_SEEDS) are disjoint from every seed the training and the other
measures use.

The trap: a note's partials must stay well under Nyquist on the highest bend, or the
material aliases and the voicing and the model are compared on noise.
"""

import math

import numpy as np

import filters
import signals

FS = signals.FS
db = signals.db
PLUCKED_SEED = 8101
HELD_SEED = 8102
ENDINGS_SEED = 8103
HELDOUT_SEEDS = (PLUCKED_SEED, HELD_SEED, ENDINGS_SEED)
# Partials go up to this frequency (before bends, which raise them by at most 2 semitones).
TOP_PARTIAL_HZ = 11000.0
MAX_PARTIALS = 90
OPEN_STRINGS = signals.STANDARD
# The held groups: what each holds, measured one by one.
GROUPS = ("low E", "A", "D", "above 12th", "chords", "chugs")


def smoothstep(u):
    u = np.clip(u, 0.0, 1.0)
    return u * u * (3.0 - 2.0 * u)


def pitch_path(rng, n, kind, velocity):
    """Pitch deviation in cents over n samples: the sharp start of a hard pick settling,
    plus vibrato or a slow bend (up and held, or up and back down)."""
    t = np.arange(n) / FS
    cents = rng.uniform(0.0, 10.0) * velocity * np.exp(-t / rng.uniform(0.03, 0.15))
    if kind == "vibrato":
        onset = rng.uniform(0.1, 0.6)
        depth = rng.uniform(10.0, 45.0)
        phase = 2 * math.pi * rng.uniform(4.5, 7.0) * t
        wave = (1.0 - np.cos(phase)) / 2.0 if rng.random() < 0.5 else np.sin(phase)
        cents = cents + depth * wave * smoothstep((t - onset) / 0.3)
    elif kind == "bend":
        onset = rng.uniform(0.1, 0.7)
        rise = rng.uniform(0.25, 0.9)
        amount = float(rng.choice([50.0, 100.0, 100.0, 200.0]))
        bend = smoothstep((t - onset) / rise)
        if rng.random() < 0.5:
            back = onset + rise + rng.uniform(0.2, 0.6)
            bend = bend - smoothstep((t - back) / rng.uniform(0.3, 0.8))
        cents = cents + amount * bend
        if rng.random() < 0.3:
            top = onset + rise
            cents = cents + rng.uniform(8.0, 25.0) * np.sin(2 * math.pi * rng.uniform(4.5, 6.5) * t) \
                * smoothstep((t - top) / 0.2)
    return cents


def pickup_response(rng, freqs):
    """A loaded pickup's response at `freqs`: a resonant two-pole low-pass (resonance
    1.8 to 6 kHz, Q 0.7 to 4) and a first-order low cut at 20 to 70 Hz."""
    fr = math.exp(rng.uniform(math.log(1800.0), math.log(6000.0)))
    q = rng.uniform(0.7, 4.0)
    fc = rng.uniform(20.0, 70.0)
    u = freqs / fr
    h = 1.0 / (1.0 - u * u + 1j * u / q)
    h = h * (1j * freqs / fc) / (1.0 + 1j * freqs / fc)
    return np.abs(h), np.angle(h)


def string_note(rng, f0, seconds, fret=0, path="plain", t60=None, mute=False, velocity=1.0):
    """One string sounding for `seconds`, peaking near 1: partials with their own balance
    and decays, two polarisations, a pitch path, the pickup's response and a pick click."""
    n = int(seconds * FS)
    t = np.arange(n) / FS
    stiff = rng.uniform(2e-5, 2.5e-4) if f0 < 200.0 else rng.uniform(5e-6, 8e-5)
    k = np.arange(1, MAX_PARTIALS + 1, dtype=np.float64)
    freqs = f0 * k * np.sqrt(1.0 + stiff * k * k)
    k, freqs = k[freqs < TOP_PARTIAL_HZ], freqs[freqs < TOP_PARTIAL_HZ]
    count = len(k)
    pick = rng.uniform(0.05, 0.35)
    sensed = min(0.5, rng.uniform(0.05, 0.25) * 2 ** (fret / 12))
    amp = np.abs(np.sin(math.pi * k * pick)) * np.abs(np.sin(math.pi * k * sensed)) + 0.02
    amp *= k ** -rng.uniform(0.5, 2.0)
    amp[1::2] *= rng.uniform(0.3, 1.7)
    if t60 is None:
        t60 = math.exp(rng.uniform(math.log(1.5), math.log(25.0)))
    slope = rng.uniform(0.2, 3.0)
    if mute:
        amp *= np.exp(-freqs / rng.uniform(400.0, 1500.0))
        slope *= 4.0
    decay = t60 / (1.0 + slope * (freqs - f0) / 1000.0)
    early, early_rate = rng.uniform(0.1, 0.5), rng.uniform(4.0, 12.0)
    detune, other, other_decay = rng.uniform(1e-4, 1.5e-3), rng.uniform(0.05, 0.4), rng.uniform(1.3, 2.5)
    mag, phase = pickup_response(rng, freqs)
    cents = pitch_path(rng, n, path, velocity)
    base = 2 * math.pi * np.cumsum(f0 * 2 ** (cents / 1200.0)) / FS
    y = np.zeros(n)
    for i in range(count):
        env = (1.0 - early) * 10 ** (-3.0 * t / decay[i]) + early * 10 ** (-3.0 * early_rate * t / decay[i])
        ratio = freqs[i] / f0
        y += amp[i] * mag[i] * env * np.sin(ratio * base + phase[i])
        y += other * amp[i] * mag[i] * 10 ** (-3.0 * t / (other_decay * decay[i])) \
            * np.sin(ratio * (1.0 + detune) * base + phase[i])
    rise = max(2, int(rng.uniform(0.3e-3, 2.5e-3) * FS))
    y[:rise] *= 0.5 - 0.5 * np.cos(np.linspace(0.0, math.pi, rise))
    y /= np.max(np.abs(y)) + 1e-12
    click_n = int(rng.uniform(0.002, 0.006) * FS)
    click = rng.normal(0.0, 1.0, click_n) * np.exp(-np.arange(click_n) / (0.3 * click_n))
    click = filters.apply([filters.bandpass(rng.uniform(1500.0, 5000.0), rng.uniform(0.7, 2.0))], click)
    level = rng.uniform(-24.0, -10.0) if mute else rng.uniform(-32.0, -16.0)
    m = min(n, click_n)
    y[:m] += click[:m] * db(level) / (np.max(np.abs(click)) + 1e-12)
    return y * velocity / (np.max(np.abs(y)) + 1e-12)


def release(x, at, samples):
    """Stops x at sample `at` with a raised-cosine release of `samples`, then zeros."""
    x = x.copy()
    end = min(len(x), at + samples)
    x[at:end] *= 0.5 + 0.5 * np.cos(np.linspace(0.0, math.pi, end - at))
    x[end:] = 0.0
    return x


def place(out, x, at):
    end = min(len(out), at + len(x))
    if at < len(out):
        out[at:end] += x[: end - at]


def path_kind(rng, plain, vibrato):
    u = rng.random()
    return "plain" if u < plain else ("vibrato" if u < plain + vibrato else "bend")


def single(rng, seconds, string, frets, plain=0.4, vibrato=0.35):
    fret = int(rng.integers(frets[0], frets[1] + 1))
    return string_note(rng, signals.fret_freq(OPEN_STRINGS[string], fret), seconds, fret,
                       path_kind(rng, plain, vibrato))


# Chord shapes as (string, fret offset): open and barre majors and minors, triads for the
# top strings up the neck, a seventh.
CHORDS = [
    [(0, 0), (1, 2), (2, 2), (3, 1), (4, 0), (5, 0)],
    [(1, 0), (2, 2), (3, 2), (4, 2), (5, 0)],
    [(2, 0), (3, 2), (4, 3), (5, 2)],
    [(0, 0), (1, 2), (2, 2), (3, 0), (4, 0), (5, 0)],
    [(3, 2), (4, 3), (5, 2)],
    [(2, 2), (3, 1), (4, 2)],
    [(1, 0), (2, 2), (3, 0), (4, 2), (5, 0)],
]
# Intervals of a double stop on two adjacent strings, in frets on the upper string
# relative to the lower one's fret (a third, fourth, fifth, sixth or an octave shape).
DOUBLE_STOP_OFFSETS = [-1, 0, 2, -2, -3, 4]


def strum(rng, notes, seconds, spread):
    """Notes (string, fret, path) struck one after another `spread` seconds apart."""
    out = np.zeros(int(seconds * FS))
    t60 = math.exp(rng.uniform(math.log(1.5), math.log(20.0)))
    if rng.random() < 0.3:
        notes = notes[::-1]
    for j, (string, fret, path) in enumerate(notes):
        note = string_note(rng, signals.fret_freq(OPEN_STRINGS[string], fret), seconds, fret, path,
                           t60 * rng.uniform(0.7, 1.3), velocity=rng.uniform(0.6, 1.0))
        place(out, note, int(j * spread * FS))
    return out / (np.max(np.abs(out)) + 1e-12)


def chord(rng, seconds):
    shape = CHORDS[rng.integers(0, len(CHORDS))]
    base = int(rng.integers(0, 16))
    return strum(rng, [(s, base + o, "plain") for s, o in shape], seconds, rng.uniform(0.004, 0.035))


def power_chord(rng, seconds, mute=False):
    """Root on the low E, A or D string, the fifth and often the octave above."""
    string = int(rng.integers(0, 3))
    fret = int(rng.integers(0, 13))
    notes = [(string, fret, "plain"), (string + 1, fret + 2, "plain")]
    if rng.random() < 0.6:
        notes.append((string + 2, fret + 2, "plain"))
    if not mute:
        return strum(rng, notes, seconds, rng.uniform(0.002, 0.015))
    out = np.zeros(int(seconds * FS))
    for j, (s, f, _) in enumerate(notes):
        place(out, string_note(rng, signals.fret_freq(OPEN_STRINGS[s], f), seconds, f, "plain",
                               rng.uniform(0.06, 0.25), mute=True, velocity=rng.uniform(0.7, 1.0)),
              int(j * 0.002 * FS))
    return out / (np.max(np.abs(out)) + 1e-12)


def double_stop(rng, seconds):
    """Two adjacent strings together; the upper note often bent or shaken."""
    string = int(rng.integers(0, 5))
    fret = int(rng.integers(3, 20))
    upper = max(0, fret + DOUBLE_STOP_OFFSETS[rng.integers(0, len(DOUBLE_STOP_OFFSETS))])
    return strum(rng, [(string, fret, "plain"), (string + 1, upper, path_kind(rng, 0.4, 0.3))], seconds,
                 rng.uniform(0.0, 0.01))


def chugs(rng, seconds):
    """Palm-muted eighths or sixteenths on the low E or A string, single notes or power
    chords, with accents that ring open."""
    out = np.zeros(int(seconds * FS))
    step = 60.0 / rng.uniform(100.0, 200.0) / float(rng.choice([2, 4]))
    string = int(rng.integers(0, 2))
    fret = int(rng.integers(0, 6))
    fifth = rng.random() < 0.5
    t = 0.0
    while t < seconds - 0.05:
        accent = rng.random() < 0.12
        length = step * (3.0 if accent else 1.0)
        if accent:
            x = strum(rng, [(string, fret, "plain"), (string + 1, fret + 2, "plain")], length + 0.3, 0.003)
        elif fifth:
            x = power_chord_at(rng, string, fret, length)
        else:
            x = string_note(rng, signals.fret_freq(OPEN_STRINGS[string], fret), length, fret, "plain",
                            rng.uniform(0.06, 0.25), mute=True, velocity=rng.uniform(0.6, 1.0))
        x = release(x, max(0, len(x) - int(0.004 * FS)), int(0.004 * FS))
        place(out, x, int(t * FS))
        t += length
    return out / (np.max(np.abs(out)) + 1e-12)


def power_chord_at(rng, string, fret, seconds):
    out = np.zeros(int(seconds * FS))
    for j, (s, f) in enumerate([(string, fret), (string + 1, fret + 2)]):
        place(out, string_note(rng, signals.fret_freq(OPEN_STRINGS[s], f), seconds, f, "plain",
                               rng.uniform(0.06, 0.25), mute=True, velocity=rng.uniform(0.7, 1.0)),
              int(j * 0.002 * FS))
    return out


def noise_floor(rng, n, level_db):
    """Pinkish hiss and a single-coil buzz at `level_db` dBFS RMS."""
    white = rng.normal(0.0, 1.0, n)
    hiss = white + 4.0 * filters.apply([filters.onepole_lowpass(400.0)], rng.normal(0.0, 1.0, n))
    hiss *= db(level_db) / (np.std(hiss) + 1e-12)
    t = np.arange(n) / FS
    mains = float(rng.choice([50.0, 60.0]))
    buzz = sum(h ** -0.7 * np.sin(2 * math.pi * mains * h * t + rng.uniform(0, 2 * math.pi)) for h in (1, 3, 5, 7, 9))
    return hiss + buzz * db(level_db - 8.0) / (np.std(buzz) + 1e-12)


def held_event(rng, group, seconds):
    """One sounding event of a held group, peaking at 1."""
    if group == "low E":
        return single(rng, seconds, 0, (0, 7))
    if group == "A":
        return single(rng, seconds, 1, (0, 7))
    if group == "D":
        return single(rng, seconds, 2, (0, 7))
    if group == "above 12th":
        return single(rng, seconds, int(rng.integers(0, 6)), (13, 22), plain=0.3, vibrato=0.4)
    kind = rng.integers(0, 3)
    return (chord, power_chord, double_stop)[kind](rng, seconds)


def held_group(group, events=6):
    """The held group `group` at unit peak, its events one after another with a release
    and a short breath between them (the noise floor is added by the caller)."""
    rng = np.random.default_rng([HELD_SEED, GROUPS.index(group)])
    if group == "chugs":
        return np.concatenate([chugs(rng, rng.uniform(2.5, 4.0)) for _ in range(3)])
    parts = []
    for _ in range(events):
        seconds = rng.uniform(1.2, 2.5)
        x = held_event(rng, group, seconds)
        r = int(rng.uniform(0.005, 0.06) * FS)
        x = release(x, len(x) - r, r)
        parts += [x / (np.max(np.abs(x)) + 1e-12), np.zeros(int(rng.uniform(0.0, 0.3) * FS))]
    return np.concatenate(parts)


_CACHE = {}


def cached(key, make):
    if key not in _CACHE:
        _CACHE[key] = make()
    return _CACHE[key]


def held_audio(group, peak_db):
    """The held group at `peak_db` dBFS peak over a noise floor of its own."""
    x = cached(("held", group), lambda: held_group(group))
    floor = cached(("held floor", group), lambda: noise_floor(
        np.random.default_rng([HELD_SEED, 100 + GROUPS.index(group)]), len(x), -82.0))
    return x * db(peak_db) + floor


def plucked_sections(seconds):
    """The held-out plucked phrase at unit peak per section: (signal, drawn peak in dBFS
    or None for a rest) per section."""
    rng = np.random.default_rng(PLUCKED_SEED)
    sections, total = [], 0.0
    kinds = ["line", "double stops", "power chords", "chugs", "strums", "rest"]
    weights = [0.3, 0.12, 0.15, 0.18, 0.17, 0.08]
    while total < seconds:
        kind = kinds[rng.choice(len(kinds), p=weights)]
        length = rng.uniform(2.0, 5.0) if kind != "rest" else rng.uniform(0.3, 1.0)
        if kind == "rest":
            sections.append((np.zeros(int(length * FS)), None))
            total += length
            continue
        if kind == "chugs":
            x = chugs(rng, length)
        else:
            x = np.zeros(int(length * FS))
            t = 0.0
            while t < length - 0.1:
                if kind == "line":
                    dur = float(rng.choice([0.1, 0.15, 0.25, 0.4, 0.6, 1.0]))
                    string = int(rng.integers(0, 6))
                    note = single(rng, dur + 0.4, string, (0, 22), plain=0.75, vibrato=0.15)
                else:
                    dur = float(rng.choice([0.25, 0.4, 0.6, 1.0]))
                    make = {"double stops": double_stop, "power chords": power_chord, "strums": chord}[kind]
                    note = make(rng, dur + 0.4)
                note = release(note, int((dur + rng.uniform(0.0, 0.3)) * FS), int(rng.uniform(0.003, 0.03) * FS))
                place(x, note * rng.uniform(0.5, 1.0), int(t * FS))
                t += dur
        sections.append((x / (np.max(np.abs(x)) + 1e-12), rng.uniform(-30.0, 0.0)))
        total += length
    return sections


PLUCKED_SECONDS = 24.0


def plucked_audio(section_peak_db=None):
    """The held-out plucked phrase: lines over the whole neck, double stops, power chords,
    palm-muted chugs and strummed chords, every section at its drawn level (-30 to 0 dBFS
    peak) or, with `section_peak_db`, every one at that level."""
    sections = cached("plucked", lambda: plucked_sections(PLUCKED_SECONDS))
    x = np.concatenate([s * (db(section_peak_db if section_peak_db is not None else p) if p is not None else 0.0)
                        for s, p in sections])
    floor = cached("plucked floor", lambda: noise_floor(np.random.default_rng([PLUCKED_SEED, 1]), len(x), -80.0))
    return (x + floor)[: int(PLUCKED_SECONDS * FS)]


ENDING_COUNT = 10
ENDING_GAP_S = 0.5


def endings_events():
    """Held-out notes that stop: held notes on the low strings and up the neck, chords,
    power chords, double stops and ringing chugs, each stopping with a release of 2 to
    40 ms. Returns the events at unit peak and their release lengths."""
    rng = np.random.default_rng(ENDINGS_SEED)
    events = []
    for k in range(ENDING_COUNT):
        seconds = rng.uniform(0.8, 2.0)
        if k < 3:
            x = single(rng, seconds, k, (0, 5))
        elif k < 5:
            x = single(rng, seconds, int(rng.integers(0, 6)), (12, 20), plain=0.3, vibrato=0.4)
        else:
            x = (chord, power_chord, double_stop, chugs, power_chord)[k - 5](rng, seconds)
        events.append((x / (np.max(np.abs(x)) + 1e-12), int(rng.uniform(0.002, 0.04) * FS)))
    return events


def endings_audio(peak_db):
    """The endings at `peak_db` dBFS peak, each followed by ENDING_GAP_S of digital silence;
    the noise floor stops with each note. Returns the signal and each note's (start, stop)
    sample, stop at the end of its release."""
    events = cached("endings", endings_events)
    floor_rng = np.random.default_rng([ENDINGS_SEED, 1])
    parts, notes, at = [], [], 0
    for x, rel in events:
        n = len(x)
        y = release(x * db(peak_db) + noise_floor(floor_rng, n, -82.0), n - rel, rel)
        parts += [y, np.zeros(int(ENDING_GAP_S * FS))]
        notes.append((at, at + n))
        at += n + int(ENDING_GAP_S * FS)
    return np.concatenate(parts), notes
