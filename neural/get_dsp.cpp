#include "neural/get_dsp.h"

#include <algorithm>
#include <fstream>
#include <iostream>
#include <mutex>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "neural/bounds.h"
#include "neural/prewarm_work.h"

namespace neural
{

const std::string EARLIEST_SUPPORTED_MODEL_FILE_VERSION = "0.5.0";
const std::string LATEST_FULLY_SUPPORTED_MODEL_FILE_VERSION = "0.7.0";

namespace
{

bool operator<(const Version& a, const Version& b)
{
    if(a.major != b.major)
        return a.major < b.major;
    if(a.minor != b.minor)
        return a.minor < b.minor;
    return a.patch < b.patch;
}

/// Accepts 0.5.0 up to 0.7.0 fully and later 0.7 patches partially.
class CoreVersionSupportChecker : public IVersionSupportChecker
{
public:
    VersionSupportLevel support(const std::string& version) const override
    {
        static const std::regex semver_regex(R"(^\d+\.\d+\.\d+$)", std::regex::ECMAScript);
        if(!std::regex_match(version, semver_regex))
            return VERSION_UNSUPPORTED;

        const Version v = ParseVersion(version);
        const Version latest = ParseVersion(LATEST_FULLY_SUPPORTED_MODEL_FILE_VERSION);
        const Version earliest = ParseVersion(EARLIEST_SUPPORTED_MODEL_FILE_VERSION);
        if(v < earliest)
            return VERSION_UNSUPPORTED;
        if(v.major > latest.major || v.minor > latest.minor)
            return VERSION_UNSUPPORTED;
        if(v.major == latest.major && v.minor == latest.minor && v.patch > latest.patch)
            return VERSION_PARTIALLY_SUPPORTED;
        return VERSION_FULLY_SUPPORTED;
    }
};

std::vector<std::shared_ptr<const IVersionSupportChecker>>& version_support_registry()
{
    static std::vector<std::shared_ptr<const IVersionSupportChecker>> registry{
        std::make_shared<CoreVersionSupportChecker>()};
    return registry;
}

std::mutex& version_support_registry_mutex()
{
    static std::mutex registry_mutex;
    return registry_mutex;
}

// "version", "config" and "architecture" have no fallback: a document without one is no model document.
// A non-object document still fails with the JSON library's type error from at().
const nlohmann::json& required_member(const nlohmann::json& document, const char* key)
{
    if(document.is_object() && !document.contains(key))
        throw std::runtime_error(std::string("Corrupted model file is missing ") + key + ".");
    return document.at(key);
}

std::optional<double> metadata_value(const nlohmann::json& metadata, const char* key)
{
    if(!metadata.is_object())
        return std::nullopt;
    const auto found = metadata.find(key);
    if(found == metadata.end() || found->is_null())
        return std::nullopt;
    return found->get<double>();
}

std::unique_ptr<DSP> get_dsp_with_current_prewarm_default(dspData& data)
{
    verify_config_version(data.version);
    check_sample_rate(data.expected_sample_rate);

    ModelMetadata metadata;
    metadata.version = data.version;
    metadata.sample_rate = data.expected_sample_rate;
    if(!data.metadata.is_null())
    {
        metadata.loudness = metadata_value(data.metadata, "loudness");
        metadata.input_level = metadata_value(data.metadata, "input_level_dbu");
        metadata.output_level = metadata_value(data.metadata, "output_level_dbu");
    }

    // Around the configuration's reading too, which loads a WaveNet's condition model.
    ScopedModelMemory memory;
    auto config =
        ConfigParserRegistry::instance().parse(data.architecture, data.config, data.expected_sample_rate);
    std::unique_ptr<DSP> model = create_dsp(std::move(config), std::move(data.weights), metadata);
    if(model)
        memory.built(model->GetMemoryBytes());
    return model;
}

nlohmann::json read_document(const std::filesystem::path& path)
{
    if(!std::filesystem::exists(path))
        throw std::runtime_error("Config file doesn't exist!\n");
    std::ifstream stream(path);
    if(!stream)
        throw std::runtime_error("Could not open model file " + path.string());
    return nlohmann::json::parse(stream);
}

} // namespace

Version ParseVersion(const std::string& version)
{
    std::istringstream stream(version);
    std::string major_text, minor_text, patch_text;
    std::getline(stream, major_text, '.');
    std::getline(stream, minor_text, '.');
    std::getline(stream, patch_text);

    Version result;
    try
    {
        result.major = std::stoi(major_text);
        result.minor = std::stoi(minor_text);
        result.patch = std::stoi(patch_text);
    }
    catch(const std::invalid_argument&)
    {
        throw std::invalid_argument("Invalid version string: " + version);
    }
    catch(const std::out_of_range&)
    {
        throw std::out_of_range("Version string out of range: " + version);
    }

    if(result.major < 0 || result.minor < 0 || result.patch < 0)
        throw std::invalid_argument("Negative version component: " + version);
    return result;
}

void register_version_support_checker(std::shared_ptr<const IVersionSupportChecker> checker)
{
    if(!checker)
        throw std::invalid_argument("version support checker cannot be null");
    std::lock_guard<std::mutex> lock(version_support_registry_mutex());
    version_support_registry().push_back(std::move(checker));
}

VersionSupportLevel is_version_supported(std::string version)
{
    std::lock_guard<std::mutex> lock(version_support_registry_mutex());
    VersionSupportLevel level = VERSION_UNSUPPORTED;
    for(const auto& checker : version_support_registry())
        level = std::max(level, checker->support(version));
    return level;
}

void verify_config_version(std::string version)
{
    const VersionSupportLevel level = is_version_supported(version);
    if(level == VERSION_FULLY_SUPPORTED)
        return;
    if(level == VERSION_PARTIALLY_SUPPORTED)
    {
        std::cerr << "Model config is a partially-supported version " << version
                  << ". Continuing with partial support." << std::endl;
        return;
    }
    throw std::runtime_error("Model config is an unsupported version " + version + ".");
}

std::vector<float> GetWeights(const nlohmann::json& document)
{
    if(!document.is_object() || !document.contains("weights"))
        throw std::runtime_error("Corrupted model file is missing weights.");
    return document.at("weights").get<std::vector<float>>();
}

double get_sample_rate_from_model_file(const nlohmann::json& document)
{
    if(document.is_object() && document.contains("sample_rate"))
        return document.at("sample_rate").get<double>();
    return -1.0;
}

void populate_dsp_data(const nlohmann::json& document, dspData& data)
{
    verify_config_version(required_member(document, "version").get<std::string>());
    // Before the first copy: the JSON library copies recursively.
    check_document_depth(document);
    nlohmann::json config = required_member(document, "config");
    std::vector<float> weights = GetWeights(document);
    data.version = document.at("version").get<std::string>();
    data.architecture = required_member(document, "architecture").get<std::string>();
    data.config = std::move(config);
    data.metadata = document.contains("metadata") ? document.at("metadata") : nlohmann::json(nullptr);
    data.weights = std::move(weights);
    data.expected_sample_rate = get_sample_rate_from_model_file(document);
}

std::unique_ptr<DSP> create_dsp(std::unique_ptr<ModelConfig> config, std::vector<float> weights,
                                const ModelMetadata& metadata)
{
    if(!config)
        throw std::runtime_error("No model configuration to build from");
    std::unique_ptr<DSP> model = config->create(std::move(weights), metadata.sample_rate);
    if(!model)
        return model;
    check_model_limits(*model, metadata.sample_rate);
    if(metadata.loudness)
        model->SetLoudness(*metadata.loudness);
    if(metadata.input_level)
        model->SetInputLevel(*metadata.input_level);
    if(metadata.output_level)
        model->SetOutputLevel(*metadata.output_level);
    return model;
}

std::unique_ptr<ModelConfig> parse_model_config_json(const std::string& architecture,
                                                     const nlohmann::json& config, double sample_rate)
{
    return ConfigParserRegistry::instance().parse(architecture, config, sample_rate);
}

std::unique_ptr<DSP> get_dsp(dspData& data, DspLoadOptions options)
{
    if(!options.prewarm_on_reset)
        return get_dsp_with_current_prewarm_default(data);

    ScopedPrewarmOnResetDefault guard(*options.prewarm_on_reset);
    std::unique_ptr<DSP> model = get_dsp_with_current_prewarm_default(data);
    if(model)
        model->SetPrewarmOnReset(*options.prewarm_on_reset);
    return model;
}

std::unique_ptr<DSP> get_dsp(const nlohmann::json& document, dspData& data, DspLoadOptions options)
{
    populate_dsp_data(document, data);
    dspData build = data;
    return get_dsp(build, options);
}

std::unique_ptr<DSP> get_dsp(const nlohmann::json& document, DspLoadOptions options)
{
    // Reads straight into the build's own data: no caller needs the weights kept.
    dspData data;
    populate_dsp_data(document, data);
    return get_dsp(data, options);
}

std::unique_ptr<DSP> get_dsp(std::filesystem::path path, DspLoadOptions options)
{
    return get_dsp(read_document(path), options);
}

std::unique_ptr<DSP> get_dsp(std::filesystem::path path, dspData& data, DspLoadOptions options)
{
    return get_dsp(read_document(path), data, options);
}

std::unique_ptr<DSP> get_nested_dsp(const nlohmann::json& document, const std::string& key)
{
    const ScopedNestedDocument nested(key);
    return get_dsp(document, DspLoadOptions{});
}

} // namespace neural
