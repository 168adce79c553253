#include "weight_fit.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "neural/bounds.h"
#include "neural/model_config.h"

namespace fuzz
{

namespace
{

using nlohmann::json;

// The trial record, kept open: it is rewritten before every trial build.
int gTrialRecord = -1;

bool is_model_document(const json& value)
{
    return value.is_object() && value.contains("architecture") && value["architecture"].is_string() &&
           value.contains("config");
}

// Model documents nested anywhere in `value` (container submodels, condition models), without descending
// into them: each fits its own nested documents first.
void collect_nested(json& value, std::vector<json*>& found)
{
    if(is_model_document(value))
    {
        found.push_back(&value);
        return;
    }
    if(value.is_structured())
        for(json& child : value)
            collect_nested(child, found);
}

double sample_rate(const json& document)
{
    const auto found = document.find("sample_rate");
    return found != document.end() && found->is_number() ? found->get<double>() : -1.0;
}

/// Builds the document's architecture from its configuration and `count` zero weights; the refusal message,
/// or empty when it builds.
std::optional<std::string> refusal(const json& document, std::size_t count)
{
    if(gTrialRecord >= 0)
    {
        json trial = document;
        trial["weights"] = std::vector<int>(count, 0);
        const std::string text = trial.dump();
        if(pwrite(gTrialRecord, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()) ||
           ftruncate(gTrialRecord, static_cast<off_t>(text.size())) != 0)
            std::perror("fuzz: trial record");
    }
    try
    {
        const double rate = sample_rate(document);
        auto config = neural::ConfigParserRegistry::instance().parse(
            document["architecture"].get<std::string>(), document["config"], rate);
        if(config)
            config->create(std::vector<float>(count, 0.0f), rate);
        return std::nullopt;
    }
    catch(const std::exception& e)
    {
        return std::string(e.what());
    }
}

std::optional<std::int64_t> number_after(const std::string& message, const std::regex& pattern)
{
    std::smatch match;
    if(!std::regex_search(message, match, pattern))
        return std::nullopt;
    return std::stoll(match[1].str());
}

std::int64_t int_key(const json& config, const char* key, int fallback)
{
    const auto found = config.find(key);
    return found == config.end() ? fallback : neural::json_int_value(*found).value_or(0);
}

// The Linear count: one weight per tap, then the bias.
std::int64_t linear_count(const json& config)
{
    return int_key(config, "receptive_field", 0) + (config.value("bias", false) ? 1 : 0);
}

// The ConvNet count: per block a two-tap convolution (grouped) with its bias or its batch normalisation, then
// the head's matrix and bias. Only asked once the engine has accepted the shape, so the groups divide; -1
// (not countable) without a list of dilations.
std::int64_t convnet_count(const json& config)
{
    const auto dilations = config.find("dilations");
    if(dilations == config.end() || !dilations->is_array())
        return -1;
    const std::int64_t channels = int_key(config, "channels", 0);
    const std::int64_t groups = std::max<std::int64_t>(1, int_key(config, "groups", 1));
    const std::int64_t in_channels = int_key(config, "in_channels", 1);
    const std::int64_t out_channels = int_key(config, "out_channels", 1);
    const bool batchnorm = config.value("batchnorm", false);
    const auto block = [&](std::int64_t inputs)
    { return 2 * channels * (inputs / groups) + (batchnorm ? 4 * channels + 1 : channels); };
    const auto blocks = static_cast<std::int64_t>(dilations->size());
    return block(in_channels) + (blocks - 1) * block(channels) + out_channels * channels + out_channels;
}

// Batch normalisation divides by the square root of variance plus epsilon, and the engine refuses a sum that
// is not positive: makes each epsilon and each variance of a batch-normalised ConvNet list of convnet_count's
// length positive, so that it reaches model building. The layout is convnet_count's.
void make_batch_norms_positive(const json& config, json& weights)
{
    if(!config.value("batchnorm", false) ||
       convnet_count(config) != static_cast<std::int64_t>(weights.size()))
        return;
    const std::int64_t channels = int_key(config, "channels", 0);
    const std::int64_t groups = std::max<std::int64_t>(1, int_key(config, "groups", 1));
    std::int64_t inputs = int_key(config, "in_channels", 1);
    if(channels < 1 || inputs < 1)
        return;
    std::size_t offset = 0;
    for(std::size_t block = 0; block < config.at("dilations").size(); ++block, inputs = channels)
    {
        offset += static_cast<std::size_t>(2 * channels * (inputs / groups));
        json& epsilon = weights[offset + static_cast<std::size_t>(4 * channels)];
        if(!epsilon.is_number() || !(epsilon.get<double>() > 0.0))
            epsilon = 1e-5;
        for(std::size_t c = 0; c < static_cast<std::size_t>(channels); ++c)
        {
            json& variance = weights[offset + static_cast<std::size_t>(channels) + c];
            if(!variance.is_number() || !(variance.get<double>() > 0.0))
                variance = 0.5;
        }
        offset += static_cast<std::size_t>(4 * channels + 1);
    }
}

std::optional<std::int64_t> needed_weights(const json& document, std::size_t max_weights)
{
    static const std::regex lstm_needs(R"(needs (\d+) values)");
    static const std::regex wavenet_expects(R"(the model expects (\d+)\.)");
    static const std::regex wavenet_assigned(R"(assigned (\d+) weights)");
    static const std::regex fast_path_trailing(R"(has (\d+) trailing)");

    const std::optional<std::string> empty = refusal(document, 0);
    if(!empty)
        return 0;
    if(const auto needs = number_after(*empty, lstm_needs))
        return needs;
    if(const auto expects = number_after(*empty, wavenet_expects))
        return expects;
    // A container passes on its submodel's refusal, so a count worked out from a configuration is asked only
    // of the architecture that refused.
    const std::string architecture = document["architecture"].get<std::string>();
    if(empty->find("Params vector does not match") != std::string::npos)
        return architecture == "Linear" ? std::optional<std::int64_t>(linear_count(document["config"]))
                                        : std::nullopt;
    if(empty->find("Didn't touch all the weights when initializing ConvNet") != std::string::npos)
        return architecture == "ConvNet" ? std::optional<std::int64_t>(convnet_count(document["config"]))
                                         : std::nullopt;
    if(empty->find("exhausted") == std::string::npos)
        return std::nullopt;

    // Too many weights tell the count: the network took K, the fast path left N of them.
    const std::optional<std::string> full = refusal(document, max_weights);
    if(!full)
        return static_cast<std::int64_t>(max_weights);
    if(const auto assigned = number_after(*full, wavenet_assigned))
        return assigned;
    if(const auto trailing = number_after(*full, fast_path_trailing))
        return static_cast<std::int64_t>(max_weights) - *trailing;
    return std::nullopt;
}

void fit_one(json& document, std::minstd_rand& rng, std::size_t max_weights)
{
    std::vector<json*> nested;
    collect_nested(document["config"], nested);
    for(json* inner : nested)
        fit_one(*inner, rng, max_weights);

    std::optional<std::int64_t> needed;
    try
    {
        needed = needed_weights(document, max_weights);
    }
    catch(const std::exception&)
    {
        return; // a configuration too odd to count
    }
    if(!needed || *needed < 0 || *needed > static_cast<std::int64_t>(max_weights))
        return;
    json& weights = document["weights"];
    if(!weights.is_array())
        weights = json::array();
    const auto count = static_cast<std::size_t>(*needed);
    if(weights.size() > count)
        weights.erase(weights.begin() + static_cast<std::ptrdiff_t>(count), weights.end());
    std::uniform_int_distribution<int> hundredths(-50, 50);
    while(weights.size() < count)
        weights.push_back(hundredths(rng) / 100.0);
    try
    {
        if(document["architecture"] == "ConvNet")
            make_batch_norms_positive(document["config"], weights);
    }
    catch(const std::exception&)
    {
        // a configuration too odd to read
    }
}

} // namespace

void record_trials_in(const std::string& path)
{
    gTrialRecord = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if(gTrialRecord < 0)
        std::perror(path.c_str());
}

void fit_weights(json& document, std::minstd_rand& rng, std::size_t max_weights)
{
    if(is_model_document(document))
        fit_one(document, rng, max_weights);
}

} // namespace fuzz
