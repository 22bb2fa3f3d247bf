#pragma once

// Unsaved persons outlive the program: while ending would lose them, they are kept in the
// user's state folder (KeptPersons) and the desktop's logout is held; nothing else leaves
// either behind. At the next start in the same folder, the persons a program left are offered.

#include "kept/keptpersons.h"

#include <QString>
#include <functional>
#include <memory>

class DiaryState;
class LogoutInhibitor;

class UnsavedPersons
{
public:
    // logoutInhibitor stays its owner's.
    UnsavedPersons(const QString& startFolder, LogoutInhibitor* logoutInhibitor);

    // Follows the diary: keeps the table where ending would lose persons and holds the
    // logout, or discards the kept set and lets the logout go. Where the persons cannot be
    // kept, the user hears why once per run. meanwhile, where given, runs while the set is
    // written (KeptPersons::keep()), before the user hears anything.
    void follow(const DiaryState& diary, const std::function<void()>& meanwhile = {});

    // Offers the sets left for this folder, one after another, until one is to be loaded, and
    // gives that one; "Zahod" discards a set once the user confirms it (else the set is offered
    // again), "Zrus" leaves it for a later start.
    std::unique_ptr<LeftPersons> askWhichToLoad();
    // The set whose persons the diary now holds is kept from now on.
    void adopt(std::unique_ptr<LeftPersons> left) { kept.adopt(std::move(left)); }

private:
    KeptPersons kept;
    LogoutInhibitor* logoutInhibitor;
    bool toldNotKept = false;
};

// The offer's question for a set of persons, written when given, the number-th of count.
QString leftPersonsQuestion(const LeftPersons& left, int number, int count);
