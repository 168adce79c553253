"""The measures a profile must meet against its voicing, and the targets for them.

Every measure runs a model the way a prewarmed engine model runs: `run` maps a list
of 1-D float64 inputs to the model's outputs after RECEPTIVE_FIELD frames of
silence. The voicing sees the same inputs from rest.

- plucked ESR: error-to-signal ratio on the validation phrase (plucked playing
  that training never saw), the first receptive field left out;
- held ESR: the worse of the held-note validation set (sustained notes and chords
  that training never saw) at -12 and at -6 dBFS peak;
- tone ESR: the worst of steady 110 and 220 Hz sines at -12 and -6 dBFS peak;
- level error: the largest difference in dB between the model's and the voicing's
  output RMS for 110 and 220 Hz sines from -40 to 0 dBFS peak (the last half of a
  0.5 s tone);
- peak excess: the largest amount in dB by which the model's output peak exceeds
  the voicing's for those sines from -40 up to +12 dBFS peak;
- DC on silence: the model's output level on digital silence, in dBFS;
- hot plucked ESR: the validation phrase with every played section peaking at -6
  and at 0 dBFS (the worse of the two), and at +6 dBFS on its own;
- low level error: as the level error, for the open low D and low E (73.42 and
  82.41 Hz) from -40 to 0 dBFS peak;
- note endings (held notes and chords that stop with a 10 ms release into digital
  silence, at -12, -6 and 0 dBFS peak): the tail, the level 10 to 150 ms after each
  stop relative to the level of the notes, heard through the plug-in's output
  high-pass (second order, 20 Hz), and its largest difference to the voicing's; the
  held ESR also covers them (at -12 and -6 dBFS);
- mean under held notes: the Hann-weighted mean of the output over each of those
  notes relative to its RMS, the largest, in dB; it passes at -60 dB or within 6 dB
  of the voicing's;
- non-harmonic content: on steady 330 Hz and 1.3 kHz sines at -18 and -6 dBFS, the
  power outside the harmonics of the tone relative to the fundamental, and the
  largest amount by which the model's exceeds the voicing's;
- finite: every output of every measure is finite.

The trap: ESR of a quiet signal says nothing about its level, and a level curve
nothing about waveform; a profile has to pass both.
"""

import numpy as np

import filters
import network
import playing
import signals

PLUCKED_SEED = 2002
PLUCKED_SECONDS = 20.0
HELD_SEED = 2003
HELD_PEAKS_DB = (-12.0, -6.0)
TONE_FREQS = (110.0, 220.0)
TONE_SECONDS = 1.0
CURVE_LEVELS_DB = np.arange(-60.0, 12.0 + 1e-9, 2.0)
# The part of the curves that the targets look at.
CHECKED_LEVELS_DB = CURVE_LEVELS_DB[CURVE_LEVELS_DB >= -40.0 - 1e-9]
CURVE_SECONDS = 0.5
LEVEL_RANGE_DB = (-40.0, 0.0)
PEAK_RANGE_DB = (-40.0, 12.0)
SILENCE_FRAMES = 4800
HOT_PEAKS_DB = (-6.0, 0.0)
HOTTEST_PEAK_DB = 6.0
LOW_FREQS = (73.42, 82.41)
ENDINGS_SEED = 2004
ENDING_PEAKS_DB = (-12.0, -6.0, 0.0)
# The plug-in's output high-pass, which a model's DC under a note turns into a thump when
# the note stops.
OUTPUT_HIGHPASS = filters.highpass(20.0)
# The tail window after a note stops, and the start of the mean window after its onset.
TAIL_WINDOW_S = (0.010, 0.150)
MEAN_SKIP_S = 0.05
# Below this the output mean under a held note passes whatever the voicing's.
MEAN_FLOOR_DB = -60.0
MEAN_MARGIN_DB = 6.0
PARTIAL_FREQS = (330.0, 1300.0)
PARTIAL_PEAKS_DB = (-18.0, -6.0)
PARTIAL_SECONDS = 1.0
# Analysis of the last PARTIAL_WINDOW samples (2 Hz bins, both tones on a bin); a
# harmonic takes its bin and HARMONIC_BINS on each side (Hann main lobe and margin).
PARTIAL_WINDOW = 24000
HARMONIC_BINS = 3
# Non-harmonic content is counted from this level up (float32 rounding sits far below).
PARTIAL_FLOOR_DB = -130.0

