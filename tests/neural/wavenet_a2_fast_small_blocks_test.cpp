// The 3-channel fast model writes each layer's output straight into the next layer's ring. Prepared for
// only a few frames, a ring holds little more than its layer's look-back, so a write past the block's last
// frame (a whole vector where the block ends mid-vector) would land on history the next block still reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <vector>

#include "neural/get_dsp.h"
#include "neural/wavenet/a2_fast_kernels.h"
#include "neural/wavenet/a2_fast_model.h"

namespace
{
namespace a2 = neural::wavenet::a2_fast;

const std::filesystem::path kProfile =
    std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "resources" / "profiles" /
    "BLEED.json";

std::vector<double> run(neural::DSP& model, const std::vector<double>& x, int prepared,
                        const std::vector<int>& sizes)
{
    model.Reset(48000.0, prepared);
    std::vector<double> in = x, out(x.size(), 0.0);
    std::size_t start = 0;
    for(std::size_t b = 0; start < x.size(); ++b)
    {
        const int n = std::min<int>(sizes[b % sizes.size()], static_cast<int>(x.size() - start));
        double* ip[] = {in.data() + start};
        double* op[] = {out.data() + start};
        model.process(ip, op, n);
        start += static_cast<std::size_t>(n);
    }
    return out;
}

TEST(A2FastModel, TinyPreparationsGiveTheOneBlockOutputToTheBit)
{
    auto model = neural::get_dsp(kProfile, neural::DspLoadOptions{false});
    auto& fast = dynamic_cast<a2::A2FastModel<3>&>(*model);
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> dist(-0.5, 0.5);
    std::vector<double> x(3000);
    for(double& v : x)
        v = static_cast<float>(dist(rng));

    struct Case
    {
        int prepared;
        std::vector<int> blocks;
    };
    const Case cases[] = {{1, {1}}, {3, {3, 1, 2}}, {7, {7, 5}}, {20, {20, 13, 1, 9}}};
    for(a2::KernelIsa isa :
        {a2::KernelIsa::Portable, a2::KernelIsa::Sse2, a2::KernelIsa::Avx2Fma, a2::KernelIsa::Neon})
    {
        if(!a2::kernel_isa_supported(isa))
            continue;
        fast.use_kernels(isa);
        const std::vector<double> expected =
            run(*model, x, static_cast<int>(x.size()), {static_cast<int>(x.size())});
        for(const Case& c : cases)
            EXPECT_EQ(run(*model, x, c.prepared, c.blocks), expected)
                << a2::kernels3(isa).name << ", prepared for " << c.prepared;
    }
}
} // namespace
