#include "neural/prewarm_work.h"

#include "neural/bounds.h"
#include "neural/container.h"
#include "neural/convnet.h"
#include "neural/linear.h"
#include "neural/lstm.h"
#include "neural/wavenet/a2_fast_model.h"
#include "neural/wavenet/network.h"
#include "neural/wavenet/slimmable.h"

namespace neural
{

std::int64_t operations_per_sample(DSP& model)
{
    if(auto* wavenet = dynamic_cast<wavenet::WaveNet*>(&model))
        return wavenet->GetOperationsPerSample();
    if(auto* a2 = dynamic_cast<wavenet::a2_fast::A2FastModel<3>*>(&model))
        return a2->GetOperationsPerSample();
    if(auto* a2 = dynamic_cast<wavenet::a2_fast::A2FastModel<8>*>(&model))
        return a2->GetOperationsPerSample();
    if(auto* slimmable = dynamic_cast<slimmable_wavenet::SlimmableWavenet*>(&model))
        return slimmable->GetOperationsPerSample();
    if(auto* container = dynamic_cast<container::ContainerModel*>(&model))
        return container->GetOperationsPerSample();
    if(auto* lstm = dynamic_cast<lstm::LSTM*>(&model))
        return lstm->GetOperationsPerSample();
    if(auto* convnet = dynamic_cast<convnet::ConvNet*>(&model))
        return convnet->GetOperationsPerSample();
    if(auto* linear = dynamic_cast<Linear*>(&model))
        return linear->GetOperationsPerSample();
    return limits::kLayerOperations +
           static_cast<std::int64_t>(model.NumInputChannels()) * model.NumOutputChannels();
}

std::int64_t prewarm_samples(DSP& model)
{
    if(auto* slimmable = dynamic_cast<slimmable_wavenet::SlimmableWavenet*>(&model))
        return slimmable->GetNetworkPrewarmSamples();
    return model.GetPrewarmSamples();
}

void check_prewarm_limits(DSP& model, double sample_rate)
{
    const std::int64_t samples = prewarm_samples(model);
    check_prewarm(samples, sample_rate);
    check_prewarm_work(samples, operations_per_sample(model));
}

} // namespace neural
