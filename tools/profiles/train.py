"""Training of one profile: fits the A2 network to one voicing.

The data are the plucked training phrase, a hot plucked phrase (the input gain turned
up, sections peaking up to +6 dBFS) and a longer stretch of playing material (held
notes and chords, swells, steady tones, level sweeps, the open low E and D strings,
notes that stop into silence, bursts, silence, from -60 to +15 dBFS peak), and for
some profiles a stretch of hot attacks out of silence. The loss of a segment is its
error-to-signal ratio with a floor, sum((y - t)^2) / (sum(t^2) + n * floor^2) (a quiet
segment weighs as much as a loud one down to -40 dBFS RMS of output, lower for the
profiles given their own floor, and a silent one asks for silence); the loss is the
mean over a batch. For voicings that cut the top steeply a treble term weighs the
error's first difference too (the network otherwise leaves far too much above 5 kHz,
where such a voicing has almost nothing). Three more terms can be weighed in for
trials (`segment_loss`): the drift of the error's mean over short blocks (DC under a
held note, the thump after it stops), each short block's error-to-signal ratio with a
lower floor (a note's tail after it stops, inside a segment the note dominates) and
the error's mean over the whole segment. All three are off: at the weights tried they
cost the main fit more than they gained (tools/profiles/README.md).
Each output has its full receptive field of real input (no padding). Adam with a
short warm-up, a cosine learning-rate decay and gradient-norm clipping. After
training the head bias is moved so that silence gives no DC offset. Everything is
seeded and single-threaded, so a rerun on the same machine repeats the same
arithmetic and ends with the same weights.

The trap: the floor keeps silent and near-silent segments from dominating the loss,
but it also hides outputs far below it; a voicing whose output at 110 Hz drops far
below -40 dBFS for a -40 dBFS input is not held to its level by this loss.
"""

import math
import time

import numpy as np
import torch

import network
import playing
import signals
import voicings

TRAIN_SEED = 1001
TRAIN_SECONDS = 120.0
HOT_SEED = 5001
HOT_SECONDS = 60.0
# Sections of the hot phrase peak from -10 to +7 dBFS.
HOT_BOOST_DB = 10.0
PLAYING_SEED = 3001
PLAYING_SECONDS = 240.0
ATTACK_SEED = 4001
# Seconds of attacks out of silence added to some profiles' training (playing.attacks):
# without them a network can overshoot its voicing's peak by 3 to 7 dB when a hot
# note starts from silence.
ATTACK_SECONDS_BY_PROFILE = {"BURN": 120.0, "DOOM": 120.0, "GORE": 120.0, "GRIM": 120.0, "HARM": 120.0,
                             "HATE": 120.0, "MAIM": 120.0, "RAGE": 120.0, "TEAR": 120.0, "WAIL": 120.0,
                             "WOE": 120.0, "WRATH": 120.0}

# Material through other tone settings (`signals.guitar_tone`: a treble roll-off from 150 Hz
# to 2 kHz per section, as a tone knob or the neck pickup gives), for the profiles in
# TONE_PROFILES: a plucked phrase 6 dB hot (sections from -14 to +3 dBFS) and playing
# material. Without it a profile trains on strings brighter than most guitars, and can
# be far off its voicing on darker playing, above all hot low notes.
TONE_PHRASE_SEED = 1003
TONE_PHRASE_SECONDS = 60.0
TONE_PHRASE_BOOST_DB = 6.0
TONE_PLAYING_SEED = 3002
TONE_PLAYING_SECONDS = 120.0
TONE_PROFILES = {"DOOM", "GORE", "HATE", "HURT", "KILL", "MAIM", "VRAK", "WOE", "WRATH"}

