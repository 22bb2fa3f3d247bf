#pragma once

#include "persons/osoba.h"

#include <QList>

// Stands in for the window: records what the diary asks of it.
class RecordingView : public DiaryView
{
public:
    QList<QByteArray> lines;
    int nameClears = 0;

    void appendListLine(QByteArrayView name, QByteArrayView rest) override
    {
        lines << name.toByteArray().append(rest);
    }
    void clearList() override { lines.clear(); }
    void clearNameInput() override { ++nameClears; }
};
