#pragma once

#include "QuilloAudioProcessor.h"

/** The block processing written sample by sample, exactly as the tremolo is
    defined: one lfo() call per sample and channel, phases accumulated per
    sample. It is slow on purpose; the tests and benchmarks use it as the
    oracle for the processor's vectorised block path. */
inline void processBlockPerSample (QuilloAudioProcessor& processor, juce::AudioBuffer<float>& buffer)
{
    const juce::ScopedNoDenormals noDenormals;

    const auto ins = juce::jmin (processor.getTotalNumInputChannels(), buffer.getNumChannels());
    const auto outs = juce::jmin (processor.getTotalNumOutputChannels(), buffer.getNumChannels());
    const auto n = buffer.getNumSamples();

    processor.tremoloStates[0] = processor.updateTremoloState (processor.getPlayHead());
    processor.tremoloStates[1] = processor.updateTremoloState (processor.getPlayHead());

    const auto dry = processor.dryParameter.getNextValue();
    const auto wet = processor.wetParameter.getNextValue();
    const float offsets[2] { processor.offsetLParameter.getNextValue(), processor.offsetRParameter.getNextValue() };

    if (ins > 0)
    {
        float p = 0.0f;

        // Both groups advance at the left state's rate: the LFOs run on one clock.
        const auto increment = processor.tremoloStates[0].rate * processor.inverseSampleRate;

        for (int group = 0; group < 2; ++group)
        {
            const auto& state = processor.tremoloStates[group];

            for (int c = group; c < ins; c += 2)
            {
                p = processor.lfoPhase[group] + offsets[group];
                if (p >= 1.0f) p -= 1.0f;
                if (p < 0.0f) p += 1.0f;

                auto* samples = buffer.getWritePointer (c);

                for (int i = 0; i < n; ++i)
                {
                    const auto x = samples[i];
                    const auto v = processor.lfo (p, state.waveform);
                    const auto a = v * state.depth;
                    const auto b = a + (1.0f - state.depth);
                    const auto m = b * x;
                    const auto d = m * wet;
                    samples[i] = x * dry + d;

                    p = p + increment;
                    if (p >= 1.0f) p -= 1.0f;
                }
            }

            processor.lfoPhase[group] = p - offsets[group];
        }
    }

    for (int c = ins; c < outs; ++c)
        buffer.clear (c, 0, n);
}