STEPS = 5000
# Profiles that need longer training to reach the plucked-phrase, steady-tone or quiet-tone targets,
# and the held-out ones.
STEPS_BY_PROFILE = {"DOOM": 9000, "GORE": 7000, "HARM": 7000, "HATE": 14000, "HURT": 12000, "KILL": 12000,
                    "MAIM": 12000, "SLAY": 7000, "VRAK": 14000, "WOE": 7000, "WRATH": 13000}
BATCH = 4
SEGMENT = 16384  # outputs per segment; each segment also carries RECEPTIVE_FIELD - 1 inputs of history
LEARNING_RATE = 3e-3
WARMUP_STEPS = 100
FINAL_LR_FRACTION = 0.01
HEAD_SCALE_INIT = 0.02
CLIP_NORM = 1.0
# Output RMS below which a segment's error is weighed as if the output were this loud.
LOSS_FLOOR = 1e-2
# A lower floor for profiles whose quiet low notes come out far below -40 dBFS RMS and
# would otherwise not be held to their level (TEAR), or whose tail after a note stops would
# otherwise ring on (HATE, at the steps it needs for the held-out set).
LOSS_FLOOR_BY_PROFILE = {"HATE": 5e-3, "TEAR": 3e-3}
# Weight of the treble term for profiles whose voicing cuts the top steeply: the energy of the
# error's first difference (the error tilted up 6 dB per octave, 2 times its energy at
# 12 kHz against 0.017 at 1 kHz) relative to the segment's. Without it the network leaves
# up to 30 dB too much above 5 kHz, where such a voicing has almost nothing, which the loss
# above hardly sees but the ear and the spectral distance between profiles do.
TREBLE_WEIGHT_BY_PROFILE = {"FEAR": 10.0, "MAIM": 10.0}
# Weight of the block-mean term (off; 30 was tried): the mean of the error over blocks of
# DC_BLOCK outputs (43 ms), its energy relative to the segment's.
DC_BLOCK = 2048
DC_WEIGHT = 0.0
# Weight of the local term (off; 0.05 was tried): the mean over blocks of LOCAL_BLOCK
# outputs (21 ms) of each block's error-to-signal ratio with the floor LOCAL_FLOOR (-60 dBFS RMS).
LOCAL_BLOCK = 1024
LOCAL_FLOOR = 1e-3
LOCAL_WEIGHT = 0.0
# Weight of the segment-mean term (off; see the README for the weights tried): the
# Hann-weighted mean of the error over the whole segment, its energy relative to the segment's.
MEAN_WEIGHT = 0.0


def setup_torch():
    torch.set_num_threads(1)
    torch.use_deterministic_algorithms(True)


def training_audio(name):
    parts = [signals.phrase(TRAIN_SEED, TRAIN_SECONDS), signals.phrase(HOT_SEED, HOT_SECONDS, HOT_BOOST_DB),
             playing.playing(PLAYING_SEED, PLAYING_SECONDS)]
    attack_seconds = ATTACK_SECONDS_BY_PROFILE.get(name, 0.0)
    if attack_seconds > 0.0:
        parts.append(playing.attacks(ATTACK_SEED, attack_seconds))
    if name in TONE_PROFILES:
        parts += [signals.phrase(TONE_PHRASE_SEED, TONE_PHRASE_SECONDS, TONE_PHRASE_BOOST_DB, tone=True),
                  playing.playing(TONE_PLAYING_SEED, TONE_PLAYING_SECONDS, tone=True)]
    return np.concatenate(parts)


