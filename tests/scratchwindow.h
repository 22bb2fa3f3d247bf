#pragma once

// The real window over an empty diary, working in a scratch folder of its own, as the window
// tests start each test function.

#include "persons/osoba.h"
#include "unit1.h"

#include <QDir>
#include <QTemporaryDir>
#include <memory>

// Makes a new scratch folder the working folder and shows a new window; false when the folder
// cannot be had.
[[nodiscard]] inline bool openWindowInScratchFolder(std::unique_ptr<QTemporaryDir>& dir,
                                                    std::unique_ptr<TForm1>& form)
{
    dir = std::make_unique<QTemporaryDir>();
    if (!dir->isValid() || !QDir::setCurrent(dir->path()))
        return false;
    Pocet = 0;
    form = std::make_unique<TForm1>();
    form->show();
    return true;
}

// Closes the window and removes the scratch folder, leaving it first.
inline void closeWindowAndScratchFolder(std::unique_ptr<QTemporaryDir>& dir,
                                        std::unique_ptr<TForm1>& form)
{
    form.reset();
    QDir::setCurrent(QDir::tempPath());
    dir.reset();
}
