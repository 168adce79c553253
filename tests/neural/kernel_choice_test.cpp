// Disallowing the AVX2 kernels makes every run-time choice take what a processor without AVX2 and FMA runs,
// and allowing them again restores the processor's best.
#include <gtest/gtest.h>

#include "neural/activation_kernels.h"
#include "neural/kernel_choice.h"
#include "neural/products.h"
#include "neural/wavenet/a2_fast_kernels.h"

namespace
{

TEST(KernelChoice, WithoutAvx2EveryChoiceIsABaselineOne)
{
    namespace activations = neural::activations::kernels;
    namespace a2 = neural::wavenet::a2_fast;
    const bool has_avx2 = neural::products::isa_supported(neural::products::Isa::Avx2Fma);
    EXPECT_TRUE(neural::avx2_kernels_allowed());

    neural::allow_avx2_kernels(false);
    EXPECT_EQ(neural::products::best_isa(), neural::products::Isa::Portable);
    EXPECT_EQ(activations::best_isa(), activations::Isa::Portable);
    EXPECT_EQ(&activations::best(), &activations::kernels(activations::Isa::Portable));
    EXPECT_NE(a2::best_kernel_isa(), a2::KernelIsa::Avx2Fma);

    neural::allow_avx2_kernels(true);
    EXPECT_EQ(neural::products::best_isa() == neural::products::Isa::Avx2Fma, has_avx2);
    EXPECT_EQ(activations::best_isa() == activations::Isa::Avx2Fma, has_avx2);
    EXPECT_EQ(&activations::best(), &activations::kernels(activations::best_isa()));
    EXPECT_EQ(a2::best_kernel_isa() == a2::KernelIsa::Avx2Fma, has_avx2);
}

} // namespace
