#include "SettingsFile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace settingsfile
{
    namespace
    {
        enum class ReadStatus
        {
            missing,
            unreadable,
            complete
        };

        /** Reads a regular file of at most maxBytes. Anything else (a device, a
            pipe, a folder, a longer file) is never read to its end. */
        ReadStatus readAtMost (const juce::File& file, size_t maxBytes, juce::MemoryBlock& content)
        {
            // Non-blocking, so that opening a pipe returns at once.
            const auto fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);

            if (fd < 0)
                return errno == ENOENT || errno == ENOTDIR || errno == ELOOP ? ReadStatus::missing
                                                                             : ReadStatus::unreadable;

            const juce::ScopeGuard closeFile { [fd] { ::close (fd); } };

            struct stat status = {};

            if (::fstat (fd, &status) != 0 || ! S_ISREG (status.st_mode))
                return ReadStatus::unreadable;

            // One byte more than allowed tells a file that is too long.
            content.setSize (maxBytes + 1);
            size_t numRead = 0;

            while (numRead < content.getSize())
            {
                const auto n = ::read (fd, static_cast<char*> (content.getData()) + numRead, content.getSize() - numRead);

                if (n == 0)
                    break;

                if (n < 0)
                {
                    if (errno == EINTR)
                        continue;

                    return ReadStatus::unreadable;
                }

                numRead += (size_t) n;
            }

            content.setSize (numRead);
            return numRead <= maxBytes ? ReadStatus::complete : ReadStatus::unreadable;
        }

        bool moveAside (const juce::File& file)
        {
            // A plain rename, which replaces an older ".bad" file: JUCE's
            // File::moveFileTo falls back to copying, which never ends on a link
            // to an endless device.
            const auto aside = file.getSiblingFile (file.getFileName() + ".bad");
            return std::rename (file.getFullPathName().toRawUTF8(), aside.getFullPathName().toRawUTF8()) == 0;
        }

        juce::String systemError (int error)
        {
            return juce::String (std::strerror (error));
        }

        bool writeAll (int fd, const char* data, size_t size, juce::String& error)
        {
            // A full disk shows as a short count first and an error on the next
            // call; both must end the save.
            while (size > 0)
            {
                const auto n = ::write (fd, data, size);

                if (n < 0 && errno == EINTR)
                    continue;

                if (n <= 0)
                {
                    error = n < 0 ? systemError (errno) : juce::String ("nothing could be written");
                    return false;
                }

                data += n;
                size -= (size_t) n;
            }

            return true;
        }

        /** fsync, again after a signal: on network and user-space file systems
            a sync can take long enough to be interrupted. */
        bool syncToDisk (int fd)
        {
            while (::fsync (fd) != 0)
                if (errno != EINTR)
                    return false;

            return true;
        }

        /** Empty once the folder's entries are on the disk, else why not. A file
            system that cannot sync folders (EINVAL) has nothing more to do. */
        juce::String syncFolder (const juce::File& folder)
        {
            const auto fd = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);

            if (fd < 0)
                return systemError (errno);

            const auto synced = syncToDisk (fd) || errno == EINVAL;
            const auto error = errno;
            ::close (fd);
            return synced ? juce::String() : systemError (error);
        }

        //==============================================================================
        /*  A save's temporary file is "." + the replaced file's name + marker +
            six random letters or digits, beside the replaced file: a name nobody
            gives a file of their own, so the clean-up at start-up can match it
            exactly and leave every other file alone. The writer holds an flock on
            it for as long as the file exists under that name, and the clean-up
            removes only those that nobody holds: another instance may be saving.
        */
        constexpr const char* temporaryMarker = ".quillo-save-";
        constexpr int temporaryRandomChars = 6;
        constexpr const char temporaryAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

        juce::String temporaryPrefix (const juce::File& replaced)
        {
            return "." + replaced.getFileName() + temporaryMarker;
        }

        bool isTemporaryOf (const juce::File& candidate, const juce::File& replaced)
        {
            const auto prefix = temporaryPrefix (replaced);
            const auto name = candidate.getFileName();

            return name.length() == prefix.length() + temporaryRandomChars && name.startsWith (prefix)
                   && name.substring (prefix.length()).containsOnly (temporaryAlphabet);
        }

        /** Creates and holds a new temporary file for replaced, or returns -1 and why. */
        int createTemporary (const juce::File& replaced, std::string& path, juce::String& error)
        {
            juce::Random random;

            for (int attempt = 0; attempt < 100; ++attempt)
            {
                auto name = temporaryPrefix (replaced);

                for (int i = 0; i < temporaryRandomChars; ++i)
                    name << juce::String::charToString (temporaryAlphabet[random.nextInt ((int) sizeof (temporaryAlphabet) - 1)]);

                path = replaced.getSiblingFile (name).getFullPathName().toStdString();

                // Created as any new file is (0666 less the umask), so that its
                // mode can serve a new settings file; private while it is written.
                const auto fd = ::open (path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);

                if (fd < 0)
                {
                    if (errno == EEXIST)
                        continue;

                    error = systemError (errno);
                    return -1;
                }

                // A clean-up that opened the file before it was held may have
                // removed it since: then it is no use, and another name is tried.
                // A file system without locks still saves, unprotected.
                while (::flock (fd, LOCK_EX) != 0 && errno == EINTR)
                    ;

                struct stat status = {};

                if (::fstat (fd, &status) == 0 && status.st_nlink > 0)
                    return fd;

                ::close (fd);
            }

            error = "no unused name for a temporary file";
            return -1;
        }

        /** Removes a temporary file unless a save holds it. */
        void removeIfNotHeld (const juce::File& temporary)
        {
            const auto path = temporary.getFullPathName();
            const auto fd = ::open (path.toRawUTF8(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);

            if (fd < 0)
                return;

            struct stat held = {}, named = {};

            // Removed while held here, and only if the name still is that file.
            if (::fstat (fd, &held) == 0 && S_ISREG (held.st_mode) && ::flock (fd, LOCK_EX | LOCK_NB) == 0
                && ::lstat (path.toRawUTF8(), &named) == 0 && named.st_ino == held.st_ino && named.st_dev == held.st_dev)
                ::unlink (path.toRawUTF8());

            ::close (fd);
        }

        /** The file that a save of target replaces: a target that is a symbolic
            link to a regular file is saved through the link, into its final
            target, so that the link stays; any other target is replaced itself. */
        juce::File fileToReplace (const juce::File& target)
        {
            const auto path = target.getFullPathName();
            struct stat status = {};

            if (::lstat (path.toRawUTF8(), &status) != 0 || ! S_ISLNK (status.st_mode))
                return target;

            std::unique_ptr<char, decltype (&std::free)> resolved (::realpath (path.toRawUTF8(), nullptr), &std::free);

            if (resolved == nullptr || ::stat (resolved.get(), &status) != 0 || ! S_ISREG (status.st_mode))
                return target;

            return juce::File (juce::String::fromUTF8 (resolved.get()));
        }
    }

    //==============================================================================
    WriteResult writeDurably (const juce::File& target, const juce::MemoryBlock& data, juce::String& why)
    {
        why.clear();
        const auto replaced = fileToReplace (target);
        const auto folder = replaced.getParentDirectory();

        if (! folder.createDirectory())
        {
            why = "cannot create the folder " + folder.getFullPathName();
            return WriteResult::failed;
        }

        std::string path;
        const auto fd = createTemporary (replaced, path, why);

        if (fd < 0)
            return WriteResult::failed;

        // The new file gets the mode of the file it replaces, and its owner and
        // group where the system lets it (running as root): a run with sudo
        // must not leave the user a settings file they cannot read. A file
        // that did not exist gets the mode any new file gets.
        struct stat created = {}, old = {};
        const auto replacing = ::lstat (replaced.getFullPathName().toRawUTF8(), &old) == 0 && S_ISREG (old.st_mode);
        bool written = ::fstat (fd, &created) == 0 && ::fchmod (fd, S_IRUSR | S_IWUSR) == 0;

        if (! written)
            why = systemError (errno);

        written = written && writeAll (fd, static_cast<const char*> (data.getData()), data.getSize(), why);

        // Without the right to give the file away (not root), it becomes the user's own.
        if (written && replacing && (old.st_uid != created.st_uid || old.st_gid != created.st_gid))
            juce::ignoreUnused (::fchown (fd, old.st_uid, old.st_gid));

        // After fchown, which clears set-id bits.
        const auto mode = (replacing ? old.st_mode : created.st_mode) & 07777;

        if (written && (::fchmod (fd, mode) != 0 || ! syncToDisk (fd)))
        {
            why = systemError (errno);
            written = false;
        }

        if (written && std::rename (path.c_str(), replaced.getFullPathName().toRawUTF8()) != 0)
        {
            why = systemError (errno);
            written = false;
        }

        if (! written)
            ::unlink (path.c_str());

        // Closed only now: the lock guards the temporary file until it is renamed
        // or removed. A failed close after a successful fsync loses nothing.
        ::close (fd);

        if (! written)
            return WriteResult::failed;

        // The rename is the save; the folder sync only makes it outlast a power cut.
        why = syncFolder (folder);
        return why.isEmpty() ? WriteResult::saved : WriteResult::savedNotSynced;
    }

    void removeStaleTemporaries (const juce::File& target)
    {
        juce::Array<juce::File> replaced { target };
        replaced.addIfNotAlreadyThere (fileToReplace (target));

        for (const auto& file : replaced)
            for (const auto& candidate : file.getParentDirectory().findChildFiles (juce::File::findFiles, false, temporaryPrefix (file) + "*"))
                if (isTemporaryOf (candidate, file))
                    removeIfNotHeld (candidate);
    }

    void report (const juce::File& target, WriteResult result, const juce::String& why)
    {
        if (result == WriteResult::failed)
            std::fprintf (stderr, "Quillo: the settings could not be saved to %s (%s); the file is left as it was.\n",
                          target.getFullPathName().toRawUTF8(), why.toRawUTF8());
        else if (result == WriteResult::savedNotSynced)
            std::fprintf (stderr, "Quillo: the settings were saved to %s, but not yet synced to the disk (%s).\n",
                          target.getFullPathName().toRawUTF8(), why.toRawUTF8());
        else
            return;

        std::fflush (stderr);
    }

    Prepared prepare (const juce::File& settingsFile)
    {
        removeStaleTemporaries (settingsFile);

        juce::MemoryBlock content;
        const auto status = readAtMost (settingsFile, settingsguard::maxFileBytes, content);

        if (status == ReadStatus::missing)
            return {};

        if (status == ReadStatus::complete)
        {
            if (auto values = settingsguard::readValues (content.getData(), content.getSize()))
            {
                // A file that would be refused once written in Quillo's form is
                // refused now, rather than at the next start.
                if (const auto form = settingsguard::fileText (*values))
                {
                    if (*form != content)
                    {
                        juce::String why;
                        report (settingsFile, writeDurably (settingsFile, *form, why), why);
                    }

                    return { Outcome::ready, *values };
                }
            }
        }

        return { moveAside (settingsFile) ? Outcome::setAside : Outcome::leftUnread, {} };
    }

    //==============================================================================
    namespace
    {
        juce::PropertiesFile::Options withoutJuceSaving (juce::PropertiesFile::Options options)
        {
            // The base class is given no file, so it neither reads nor writes one.
            options.doNotSave = true;
            return options;
        }
    }

    Settings::Settings (const juce::File& targetFile, const juce::StringPairArray& values, const Options& fileOptions)
        : juce::PropertiesFile (juce::File(), withoutJuceSaving (fileOptions)), target (targetFile)
    {
        getAllProperties().addArray (values);
    }

    Settings::~Settings()
    {
        if (! lastSaveFailed)
            saveIfNeeded();
    }

    bool Settings::saveIfNeeded()
    {
        const juce::ScopedLock sl (getLock());
        return ! needsToBeSaved() || save();
    }

    bool Settings::save()
    {
        const juce::ScopedLock sl (getLock());

        // The base class stops its save timer, and, having no file, writes nothing.
        juce::PropertiesFile::save();

        if (target == juce::File())
            return false;

        const auto text = settingsguard::fileText (getAllProperties());
        juce::String why = "they would exceed the largest settings file that Quillo reads";
        const auto result = text ? writeDurably (target, *text, why) : WriteResult::failed;
        report (target, result, why);

        lastSaveFailed = result == WriteResult::failed;

        if (lastSaveFailed)
            return false;

        setNeedsToBeSaved (false);
        return true;
    }

    void Settings::timerCallback()
    {
        saveIfNeeded();
    }

    //==============================================================================
    SettingsFiles::SettingsFiles (const juce::PropertiesFile::Options& options)
    {
        auto userOptions = options;
        userOptions.commonToAllUsers = false;
        auto commonOptions = options;
        commonOptions.commonToAllUsers = true;

        user = open (userOptions);
        common = open (commonOptions);
        user->setFallbackPropertySet (common.get());
    }

    std::unique_ptr<Settings> SettingsFiles::open (const juce::PropertiesFile::Options& options)
    {
        const auto file = options.getDefaultFile();
        const auto prepared = prepare (file);

        if (prepared.outcome != Outcome::leftUnread)
            return std::make_unique<Settings> (file, prepared.values, options);

        std::fprintf (stderr, "Quillo: cannot read the settings file %s safely, nor move it aside;"
                              " leaving it untouched and starting without its settings.\n",
                      file.getFullPathName().toRawUTF8());
        std::fflush (stderr);

        // Nothing can ever be written over the file that was left alone.
        return std::make_unique<Settings> (juce::File(), juce::StringPairArray(), options);
    }

    bool SettingsFiles::saveIfNeeded()
    {
        return user->saveIfNeeded() && common->saveIfNeeded();
    }
}
