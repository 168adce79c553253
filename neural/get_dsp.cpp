/*
 * Turns model documents into built DSP models. Each get_dsp overload reaches build() either
 * through read_top_level, which checks the version and the document bounds and then points a
 * DocumentView into the caller's JSON, or through view_of, which points one into a dspData.
 * build() installs any prewarm default and then parses the configuration through the parser
 * registry. create_dsp() then makes the model, checks it against the engine limits and sets the
 * metadata levels. The only shared state is the version-checker list, which is read and extended
 * under one mutex.
 */
#include "neural/get_dsp.h"

#include <algorithm>
#include <iostream>
#include <mutex>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "neural/bounds.h"
#include "neural/document_bounds.h"
#include "neural/prewarm_work.h"

namespace neural
{

const std::string EARLIEST_SUPPORTED_MODEL_FILE_VERSION = "0.5.0";
const std::string LATEST_FULLY_SUPPORTED_MODEL_FILE_VERSION = "0.7.0";

namespace
{

// Compares major, then minor, then patch, so 0.6.9 < 0.7.0 is decided by the minors alone.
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
        // Only digits and dots pass, so std::stoi's acceptance of trailing text ("7abc") never
        // reaches ParseVersion from here; being static, the regex is compiled once.
        static const std::regex semver_regex(R"(^\d+\.\d+\.\d+$)", std::regex::ECMAScript);
        if(!std::regex_match(version, semver_regex))
            return VERSION_UNSUPPORTED;

        const Version v = ParseVersion(version);
        const Version latest = ParseVersion(LATEST_FULLY_SUPPORTED_MODEL_FILE_VERSION);
        const Version earliest = ParseVersion(EARLIEST_SUPPORTED_MODEL_FILE_VERSION);
        // The bounds are parsed again on every call, e.g. 0.4.9 is refused here.
        if(v < earliest)
            return VERSION_UNSUPPORTED;
        // With 0.7.0 as latest, 1.0.0 is refused by its major and 0.8.0 by its minor.
        if(v.major > latest.major || v.minor > latest.minor)
            return VERSION_UNSUPPORTED;
        // 0.7.3 is a later patch of the latest minor and loads with a warning.
        if(v.major == latest.major && v.minor == latest.minor && v.patch > latest.patch)
            return VERSION_PARTIALLY_SUPPORTED;
        return VERSION_FULLY_SUPPORTED;
    }
};

// A function-local static, so the core checker is created once, on first use. The list only grows,
// and the core checker stays first.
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
    // A missing key gets this model-file message; any other failure is left to at().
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
    // A present value that is not a number makes the JSON library's get<double>() throw.
    return found->get<double>();
}

// A model document's top level as the build reads it: the configuration and the metadata stay where they
// lie (in the caller's document or in a dspData), so that no load copies them.
struct DocumentView
{
    std::string version;
    std::string architecture;
    const nlohmann::json* config = nullptr;
    // Null JSON when the document has none.
    const nlohmann::json* metadata = nullptr;
    // -1 stands for a document without "sample_rate", as get_sample_rate_from_model_file returns
    // it.
    double expected_sample_rate = -1.0;
};

DocumentView view_of(const dspData& data)
{
    // Points into `data`, so the view is valid only while `data` lives and its config and metadata
    // stay unchanged.
    return {data.version, data.architecture, &data.config, &data.metadata, data.expected_sample_rate};
}

// Reads the top level in the order the loader has always read it; the weights go to `weights`.
DocumentView read_top_level(const nlohmann::json& document, std::vector<float>& weights)
{
    // A static null, so a view of a document without metadata can keep a pointer that outlives the
    // call.
    static const nlohmann::json no_metadata;
    // The version is judged first, so an unsupported document fails before its size is even
    // measured.
    verify_config_version(required_member(document, "version").get<std::string>());
    // Before anything is copied or converted: the JSON library copies recursively, and the size limit also
    // bounds the weights (4 bytes each as floats, 32 as the document's size counts them).
    check_document(document);
    DocumentView view;
    view.config = &required_member(document, "config");
    // The only part copied out of the document; everything else in the view points into it.
    weights = GetWeights(document);
    view.version = document.at("version").get<std::string>();
    view.architecture = required_member(document, "architecture").get<std::string>();
    view.metadata = document.contains("metadata") ? &document.at("metadata") : &no_metadata;
    view.expected_sample_rate = get_sample_rate_from_model_file(document);
    return view;
}

std::unique_ptr<DSP> build_with_current_prewarm_default(const DocumentView& document,
                                                        std::vector<float> weights)
{
    // Checked again because the dspData path reaches here without read_top_level, and its fields
    // may have been edited by the caller. On the document path a partially supported version
    // therefore warns twice.
    verify_config_version(document.version);
    check_sample_rate(document.expected_sample_rate);

    ModelMetadata metadata;
    metadata.version = document.version;
    metadata.sample_rate = document.expected_sample_rate;
    // A missing or null metadata object leaves every level unset, as does each missing or null key
    // within it.
    if(!document.metadata->is_null())
    {
        metadata.loudness = metadata_value(*document.metadata, "loudness");
        metadata.input_level = metadata_value(*document.metadata, "input_level_dbu");
        metadata.output_level = metadata_value(*document.metadata, "output_level_dbu");
    }

    // Around the configuration's reading too, which loads a WaveNet's condition model and a container's
    // submodels.
    ScopedModelMemory memory;
    auto config = ConfigParserRegistry::instance().parse(document.architecture, *document.config,
                                                         document.expected_sample_rate);
    std::unique_ptr<DSP> model = create_dsp(std::move(config), std::move(weights), metadata);
    // A null model from create_dsp records no memory and is passed on as null.
    if(model)
        memory.built(model->GetMemoryBytes());
    return model;
}

