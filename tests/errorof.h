#pragma once

#include "persons/errors.h"

#include <QString>

// The message of the DiaryError that action throws, or "" when it throws none.
template <typename Action> QString errorOf(Action action)
{
    try {
        action();
    } catch (const DiaryError& error) {
        return QString::fromUtf8(error.message());
    }
    return {};
}
