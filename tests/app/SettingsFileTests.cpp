#include "AppTestSupport.h"
#include "QuilloAudioProcessor.h"
#include "SettingsFile.h"
#include "SettingsOptions.h"

#include <clocale>
#include <cmath>
#include <csignal>
#include <dlfcn.h>
#include <fcntl.h>
#include <functional>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace app_tests;

//==============================================================================
// The settings writer's fsync calls come here (the program's own definition
// takes the place of the C library's), so that a test can fail or interrupt
// them, or act while a save is in flight.
namespace
{
    std::function<int (int fd, bool isFolder)> fsyncHook;

    int realFsync (int fd)
    {
        static const auto real = reinterpret_cast<int (*) (int)> (::dlsym (RTLD_NEXT, "fsync"));
        return real (fd);
    }

    struct ScopedFsyncHook
    {
        explicit ScopedFsyncHook (std::function<int (int, bool)> hook) { fsyncHook = std::move (hook); }
        ~ScopedFsyncHook() { fsyncHook = nullptr; }
    };
}

extern "C" int fsync (int fd)
{
    if (fsyncHook == nullptr)
        return realFsync (fd);

    struct stat status = {};
    return fsyncHook (fd, ::fstat (fd, &status) == 0 && S_ISDIR (status.st_mode));
}

namespace
{
    bool hasDefaultParameters (juce::AudioProcessor& processor)
    {
        for (auto* parameter : processor.getParameters())
            if (parameter->getValue() != parameter->getDefaultValue())
                return false;

        return true;
    }

    /** Quillo's own file text for the values. */
    juce::MemoryBlock ownText (const juce::StringPairArray& values)
    {
        const auto text = settingsguard::fileText (values);
        return text ? *text : juce::MemoryBlock();
    }

    /** Runs the action in a child process whose files may grow to maxFileBytes
        only, as on a nearly full disk, and returns what it wrote to standard error. */
    std::string runWithFileSizeLimit (rlim_t maxFileBytes, const std::function<void()>& action)
    {
        const auto errors = juce::File::createTempFile (".stderr");
        const auto child = fork();

        if (child == 0)
        {
            const auto fd = ::open (errors.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2 (fd, STDERR_FILENO);
            std::signal (SIGXFSZ, SIG_IGN);
            const rlimit limit { maxFileBytes, maxFileBytes };
            ::setrlimit (RLIMIT_FSIZE, &limit);
            action();
            _exit (0);
        }

        int status = 0;
        ::waitpid (child, &status, 0);
        EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0);
        const auto printed = errors.loadFileAsString().toStdString();
        errors.deleteFile();
        return printed;
    }

    struct stat statusOf (const juce::File& file)
    {
        struct stat status = {};
        EXPECT_EQ (::stat (file.getFullPathName().toRawUTF8(), &status), 0) << file.getFullPathName();
        return status;
    }

    /** The temporary files of saves beside the file, by name. */
    juce::StringArray temporariesBeside (const juce::File& file)
    {
        juce::StringArray names;

        for (const auto& child : file.getParentDirectory().findChildFiles (juce::File::findFiles, false, "." + file.getFileName() + ".quillo-save-*"))
            names.add (child.getFileName());

        return names;
    }

    std::unique_ptr<settingsfile::Settings> openSettings (const juce::StringPairArray& values)
    {
        return std::make_unique<settingsfile::Settings> (settingsFile(), values, testing_support::settingsOptionsWithoutTimer());
    }

    juce::StringPairArray manyValues (int count)
    {
        juce::StringPairArray values (false);
        values.set ("marker", "kept");

        for (int i = 0; i < count; ++i)
            values.set ("key" + juce::String (i), "a value of some length, " + juce::String (i));

        return values;
    }
}

