#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <functional>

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

    The count of samples is the effect's own (the processor counts what it is
    given), so watching costs the audio thread nothing more. A timer on the
    message thread compares that count with the time that passed and closes the
    device through the device manager; the manager keeps the set-up, so it is
    saved as it was and the device can be chosen again once the server is back.
*/
class RunawayDeviceGuard : private juce::Timer
{
public:
    /** Watches the manager's current device while it is an ALSA one, until
        deleted; samplesHandedOver gives the number of samples the device has
        handed over so far (the processor's count), from the message thread. */
    RunawayDeviceGuard (juce::AudioDeviceManager& managerToWatch,
                        std::function<juce::uint64()> samplesHandedOver,
                        int checkIntervalMs = 500);
    ~RunawayDeviceGuard() override;

private:
    void timerCallback() override;
    void restartMeasurement (juce::uint64 samples, double milliseconds) noexcept;

    juce::AudioDeviceManager& manager;
    const std::function<juce::uint64()> countSamples;

    // What the last check saw: a new device or sample rate starts the measurement afresh.
    const juce::AudioIODevice* deviceAtLastCheck = nullptr;
    double sampleRateAtLastCheck = 0.0;
    juce::uint64 samplesAtLastCheck = 0;
    double millisecondsAtLastCheck = 0.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RunawayDeviceGuard)
};
