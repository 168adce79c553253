/*
 * Evaluates a WaveNet directly from its equations in double precision, and writes the matching
 * config and model document so the engine loads the same network through its real loader. run
 * takes weights from the flat list through one Reader in storage order: per array the input
 * rechannel, then each layer, then the head rechannel, then the post-head convolutions, and last
 * the head scale. weight_count follows that same order to size a list, and run throws if the list
 * is short or has entries left over. Conv reads its weights when it is constructed, so the order
 * in which objects are constructed is the order in which weights are read.
 */
#include "wavenet_reference.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace wavenet_reference
{

using nlohmann::json;

namespace
{

// Indexed by FilmPosition, so each key names the film at the same index in Array::films.
const char* const kFilmKeys[kFilmCount] = {
    "conv_pre_film",       "conv_post_film",       "input_mixin_pre_film", "input_mixin_post_film",
    "activation_pre_film", "activation_post_film", "layer1x1_post_film",   "head1x1_post_film"};

// `channel` is the row the value belongs to: a PReLU's slope is its channel's.
double activate(const json& config, double x, int channel = 0)
{
    // A bare string names an activation with default parameters; an object carries "type" plus its
    // options.
    const std::string type =
        config.is_string() ? config.get<std::string>() : config.at("type").get<std::string>();
    if(type == "PReLU")
    {
        double slope = 0.01;
        // Per-channel slopes wrap around the list: with three slopes, channel 4 uses slopes[1].
        if(config.is_object() && config.contains("negative_slopes"))
        {
            const auto& slopes = config.at("negative_slopes");
            slope = slopes.at(static_cast<std::size_t>(channel) % slopes.size()).get<double>();
        }
        else if(config.is_object())
            slope = config.value("negative_slope", 0.01);
        return x > 0.0 ? x : slope * x;
    }
    if(type == "Tanh")
        return std::tanh(x);
    if(type == "Sigmoid")
        return 1.0 / (1.0 + std::exp(-x));
    if(type == "ReLU")
        return x > 0.0 ? x : 0.0;
    if(type == "LeakyReLU")
    {
        const double slope = config.is_object() ? config.value("negative_slope", 0.01) : 0.01;
        return x > 0.0 ? x : slope * x;
    }
    if(type == "Softsign")
        return x / (std::fabs(x) + 1.0);
    if(type == "Hardtanh")
        return std::clamp(x, -1.0, 1.0);
    if(type == "SiLU")
        return x / (1.0 + std::exp(-x));
    // An unknown type throws instead of passing values through unchanged.
    throw std::runtime_error("reference: activation " + type + " not written");
}

// Hands out weights one at a time in storage order. It holds a reference, so the vector must
// outlive the Reader.
class Reader
{
public:
    explicit Reader(const std::vector<float>& weights_) : weights(weights_) {}
    double next()
    {
        // Running past the end throws, so a list that is too short is reported rather than read
        // beyond.
        if(position >= weights.size())
            throw std::runtime_error("reference: weight list too short");
        return weights[position++];
    }
    // Lets run detect weights left over after the whole network has been read.
    bool at_end() const { return position == weights.size(); }

private:
    const std::vector<float>& weights;
    std::size_t position = 0;
};

// A causal dilated convolution with groups; tap k reads the input (K - 1 - k) * dilation frames back.
struct Conv
{
    // in and out are the row counts of the input and output signals; taps is the kernel length.
    int in = 0, out = 0, taps = 1, dilation = 1;
    std::vector<double> weight; // [out][in][tap]
    std::vector<double> bias;

    // Weights are read group by group, then by output row, input column and tap, and the biases
    // follow all the weights. Entries that cross groups stay zero, so grouping gives a
    // block-diagonal weight. With in = out = 4 and groups = 2, rows 0 and 1 read only columns 0
    // and 1.
    Conv(Reader& reader, int in_, int out_, int taps_, int dilation_, int groups, bool with_bias)
        : in(in_), out(out_), taps(taps_), dilation(dilation_),
          weight(static_cast<std::size_t>(in_ * out_ * taps_))
    {
        // in and out are expected to be multiples of groups.
        const int out_per_group = out / groups;
        const int in_per_group = in / groups;
        for(int g = 0; g < groups; ++g)
            for(int i = 0; i < out_per_group; ++i)
                for(int j = 0; j < in_per_group; ++j)
                    for(int k = 0; k < taps; ++k)
                        w(g * out_per_group + i, g * in_per_group + j, k) = reader.next();
        if(with_bias)
            for(int o = 0; o < out; ++o)
                bias.push_back(reader.next());
    }

    // Row-major [out][in][tap] index; operator() repeats the same formula inline because it is
    // const.
    double& w(int o, int c, int k) { return weight[(static_cast<std::size_t>(o) * in + c) * taps + k]; }

    Signal operator()(const Signal& x) const
    {
        // The frame count comes from the first row, and an empty signal gives zero frames.
        const std::size_t frames = x.empty() ? 0 : x[0].size();
        Signal y(out, std::vector<double>(frames, 0.0));
        for(int o = 0; o < out; ++o)
            for(std::size_t t = 0; t < frames; ++t)
            {
                double sum = bias.empty() ? 0.0 : bias[o];
                for(int c = 0; c < in; ++c)
                    for(int k = 0; k < taps; ++k)
                    {
                        // Tap k looks (taps-1-k)*dilation frames back. With 3 taps and dilation 2,
                        // tap 0 reads t-4 and tap 2 reads t. Negative sources are skipped, which
                        // acts as zero history before frame 0.
                        const long source = static_cast<long>(t) - static_cast<long>(taps - 1 - k) * dilation;
                        if(source >= 0)
                            sum += weight[(static_cast<std::size_t>(o) * in + c) * taps + k] * x[c][source];
                    }
                y[o][t] = sum;
            }
        return y;
    }
};

Signal rows(const Signal& x, int first, int count)
{
    // Copies rows [first, first+count); the caller keeps that range within x.
    return Signal(x.begin() + first, x.begin() + first + count);
}

Signal add(Signal a, const Signal& b)
{
    // Adds element by element, using a's shape; b must be at least as large.
    for(std::size_t c = 0; c < a.size(); ++c)
        for(std::size_t t = 0; t < a[c].size(); ++t)
            a[c][t] += b[c][t];
    return a;
}

// x * scale (+ shift), scale and shift from a 1x1 convolution of the condition.
Signal film(Reader& reader, const Film& params, const Signal& x, const Signal& condition)
{
    const int dim = static_cast<int>(x.size());
    // With shift, the biased 1x1 convolution produces 2*dim rows: the first dim rows are scales
    // and the rest are shifts, one pair per row of x.
    const Conv to_scale_shift(reader, static_cast<int>(condition.size()), params.shift ? 2 * dim : dim, 1, 1,
                              1, true);
    const Signal s = to_scale_shift(condition);
    Signal y = x;
    for(int r = 0; r < dim; ++r)
        for(std::size_t t = 0; t < y[r].size(); ++t)
            y[r][t] = x[r][t] * s[r][t] + (params.shift ? s[dim + r][t] : 0.0);
    return y;
}

struct LayerResult
{
    // Becomes the next layer's input.
    Signal residual;
    // Summed across the array's layers into the input of the head rechannel.
    Signal head;
};

// Weights are read in the order the network stores them; FiLMs are applied as their positions come up,
// so each FiLM's weights must be read at its own position in that order too.
LayerResult layer(Reader& reader, const Array& a, std::size_t j, const Signal& x, const Signal& condition)
{
    // Gated and blended layers double the conv and mixin outputs. Rows [0,b) feed the primary
    // activation and rows [b,2b) feed the secondary one.
    const int g = a.gating[j] == "none" ? 1 : 2;
    const int b = a.bottleneck;
    // Read order inside a layer: dilated conv with bias, mixin without bias, then the optional
    // layer1x1 and head1x1, then the FiLMs.
    const Conv conv(reader, a.channels, g * b, a.kernel_sizes[j], a.dilations[j], a.groups_input, true);
    const Conv mixin(reader, a.condition_size, g * b, 1, 1, a.groups_input_mixin, false);
    std::optional<Conv> layer1x1;
    if(a.layer1x1)
        layer1x1.emplace(reader, b, a.channels, 1, 1, a.layer1x1_groups, true);
    std::optional<Conv> head1x1;
    if(a.head1x1)
        head1x1.emplace(reader, b, a.head1x1_out_channels, 1, 1, 1, true);

    // The FiLM convolutions follow in position order; read them into readers of their own first.
    std::vector<float> film_weights[kFilmCount];
    // Gives the row count of the signal each FiLM position modulates; weight_count's dims table
    // must give the same values.
    const auto film_rows = [&](int position) -> int
    {
        switch(position)
        {
        case kConvPre:
        case kLayer1x1Post:
            return a.channels;
        case kInputMixinPre:
            return a.condition_size;
        case kActivationPost:
            return b;
        case kHead1x1Post:
            return a.head1x1_out_channels;
        default:
            return g * b;
        }
    };
    // A FiLM reads weights only when it is active and, at the two post-1x1 positions, only when
    // its 1x1 exists. The count is a 1x1 conv with bias: shift with 4 rows and condition_size 1
    // gives 2*4*2 = 16.
    for(int f = 0; f < kFilmCount; ++f)
    {
        const bool exists =
            a.films[f].active && (f != kLayer1x1Post || a.layer1x1) && (f != kHead1x1Post || a.head1x1);
        if(!exists)
            continue;
        const int count = (a.films[f].shift ? 2 : 1) * film_rows(f) * (a.condition_size + 1);
        for(int i = 0; i < count; ++i)
            film_weights[f].push_back(static_cast<float>(reader.next()));
    }
    const auto modulate = [&](int f, const Signal& signal) -> Signal
    {
        // An inactive FiLM returns the signal unchanged. Otherwise a fresh Reader over the stored
        // weights builds the FiLM's convolution.
        if(film_weights[f].empty())
            return signal;
        Reader film_reader(film_weights[f]);
        return film(film_reader, a.films[f], signal, condition);
    };

    // FiLMs are applied in position order: before and after the conv, before and after the mixin,
    // and on the sum before activation.
    Signal z = conv(modulate(kConvPre, x));
    z = modulate(kConvPost, z);
    Signal m = mixin(modulate(kInputMixinPre, condition));
    m = modulate(kInputMixinPost, m);
    z = modulate(kActivationPre, add(z, m));

    // b rows, with as many frames as the layer input.
    Signal activated(b, std::vector<double>(x[0].size()));
    for(int r = 0; r < b; ++r)
        for(std::size_t t = 0; t < activated[r].size(); ++t)
        {
            const double top = z[r][t];
            // In blended mode, alpha mixes the activated value with the raw one: alpha = 0.25
            // gives 0.25*f(top) + 0.75*top.
            if(g == 1)
                activated[r][t] = activate(a.activations[j], top, r);
            else if(a.gating[j] == "gated")
                activated[r][t] =
                    activate(a.activations[j], top, r) * activate(a.secondary[j], z[b + r][t], r);
            else
            {
                const double alpha = activate(a.secondary[j], z[b + r][t], r);
                activated[r][t] = alpha * activate(a.activations[j], top, r) + (1.0 - alpha) * top;
            }
        }
    activated = modulate(kActivationPost, activated);

    LayerResult result;
    // Without layer1x1, the residual passes through unchanged.
    result.residual = x;
    if(layer1x1)
        result.residual = add(x, modulate(kLayer1x1Post, (*layer1x1)(activated)));
    // The head contribution has head1x1_out_channels rows when head1x1 is present and b rows
    // otherwise, matching head_input_channels.
    result.head = head1x1 ? modulate(kHead1x1Post, (*head1x1)(activated)) : activated;
    return result;
}

int head_input_channels(const Array& a)
{
    // The row count of each layer's head contribution, and so of the head sum and of the head
    // rechannel's input.
    return a.head1x1 ? a.head1x1_out_channels : a.bottleneck;
}

json film_json(const Film& film)
{
    // An inactive FiLM is written as false, and an active one as an object carrying its shift
    // flag.
    if(!film.active)
        return false;
    return json{{"active", true}, {"shift", film.shift}};
}

} // namespace

// Every per-layer list is sized to the number of dilations, so the list lengths agree.
Array plain_array(int input_size, int channels, int head_size, std::vector<int> dilations, int kernel)
{
    Array a;
    a.input_size = input_size;
    a.condition_size = 1;
    a.channels = channels;
    a.bottleneck = channels;
    a.head_size = head_size;
    a.dilations = dilations;
    a.kernel_sizes.assign(dilations.size(), kernel);
    a.activations.assign(dilations.size(), "Tanh");
    a.gating.assign(dilations.size(), "none");
    a.secondary.assign(dilations.size(), nullptr);
    return a;
}

// Writes each Array under the keys the engine's loader reads.
json config_json(const Network& network)
{
    json layers = json::array();
    for(const Array& a : network.arrays)
    {
        json layer = {{"input_size", a.input_size},
                      {"condition_size", a.condition_size},
                      {"channels", a.channels},
                      {"bottleneck", a.bottleneck},
                      {"kernel_sizes", a.kernel_sizes},
                      {"dilations", a.dilations},
                      {"activation", a.activations},
                      {"gating_mode", a.gating},
                      {"groups_input", a.groups_input},
                      {"groups_input_mixin", a.groups_input_mixin},
                      {"layer1x1", {{"active", a.layer1x1}, {"groups", a.layer1x1_groups}}}};
        json secondary = json::array();
        for(std::size_t j = 0; j < a.gating.size(); ++j)
            secondary.push_back(a.gating[j] == "none" ? json() : a.secondary[j]);
        layer["secondary_activation"] = secondary;
        // legacy_head chooses between the flat head_size/head_bias keys and a head object.
        if(a.legacy_head)
        {
            layer["head_size"] = a.head_size;
            layer["head_bias"] = a.head_bias;
        }
        else
            layer["head"] = {{"out_channels", a.head_size},
                             {"kernel_size", a.head_kernel_size},
                             {"head_dilation", a.head_dilation},
                             {"bias", a.head_bias}};
        if(a.head1x1)
            layer["head1x1"] = {{"active", true}, {"out_channels", a.head1x1_out_channels}, {"groups", 1}};
        for(int f = 0; f < kFilmCount; ++f)
            layer[kFilmKeys[f]] = film_json(a.films[f]);
        layers.push_back(layer);
    }
    json config = {{"layers", layers}, {"head_scale", 0.5}, {"in_channels", network.in_channels}};
    if(network.head)
        config["head"] = {{"channels", network.head->channels},
                          {"out_channels", network.head->out_channels},
                          {"kernel_sizes", network.head->kernel_sizes},
                          {"activation", network.head->activation}};
    else
        config["head"] = nullptr;
    // The condition network is written recursively as a nested document with its own weight list.
    if(network.condition)
        config["condition_dsp"] = document(*network.condition, network.condition_weights);
    return config;
}

json document(const Network& network, const std::vector<float>& weights, double sample_rate)
{
    return json{{"version", "0.7.0"},
                {"architecture", "WaveNet"},
                {"config", config_json(network)},
                {"weights", weights},
                {"sample_rate", sample_rate}};
}

// Counts weights in the same order and with the same rules as run reads them.
long weight_count(const Network& network)
{
    long count = 0;
    for(const Array& a : network.arrays)
    {
        // The input rechannel is a 1x1 convolution without bias.
        count += static_cast<long>(a.channels) * a.input_size;
        const int b = a.bottleneck;
        const int cd = a.condition_size;
        for(std::size_t j = 0; j < a.dilations.size(); ++j)
        {
            const int g = a.gating[j] == "none" ? 1 : 2;
            // The dilated conv has kernel*g*b*channels/groups weights plus g*b biases. With kernel
            // 3, g = 2, b = 4, 4 channels and 1 group, that is 96 + 8 = 104.
            count += static_cast<long>(a.kernel_sizes[j]) * g * b * a.channels / a.groups_input + g * b;
            count += static_cast<long>(g * b) * cd / a.groups_input_mixin;
            if(a.layer1x1)
                count += static_cast<long>(b) * a.channels / a.layer1x1_groups + a.channels;
            if(a.head1x1)
                count += static_cast<long>(b) * a.head1x1_out_channels + a.head1x1_out_channels;
            // The same row counts as film_rows, indexed by FilmPosition.
            const int dims[kFilmCount] = {a.channels, g * b, cd,         g * b,
                                          g * b,      b,     a.channels, a.head1x1_out_channels};
            for(int f = 0; f < kFilmCount; ++f)
            {
                const bool exists = a.films[f].active && (f != kLayer1x1Post || a.layer1x1) &&
                                    (f != kHead1x1Post || a.head1x1);
                if(exists)
                    count += static_cast<long>(a.films[f].shift ? 2 : 1) * dims[f] * (cd + 1);
            }
        }
        // The head rechannel has kernel*head_size*inputs weights, plus head_size biases when
        // head_bias is set.
        count += static_cast<long>(a.head_kernel_size) * a.head_size * head_input_channels(a) +
                 (a.head_bias ? a.head_size : 0);
    }
    if(network.head)
    {
        // Each post-head conv has kernel*out*in weights plus out biases. The last one outputs
        // out_channels and the others output channels.
        int in = network.arrays.back().head_size;
        for(std::size_t i = 0; i < network.head->kernel_sizes.size(); ++i)
        {
            const int out = i + 1 == network.head->kernel_sizes.size() ? network.head->out_channels
                                                                       : network.head->channels;
            count += static_cast<long>(network.head->kernel_sizes[i]) * out * in + out;
            in = out;
        }
    }
    // The final weight is the head scale that run reads last.
    return count + 1;
}

int output_channels(const Network& network)
{
    // The post-head's output width when a post-head exists, otherwise the last array's head_size.
    return network.head ? network.head->out_channels : network.arrays.back().head_size;
}

std::vector<float> random_weights(const Network& network, std::mt19937& rng, float range)
{
    std::uniform_real_distribution<float> uniform(-range, range);
    // The list length comes from weight_count, so run consumes the list exactly.
    std::vector<float> weights(static_cast<std::size_t>(weight_count(network)));
    for(float& w : weights)
        w = uniform(rng);
    return weights;
}

Signal random_signal(int channels, int frames, std::mt19937& rng)
{
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    // Every row holds `frames` uniform samples in [-1, 1).
    Signal signal(channels, std::vector<double>(frames));
    for(auto& channel : signal)
        for(double& x : channel)
            x = uniform(rng);
    return signal;
}

Signal run(const Network& network, const std::vector<float>& weights, const Signal& input)
{
    // The engine hands single-precision input to the layers and the condition model.
    Signal x = input;
    // Rounding each sample to float reproduces the precision of what the engine receives.
    for(auto& channel : x)
        for(double& v : channel)
            v = static_cast<float>(v);
    // The condition is the nested network's output on the rounded input, or the rounded input
    // itself when there is none.
    const Signal condition = network.condition ? run(*network.condition, network.condition_weights, x) : x;

    Reader reader(weights);
    Signal head_output;
    for(std::size_t i = 0; i < network.arrays.size(); ++i)
    {
        const Array& a = network.arrays[i];
        const Conv rechannel(reader, a.input_size, a.channels, 1, 1, 1, false);
        Signal residual = rechannel(x);
        const std::size_t frames = residual[0].size();
        // The first array starts its head sum at zero. Each later array starts from the first
        // head_input_channels rows of the previous array's head output.
        Signal head_sum = i == 0 ? Signal(head_input_channels(a), std::vector<double>(frames, 0.0))
                                 : rows(head_output, 0, head_input_channels(a));
        for(std::size_t j = 0; j < a.dilations.size(); ++j)
        {
            LayerResult result = layer(reader, a, j, residual, condition);
            head_sum = add(head_sum, result.head);
            residual = std::move(result.residual);
        }
        // The head rechannel is read after all of the array's layers, matching storage order.
        const Conv head_rechannel(reader, head_input_channels(a), a.head_size, a.head_kernel_size,
                                  a.head_dilation, 1, a.head_bias);
        head_output = head_rechannel(head_sum);
        // The next array's input is this array's residual.
        x = residual;
    }

    // The post-head convolutions are constructed before the scale is read, because their weights
    // are stored before it.
    std::vector<Conv> head_convs;
    if(network.head)
    {
        int in = network.arrays.back().head_size;
        for(std::size_t i = 0; i < network.head->kernel_sizes.size(); ++i)
        {
            const int out = i + 1 == network.head->kernel_sizes.size() ? network.head->out_channels
                                                                       : network.head->channels;
            head_convs.emplace_back(reader, in, out, network.head->kernel_sizes[i], 1, 1, true);
            in = out;
        }
    }
    // The scale is rounded to float, the precision it is stored in.
    const double scale = static_cast<float>(reader.next());
    if(!reader.at_end())
        throw std::runtime_error("reference: weights left over");

    // The output is head_output times the scale; each post-head convolution is then preceded by
    // the activation.
    Signal output = head_output;
    for(auto& channel : output)
        for(double& v : channel)
            v *= scale;
    for(const Conv& conv : head_convs)
    {
        for(auto& channel : output)
            for(double& v : channel)
                v = activate(network.head->activation, v);
        output = conv(output);
    }
    return output;
}

} // namespace wavenet_reference
