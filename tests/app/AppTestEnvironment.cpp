#include "AppTestSupport.h"
#include "PrivateXvfb.h"

#include <cstdlib>
#include <unistd.h>

juce::JUCEApplicationBase* juce_CreateApplication();

namespace
{
    /** A private home folder, no audio device (no JACK server, and an ALSA
        configuration that defines no device, so neither a sound card nor a
        desktop's sound server is opened), and an X server of our own. */
    class AppEnvironment : public ::testing::Environment
    {
    public:
        void SetUp() override
        {
            char home[] = "/tmp/quillo-app-tests-XXXXXX";
            ASSERT_NE (mkdtemp (home), nullptr);
            homeFolder = home;
            setenv ("HOME", home, 1);
            setenv ("JACK_DEFAULT_SERVER", ("quillo-app-tests-none-" + std::to_string (getpid())).c_str(), 1);
            setenv ("JACK_NO_START_SERVER", "1", 1);

            const auto noAlsaDevices = juce::File (homeFolder).getChildFile ("no-devices-alsa.conf");
            ASSERT_TRUE (noAlsaDevices.replaceWithText ({}));
            setenv ("ALSA_CONFIG_PATH", noAlsaDevices.getFullPathName().toRawUTF8(), 1);

            ASSERT_TRUE (xvfb.start()) << xvfb.failure();

            // As in the real program: JUCE then treats this process as a
            // standalone application (X error handlers, thread support).
            juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
        }

        void TearDown() override
        {
            xvfb.stop();
            juce::File (homeFolder).deleteRecursively();
        }

    private:
        juce::String homeFolder;
        testing_support::PrivateXvfb xvfb;
    };

    [[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment (new AppEnvironment);
}