TARGETS = {
    "plucked_esr": 0.03,
    "held_esr": 0.10,
    "tone_esr": 0.10,
    "level_error_db": 2.0,
    "peak_excess_db": 3.0,
    "dc_db": -90.0,
    "hot_plucked_esr": 0.03,
    "hottest_plucked_esr": 0.05,
    "low_level_error_db": 2.0,
    "tail_error_db": 6.0,
    "partial_excess_db": 10.0,
}


def esr(prediction, target):
    return float(np.sum((prediction - target) ** 2) / np.sum(target ** 2))


def level_db(y):
    return 10.0 * np.log10(np.mean(np.asarray(y, dtype=np.float64) ** 2) + 1e-30)


def peak_db(y):
    return 20.0 * np.log10(np.max(np.abs(y)) + 1e-30)


def plucked_audio():
    return signals.phrase(PLUCKED_SEED, PLUCKED_SECONDS)


def held_audio(peak):
    return playing.held_validation(HELD_SEED, peak)


def hot_plucked_audio(peak):
    return signals.phrase(PLUCKED_SEED, PLUCKED_SECONDS, section_peak_db=peak)


def endings_audio(peak):
    return playing.endings_validation(ENDINGS_SEED, peak)


def tail_db(y, notes):
    """Power 10 to 150 ms after every stop relative to the power over the notes, in dB, both
    after the plug-in's output high-pass."""
    y = filters.apply([OUTPUT_HIGHPASS], np.asarray(y, dtype=np.float64))
    a, b = (int(s * signals.FS) for s in TAIL_WINDOW_S)
    tail = sum(np.sum(y[stop + a:stop + b] ** 2) for _, stop in notes) / (len(notes) * (b - a))
    note = sum(np.sum(y[start:stop] ** 2) for start, stop in notes) / sum(stop - start for start, stop in notes)
    return 10.0 * np.log10(tail / note + 1e-30)


def held_mean_db(y, notes):
    """The largest Hann-weighted output mean over a note relative to the note's RMS, in dB."""
    worst = -np.inf
    for start, stop in notes:
        seg = y[start + int(MEAN_SKIP_S * signals.FS):stop]
        w = np.hanning(len(seg))
        mean = np.sum(w * seg) / np.sum(w)
        worst = max(worst, 20.0 * np.log10(abs(mean) / (np.sqrt(np.mean(seg ** 2)) + 1e-30) + 1e-30))
    return float(worst)


def non_harmonic_db(y, freq):
    """Power outside the tone's harmonics (and DC) relative to the fundamental, in dB."""
    seg = y[-PARTIAL_WINDOW:] * np.hanning(PARTIAL_WINDOW)
    power = np.abs(np.fft.rfft(seg)) ** 2
    bin_hz = signals.FS / PARTIAL_WINDOW
    harmonic = np.zeros(len(power), dtype=bool)
    harmonic[: HARMONIC_BINS + 1] = True
    for k in range(1, int(len(power) * bin_hz / freq) + 1):
        c = int(round(k * freq / bin_hz))
        harmonic[max(0, c - HARMONIC_BINS):c + HARMONIC_BINS + 1] = True
    c = int(round(freq / bin_hz))
    fundamental = np.sum(power[c - HARMONIC_BINS:c + HARMONIC_BINS + 1])
    level = 10.0 * np.log10(np.sum(power[~harmonic]) / fundamental + 1e-30)
    return float(max(level, PARTIAL_FLOOR_DB))


