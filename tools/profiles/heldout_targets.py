"""The measures of a profile on the held-out material (`heldout.py`), with the targets
of the same measures on the validation material (`targets.TARGETS`).

- plucked ESR: the held-out plucked phrase at its drawn levels (-30 to 0 dBFS peak),
  the first receptive field left out; the same phrase with every section at -6 and
  at 0 dBFS peak, the worse; and at +6 dBFS;
- held ESR: the worst over the held groups (held notes on the low E, A and D strings,
  notes above the 12th fret, chords, power chords and double stops, palm-muted
  chugs), each at -30, -18, -6, 0 and +6 dBFS peak, and the held-out endings at every
  level;
- level error: the largest difference of output RMS to the voicing's over the same
  held groups and levels;
- tail and held mean: as in `targets.py`, on the held-out endings (releases of 2 to
  40 ms) at -24, -12, 0 and +6 dBFS peak;
- DC: the largest output on the digital silence after each ending, from past the
  tail window (and past the receptive field, so the model has only silence in its
  history) up to the next note, in dBFS;
- finite: every output is finite.

The trap: the held ESR is the worst of thirty groups and levels, not an average; a
profile that is far off on one string at one level misses it, which is the point.
"""

import numpy as np

import heldout
import network
import signals
import targets

HELD_PEAKS_DB = (-30.0, -18.0, -6.0, 0.0, 6.0)
HOT_PEAKS_DB = (-6.0, 0.0)
HOTTEST_PEAK_DB = 6.0
ENDING_PEAKS_DB = (-24.0, -12.0, 0.0, 6.0)
# The held-out DC is read from this long after a stop (past the tail window).
DC_FROM_S = targets.TAIL_WINDOW_S[1]

# The held-out measures and the validation targets they are held to.
TARGETS = {
    "heldout_plucked_esr": targets.TARGETS["plucked_esr"],
    "heldout_hot_plucked_esr": targets.TARGETS["hot_plucked_esr"],
    "heldout_hottest_plucked_esr": targets.TARGETS["hottest_plucked_esr"],
    "heldout_held_esr": targets.TARGETS["held_esr"],
    "heldout_level_error_db": targets.TARGETS["level_error_db"],
    "heldout_dc_db": targets.TARGETS["dc_db"],
    "heldout_tail_error_db": targets.TARGETS["tail_error_db"],
}


def where(group, peak):
    return "%s %+.0f" % (group, peak)


def measure(run, voicing):
    """The held-out measures, as a dict keyed like TARGETS plus "heldout_held_mean_ok",
    "heldout_finite", the model's and voicing's tail and held mean, where the held ESR
    and the level error are worst, and "heldout_groups" ({(group, peak): (ESR, level
    difference in dB)})."""
    out = {}
    skip = network.RECEPTIVE_FIELD
    plucked = [heldout.plucked_audio()] + [heldout.plucked_audio(p) for p in HOT_PEAKS_DB + (HOTTEST_PEAK_DB,)]
    plucked_out = run(plucked)
    finite = all(np.all(np.isfinite(y)) for y in plucked_out)
    errors = [targets.esr(y[skip:], voicing(x)[skip:]) for x, y in zip(plucked, plucked_out)]
    out["heldout_plucked_esr"] = errors[0]
    out["heldout_hot_plucked_esr"] = max(errors[1:-1])
    out["heldout_hottest_plucked_esr"] = errors[-1]

    keys = [(g, p) for g in heldout.GROUPS for p in HELD_PEAKS_DB]
    held = [heldout.held_audio(g, p) for g, p in keys]
    held_out = run(held)
    finite = finite and all(np.all(np.isfinite(y)) for y in held_out)
    groups = {}
    for key, x, y in zip(keys, held, held_out):
        t = voicing(x)
        groups[key] = (targets.esr(y, t), targets.level_db(y) - targets.level_db(t))
    out["heldout_groups"] = groups

    endings = [heldout.endings_audio(p) for p in ENDING_PEAKS_DB]
    end_out = run([x for x, _ in endings])
    finite = finite and all(np.all(np.isfinite(y)) for y in end_out)
    tails, means, dc = [], [], -np.inf
    gap = int(heldout.ENDING_GAP_S * signals.FS)
    start = int(DC_FROM_S * signals.FS)
    for (x, notes), peak, y in zip(endings, ENDING_PEAKS_DB, end_out):
        t = voicing(x)
        groups[("endings", peak)] = (targets.esr(y, t), None)
        tails.append((targets.tail_db(y, notes), targets.tail_db(t, notes)))
        means.append((targets.held_mean_db(y, notes), targets.held_mean_db(t, notes)))
        dc = max([dc] + [targets.peak_db(y[stop + start:stop + gap]) for _, stop in notes])

    worst = max(groups, key=lambda k: groups[k][0])
    out["heldout_held_esr"], out["heldout_held_where"] = groups[worst][0], where(*worst)
    levels = [k for k in groups if groups[k][1] is not None]
    worst = max(levels, key=lambda k: abs(groups[k][1]))
    out["heldout_level_error_db"], out["heldout_level_where"] = abs(groups[worst][1]), where(*worst)
    worst = max(tails, key=lambda p: abs(p[0] - p[1]))
    out["heldout_tail_db"], out["heldout_voicing_tail_db"] = worst
    out["heldout_tail_error_db"] = abs(worst[0] - worst[1])
    out["heldout_held_mean_db"] = max(m for m, _ in means)
    out["heldout_voicing_held_mean_db"] = max(v for _, v in means)
    out["heldout_held_mean_ok"] = all(m <= targets.MEAN_FLOOR_DB or m <= v + targets.MEAN_MARGIN_DB
                                      for m, v in means)
    out["heldout_dc_db"] = float(dc)
    out["heldout_finite"] = bool(finite)
    return out


def missed(result):
    """The names of the held-out targets a result misses."""
    return targets.missed(result, TARGETS, "heldout_")


def summary(result):
    r = result
    return ("held out: plucked ESR %.4f (-6/0 %.4f, +6 %.4f), held ESR %.4f (%s), level error %.2f dB (%s), "
            "DC %.1f dB, tail %.1f/%.1f dB, held mean %.1f/%.1f dB%s" % (
                r["heldout_plucked_esr"], r["heldout_hot_plucked_esr"], r["heldout_hottest_plucked_esr"],
                r["heldout_held_esr"], r["heldout_held_where"], r["heldout_level_error_db"],
                r["heldout_level_where"], r["heldout_dc_db"], r["heldout_tail_db"], r["heldout_voicing_tail_db"],
                r["heldout_held_mean_db"], r["heldout_voicing_held_mean_db"],
                "" if r["heldout_finite"] else ", NON-FINITE"))
