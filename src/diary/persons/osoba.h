#pragma once

// The diary in memory. The persons live in the global table Osoby, slots 1 to Pocet in the
// order they were added or loaded; that order is the order of the list view and of both files.
// The diary never touches widgets: it reaches the window through the DiaryView that the
// window registers in Form1. addPerson() and the load fill the table and call VypisOsobu(),
// which hands each person's line to the view; the save and the export only read the table.

#include <QByteArray>
#include <QByteArrayView>
#include <array>
#include <cstdint>

struct osoba
{
    QByteArray Meno; // the name exactly as typed or read: UTF-8, or whatever bytes a file held
    std::int32_t RokNar = 0;
    bool JeMuz = false;
    bool JeRodina = false;
    bool JeKamarat = false;
};

inline constexpr int MaxOsob = 100;

// A fixed table of MaxOsob slots numbered 1 to MaxOsob.
class TabulkaOsob
{
public:
    osoba& operator[](int cislo);
    const osoba& operator[](int cislo) const;

private:
    std::array<osoba, MaxOsob> sloty;
};

extern TabulkaOsob Osoby;
extern std::int32_t Pocet;

// What the diary needs of the main window.
class DiaryView
{
public:
    virtual ~DiaryView() = default;
    // Appends a person's line, given as the name and the rest of the line (" 1993 Žena ..."),
    // so that a long name is not copied into a line of its own.
    virtual void appendListLine(QByteArrayView name, QByteArrayView rest) = 0;
    virtual void clearList() = 0;
    virtual void clearNameInput() = 0;
};

extern DiaryView* Form1;

// Enters one person at the end of the diary and lists it. Throws CapacityError when the
// table is full and ConversionError when yearText is not an integer; either way nothing
// changes.
void addPerson(const QByteArray& name, const QByteArray& yearText, bool man, bool family,
               bool friends);

// Appends the person's line to the list view and clears the name input.
void VypisOsobu(const osoba& O);

// Throws CapacityError unless the table has a slot free for one more person.
void requireFreeSlot(const QByteArray& fullMessage);
