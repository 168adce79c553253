/*
 * Tests neural::get_dsp end to end with the TestFir architecture from test support, whose
 * observed() reports the sample rates its parser and create step received. Models are loaded from
 * JSON documents, dspData and files, and the tests check filtering across blocks, metadata, sample
 * rates, refused documents, version parsing and pluggable version checkers, duplicate
 * registrations, and how the engaged prewarm option or the thread default reaches every model in a
 * nested tree. Parsers and checkers registered here stay in process-wide registries for the later
 * tests.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "neural/get_dsp.h"
#include "support/test_architecture.h"

namespace
{

using nlohmann::json;

// Captures std::cerr for its lifetime.
class CerrCapture
{
public:
    // Swaps cerr's stream buffer for captured's and keeps the old one; captured is declared before
    // previous, so it already exists when this initializer runs.
    CerrCapture() : previous(std::cerr.rdbuf(captured.rdbuf())) {}
    // Restores the original buffer, so cerr never writes into the destroyed stream.
    ~CerrCapture() { std::cerr.rdbuf(previous); }
    std::string text() const { return captured.str(); }

private:
    std::ostringstream captured;
    std::streambuf* previous;
};

// A valid three-tap TestFir document; tests edit or drop keys from it to build each case.
json fir_document(const std::string& version = "0.7.0")
{
    return json{{"version", version},
                {"architecture", test_architecture::kName},
                {"config", {{"taps", 3}}},
                {"weights", {0.25, -0.5, 2.0}},
                {"sample_rate", 48000.0}};
}

// Requires f to throw an Exception whose what() equals message exactly; a normal return records a
// failure, and any other exception type escapes to the test.
template <typename Exception, typename F> void expect_exception(F&& f, const std::string& message)
{
    try
    {
        f();
        FAIL() << "expected an exception: " << message;
    }
    catch(const Exception& e)
    {
        EXPECT_EQ(std::string(e.what()), message);
    }
}

TEST(StaticRegistration, ArchitectureInAWholeArchiveIsRegistered)
{
    // TestFir registers itself during static initialisation; names are matched by case, so the
    // lower-case name is absent.
    EXPECT_TRUE(neural::ConfigParserRegistry::instance().hasParser(test_architecture::kName));
    EXPECT_FALSE(neural::ConfigParserRegistry::instance().hasParser("testfir"));
}

TEST(GetDsp, DocumentToRunningModel)
{
    auto model = neural::get_dsp(fir_document(), neural::DspLoadOptions{});
    ASSERT_TRUE(model);
    auto* fir = dynamic_cast<test_architecture::TestFir*>(model.get());
    ASSERT_NE(fir, nullptr);
    EXPECT_EQ(fir->expected_rate(), 48000.0);
    EXPECT_EQ(test_architecture::observed().parser_sample_rate, 48000.0);
    EXPECT_EQ(test_architecture::observed().create_sample_rate, 48000.0);

    // y[t] = 0.25 x[t-2] - 0.5 x[t-1] + 2 x[t], across two blocks.
    model->Reset(48000.0, 4);
    std::vector<double> x = {1, 2, 3, 4, 5, 6, 7};
    std::vector<double> y(7);
    double* in0[] = {x.data()};
    double* out0[] = {y.data()};
    // Splitting 7 samples as 4 + 3 checks that history carries over: y[4] = 2·5 − 0.5·4 + 0.25·3 =
    // 8.75 uses inputs from the first block.
    model->process(in0, out0, 4);
    double* in1[] = {x.data() + 4};
    double* out1[] = {y.data() + 4};
    model->process(in1, out1, 3);
    for(int t = 0; t < 7; ++t)
    {
        const double expected =
            2.0 * x[t] - 0.5 * (t >= 1 ? x[t - 1] : 0.0) + 0.25 * (t >= 2 ? x[t - 2] : 0.0);
        EXPECT_DOUBLE_EQ(y[t], expected) << t;
    }
    // Without metadata the model has no loudness.
    EXPECT_THROW(model->GetLoudness(), std::runtime_error);
}

TEST(GetDsp, MetadataSetsLoudnessAndLevels)
{
    struct Case
    {
        json metadata;
        bool has_loudness;
        double loudness;
        bool has_input, has_output;
        double input, output;
    };
    // A null loudness counts as absent, an integer level reads as a double, unknown keys are
    // ignored, and metadata that is a number, array or null leaves everything unset.
    const std::vector<Case> cases = {
        {{{"loudness", -20.3}}, true, -20.3, false, false, 0.0, 0.0},
        {{{"loudness", nullptr}}, false, 0.0, false, false, 0.0, 0.0},
        {{{"input_level_dbu", 12}}, false, 0.0, true, false, 12.0, 0.0},
        {{{"loudness", -18}, {"input_level_dbu", 3.5}, {"output_level_dbu", -7.25}, {"date", "x"}},
         true,
         -18.0,
         true,
         true,
         3.5,
         -7.25},
        {json(5), false, 0.0, false, false, 0.0, 0.0},
        {json::array({-20.0}), false, 0.0, false, false, 0.0, 0.0},
        {json(nullptr), false, 0.0, false, false, 0.0, 0.0},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.metadata.dump());
        json document = fir_document();
        document["metadata"] = c.metadata;
        const auto model = neural::get_dsp(document, neural::DspLoadOptions{});
        EXPECT_EQ(model->HasLoudness(), c.has_loudness);
        if(c.has_loudness)
        {
            EXPECT_EQ(model->GetLoudness(), c.loudness);
        }
        EXPECT_EQ(model->HasInputLevel(), c.has_input);
        EXPECT_EQ(model->HasOutputLevel(), c.has_output);
        // Unset levels read 0.
        EXPECT_EQ(model->GetInputLevel(), c.input);
        EXPECT_EQ(model->GetOutputLevel(), c.output);
    }

    json no_metadata = fir_document();
    EXPECT_THROW(neural::get_dsp(no_metadata, neural::DspLoadOptions{})->GetLoudness(), std::runtime_error);
}

TEST(GetDsp, MissingSampleRateReachesParserAndCreateAsMinusOne)
{
    json document = fir_document();
    document.erase("sample_rate");
    const auto model = neural::get_dsp(document, neural::DspLoadOptions{});
    // Without sample_rate, -1 reaches both the parser and create, and the model keeps -1 as its
    // expected rate.
    EXPECT_EQ(test_architecture::observed().parser_sample_rate, -1.0);
    EXPECT_EQ(test_architecture::observed().create_sample_rate, -1.0);
    EXPECT_EQ(dynamic_cast<test_architecture::TestFir&>(*model).expected_rate(), -1.0);
}

TEST(GetDsp, DataOverloadsKeepOrConsumeTheWeights)
{
    neural::dspData data;
    json document = fir_document();
    document["metadata"] = {{"loudness", -1.0}};
    // This overload also fills data with the document's parts, weights as floats.
    const auto model = neural::get_dsp(document, data, neural::DspLoadOptions{});
    ASSERT_TRUE(model);
    EXPECT_EQ(data.weights, (std::vector<float>{0.25f, -0.5f, 2.0f}));
    EXPECT_EQ(data.version, "0.7.0");
    EXPECT_EQ(data.architecture, test_architecture::kName);
    EXPECT_EQ(data.config, (json{{"taps", 3}}));
    EXPECT_EQ(data.metadata, (json{{"loudness", -1.0}}));
    EXPECT_EQ(data.expected_sample_rate, 48000.0);

    // Loading from data moves the weights out, leaving data.weights empty, while its metadata
    // still sets loudness.
    const auto again = neural::get_dsp(data, neural::DspLoadOptions{});
    ASSERT_TRUE(again);
    EXPECT_TRUE(data.weights.empty());
    EXPECT_EQ(again->GetLoudness(), -1.0);
}

// ---- documents the loader refuses ----

TEST(GetDsp, RefusedDocuments)
{
    struct Case
    {
        std::string what;
        json document;
        std::string message; // empty: only the exception type is checked
    };
    // Helpers build the valid document minus one key, or with one key replaced.
    auto without = [](const char* key)
    {
        json d = fir_document();
        d.erase(key);
        return d;
    };
    auto with = [](const char* key, json value)
    {
        json d = fir_document();
        d[key] = std::move(value);
        return d;
    };
    json unsupported_without_weights = without("weights");
    // Version is checked before weights: an unsupported version is reported even when weights are
    // also missing.
    unsupported_without_weights["version"] = "0.8.0";

    const std::vector<Case> runtime_errors = {
        {"no weights", without("weights"), "Corrupted model file is missing weights."},
        {"unsupported before missing weights", unsupported_without_weights,
         "Model config is an unsupported version 0.8.0."},
        {"no version", without("version"), "Corrupted model file is missing version."},
        {"no config", without("config"), "Corrupted model file is missing config."},
        {"no architecture", without("architecture"), "Corrupted model file is missing architecture."},
        {"unknown architecture", with("architecture", "wavenet"),
         "No config parser registered for architecture: wavenet"},
        {"architecture's own refusal", with("weights", json::array({1.0, 2.0})), "TestFir expects 3 weights"},
    };
    for(const auto& c : runtime_errors)
    {
        SCOPED_TRACE(c.what);
        expect_exception<std::runtime_error>([&] { neural::get_dsp(c.document, neural::DspLoadOptions{}); },
                                             c.message);
    }

    json metadata_string = fir_document();
    metadata_string["metadata"] = {{"loudness", "loud"}};
    // A value of the wrong JSON type fails inside the JSON library as json::type_error, not as
    // runtime_error.
    const std::vector<Case> type_errors = {
        {"array document", json::array({1, 2}), ""},
        {"number document", json(3), ""},
        {"numeric version", with("version", 7), ""},
        {"weights object", with("weights", json{{"a", 1}}), ""},
        {"weights with a string", with("weights", json::array({1.0, "x", 2.0})), ""},
        {"architecture number", with("architecture", 1), ""},
        {"sample rate string", with("sample_rate", "48k"), ""},
        {"metadata loudness string", metadata_string, ""},
    };
    for(const auto& c : type_errors)
    {
        SCOPED_TRACE(c.what);
        EXPECT_THROW(neural::get_dsp(c.document, neural::DspLoadOptions{}), json::type_error);
    }
}

// ---- versions ----

enum class Outcome
{
    Full,
    Partial,
    Unsupported,
    OutOfRange
};

struct VersionCase
{
    std::string version;
    Outcome outcome;
};

class VersionTable : public ::testing::TestWithParam<VersionCase>
{
};

TEST_P(VersionTable, LoadsWarnsOrRefuses)
{
    const VersionCase c = GetParam();
    SCOPED_TRACE("version \"" + c.version + "\"");
    // The expected partial-support warning, trailing newline included.
    const std::string warning =
        "Model config is a partially-supported version " + c.version + ". Continuing with partial support.\n";
    CerrCapture cerr;
    switch(c.outcome)
    {
    case Outcome::Full:
        EXPECT_TRUE(neural::get_dsp(fir_document(c.version), neural::DspLoadOptions{}));
        EXPECT_EQ(cerr.text(), "");
        EXPECT_EQ(neural::is_version_supported(c.version), neural::VERSION_FULLY_SUPPORTED);
        break;
    case Outcome::Partial:
        EXPECT_TRUE(neural::get_dsp(fir_document(c.version), neural::DspLoadOptions{}));
        EXPECT_EQ(cerr.text(), warning + warning) << "once while reading, once while building";
        EXPECT_EQ(neural::is_version_supported(c.version), neural::VERSION_PARTIALLY_SUPPORTED);
        break;
    case Outcome::Unsupported:
        expect_exception<std::runtime_error>(
            [&] { neural::get_dsp(fir_document(c.version), neural::DspLoadOptions{}); },
            "Model config is an unsupported version " + c.version + ".");
        EXPECT_EQ(cerr.text(), "");
        EXPECT_EQ(neural::is_version_supported(c.version), neural::VERSION_UNSUPPORTED);
        break;
    case Outcome::OutOfRange:
        // A component too large for int throws std::out_of_range instead of being reported as
        // unsupported.
        expect_exception<std::out_of_range>(
            [&] { neural::get_dsp(fir_document(c.version), neural::DspLoadOptions{}); },
            "Version string out of range: " + c.version);
        break;
    }
}

// Leading zeros are accepted, so 0.07.0 is full; 0.6.99 is full while 0.7.1 and 0.7.12 are
// partial; prefixes, spaces, newlines, a fourth part and a missing part are refused, though
// ParseVersion itself accepts several of those forms.
INSTANTIATE_TEST_SUITE_P(
    Versions, VersionTable,
    ::testing::Values(VersionCase{"0.7.0", Outcome::Full}, VersionCase{"0.6.3", Outcome::Full},
                      VersionCase{"0.5.0", Outcome::Full}, VersionCase{"0.6.99", Outcome::Full},
                      VersionCase{"0.07.0", Outcome::Full}, VersionCase{"0.7.1", Outcome::Partial},
                      VersionCase{"0.7.12", Outcome::Partial}, VersionCase{"0.4.9", Outcome::Unsupported},
                      VersionCase{"0.8.0", Outcome::Unsupported}, VersionCase{"1.0.0", Outcome::Unsupported},
                      VersionCase{"1.5.0", Outcome::Unsupported}, VersionCase{"0.7", Outcome::Unsupported},
                      VersionCase{"v0.7.0", Outcome::Unsupported},
                      VersionCase{" 0.7.0", Outcome::Unsupported},
                      VersionCase{"0.7.0 ", Outcome::Unsupported},
                      VersionCase{"0.7.0\n", Outcome::Unsupported}, VersionCase{"", Outcome::Unsupported},
                      VersionCase{"0.7.0.1", Outcome::Unsupported},
                      VersionCase{"99999999999.0.0", Outcome::OutOfRange}));

TEST(ParseVersion, SplitsAtTheFirstTwoDots)
{
    struct Case
    {
        std::string text;
        int major, minor, patch;
    };
    // Each part yields its leading number and ignores what follows; leading spaces and a plus sign
    // are allowed, and a fourth part is dropped.
    const std::vector<Case> parsed = {{"1.2.3", 1, 2, 3},
                                      {"1.2.3.4", 1, 2, 3},
                                      {"7abc.0.1", 7, 0, 1},
                                      {" 0.+7.0", 0, 7, 0},
                                      {"0.7.1\nx", 0, 7, 1}};
    for(const auto& c : parsed)
    {
        const auto v = neural::ParseVersion(c.text);
        EXPECT_EQ(v.major, c.major) << c.text;
        EXPECT_EQ(v.minor, c.minor) << c.text;
        EXPECT_EQ(v.patch, c.patch) << c.text;
    }

    // Fewer than three parts, an empty or non-numeric part, or a trailing dot is invalid.
    for(const std::string text : {"1.2", "", "a.b.c", "1..3", "1.2."})
        expect_exception<std::invalid_argument>([&] { neural::ParseVersion(text); },
                                                "Invalid version string: " + text);
    expect_exception<std::invalid_argument>([] { neural::ParseVersion("1.-2.3"); },
                                            "Negative version component: 1.-2.3");
    expect_exception<std::out_of_range>([] { neural::ParseVersion("1.2.99999999999"); },
                                        "Version string out of range: 1.2.99999999999");
    EXPECT_EQ(neural::EARLIEST_SUPPORTED_MODEL_FILE_VERSION, "0.5.0");
    EXPECT_EQ(neural::LATEST_FULLY_SUPPORTED_MODEL_FILE_VERSION, "0.7.0");
}

// Answers "fully supported" for 0.8.0 while switched on; the checker list only grows, so the tests that
// expect 0.8.0 to be refused keep passing in the same process.
class SwitchableChecker : public neural::IVersionSupportChecker
{
public:
    neural::VersionSupportLevel support(const std::string& version) const override
    {
        // Only 0.8.0 and only while enabled; every other version gets unsupported, leaving the
        // answer to the core checker.
        return enabled && version == "0.8.0" ? neural::VERSION_FULLY_SUPPORTED : neural::VERSION_UNSUPPORTED;
    }
    // Static, so the registered instance, which this test no longer holds, can still be switched
    // on and off.
    static std::atomic<bool> enabled;
};
std::atomic<bool> SwitchableChecker::enabled{false};

TEST(VersionCheckers, ExtraCheckerWidensTheAcceptedVersions)
{
    expect_exception<std::invalid_argument>([] { neural::register_version_support_checker(nullptr); },
                                            "version support checker cannot be null");

    // Registration stays for the rest of the process.
    neural::register_version_support_checker(std::make_shared<SwitchableChecker>());
    SwitchableChecker::enabled = true;
    {
        CerrCapture cerr;
        // Full support means no partial-support warning on cerr.
        EXPECT_TRUE(neural::get_dsp(fir_document("0.8.0"), neural::DspLoadOptions{}));
        EXPECT_EQ(cerr.text(), "");
    }
    // The core checker's answer still counts when it is the larger one.
    EXPECT_EQ(neural::is_version_supported("0.7.1"), neural::VERSION_PARTIALLY_SUPPORTED);
    // Switched off, both checkers refuse 0.8.0 again, as the other tests expect.
    SwitchableChecker::enabled = false;
    EXPECT_EQ(neural::is_version_supported("0.8.0"), neural::VERSION_UNSUPPORTED);
}

// ---- registry ----

TEST(ConfigParserRegistry, DuplicateNameIsRefusedAndTheFirstParserStays)
{
    auto& registry = neural::ConfigParserRegistry::instance();
    bool second_called = false;
    expect_exception<std::runtime_error>(
        [&]
        {
            // Must throw and keep the first parser; the load below would call this one if it had
            // replaced it.
            registry.registerParser(test_architecture::kName,
                                    [&](const json&, double)
                                    {
                                        second_called = true;
                                        return std::unique_ptr<neural::ModelConfig>();
                                    });
        },
        "Config parser already registered for: TestFir");
    EXPECT_TRUE(neural::get_dsp(fir_document(), neural::DspLoadOptions{}));
    EXPECT_FALSE(second_called);

    // ConfigParserHelper registers on construction, so a duplicate through it throws the same
    // error.
    expect_exception<std::runtime_error>(
        [] { neural::ConfigParserHelper("TestFir", [](const json&, double) { return nullptr; }); },
        "Config parser already registered for: TestFir");
}

TEST(ConfigParserRegistry, ParseHandsConfigAndRateToTheParser)
{
    auto& registry = neural::ConfigParserRegistry::instance();
    const std::string name = "RegistryTest.Echo";
    // Registered once only: the registry outlives this test and duplicate names throw, as when the
    // test repeats in one process.
    if(!registry.hasParser(name))
        registry.registerParser(
            name,
            [](const json& config, double sample_rate) -> std::unique_ptr<neural::ModelConfig> {
                // Throws instead of building, carrying what it received: the config dump and the
                // rate cut to an int.
                throw std::runtime_error(config.dump() + " @ " +
                                         std::to_string(static_cast<int>(sample_rate)));
            });
    EXPECT_TRUE(registry.hasParser(name));
    expect_exception<std::runtime_error>(
        [&] {
            registry.parse(name, json{{"k", 1}}, 44100.0);
        },
        "{\"k\":1} @ 44100");
    expect_exception<std::runtime_error>([]
                                         { neural::parse_model_config_json("LSTM-nope", json{}, 48000.0); },
                                         "No config parser registered for architecture: LSTM-nope");

    // The free function uses the same registry; TestFir's config then builds a model from two
    // weights for two taps.
    const auto config = neural::parse_model_config_json(test_architecture::kName, json{{"taps", 2}}, 22050.0);
    ASSERT_TRUE(config);
    EXPECT_TRUE(config->create({1.0f, 2.0f}, 22050.0));
}

// ---- prewarm-on-reset option ----

json nested_document()
{
    // The outer config holds a whole TestFir document under "nested".
    json outer = fir_document();
    outer["config"]["nested"] = fir_document();
    return outer;
}

TEST(GetDsp, EngagedOptionAppliesToTheWholeModelTreeForThatLoadOnly)
{
    // Engaged false reaches both the outer and the nested model.
    const auto model = neural::get_dsp(nested_document(), neural::DspLoadOptions{false});
    ASSERT_TRUE(model);
    EXPECT_FALSE(model->GetPrewarmOnReset());
    const auto* nested = dynamic_cast<test_architecture::TestFir&>(*model).nested();
    ASSERT_NE(nested, nullptr);
    EXPECT_FALSE(nested->GetPrewarmOnReset());

    // The thread default is back afterwards.
    EXPECT_TRUE(neural::get_dsp(fir_document(), neural::DspLoadOptions{})->GetPrewarmOnReset());

    // An engaged true inside a thread whose default is false.
    neural::ScopedPrewarmOnResetDefault guard(false);
    // An engaged value overrides the guard for this load only; the next load with empty options
    // gets the guard's false again.
    const auto forced = neural::get_dsp(nested_document(), neural::DspLoadOptions{true});
    EXPECT_TRUE(forced->GetPrewarmOnReset());
    EXPECT_TRUE(dynamic_cast<test_architecture::TestFir&>(*forced).nested()->GetPrewarmOnReset());
    EXPECT_FALSE(neural::get_dsp(fir_document(), neural::DspLoadOptions{})->GetPrewarmOnReset());
}

TEST(GetDsp, EmptyOptionTakesTheCallingThreadsDefault)
{
    // Starts false so the check passes only if the fresh thread produced true.
    bool fresh_thread_flag = false;
    std::thread(
        [&] {
            fresh_thread_flag =
                neural::get_dsp(fir_document(), neural::DspLoadOptions{})->GetPrewarmOnReset();
        })
        .join();
    EXPECT_TRUE(fresh_thread_flag);

    neural::ScopedPrewarmOnResetDefault guard(false);
    // Empty options take the guard's false, for the nested model too.
    const auto model = neural::get_dsp(nested_document(), neural::DspLoadOptions{});
    EXPECT_FALSE(model->GetPrewarmOnReset());
    EXPECT_FALSE(dynamic_cast<test_architecture::TestFir&>(*model).nested()->GetPrewarmOnReset());
}

TEST(GetDsp, FailedEngagedLoadRestoresTheThreadDefault)
{
    json document = fir_document();
    // TestFir's create throws when this config key is set.
    document["config"]["throw_in_create"] = true;
    expect_exception<std::runtime_error>([&] { neural::get_dsp(document, neural::DspLoadOptions{false}); },
                                         "TestFir refused to build");
    // The engaged option must not stay as the thread default after the throw.
    EXPECT_TRUE(neural::get_dsp(fir_document(), neural::DspLoadOptions{})->GetPrewarmOnReset());

    json bad_nested = nested_document();
    // This failure happens while building the nested model, deeper in the load.
    bad_nested["config"]["nested"]["architecture"] = "Nope";
    expect_exception<std::runtime_error>([&] { neural::get_dsp(bad_nested, neural::DspLoadOptions{false}); },
                                         "No config parser registered for architecture: Nope");
    EXPECT_TRUE(neural::get_dsp(fir_document(), neural::DspLoadOptions{})->GetPrewarmOnReset());
}

// ---- file overloads ----

TEST(GetDsp, FromAFile)
{
    const auto missing = std::filesystem::temp_directory_path() / "drovenmark-no-such-model.json";
    // Removed first so the path surely doesn't exist.
    std::filesystem::remove(missing);
    expect_exception<std::runtime_error>([&] { neural::get_dsp(missing, neural::DspLoadOptions{}); },
                                         "Config file doesn't exist!\n");

    // ctest runs test cases as parallel processes: the file name must not collide.
    const auto path = std::filesystem::temp_directory_path() /
                      ("drovenmark-get-dsp-test-" + std::to_string(std::random_device{}()) + ".json");
    {
        // Closed at the end of the scope so the contents are flushed before loading.
        std::ofstream file(path);
        file << fir_document().dump(2);
    }
    neural::dspData data;
    // The file overload takes the engaged option and fills data like the document overload.
    const auto model = neural::get_dsp(path, data, neural::DspLoadOptions{false});
    EXPECT_TRUE(model);
    EXPECT_FALSE(model->GetPrewarmOnReset());
    EXPECT_EQ(data.weights.size(), 3u);
    EXPECT_TRUE(neural::get_dsp(path, neural::DspLoadOptions{}));

    {
        std::ofstream file(path);
        // Truncated JSON: reading fails with the library's parse_error, not runtime_error.
        file << "{\"version\": ";
    }
    EXPECT_THROW(neural::get_dsp(path, neural::DspLoadOptions{}), json::parse_error);
    std::filesystem::remove(path);
}

} // namespace
