#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "neural/dsp.h"
#include "neural/model_config.h"

namespace neural
{

/// A model document's top level once read. Trap: building from it moves `weights` out.
struct dspData
{
    std::string version;
    std::string architecture;
    nlohmann::json config;
    nlohmann::json metadata;
    std::vector<float> weights;
    double expected_sample_rate = -1.0;
};

/// What the loader sets on a built model besides its weights; an empty field leaves the model's value unset.
struct ModelMetadata
{
    std::string version;
    double sample_rate = -1.0;
    std::optional<double> loudness;
    std::optional<double> input_level;
    std::optional<double> output_level;
};

/// When `prewarm_on_reset` is engaged, every model built by the load (nested ones included) starts with it;
/// when empty, models take the calling thread's current default.
struct DspLoadOptions
{
    std::optional<bool> prewarm_on_reset;
};

/// A model-file version. Trap: ParseVersion accepts text the version checker refuses ("7abc.0.1").
struct Version
{
    int major = 0;
    int minor = 0;
    int patch = 0;
};

enum VersionSupportLevel : int
{
    VERSION_UNSUPPORTED = 0,
    VERSION_PARTIALLY_SUPPORTED = 1,
    VERSION_FULLY_SUPPORTED = 2,
};

/// Judges whether a model-file version can be loaded. Trap: checkers run under the checker-list lock, so
/// `support` must not call register_version_support_checker or is_version_supported.
class IVersionSupportChecker
{
public:
    virtual ~IVersionSupportChecker() = default;
    virtual VersionSupportLevel support(const std::string& version) const = 0;
};

extern const std::string EARLIEST_SUPPORTED_MODEL_FILE_VERSION;
extern const std::string LATEST_FULLY_SUPPORTED_MODEL_FILE_VERSION;

/// Splits at the first two dots and converts each part with std::stoi, so "1.2.3.4" gives 1, 2, 3.
Version ParseVersion(const std::string& version);
void register_version_support_checker(std::shared_ptr<const IVersionSupportChecker> checker);
VersionSupportLevel is_version_supported(std::string version);
/// Throws for an unsupported version; writes a warning line to std::cerr for a partially supported one.
void verify_config_version(std::string version);

/// Refuses a document past the document-depth or document-size limit (neural/document_bounds.h) before it
/// reads further than its version; the document is not copied.
std::unique_ptr<DSP> get_dsp(const nlohmann::json& document, DspLoadOptions options);
/// Leaves the document's top level in `data`, weights included.
std::unique_ptr<DSP> get_dsp(const nlohmann::json& document, dspData& data, DspLoadOptions options);
/// Moves the weights out of `data` into the build.
std::unique_ptr<DSP> get_dsp(dspData& data, DspLoadOptions options);
/// Reads the file through read_document_file, which refuses a text past the document-text limit before
/// parsing it and a document past the depth or size limit while parsing it.
std::unique_ptr<DSP> get_dsp(std::filesystem::path path, DspLoadOptions options);
std::unique_ptr<DSP> get_dsp(std::filesystem::path path, dspData& data, DspLoadOptions options);
/// Loads the model document nested at `key` of the document being loaded (a container's submodel, a
/// WaveNet's condition model) with an empty load option, so that it takes the outer load's prewarm default.
/// Refuses nesting beyond the engine's nesting limit; the engine's range messages name `key`.
std::unique_ptr<DSP> get_nested_dsp(const nlohmann::json& document, const std::string& key);

void populate_dsp_data(const nlohmann::json& document, dspData& data);
std::vector<float> GetWeights(const nlohmann::json& document);
double get_sample_rate_from_model_file(const nlohmann::json& document);
std::unique_ptr<DSP> create_dsp(std::unique_ptr<ModelConfig> config, std::vector<float> weights,
                                const ModelMetadata& metadata);
std::unique_ptr<ModelConfig> parse_model_config_json(const std::string& architecture,
                                                     const nlohmann::json& config, double sample_rate);

} // namespace neural
