#include "RunawayDeviceGuard.h"

namespace
{
    // A working device hands over at most real time plus whatever it buffers
    // when it starts or catches up after a stall, which is well under a second.
    // A device that has stopped waiting hands over hundreds of times real time,
    // so a wide margin costs nothing in telling them apart.
    constexpr double realTimeFactorAllowed = 4.0;
    constexpr double secondsOfSlackAllowed = 1.0;
}

RunawayDeviceGuard::RunawayDeviceGuard (juce::AudioDeviceManager& managerToWatch, int checkIntervalMs)
    : manager (managerToWatch)
{
    restartMeasurement (starts.load());
    manager.addAudioCallback (this);
    startTimer (checkIntervalMs);
}

RunawayDeviceGuard::~RunawayDeviceGuard()
{
    stopTimer();
    manager.removeAudioCallback (this);
}

void RunawayDeviceGuard::audioDeviceIOCallbackWithContext (const float* const*,
                                                           int,
                                                           float* const* outputChannelData,
                                                           int numOutputChannels,
                                                           int numSamples,
                                                           const juce::AudioIODeviceCallbackContext&)
{
    // The manager adds what this callback leaves in its buffers to the output.
    for (int channel = 0; channel < numOutputChannels; ++channel)
        if (auto* samples = outputChannelData[channel])
            juce::FloatVectorOperations::clear (samples, numSamples);

    samplesRequested.fetch_add (static_cast<std::uint64_t> (juce::jmax (0, numSamples)), std::memory_order_relaxed);
}

void RunawayDeviceGuard::audioDeviceAboutToStart (juce::AudioIODevice*)
{
    starts.fetch_add (1, std::memory_order_relaxed);
}

void RunawayDeviceGuard::audioDeviceStopped()
{
    starts.fetch_add (1, std::memory_order_relaxed);
}

void RunawayDeviceGuard::restartMeasurement (std::uint32_t startCount)
{
    startsAtLastCheck = startCount;
    samplesAtLastCheck = samplesRequested.load (std::memory_order_relaxed);
    millisecondsAtLastCheck = juce::Time::getMillisecondCounterHiRes();
}

void RunawayDeviceGuard::timerCallback()
{
    // The start count is read before the samples: a start or stop in between
    // only restarts the measurement at the next check.
    const auto startCount = starts.load (std::memory_order_relaxed);
    const auto samples = samplesRequested.load (std::memory_order_relaxed);
    const auto now = juce::Time::getMillisecondCounterHiRes();

    auto* device = manager.getCurrentAudioDevice();
    const auto sampleRate = device != nullptr ? device->getCurrentSampleRate() : 0.0;

    // Only an ALSA device times itself. A JACK server sets the pace for all its
    // clients, and runs them faster than real time on purpose while another
    // program renders offline ("freewheeling"); closing then would cut Quillo
    // out of that program's chain.
    const auto timesItself = manager.getCurrentAudioDeviceType() == "ALSA";

    // Across a (re)start the count covers two devices or set-ups; measure afresh.
    if (device == nullptr || sampleRate <= 0.0 || ! timesItself || startCount != startsAtLastCheck)
    {
        restartMeasurement (startCount);
        return;
    }

    const auto seconds = juce::jmax (0.0, now - millisecondsAtLastCheck) / 1000.0;
    const auto allowed = sampleRate * (seconds * realTimeFactorAllowed + secondsOfSlackAllowed);
    const auto requested = static_cast<double> (samples - samplesAtLastCheck);

    if (requested <= allowed)
    {
        restartMeasurement (startCount);
        return;
    }

    // Closing stops the device's thread (it looks for that request on every
    // round) and releases the device; the audio callbacks are not involved.
    manager.closeAudioDevice();
    restartMeasurement (starts.load (std::memory_order_relaxed));

    // Closing tells no one by itself: an open "Audio/MIDI Settings" dialog shows the closed device.
    manager.sendChangeMessage();
}
