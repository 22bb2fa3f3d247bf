#pragma once

#include "osoba.h"

#include <QList>

// Stands in for the window: records what the diary asks of it.
class RecordingView : public DiaryView
{
public:
    QList<QByteArray> lines;
    int nameClears = 0;

    void appendListLine(const QByteArray& utf8Line) override { lines << utf8Line; }
    void clearList() override { lines.clear(); }
    void clearNameInput() override { ++nameClears; }
};
