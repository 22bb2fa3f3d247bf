#pragma once

// The user's own state folder, where the program keeps what must outlive it: the unsaved
// persons (see keptset.h). $XDG_STATE_HOME/vavodado, or ~/.local/state/vavodado where the
// variable is unset or not an absolute path.
//
// It is used only when it is a folder, not a link, that the user owns and that neither group
// nor others may write, as ssh treats ~/.ssh; its parents are not checked. It is opened first
// and what was opened is checked. Made by the program, it and any parent it makes are made and
// opened in their parent's open folder and closed to others as opened (mode 0700), so that a link
// swapped in at a name meanwhile is refused, never followed. Everything in it is reached through
// the folder held open, so that a folder put at its path meanwhile is never written.

#include "files/system.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class StateFolder
{
public:
    // Where the folder is, by the environment now.
    static QString path();

    // Opens the folder, making it first (and any missing parent) when make is set. None when
    // it is not there and make is not set. Throws FileError saying why it may not be used.
    static std::unique_ptr<StateFolder> open(bool make);

    StateFolder(const StateFolder&) = delete;
    StateFolder& operator=(const StateFolder&) = delete;

    const os::Folder& folder() const { return held; }
    const QString& folderPath() const { return held.path; }

    // Throws FileError when the folder may no longer be used: its owner or mode changed.
    void requireUsable() const;

private:
    explicit StateFolder(os::Folder folder) : held(std::move(folder)) {}

    os::Folder held;
};

// Whether a file or folder may be trusted as the user's own: owned by the user, and not
// writable by group or others. The one place of that rule; whose a file is comes from the look.
bool isUsersOwn(const os::Stamp& stamp);

// The names in the folder that wanted accepts; none where it cannot be read.
QStringList namesFoundIn(const os::Folder& folder,
                         const std::function<bool(const QString&)>& wanted);
