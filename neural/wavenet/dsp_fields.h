#pragma once

#include "neural/dsp.h"

namespace neural
{
namespace wavenet
{
namespace detail
{

/// Reads the protected channel counts of any model, which the WaveNet checks against its condition model.
/// A class derived from DSP may name those members through member pointers.
/// Trap: never constructed; it only lends its access rights.
struct DspFields : DSP
{
    DspFields() = delete;

    static int in_channels_of(const DSP& dsp) { return dsp.*(&DspFields::in_channels); }
    static int out_channels_of(const DSP& dsp) { return dsp.*(&DspFields::out_channels); }
};

} // namespace detail
} // namespace wavenet
} // namespace neural