//==============================================================================
// On a full disk a write comes back short. JUCE's writer ignores that and
// renames the truncated file over the good one; none of that may happen here.
TEST_F (AppTest, AFullDiskKeepsTheOldFileByteForByteAndSaysWhy)
{
    const auto values = manyValues (200);
    ASSERT_GT (ownText (values).getSize(), 8000u);

    struct Case
    {
        const char* what;
        juce::MemoryBlock old;
        std::function<void()> save;
    };

    // The same values in another layout, which start-up rewrites.
    juce::MemoryOutputStream loose;
    loose << "<PROPERTIES>";

    for (int i = 0; i < values.size(); ++i)
        loose << "<VALUE val=\"" << values.getAllValues()[i] << "\" name=\"" << values.getAllKeys()[i] << "\"/>";

    loose << "</PROPERTIES>";

    const Case cases[] = {
        { "start-up rewrite", loose.getMemoryBlock(), [] { settingsfile::prepare (settingsFile()); } },
        { "save at exit", ownText (values), [values] {
             settingsfile::Settings settings (settingsFile(), values, testing_support::settingsOptionsWithoutTimer());
             settings.getAllProperties().set ("windowX", "10");
             settings.setNeedsToBeSaved (true);
             settings.save();
         } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        writeSettings (c.old);

        const auto printed = runWithFileSizeLimit (4096, c.save);

        EXPECT_EQ (contentOf (settingsFile()), c.old);
        const auto lines = ourLines (printed);
        ASSERT_EQ (lines.size(), 1) << printed;
        EXPECT_TRUE (lines[0].contains ("could not be saved")) << printed;
        EXPECT_TRUE (lines[0].contains ("File too large")) << printed;
        EXPECT_EQ (settingsFile().getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);

        // With room on the disk the same save goes through.
        c.save();
        EXPECT_NE (contentOf (settingsFile()), c.old);
        EXPECT_EQ (settingsfile::prepare (settingsFile()).values["marker"], "kept");
    }
}

// The host changes a value and expects it on disk a few seconds later.
TEST_F (AppTest, AChangeIsSavedAfterAWhileThroughTheSameWriter)
{
    startApp();
    auto& settings = *app->getMainWindow()->getPluginHolder()->settings;
    settings.setValue ("marker", "changed");
    ASSERT_FALSE (settingsFile().exists());

    EXPECT_TRUE (pumpUntil ([] { return settingsfile::prepare (settingsFile()).values["marker"] == "changed"; }));
    EXPECT_EQ (settingsFile().getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
}

// Only names that the writer makes, and only those no save holds: another
// instance may be saving, and the user's own files are not ours to remove.
TEST_F (AppTest, StartRemovesOnlyWhatAnInterruptedSaveLeft)
{
    writeSettings (ownText (manyValues (1)));
    const auto folder = settingsFile().getParentDirectory();
    const auto stale = folder.getChildFile (".Quillo.settings.quillo-save-a1B2c3");
    const auto held = folder.getChildFile (".Quillo.settings.quillo-save-Zz9Yy8");
    const char* const others[] = { "Quillo_template.settings", "Quillo_temp.settings", "Quillo_temp backup 2024.settings",
                                   "Quillo_temperament.settings", "Quillo_temp1a2b3c.settings", "other_temp1.settings",
                                   ".Quillo.settings.quillo-save-a1B2c", ".Quillo.settings.quillo-save-a1B2c3.bak",
                                   ".Quillo.settings.quillo-save-a1B2c-", ".Other.settings.quillo-save-a1B2c3" };

    for (const auto& file : { stale, held })
        ASSERT_TRUE (file.replaceWithText ("<PROPERTIES"));

    for (const auto* name : others)
        ASSERT_TRUE (folder.getChildFile (name).replaceWithText ("mine"));

    const auto fd = ::open (held.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE (fd, 0);
    ASSERT_EQ (::flock (fd, LOCK_EX), 0);
    startApp();
    ::close (fd);

    EXPECT_FALSE (stale.exists());
    EXPECT_TRUE (held.exists());

    for (const auto* name : others)
        EXPECT_EQ (folder.getChildFile (name).loadFileAsString(), "mine") << name;
}

// Another instance starting while a save is under way: its clean-up must not
// take the temporary file from under the save.
TEST_F (AppTest, TheTemporaryFileOfASaveInFlightOutlivesAnotherStartsCleanUp)
{
    writeSettings (ownText (manyValues (1)));
    const auto settings = openSettings (manyValues (1));
    settings->setValue ("marker", "changed");

    juce::StringArray during, afterCleanUp;
    {
        const ScopedFsyncHook hook ([&] (int fd, bool isFolder) {
            if (! isFolder && during.isEmpty())
            {
                during = temporariesBeside (settingsFile());
                settingsfile::removeStaleTemporaries (settingsFile());
                afterCleanUp = temporariesBeside (settingsFile());
            }

            return realFsync (fd);
        });

        EXPECT_TRUE (settings->save());
    }

    EXPECT_EQ (during.size(), 1);
    EXPECT_EQ (afterCleanUp, during);
    EXPECT_EQ (settingsfile::prepare (settingsFile()).values["marker"], "changed");
    EXPECT_EQ (settingsFile().getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
}

// A file is on the disk only once it is synced, and its new name only once the
// folder is; a sync that a signal cuts short is tried again.
TEST_F (AppTest, ASaveSyncsTheFileThenTheFolderOnceItIsInPlaceAndRetriesInterruptedSyncs)
{
    for (const auto interrupted : { false, true })
    {
        SCOPED_TRACE (interrupted ? "each sync interrupted once" : "no signal");
        writeSettings (ownText (manyValues (1)));
        auto settings = openSettings (manyValues (1));
        settings->setValue ("marker", "changed");
        const auto expected = ownText (settings->getAllProperties());

        int fileSyncs = 0, folderSyncs = 0;
        bool inPlaceAtFolderSync = true;
        {
            const ScopedFsyncHook hook ([&] (int fd, bool isFolder) {
                if (isFolder)
                    inPlaceAtFolderSync = inPlaceAtFolderSync && sameBytes (contentOf (settingsFile()), expected);

                if (++(isFolder ? folderSyncs : fileSyncs) == 1 && interrupted)
                {
                    errno = EINTR;
                    return -1;
                }

                return realFsync (fd);
            });

            ::testing::internal::CaptureStderr();
            EXPECT_TRUE (settings->save());
            const auto printed = ::testing::internal::GetCapturedStderr();
            EXPECT_TRUE (ourLines (printed).isEmpty()) << printed;
        }

        EXPECT_EQ (fileSyncs, interrupted ? 2 : 1);
        EXPECT_EQ (folderSyncs, interrupted ? 2 : 1);
        EXPECT_TRUE (inPlaceAtFolderSync);
        EXPECT_TRUE (sameBytes (contentOf (settingsFile()), expected));

        // Saved is saved: nothing is written again when the settings go.
        const auto inode = statusOf (settingsFile()).st_ino;
        settings = nullptr;
        EXPECT_EQ (statusOf (settingsFile()).st_ino, inode);
    }
}

TEST_F (AppTest, AFailedSyncOfTheNewFileFailsTheSaveAndKeepsTheOldFile)
{
    const auto old = ownText (manyValues (1));
    writeSettings (old);
    const auto settings = openSettings (manyValues (1));
    settings->setValue ("marker", "changed");

    ::testing::internal::CaptureStderr();
    {
        const ScopedFsyncHook hook ([] (int fd, bool isFolder) {
            if (isFolder)
                return realFsync (fd);

            errno = EIO;
            return -1;
        });

        EXPECT_FALSE (settings->save());
    }
    const auto printed = ::testing::internal::GetCapturedStderr();

    EXPECT_TRUE (sameBytes (contentOf (settingsFile()), old));
    EXPECT_TRUE (settings->needsToBeSaved());
    const auto lines = ourLines (printed);
    ASSERT_EQ (lines.size(), 1) << printed;
    EXPECT_TRUE (lines[0].contains ("could not be saved") && lines[0].contains (std::strerror (EIO))) << printed;
    EXPECT_EQ (settingsFile().getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
}

// Once the new file has its name the save has happened, whatever the folder
// sync says after it: the values count as saved, and no line says otherwise.
TEST_F (AppTest, AFailedFolderSyncAfterTheRenameIsStillASave)
{
    for (const auto error : { EIO, EINVAL })
    {
        SCOPED_TRACE (std::strerror (error));
        writeSettings (ownText (manyValues (1)));
        auto settings = openSettings (manyValues (1));
        settings->setValue ("marker", "changed");

        ::testing::internal::CaptureStderr();
        {
            const ScopedFsyncHook hook ([error] (int fd, bool isFolder) {
                if (! isFolder)
                    return realFsync (fd);

                errno = error;
                return -1;
            });

            EXPECT_TRUE (settings->save());
        }
        const auto printed = ::testing::internal::GetCapturedStderr();

        EXPECT_EQ (settingsfile::prepare (settingsFile()).values["marker"], "changed");
        EXPECT_FALSE (settings->needsToBeSaved());
        const auto lines = ourLines (printed);

        // EINVAL: the file system has no folder sync, so there is nothing to say.
        if (error == EINVAL)
        {
            EXPECT_TRUE (lines.isEmpty()) << printed;
        }
        else
        {
            ASSERT_EQ (lines.size(), 1) << printed;
            EXPECT_TRUE (lines[0].contains ("saved") && lines[0].contains ("not yet synced") && lines[0].contains (std::strerror (error))) << printed;
            EXPECT_FALSE (lines[0].contains ("could not")) << printed;
        }

        const auto inode = statusOf (settingsFile()).st_ino;
        settings = nullptr;
        EXPECT_EQ (statusOf (settingsFile()).st_ino, inode);
    }
}

// One run with sudo must not leave the user a file they cannot read, nor the
// all-users file one that only root can read.
TEST_F (AppTest, ASaveKeepsTheModeAndOwnerOfTheFileItReplaces)
{
    const auto asRoot = ::geteuid() == 0;

    struct Case
    {
        mode_t mode;
        bool anotherUsers;
    };

    for (const auto& c : { Case { 0640, true }, Case { 0644, true }, Case { 0604, false }, Case { 0600, false } })
    {
        SCOPED_TRACE (juce::String::toHexString ((int) c.mode) + (c.anotherUsers ? ", another user's" : ""));

        if (c.anotherUsers && ! asRoot)
        {
            std::puts ("not root: the owner is not tried");
            continue;
        }

        writeSettings (ownText (manyValues (1)));
        const auto path = settingsFile().getFullPathName().toRawUTF8();
        ASSERT_EQ (::chmod (path, c.mode), 0);

        if (c.anotherUsers)
        {
            ASSERT_EQ (::chown (path, 4321, 4322), 0);
        }

        const auto before = statusOf (settingsFile());
        auto settings = openSettings (manyValues (1));
        settings->setValue ("marker", "changed");
        EXPECT_TRUE (settings->save());

        const auto after = statusOf (settingsFile());
        EXPECT_NE (after.st_ino, before.st_ino);
        EXPECT_EQ (after.st_mode & 07777, c.mode);
        EXPECT_EQ (after.st_uid, before.st_uid);
        EXPECT_EQ (after.st_gid, before.st_gid);
    }

    // A new file gets the mode any new file gets.
    for (const auto mask : { mode_t (022), mode_t (027) })
    {
        SCOPED_TRACE ("umask " + juce::String::toHexString ((int) mask));
        settingsFile().getParentDirectory().deleteRecursively();
        const auto previousMask = ::umask (mask);
        const auto saved = openSettings ({})->save();
        ::umask (previousMask);

        EXPECT_TRUE (saved);
        EXPECT_EQ (statusOf (settingsFile()).st_mode & 07777, 0666u & ~mask);
    }
}

// A settings file kept elsewhere (a dotfiles folder) and linked into place:
// read and saved through the link, which stays.
TEST_F (AppTest, ASettingsFileLinkedFromElsewhereIsReadAndSavedThroughTheLink)
{
    const auto dotfiles = settingsFile().getParentDirectory().getSiblingFile ("dotfiles");
    const auto real = dotfiles.getChildFile ("quillo.settings");

    // An absolute link, and a relative one to another link.
    for (const auto* through : { "", "link" })
    {
        SCOPED_TRACE (*through == 0 ? "absolute link" : "relative link to a link");
        writeSettings (std::string());
        dotfiles.deleteRecursively();
        ASSERT_TRUE (dotfiles.createDirectory());

        // Not in Quillo's form, so that start-up rewrites it too.
        ASSERT_TRUE (real.replaceWithText ("<PROPERTIES><VALUE val=\"kept\" name=\"marker\"/></PROPERTIES>"));
        ASSERT_EQ (::chmod (real.getFullPathName().toRawUTF8(), 0640), 0);
        const auto stale = dotfiles.getChildFile (".quillo.settings.quillo-save-abc123");
        ASSERT_TRUE (stale.replaceWithText ("<PROPERTIES"));

        juce::String linkText = real.getFullPathName();

        if (*through != 0)
        {
            ASSERT_EQ (::symlink ("quillo.settings", dotfiles.getChildFile (through).getFullPathName().toRawUTF8()), 0);
            linkText = juce::String ("../dotfiles/") + through;
        }

        ASSERT_TRUE (settingsFile().deleteFile());
        ASSERT_EQ (::symlink (linkText.toRawUTF8(), settingsFile().getFullPathName().toRawUTF8()), 0);

        const auto prepared = settingsfile::prepare (settingsFile());
        EXPECT_EQ (prepared.outcome, settingsfile::Outcome::ready);
        EXPECT_EQ (prepared.values["marker"], "kept");
        EXPECT_FALSE (stale.exists());

        auto settings = std::make_unique<settingsfile::Settings> (settingsFile(), prepared.values, testing_support::settingsOptionsWithoutTimer());
        settings->setValue ("marker", "changed");
        EXPECT_TRUE (settings->save());
        settings = nullptr;

        EXPECT_TRUE (settingsFile().isSymbolicLink());
        EXPECT_EQ (settingsFile().getNativeLinkedTarget(), linkText);
        EXPECT_EQ (settingsfile::prepare (real).values["marker"], "changed");
        EXPECT_EQ (statusOf (real).st_mode & 07777, 0640);
        EXPECT_EQ (settingsFile().getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
        EXPECT_EQ (dotfiles.getNumberOfChildFiles (juce::File::findFilesAndDirectories), *through == 0 ? 1 : 2);
    }
}

// Start-up leaves a file that is already in Quillo's form as it is: no new
// file at every start, and no failed save on a read-only or full disk.
TEST_F (AppTest, StartLeavesAFileInItsOwnFormUntouched)
{
    writeSettings (ownText (manyValues (3)));
    const auto before = statusOf (settingsFile());

    EXPECT_EQ (settingsfile::prepare (settingsFile()).values["marker"], "kept");
    EXPECT_EQ (statusOf (settingsFile()).st_ino, before.st_ino);
}

// The reader stops one byte past the limit: a file of the limit and one more
// byte (a trailing newline) is too long, however harmless that byte.
TEST_F (AppTest, AFileOneByteOverTheLimitIsSetAside)
{
    juce::StringPairArray values (false);
    values.set ("marker", "kept");
    values.set ("pad", "");
    values.set ("pad", juce::String (std::string (settingsguard::maxFileBytes - ownText (values).getSize(), 'x')));
    auto text = ownText (values);
    ASSERT_EQ (text.getSize(), settingsguard::maxFileBytes);
    text.append ("\n", 1);
    writeSettings (text);

    EXPECT_EQ (settingsfile::prepare (settingsFile()).outcome, settingsfile::Outcome::setAside);
    EXPECT_TRUE (sameBytes (contentOf (asideFile()), text));
}

// Numbers in the effect state are written as in the C locale: under a locale
// with a decimal comma, "0.25" written as "0,25" would read back as 0.
TEST_F (AppTest, TheEffectStateReadsBackUnderADecimalCommaLocale)
{
    // A locale of the test's own, so that none needs to be installed.
    const auto locales = juce::File::createTempFile ("locales");
    ASSERT_TRUE (locales.createDirectory());
    const juce::ScopeGuard removeLocales { [&] { locales.deleteRecursively(); } };
    juce::ChildProcess localedef;
    ASSERT_TRUE (localedef.start (juce::StringArray { "localedef", "-i", "de_DE", "-f", "ISO-8859-1", locales.getChildFile ("de_DE").getFullPathName() }));
    localedef.waitForProcessToFinish (-1);
    ::setenv ("LOCPATH", locales.getFullPathName().toRawUTF8(), 1);

    ASSERT_NE (std::setlocale (LC_ALL, "de_DE"), nullptr);
    const juce::ScopeGuard restoreLocale { [] { std::setlocale (LC_ALL, "C"); } };
    char comma[8];
    std::snprintf (comma, sizeof (comma), "%g", 0.25);
    ASSERT_STREQ (comma, "0,25");

    QuilloAudioProcessor written, read;

    for (auto* parameter : written.getParameters())
        parameter->setValueNotifyingHost (0.3f);

    juce::MemoryBlock state;
    written.getStateInformation (state);
    read.setStateInformation (state.getData(), (int) state.getSize());

    for (int i = 0; i < written.getParameters().size(); ++i)
        EXPECT_FLOAT_EQ (read.getParameters()[i]->getValue(), written.getParameters()[i]->getValue()) << written.getParameters()[i]->getName (40);
}

// A file just within the bounds, to which the host adds its own keys on every
// save: the save that would take it over is refused, and the file stays one
// that the next start accepts.
TEST_F (AppTest, AFileAtEachLimitSurvivesStartSaveAndTheNextStart)
{
    juce::StringPairArray atByteLimit (false);
    atByteLimit.set ("marker", "kept");
    atByteLimit.set ("pad", "");
    const auto unpadded = ownText (atByteLimit).getSize();
    atByteLimit.set ("pad", juce::String (std::string (settingsguard::maxFileBytes - unpadded, 'x')));

    juce::StringPairArray atElementLimit (false);
    atElementLimit.set ("marker", "kept");

    for (int i = 2; i < settingsguard::fileLimits().maxElements; ++i)
        atElementLimit.set ("k" + juce::String (i), "v");

    for (const auto& [what, values] : { std::pair { "bytes", atByteLimit }, std::pair { "elements", atElementLimit } })
    {
        SCOPED_TRACE (what);
        const auto file = ownText (values);
        ASSERT_GT (file.getSize(), 0u);
        writeSettings (file);

        for (int run = 0; run < 2; ++run)
        {
            startApp();
            EXPECT_EQ (app->getSettingsFiles()->getUserSettings().getValue ("marker"), "kept");

            ::testing::internal::CaptureStderr();
            app->shutdown();
            app = nullptr;
            const auto lines = ourLines (::testing::internal::GetCapturedStderr());

            EXPECT_FALSE (asideFile().exists());
            EXPECT_EQ (contentOf (settingsFile()), file);
            ASSERT_EQ (lines.size(), 1);
            EXPECT_TRUE (lines[0].contains ("largest settings file")) << lines[0];
        }
    }
}

//==============================================================================
namespace
{
    struct CorpusCase
    {
        juce::File file;
        juce::String outcome;
    };

    std::vector<CorpusCase> corpus()
    {
        const juce::File folder (QUILLO_SETTINGS_CORPUS);
        std::vector<CorpusCase> cases;

        for (const auto& line : juce::StringArray::fromLines (folder.getChildFile ("outcomes.txt").loadFileAsString()))
        {
            const auto tokens = juce::StringArray::fromTokens (line, false);

            if (tokens.size() == 2 && ! line.startsWith ("#"))
                cases.push_back ({ folder.getChildFile (tokens[0] + ".settings"), tokens[1] });
        }

        return cases;
    }

    /** Every value the host interprets is one its own readers take safely. */
    void expectSafeForTheHost (const juce::PropertySet& settings)
    {
        for (const auto* key : { "windowX", "windowY" })
            EXPECT_LE (std::abs ((juce::int64) settings.getIntValue (key)), settingsguard::maxWindowCoordinate) << key;

        const auto mute = settings.getValue ("shouldMuteInput", "1");
        EXPECT_TRUE (mute == "0" || mute == "1") << mute;

        EXPECT_TRUE (! settings.containsKey ("filterState") || settingsguard::isMemoryBlockText (settings.getValue ("filterState")));

        if (auto setup = settings.getXmlValue ("audioSetup"))
        {
            // As the device manager reads it.
            const auto rate = setup->getDoubleAttribute ("audioDeviceRate");
            EXPECT_TRUE (std::isfinite (rate) && rate >= 0.0 && rate <= settingsguard::maxSampleRate) << rate;

            const auto copy = std::make_unique<juce::XmlElement> (*setup);
            settingsguard::removeUnsafeDeviceSettings (*copy);
            EXPECT_TRUE (copy->isEquivalentTo (setup.get(), false)) << setup->toString().substring (0, 200);
        }
    }
}

TEST (SettingsCorpus, EveryCaseFileHasOneOutcome)
{
    const auto cases = corpus();
    const juce::File folder (QUILLO_SETTINGS_CORPUS);
    EXPECT_EQ ((int) cases.size(), folder.getNumberOfChildFiles (juce::File::findFiles, "*.settings"));

    for (const auto& c : cases)
    {
        EXPECT_TRUE (c.file.existsAsFile()) << c.file.getFileName();
        EXPECT_TRUE (c.outcome == "ready" || c.outcome == "setAside") << c.file.getFileName();
    }
}

TEST_F (AppTest, StartsOverEveryKindOfHostileSettings)
{
    for (const auto& c : corpus())
    {
        SCOPED_TRACE (c.file.getFileName());
        const auto hostile = contentOf (c.file);
        writeSettings (hostile);

        startApp();
        auto* processor = app->getMainWindow()->getAudioProcessor();
        ASSERT_NE (processor, nullptr);

        if (c.file.getFileName().startsWith ("effect_state_"))
        {
            EXPECT_TRUE (hasDefaultParameters (*processor));
        }

        // What the host was given to read.
        auto& opened = app->getSettingsFiles()->getUserSettings();
        expectSafeForTheHost (opened);
        EXPECT_EQ (opened.getValue ("marker"), c.outcome == "ready" ? "kept" : "");

        app->shutdown();
        app = nullptr;

        EXPECT_EQ (asideFile().existsAsFile() || asideFile().isSymbolicLink(), c.outcome == "setAside");

        if (c.outcome == "setAside")
        {
            EXPECT_TRUE (sameBytes (contentOf (asideFile()), hostile));
        }

        // What was saved at shut-down is read back as it is, and keeps the rest.
        const auto saved = contentOf (settingsFile());
        EXPECT_EQ (settingsguard::ownForm (saved.getData(), saved.getSize()), saved);
        const auto reread = settingsfile::prepare (settingsFile());
        EXPECT_EQ (reread.outcome, settingsfile::Outcome::ready);
        EXPECT_EQ (reread.values["marker"], c.outcome == "ready" ? "kept" : "");
    }
}

TEST_F (AppTest, ReadsSettingsOnlyFromARegularFile)
{
    ASSERT_TRUE (settingsFile().getParentDirectory().createDirectory());
    ASSERT_TRUE (juce::File ("/dev/zero").createSymbolicLink (settingsFile(), true));

    startApp();
    app->shutdown();
    app = nullptr;

    // Moved aside as it is: the link itself, not what it points to.
    EXPECT_TRUE (asideFile().isSymbolicLink());
    EXPECT_EQ (settingsfile::prepare (settingsFile()).outcome, settingsfile::Outcome::ready);
}

// Opening a pipe that nobody writes to waits for a writer unless it is opened
// non-blocking. So the start-up read runs in a child process that an alarm
// ends, and a start that would wait fails here rather than hang.
TEST_F (AppTest, ANamedPipeIsSetAsideWithoutWaitingForAWriter)
{
    ASSERT_TRUE (settingsFile().getParentDirectory().createDirectory());
    ASSERT_EQ (::mkfifo (settingsFile().getFullPathName().toRawUTF8(), 0600), 0);

    const auto child = fork();

    if (child == 0)
    {
        ::alarm (10);
        _exit (settingsfile::prepare (settingsFile()).outcome == settingsfile::Outcome::setAside ? 0 : 1);
    }

    int status = 0;
    ASSERT_EQ (::waitpid (child, &status, 0), child);
    EXPECT_FALSE (WIFSIGNALED (status)) << "the start-up read waited for a writer";
    EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0);

    struct stat aside = {};
    EXPECT_TRUE (::lstat (asideFile().getFullPathName().toRawUTF8(), &aside) == 0 && S_ISFIFO (aside.st_mode));
}

TEST_F (AppTest, LeavesAFileThatCannotBeMovedAsideUntouched)
{
    // A folder in the way of the ".bad" name makes the move fail, whoever runs the test.
    const std::string hostile = "<PROPERTIES><VALUE name=\"windowX\" val=\"10\"/><?x?>y</PROPERTIES>";
    writeSettings (hostile);
    ASSERT_TRUE (asideFile().getChildFile ("in-the-way").create());

    ::testing::internal::CaptureStderr();
    startApp();
    const auto printed = ::testing::internal::GetCapturedStderr();

    const auto lines = ourLines (printed);
    ASSERT_EQ (lines.size(), 1) << printed;
    EXPECT_TRUE (lines[0].contains (settingsFile().getFullPathName())) << printed;
    EXPECT_TRUE (hasDefaultParameters (*app->getMainWindow()->getAudioProcessor()));

    // The run goes on with settings of its own, which are never written.
    app->getMainWindow()->getPluginHolder()->settings->setValue ("filterState", "0.");
    app->shutdown();
    app = nullptr;

    EXPECT_EQ (contentOf (settingsFile()), juce::MemoryBlock (hostile.data(), hostile.size()));
    EXPECT_EQ (settingsFile().getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 2);
}