def run_net(net, inputs):
    """The prewarmed torch model on each input."""
    return [network.run_prewarmed(net, x).astype(np.float64) for x in inputs]


def gain_curves(run, voicing, levels=CURVE_LEVELS_DB):
    """Output RMS and peak in dB of model and voicing for sines at each level.

    Returns {freq: {"model_rms", "voicing_rms", "model_peak", "voicing_peak"}}, arrays
    over `levels`, plus whether every model output was finite."""
    curves = {}
    finite = True
    half = int(CURVE_SECONDS * signals.FS) // 2
    for freq in TONE_FREQS:
        inputs = [playing.tone(freq, level, CURVE_SECONDS) for level in levels]
        outputs = run(inputs)
        targets = [voicing(x) for x in inputs]
        finite = finite and all(np.all(np.isfinite(y)) for y in outputs)
        curves[freq] = {
            "model_rms": np.array([level_db(y[half:]) for y in outputs]),
            "voicing_rms": np.array([level_db(t[half:]) for t in targets]),
            "model_peak": np.array([peak_db(y) for y in outputs]),
            "voicing_peak": np.array([peak_db(t) for t in targets]),
        }
    return curves, finite


def measure(run, voicing, curve_levels=CURVE_LEVELS_DB):
    """Every measure of the module documentation, as a dict keyed like TARGETS plus
    "finite", "curves" (the gain curves over `curve_levels`, which must hold -40, 0
    and +12) and "span_db" (how far the voicing's 220 Hz output moves while the
    input goes from -40 to 0 dBFS)."""
    out = {}
    x = plucked_audio()
    (y,) = run([x])
    skip = network.RECEPTIVE_FIELD
    out["plucked_esr"] = esr(y[skip:], voicing(x)[skip:])
    finite = bool(np.all(np.isfinite(y)))

    held = [held_audio(p) for p in HELD_PEAKS_DB]
    tones = [playing.tone(f, p, TONE_SECONDS) for f in TONE_FREQS for p in HELD_PEAKS_DB]
    outputs = run(held + tones + [np.zeros(SILENCE_FRAMES)])
    finite = finite and all(np.all(np.isfinite(y)) for y in outputs)
    errors = [esr(y, voicing(x)) for x, y in zip(held + tones, outputs)]
    out["held_esr"] = max(errors[: len(held)])
    out["tone_esr"] = max(errors[len(held):])
    out["dc_db"] = peak_db(outputs[-1])

    hot = [hot_plucked_audio(p) for p in HOT_PEAKS_DB + (HOTTEST_PEAK_DB,)]
    hot_out = run(hot)
    finite = finite and all(np.all(np.isfinite(y)) for y in hot_out)
    hot_errors = [esr(y[skip:], voicing(x)[skip:]) for x, y in zip(hot, hot_out)]
    out["hot_plucked_esr"] = max(hot_errors[:-1])
    out["hottest_plucked_esr"] = hot_errors[-1]

    endings = [endings_audio(p) for p in ENDING_PEAKS_DB]
    end_out = run([x for x, _ in endings])
    finite = finite and all(np.all(np.isfinite(y)) for y in end_out)
    tails, means = [], []
    for (x, notes), peak, y in zip(endings, ENDING_PEAKS_DB, end_out):
        t = voicing(x)
        if peak in HELD_PEAKS_DB:
            out["held_esr"] = max(out["held_esr"], esr(y, t))
        tails.append((tail_db(y, notes), tail_db(t, notes)))
        means.append((held_mean_db(y, notes), held_mean_db(t, notes)))
    worst = max(tails, key=lambda p: abs(p[0] - p[1]))
    out["tail_db"], out["voicing_tail_db"] = worst
    out["tail_error_db"] = abs(worst[0] - worst[1])
    out["held_mean_db"] = max(m for m, _ in means)
    out["voicing_held_mean_db"] = max(v for _, v in means)
    out["held_mean_ok"] = all(m <= MEAN_FLOOR_DB or m <= v + MEAN_MARGIN_DB for m, v in means)

    partial_in = [playing.tone(f, p, PARTIAL_SECONDS) for f in PARTIAL_FREQS for p in PARTIAL_PEAKS_DB]
    partial_out = run(partial_in)
    finite = finite and all(np.all(np.isfinite(y)) for y in partial_out)
    freqs = [f for f in PARTIAL_FREQS for _ in PARTIAL_PEAKS_DB]
    levels = [(non_harmonic_db(y, f), non_harmonic_db(voicing(x), f))
              for x, y, f in zip(partial_in, partial_out, freqs)]
    worst = max(levels, key=lambda p: p[0] - p[1])
    out["partial_db"], out["voicing_partial_db"] = worst
    out["partial_excess_db"] = worst[0] - worst[1]

    low_in = [playing.tone(f, p, CURVE_SECONDS) for f in LOW_FREQS for p in CHECKED_LEVELS_DB
              if p <= LEVEL_RANGE_DB[1] + 1e-9]
    low_out = run(low_in)
    finite = finite and all(np.all(np.isfinite(y)) for y in low_out)
    half = int(CURVE_SECONDS * signals.FS) // 2
    out["low_level_error_db"] = max(abs(level_db(y[half:]) - level_db(voicing(x)[half:]))
                                    for x, y in zip(low_in, low_out))

    curves, curves_finite = gain_curves(run, voicing, curve_levels)
    levels = curve_levels
    in_level = (levels >= LEVEL_RANGE_DB[0] - 1e-9) & (levels <= LEVEL_RANGE_DB[1] + 1e-9)
    in_peak = (levels >= PEAK_RANGE_DB[0] - 1e-9) & (levels <= PEAK_RANGE_DB[1] + 1e-9)
    out["level_error_db"] = max(float(np.max(np.abs(c["model_rms"] - c["voicing_rms"])[in_level]))
                                for c in curves.values())
    out["peak_excess_db"] = max(float(np.max((c["model_peak"] - c["voicing_peak"])[in_peak]))
                                for c in curves.values())
    rms = curves[220.0]["voicing_rms"]
    out["span_db"] = float(rms[levels == LEVEL_RANGE_DB[1]][0] - rms[levels == LEVEL_RANGE_DB[0]][0])
    out["finite"] = finite and curves_finite
    out["curves"] = curves
    return out