def segment_loss(pred, target, loss_floor=LOSS_FLOOR, dc_weight=DC_WEIGHT, local_weight=LOCAL_WEIGHT,
                 mean_weight=MEAN_WEIGHT, treble_weight=0.0):
    """Mean over segments of each segment's floored ESR plus the treble, block-mean, local
    and segment-mean terms; pred and target (batch, 1, n), n a multiple of both block sizes."""
    batch, n = target.shape[0], target.shape[-1]
    energy = torch.sum(target ** 2, dim=-1) + n * loss_floor ** 2
    error = pred - target
    loss = torch.sum(error ** 2, dim=-1) / energy
    if treble_weight:
        loss = loss + treble_weight * torch.sum(torch.diff(error, dim=-1) ** 2, dim=-1) / energy
    if dc_weight:
        means = error.reshape(batch, 1, -1, DC_BLOCK).mean(dim=-1)
        loss = loss + dc_weight * DC_BLOCK * torch.sum(means ** 2, dim=-1) / energy
    if local_weight:
        block_error = (error ** 2).reshape(batch, 1, -1, LOCAL_BLOCK).sum(dim=-1)
        block_energy = (target ** 2).reshape(batch, 1, -1, LOCAL_BLOCK).sum(dim=-1) + LOCAL_BLOCK * LOCAL_FLOOR ** 2
        loss = loss + local_weight * torch.mean(block_error / block_energy, dim=-1)
    if mean_weight:
        window = torch.hann_window(n, periodic=False, dtype=error.dtype)
        mean = torch.sum(error * window, dim=-1) / torch.sum(window)
        loss = loss + mean_weight * n * mean ** 2 / energy
    return torch.mean(loss)


def steps_for(name):
    return STEPS_BY_PROFILE.get(name, STEPS)


def train(name, index, steps=None, log=print, progress=None, loss_terms=None):
    """Trains the profile `name` (for its configured steps unless `steps` is given) and
    returns the network and the seconds it took. `progress(done)` is called with the
    steps done since its last call; `loss_terms` overrides the extra terms' weights
    (trials only)."""
    setup_torch()
    steps = steps or steps_for(name)
    voicing = voicings.by_name(name)
    torch.manual_seed(10_000 + index)
    gen = torch.Generator().manual_seed(20_000 + index)

    x_train = training_audio(name)
    loss_floor = LOSS_FLOOR_BY_PROFILE.get(name, LOSS_FLOOR)
    terms = {"treble_weight": TREBLE_WEIGHT_BY_PROFILE.get(name, 0.0)}
    terms.update(loss_terms or {})
    y_train = voicing(x_train)
    x_train = torch.from_numpy(x_train.astype(np.float32))
    y_train = torch.from_numpy(y_train.astype(np.float32))

    net = network.A2Net(head_scale=HEAD_SCALE_INIT)
    opt = torch.optim.Adam(net.parameters(), lr=LEARNING_RATE)

    def lr_factor(step):
        warm = min(1.0, (step + 1) / WARMUP_STEPS)
        cos = 0.5 * (1.0 + math.cos(math.pi * min(step, steps) / steps))
        return warm * (FINAL_LR_FRACTION + (1.0 - FINAL_LR_FRACTION) * cos)

    sched = torch.optim.lr_scheduler.LambdaLR(opt, lr_factor)
    history = network.RECEPTIVE_FIELD - 1
    span = SEGMENT + history
    start = time.time()
    running = 0.0
    for step in range(steps):
        offsets = torch.randint(0, len(x_train) - span, (BATCH,), generator=gen).tolist()
        xb = torch.stack([x_train[o:o + span] for o in offsets]).unsqueeze(1)
        yb = torch.stack([y_train[o + history:o + span] for o in offsets]).unsqueeze(1)
        loss = segment_loss(net.forward_valid(xb), yb, loss_floor, **terms)
        opt.zero_grad()
        loss.backward()
        torch.nn.utils.clip_grad_norm_(net.parameters(), CLIP_NORM)
        opt.step()
        sched.step()
        running += loss.item()
        if (step + 1) % 250 == 0:
            log("%s step %d/%d loss %.4f (%.0f s)" % (name, step + 1, steps, running / 250, time.time() - start))
            running = 0.0
            if progress:
                progress(250)
    if progress and steps % 250:
        progress(steps % 250)
    seconds = time.time() - start
    network.cancel_silence_offset(net)
    return net, seconds
