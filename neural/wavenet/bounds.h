#pragma once

#include <vector>

#include "neural/wavenet/config.h"

namespace neural::wavenet
{

/// Refuses a WaveNet whose parameters lie outside their accepted ranges or past the engine's limits
/// (neural/engine_limits.h): every size, width, group count, kernel size and dilation, then the layer count, the
/// receptive field and the input history of the whole network. Runs before anything is sized from them, so
/// only plain integer arithmetic happens on hostile values; `head` is the post-stack head, or null.
/// Trap: it checks ranges only; the relations between the values (widths that must match, groups that must
/// divide) are the network's own checks, which follow it.
void check_bounds(int in_channels, const std::vector<LayerArrayParams>& arrays, const HeadParams* head);

} // namespace neural::wavenet
