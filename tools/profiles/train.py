"""Training of one profile: fits the A2 network to one voicing.

The loss is the error-to-signal ratio (ESR) of a batch, sum((y - t)^2) / sum(t^2),
on segments whose every output has its full receptive field of real input
(no padding), so training never sees the start-up transient of a reset model.
Adam with a cosine learning-rate decay and gradient-norm clipping. Everything is
seeded and single-threaded, so a rerun on the same machine repeats the same
arithmetic and ends with the same weights.
"""

import math
import time

import numpy as np
import torch

import network
import signals
import voicings

TRAIN_SEED = 1001
VALIDATION_SEED = 2002
TRAIN_SECONDS = 120.0
VALIDATION_SECONDS = 20.0

STEPS = 2000
BATCH = 4
SEGMENT = 16384  # outputs per segment; each segment also carries RECEPTIVE_FIELD - 1 inputs of history
LEARNING_RATE = 3e-3
FINAL_LR_FRACTION = 0.01
HEAD_SCALE_INIT = 0.02
CLIP_NORM = 1.0


def setup_torch():
    torch.set_num_threads(1)
    torch.use_deterministic_algorithms(True)


def training_audio():
    return signals.phrase(TRAIN_SEED, TRAIN_SECONDS)


def validation_audio():
    return signals.phrase(VALIDATION_SEED, VALIDATION_SECONDS)


def esr(prediction, target):
    return float(np.sum((prediction - target) ** 2) / np.sum(target ** 2))


def validation_esr(net, x, target):
    """ESR on the validation phrase, run from silence; the first receptive field is
    left out because there the model's histories are still filling."""
    y = network.run_from_silence(net, x.astype(np.float32))
    skip = network.RECEPTIVE_FIELD
    return esr(y[skip:].astype(np.float64), target[skip:])


def train(name, index, steps=STEPS, log=print):
    """Trains the profile `name` and returns (net, facts)."""
    setup_torch()
    voicing = voicings.by_name(name)
    torch.manual_seed(10_000 + index)
    gen = torch.Generator().manual_seed(20_000 + index)

    x_train = training_audio()
    y_train = voicing(x_train)
    x_train = torch.from_numpy(x_train.astype(np.float32))
    y_train = torch.from_numpy(y_train.astype(np.float32))
    x_val = validation_audio()
    y_val = voicing(x_val)

    net = network.A2Net(head_scale=HEAD_SCALE_INIT)
    opt = torch.optim.Adam(net.parameters(), lr=LEARNING_RATE)

    def lr_factor(step):
        cos = 0.5 * (1.0 + math.cos(math.pi * min(step, steps) / steps))
        return FINAL_LR_FRACTION + (1.0 - FINAL_LR_FRACTION) * cos

    sched = torch.optim.lr_scheduler.LambdaLR(opt, lr_factor)
    history = network.RECEPTIVE_FIELD - 1
    span = SEGMENT + history
    start = time.time()
    for step in range(steps):
        offsets = torch.randint(0, len(x_train) - span, (BATCH,), generator=gen).tolist()
        xb = torch.stack([x_train[o:o + span] for o in offsets]).unsqueeze(1)
        yb = torch.stack([y_train[o + history:o + span] for o in offsets]).unsqueeze(1)
        pred = net.forward_valid(xb)
        loss = torch.sum((pred - yb) ** 2) / (torch.sum(yb ** 2) + 1e-9)
        opt.zero_grad()
        loss.backward()
        torch.nn.utils.clip_grad_norm_(net.parameters(), CLIP_NORM)
        opt.step()
        sched.step()
        if (step + 1) % 250 == 0:
            log("%s step %d/%d batch ESR %.4f (%.0f s)" % (name, step + 1, steps, loss.item(),
                                                         time.time() - start))
    seconds = time.time() - start
    val = validation_esr(net, x_val, y_val)
    log("%s validation ESR %.4f after %.0f s" % (name, val, seconds))
    return net, {"validation_esr": val, "train_seconds": seconds}
