#include "AppTestSupport.h"
#include "QuilloAudioProcessor.h"
#include "RunawayDeviceGuard.h"

using app_tests::AppTest;

namespace
{
    constexpr int blockSize = 512;
    constexpr double sampleRate = 48000.0;

    /** A stereo output that calls its callback from a thread of its own, either
        once per block's worth of time (or later, on a busy machine) or, like an
        ALSA device whose every read and write fails at once, without waiting. */
    class FakeDevice : public juce::AudioIODevice,
                       private juce::Thread
    {
    public:
        FakeDevice (const juce::String& deviceName, const juce::String& deviceTypeName, bool waitsForEachBlock)
            : juce::AudioIODevice (deviceName, deviceTypeName), juce::Thread ("Fake device"), paced (waitsForEachBlock)
        {
        }

        ~FakeDevice() override { close(); }

        juce::StringArray getOutputChannelNames() override { return { "1", "2" }; }
        juce::StringArray getInputChannelNames() override { return {}; }
        juce::Array<double> getAvailableSampleRates() override { return { sampleRate }; }
        juce::Array<int> getAvailableBufferSizes() override { return { blockSize }; }
        int getDefaultBufferSize() override { return blockSize; }

        juce::String open (const juce::BigInteger&, const juce::BigInteger&, double, int) override
        {
            opened = true;
            return {};
        }

        void close() override
        {
            stop();
            opened = false;
        }

        bool isOpen() override { return opened; }

        void start (juce::AudioIODeviceCallback* newCallback) override
        {
            if (! opened || newCallback == nullptr || callback != nullptr)
                return;

            newCallback->audioDeviceAboutToStart (this);
            callback = newCallback;
            startThread();
        }

        void stop() override
        {
            stopThread (5000);

            if (auto* stopped = std::exchange (callback, nullptr))
                stopped->audioDeviceStopped();
        }

        bool isPlaying() override { return callback != nullptr; }
        juce::String getLastError() override { return {}; }
        int getCurrentBufferSizeSamples() override { return blockSize; }
        double getCurrentSampleRate() override { return sampleRate; }
        int getCurrentBitDepth() override { return 32; }
        juce::BigInteger getActiveOutputChannels() const override { return 3; }
        juce::BigInteger getActiveInputChannels() const override { return 0; }
        int getOutputLatencyInSamples() override { return 0; }
        int getInputLatencyInSamples() override { return 0; }

    private:
        void run() override
        {
            juce::AudioBuffer<float> output (2, blockSize);
            const auto blockMs = juce::roundToInt (1000.0 * blockSize / sampleRate);

            while (! threadShouldExit())
            {
                callback->audioDeviceIOCallbackWithContext (nullptr, 0, output.getArrayOfWritePointers(), 2, blockSize, {});

                if (paced)
                    wait (blockMs);
            }
        }

        const bool paced;
        bool opened = false;
        juce::AudioIODeviceCallback* callback = nullptr;
    };

    class FakeDeviceType : public juce::AudioIODeviceType
    {
    public:
        explicit FakeDeviceType (const juce::String& name) : juce::AudioIODeviceType (name) {}

        void scanForDevices() override {}
        juce::StringArray getDeviceNames (bool wantInputNames) const override
        {
            return wantInputNames ? juce::StringArray() : juce::StringArray ("spinning", "paced");
        }
        int getDefaultDeviceIndex (bool) const override { return 0; }
        int getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const override
        {
            return device != nullptr ? getDeviceNames (asInput).indexOf (device->getName()) : -1;
        }
        bool hasSeparateInputsAndOutputs() const override { return false; }

        juce::AudioIODevice* createDevice (const juce::String& outputName, const juce::String&) override
        {
            return new FakeDevice (outputName, getTypeName(), outputName == "paced");
        }
    };
}

// The guard's checks come from a timer, so the test counts message-loop ticks,
// never time: a busy machine only makes the paced device slower. (One of the
// application's tests for the message manager they share: it must run before
// the last of them quits it for good.)
TEST_F (AppTest, ADeviceThatStopsWaitingIsClosedAndOneThatWaitsIsKept)
{
    struct Case
    {
        const char* type;
        const char* device;
        bool closed;
    };

    // A JACK server runs its clients faster than real time while freewheeling.
    for (const auto& c : { Case { "ALSA", "spinning", true }, Case { "ALSA", "paced", false }, Case { "JACK", "spinning", false } })
    {
        SCOPED_TRACE (juce::String (c.type) + " " + c.device);

        // As in the application: the device plays the effect, whose count the guard watches.
        QuilloAudioProcessor effect;
        juce::AudioProcessorPlayer player;
        player.setProcessor (&effect);

        juce::AudioDeviceManager manager;
        manager.addAudioDeviceType (std::make_unique<FakeDeviceType> (c.type));
        ASSERT_EQ (manager.initialise (0, 2, nullptr, false, c.device), juce::String());
        ASSERT_NE (manager.getCurrentAudioDevice(), nullptr);
        ASSERT_EQ (manager.getCurrentAudioDevice()->getName(), juce::String (c.device));
        manager.addAudioCallback (&player);

        constexpr int checkIntervalMs = 20;
        const RunawayDeviceGuard guard (
            manager, [&effect] { return effect.getNumSamplesProcessed(); }, checkIntervalMs);

        // About thirty of the guard's checks: a busy machine delays both timers alike.
        const auto closed = testing_support::runMessageLoopUntil ([&] { return manager.getCurrentAudioDevice() == nullptr; },
                                                                  30 * checkIntervalMs / 10);
        EXPECT_EQ (closed, c.closed);

        // The set-up stays, for the settings file and for choosing the device again.
        EXPECT_EQ (manager.getAudioDeviceSetup().outputDeviceName, juce::String (c.device));
        EXPECT_GT (effect.getNumSamplesProcessed(), 0u);

        manager.removeAudioCallback (&player);
        player.setProcessor (nullptr);
    }
}
