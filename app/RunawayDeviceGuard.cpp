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

RunawayDeviceGuard::RunawayDeviceGuard (juce::AudioDeviceManager& managerToWatch,
                                        std::function<juce::uint64()> samplesHandedOver,
                                        int checkIntervalMs)
    : manager (managerToWatch), countSamples (std::move (samplesHandedOver))
{
    restartMeasurement (countSamples(), juce::Time::getMillisecondCounterHiRes());
    startTimer (checkIntervalMs);
}

RunawayDeviceGuard::~RunawayDeviceGuard() = default;

void RunawayDeviceGuard::restartMeasurement (juce::uint64 samples, double milliseconds) noexcept
{
    auto* device = manager.getCurrentAudioDevice();
    deviceAtLastCheck = device;
    sampleRateAtLastCheck = device != nullptr ? device->getCurrentSampleRate() : 0.0;
    samplesAtLastCheck = samples;
    millisecondsAtLastCheck = milliseconds;
}

void RunawayDeviceGuard::timerCallback()
{
    const auto samples = countSamples();
    const auto now = juce::Time::getMillisecondCounterHiRes();

    auto* device = manager.getCurrentAudioDevice();
    const auto sampleRate = device != nullptr ? device->getCurrentSampleRate() : 0.0;

    // Only an ALSA device times itself. A JACK server sets the pace for all its
    // clients, and runs them faster than real time on purpose while another
    // program renders offline ("freewheeling"); closing then would cut Quillo
    // out of that program's chain.
    const auto timesItself = manager.getCurrentAudioDeviceType() == "ALSA";

    // Across a change of device or sample rate the count covers two set-ups; measure afresh.
    if (device == nullptr || sampleRate <= 0.0 || ! timesItself || device != deviceAtLastCheck
        || ! juce::approximatelyEqual (sampleRate, sampleRateAtLastCheck))
    {
        restartMeasurement (samples, now);
        return;
    }

    const auto seconds = juce::jmax (0.0, now - millisecondsAtLastCheck) / 1000.0;
    const auto allowed = sampleRate * (seconds * realTimeFactorAllowed + secondsOfSlackAllowed);
    const auto handedOver = static_cast<double> (samples - samplesAtLastCheck);

    if (handedOver > allowed)
    {
        // Closing stops the device's thread (it looks for that request on every
        // round) and releases the device; the manager keeps the set-up.
        manager.closeAudioDevice();

        // Closing tells no one by itself: an open "Audio/MIDI Settings" dialog shows the closed device.
        manager.sendChangeMessage();
    }

    restartMeasurement (samples, now);
}
