#pragma once

#include <juce_core/juce_core.h>

#include <sys/stat.h>
#include <unistd.h>

// Makes a real folder read-only for this process while it lives: nothing can be created, replaced
// or removed in it. Root passes over permissions, so a test running as root also takes the
// effective user id of "nobody" for the time; the folder and its parents must be readable by all.
class ReadOnlyFolder
{
public:
    explicit ReadOnlyFolder (const juce::File& folderToLock) : folder (folderToLock)
    {
        locked = ::chmod (folder.getFullPathName().toRawUTF8(), 0555) == 0;
        if (locked && ::geteuid() == 0)
            droppedRoot = ::seteuid (nobody) == 0;
    }

    ~ReadOnlyFolder()
    {
        if (droppedRoot)
            (void) ::seteuid (0);
        if (locked)
            ::chmod (folder.getFullPathName().toRawUTF8(), 0755);
    }

    // False when the folder could not be locked; a test then has nothing to check.
    bool isLocked() const { return locked && (::geteuid() != 0); }

private:
    static constexpr uid_t nobody = 65534;
    juce::File folder;
    bool locked = false, droppedRoot = false;

    JUCE_DECLARE_NON_COPYABLE (ReadOnlyFolder)
};