def missed(result, table=TARGETS, prefix=""):
    """The names of the targets a measure result misses: those of `table`, and the held
    mean and finiteness flags under `prefix` (the held-out measures carry "heldout_")."""
    names = [key for key, limit in table.items() if not (result[key] <= limit)]
    if not result[prefix + "held_mean_ok"]:
        names.append(prefix + "held_mean")
    if not result[prefix + "finite"]:
        names.append(prefix + "finite")
    return names


def summary(result):
    r = result
    return ("plucked ESR %.4f (hot %.4f, +6 %.4f), held ESR %.4f, tone ESR %.4f, level error %.2f dB "
            "(low %.2f), peak excess %.2f dB, DC %.1f dB, tail %.1f/%.1f dB, held mean %.1f/%.1f dB, "
            "non-harmonic %.1f/%.1f dB%s" % (
                r["plucked_esr"], r["hot_plucked_esr"], r["hottest_plucked_esr"], r["held_esr"], r["tone_esr"],
                r["level_error_db"], r["low_level_error_db"], r["peak_excess_db"], r["dc_db"], r["tail_db"],
                r["voicing_tail_db"], r["held_mean_db"], r["voicing_held_mean_db"], r["partial_db"],
                r["voicing_partial_db"], "" if r["finite"] else ", NON-FINITE"))
