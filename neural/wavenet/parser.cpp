#include "neural/wavenet/parser.h"

#include <stdexcept>
#include <string>

#include "neural/wavenet/a2_fast.h"
#include "neural/wavenet/config.h"
#include "neural/wavenet/slimmable.h"

namespace neural::wavenet
{
namespace
{

using nlohmann::json;

// The slimmable method of the first layer array that names one, or nullptr when none does. An array whose
// "slimmable" object has no method (or an empty one) is passed over.
const std::string* slimmable_method(const json& config, std::string& storage)
{
    if(!config.is_object())
        return nullptr;
    const auto layers = config.find("layers");
    if(layers == config.end() || !layers->is_array())
        return nullptr;
    for(const json& layer : *layers)
    {
        if(!layer.is_object())
            continue;
        const auto slimmable = layer.find("slimmable");
        if(slimmable == layer.end() || !slimmable->is_object())
            continue;
        storage = slimmable->value("method", std::string());
        if(!storage.empty())
            return &storage;
    }
    return nullptr;
}

const neural::ConfigParserHelper _register_WaveNet("WaveNet", create_config);

} // namespace

std::unique_ptr<neural::ModelConfig> create_config(const json& config, double sample_rate)
{
    std::string storage;
    if(const std::string* method = slimmable_method(config, storage))
    {
        if(*method == "slice_channels_uniform")
            return slimmable_wavenet::create_config(config, sample_rate);
        throw std::runtime_error("SlimmableWavenet: unsupported slimmable method '" + *method + "'");
    }

    int channels = 0;
    if(a2_fast::is_a2_shape(config, &channels))
        return a2_fast::create_a2_fast_config(config, sample_rate);

    return std::make_unique<WaveNetConfig>(parse_config_json(config, sample_rate));
}

} // namespace neural::wavenet