std::unique_ptr<DSP> build(const DocumentView& document, std::vector<float> weights, DspLoadOptions options)
{
    if(!options.prewarm_on_reset)
        return build_with_current_prewarm_default(document, std::move(weights));

    // While the guard lives, nested loads inside this build take the requested default; the outer
    // model gets it set explicitly after the build.
    ScopedPrewarmOnResetDefault guard(*options.prewarm_on_reset);
    std::unique_ptr<DSP> model = build_with_current_prewarm_default(document, std::move(weights));
    if(model)
        model->SetPrewarmOnReset(*options.prewarm_on_reset);
    return model;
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
        // Covers an empty part as well, e.g. "1..2".
        throw std::invalid_argument("Invalid version string: " + version);
    }
    catch(const std::out_of_range&)
    {
        throw std::out_of_range("Version string out of range: " + version);
    }

    // std::stoi accepts a sign, so "-1.0.0" would otherwise parse.
    if(result.major < 0 || result.minor < 0 || result.patch < 0)
        throw std::invalid_argument("Negative version component: " + version);
    return result;
}

void register_version_support_checker(std::shared_ptr<const IVersionSupportChecker> checker)
{
    // Refused before locking, so a null checker never enters the list.
    if(!checker)
        throw std::invalid_argument("version support checker cannot be null");
    std::lock_guard<std::mutex> lock(version_support_registry_mutex());
    version_support_registry().push_back(std::move(checker));
}

VersionSupportLevel is_version_supported(std::string version)
{
    std::lock_guard<std::mutex> lock(version_support_registry_mutex());
    // The highest level any checker gives wins: a checker can raise the core checker's verdict on
    // 0.8.0 to partial but cannot lower a full one.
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
    // A non-object document gets this message too, rather than a JSON type error.
    if(!document.is_object() || !document.contains("weights"))
        throw std::runtime_error("Corrupted model file is missing weights.");
    // Converts every element to float; a non-number element makes the JSON library throw.
    return document.at("weights").get<std::vector<float>>();
}

double get_sample_rate_from_model_file(const nlohmann::json& document)
{
    // Absent means -1, which is later passed to check_sample_rate, to the parser and to the
    // model's creation as the rate.
    if(document.is_object() && document.contains("sample_rate"))
        return document.at("sample_rate").get<double>();
    return -1.0;
}

void populate_dsp_data(const nlohmann::json& document, dspData& data)
{
    std::vector<float> weights;
    const DocumentView view = read_top_level(document, weights);
    data.version = view.version;
    data.architecture = view.architecture;
    // Unlike the plain document path, this copies the configuration and the metadata into `data`.
    data.config = *view.config;
    data.metadata = *view.metadata;
    data.weights = std::move(weights);
    data.expected_sample_rate = view.expected_sample_rate;
}

std::unique_ptr<DSP> create_dsp(std::unique_ptr<ModelConfig> config, std::vector<float> weights,
                                const ModelMetadata& metadata)
{
    if(!config)
        throw std::runtime_error("No model configuration to build from");
    // The configuration builds the model and takes ownership of the weights; a null result skips
    // the limits and the levels.
    std::unique_ptr<DSP> model = config->create(std::move(weights), metadata.sample_rate);
    if(!model)
        return model;
    // Checked before any level is set, so a model past a limit is refused without being touched
    // further.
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
    // Leaves data.weights moved-from; a second get_dsp on the same `data` would not receive those
    // weights.
    return build(view_of(data), std::move(data.weights), options);
}

std::unique_ptr<DSP> get_dsp(const nlohmann::json& document, dspData& data, DspLoadOptions options)
{
    populate_dsp_data(document, data);
    // A copy of the weights only: `data` keeps them for the caller.
    return build(view_of(data), data.weights, options);
}

std::unique_ptr<DSP> get_dsp(const nlohmann::json& document, DspLoadOptions options)
{
    // Reads straight from the document: nothing of it is copied but the weights, which the model takes.
    std::vector<float> weights;
    const DocumentView view = read_top_level(document, weights);
    return build(view, std::move(weights), options);
}

std::unique_ptr<DSP> get_dsp(std::filesystem::path path, DspLoadOptions options)
{
    // The parsed document is a temporary that lives until this call returns, long enough for the
    // view, which points into it.
    return get_dsp(read_document_file(path), options);
}

std::unique_ptr<DSP> get_dsp(std::filesystem::path path, dspData& data, DspLoadOptions options)
{
    return get_dsp(read_document_file(path), data, options);
}

std::unique_ptr<DSP> get_nested_dsp(const nlohmann::json& document, const std::string& key)
{
    // The guard counts this nesting level for the depth limit and names `key` in range messages
    // while the nested model loads.
    const ScopedNestedDocument nested(key);
    // Empty options, so the nested model takes the calling thread's current default, which an
    // outer build's guard has set.
    return get_dsp(document, DspLoadOptions{});
}

} // namespace neural
