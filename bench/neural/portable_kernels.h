#pragma once

#include "neural/kernel_choice.h"

namespace bench_support
{

/// While it lives, the engine runs as on a processor without AVX2 and FMA: models built and run inside take
/// the portable kernels (SSE2 or NEON code where the compiler makes it).
class PortableKernels
{
public:
    PortableKernels() { neural::allow_avx2_kernels(false); }
    ~PortableKernels() { neural::allow_avx2_kernels(true); }
    PortableKernels(const PortableKernels&) = delete;
    PortableKernels& operator=(const PortableKernels&) = delete;
};

} // namespace bench_support
