#include "neural/products.h"

#include <algorithm>
#include <stdexcept>

namespace neural::products
{

void PackedMatrix::assign(const Eigen::MatrixXf& matrix)
{
    _rows = static_cast<int>(matrix.rows());
    _cols = static_cast<int>(matrix.cols());
    const int blocks = (_rows + kRowBlock - 1) / kRowBlock;
    _data.assign(static_cast<std::size_t>(blocks) * static_cast<std::size_t>(_cols) * kRowBlock, 0.0f);
    for(int b = 0; b < blocks; ++b)
        for(int j = 0; j < _cols; ++j)
            for(int l = 0; l < kRowBlock && b * kRowBlock + l < _rows; ++l)
                _data[(static_cast<std::size_t>(b) * static_cast<std::size_t>(_cols) +
                       static_cast<std::size_t>(j)) *
                          kRowBlock +
                      static_cast<std::size_t>(l)] = matrix(b * kRowBlock + l, j);
}

void PackedMatrix::assign(const std::vector<Eigen::MatrixXf>& taps)
{
    if(taps.empty())
    {
        assign(Eigen::MatrixXf());
        return;
    }
    Eigen::MatrixXf side_by_side(taps.front().rows(),
                                 taps.front().cols() * static_cast<Eigen::Index>(taps.size()));
    for(std::size_t k = 0; k < taps.size(); ++k)
        side_by_side.middleCols(static_cast<Eigen::Index>(k) * taps.front().cols(), taps.front().cols()) =
            taps[k];
    assign(side_by_side);
}

void PackedMatrix::assign(const Eigen::VectorXf& vector)
{
    assign(Eigen::MatrixXf(vector));
}

namespace detail
{

// One row block of one frame at a time, eight accumulators: compilers vectorise the inner loops for the
// baseline instruction set (SSE2, NEON).
void multiply_portable(const Product& p)
{
    const int blocks = (p.rows + kRowBlock - 1) / kRowBlock;
    for(int b = 0; b < blocks; ++b)
    {
        const int valid = std::min(kRowBlock, p.rows - b * kRowBlock);
        const long row0 = static_cast<long>(b) * kRowBlock;
        for(long t = 0; t < p.frames; ++t)
        {
            float acc[kRowBlock];
            for(int l = 0; l < kRowBlock; ++l)
                acc[l] = p.bias != nullptr ? p.bias->data()[row0 + l] : 0.0f;
            if(p.init != nullptr)
                for(int l = 0; l < valid; ++l)
                    acc[l] = p.init[t * p.init_stride + row0 + l] + acc[l];
            for(int k = 0; k < p.num_terms; ++k)
            {
                const Term& term = p.terms[k];
                const int cols = term.weights->cols();
                const int width = cols / term.taps;
                const float* w = term.weights->data() + row0 * cols;
                for(int tap = 0; tap < term.taps; ++tap)
                {
                    const float* x = term.input + t * term.input_stride + tap * term.tap_step;
                    const float* wt = w + tap * width * kRowBlock;
                    for(int j = 0; j < width; ++j)
                    {
                        const float xj = x[j];
                        for(int l = 0; l < kRowBlock; ++l)
                            acc[l] += wt[j * kRowBlock + l] * xj;
                    }
                }
            }
            float* out = p.output + t * p.output_stride + row0;
            for(int l = 0; l < valid; ++l)
                out[l] = acc[l];
        }
    }
}

void accumulate_portable(float* out, const float* in, long n)
{
    for(long i = 0; i < n; ++i)
        out[i] += in[i];
}

void fir_portable(const float* reversed, int taps, const float* x, float bias, float* out, int frames)
{
    for(int t = 0; t < frames; ++t)
    {
        float sum = bias;
        for(int j = 0; j < taps; ++j)
            sum += reversed[j] * x[t + j];
        out[t] = sum;
    }
}

} // namespace detail

namespace
{
// Detected when the program starts, so that no audio-thread call is the first to ask.
const bool kHasAvx2Fma = detail::cpu_has_avx2_fma();
} // namespace

bool isa_supported(Isa isa)
{
    return isa == Isa::Portable || kHasAvx2Fma;
}

Isa best_isa()
{
    return kHasAvx2Fma ? Isa::Avx2Fma : Isa::Portable;
}

const char* isa_name(Isa isa)
{
    return isa == Isa::Avx2Fma ? "avx2+fma" : "portable";
}

void multiply(const Product& product)
{
    if(product.frames < 1 || product.rows < 1)
        return;
    if(kHasAvx2Fma)
        detail::multiply_avx2(product);
    else
        detail::multiply_portable(product);
}

void multiply(const Product& product, Isa isa)
{
    if(!isa_supported(isa))
        throw std::runtime_error(std::string("products: kernels for ") + isa_name(isa) +
                                 " are not available here");
    if(product.frames < 1 || product.rows < 1)
        return;
    if(isa == Isa::Avx2Fma)
        detail::multiply_avx2(product);
    else
        detail::multiply_portable(product);
}

void accumulate(float* out, const float* in, long n)
{
    if(kHasAvx2Fma)
        detail::accumulate_avx2(out, in, n);
    else
        detail::accumulate_portable(out, in, n);
}

void fir(const float* reversed, int taps, const float* x, float bias, float* out, int frames)
{
    if(kHasAvx2Fma)
        detail::fir_avx2(reversed, taps, x, bias, out, frames);
    else
        detail::fir_portable(reversed, taps, x, bias, out, frames);
}

} // namespace neural::products
