#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <cstdint>

//==============================================================================
/**
    Closes the audio device when it hands over audio far faster than its sample
    rate: a device that does that is no longer waiting for any hardware or
    server, and only burns the machine.

    This is what JUCE's ALSA device does when the sound server behind ALSA's
    PipeWire plug-in goes away. Every read and write then fails at once with
    -EPIPE, snd_pcm_recover() reports each one as recovered, and the device's
    thread goes round again without waiting, calling the audio callback each
    time. Each of those recoveries also queues a message for the server on the
    dead connection, which is never sent, so the process grows by well over a
    hundred megabytes a second. Nothing tells the device manager, so nothing
    else would stop it.

    The audio callback only counts the samples it is asked for, without locks
    or allocation. A timer on the message thread compares that count with the
    time that passed and closes the device through the device manager; the
    manager keeps the set-up, so it is saved as it was and the device can be
    chosen again once the server is back.
*/
class RunawayDeviceGuard : private juce::AudioIODeviceCallback,
                           private juce::Timer
{
public:
    /** Watches the manager's current device while it is an ALSA one, until deleted. */
    explicit RunawayDeviceGuard (juce::AudioDeviceManager& managerToWatch, int checkIntervalMs = 500);
    ~RunawayDeviceGuard() override;

private:
    void audioDeviceIOCallbackWithContext (const float* const* inputChannelData,
                                           int numInputChannels,
                                           float* const* outputChannelData,
                                           int numOutputChannels,
                                           int numSamples,
                                           const juce::AudioIODeviceCallbackContext& context) override;
    void audioDeviceAboutToStart (juce::AudioIODevice* device) override;
    void audioDeviceStopped() override;

    void timerCallback() override;
    void restartMeasurement (std::uint32_t startCount);

    juce::AudioDeviceManager& manager;

    // Written on the audio thread (samples) and by the device's start and stop,
    // which some device types call off the message thread (starts).
    std::atomic<std::uint64_t> samplesRequested { 0 };
    std::atomic<std::uint32_t> starts { 0 };

    // Message thread only.
    std::uint32_t startsAtLastCheck = 0;
    std::uint64_t samplesAtLastCheck = 0;
    double millisecondsAtLastCheck = 0.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RunawayDeviceGuard)
};
