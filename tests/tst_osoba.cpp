// The person table, the add steps, the year conversion and the list line, without a window.

#include "persons/errors.h"
#include "persons/integer.h"
#include "persons/osoba.h"
#include "recordingview.h"
#include "testmain.h"

#include <QTest>

// Makes whole persons usable as a test column, which listLine_data() fills and listLine() fetches.
Q_DECLARE_METATYPE(osoba)

class TestOsoba : public QObject
{
    Q_OBJECT

    RecordingView view;

private slots:
    // Qt Test runs this before each test function and again before each data row, so counts taken
    // from the view start at zero for every row.
    void init()
    {
        // Only the count is reset: Osoby keeps what earlier tests wrote, so a test must fill a
        // slot itself before relying on its old content.
        Pocet = 0;
        view = RecordingView();
        Form1 = &view;
    }
    // Form1 merely borrows the view, which is a member of this object, so the pointer is dropped
    // and nothing is deleted.
    void cleanup() { Form1 = nullptr; }

    void convertsIntegers_data();
    void convertsIntegers();
    void conversionErrorNamesTheWholeText_data();
    void conversionErrorNamesTheWholeText();

    void listLine_data();
    void listLine();

    void addFillsNextSlotAndListsIt();
    void addKeepsOldSlotContentsOverwritten();
    void badYearChangesNothing();
    void hundredFirstPersonIsRefused();
};

void TestOsoba::convertsIntegers_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("value");

    const auto ok = [](const char* name, const QByteArray& text, int value) {
        QTest::newRow(name) << text << true << value;
    };
    // The 0 only fills the column; convertsIntegers() does not compare it when valid is false.
    const auto bad = [](const char* name, const QByteArray& text) {
        QTest::newRow(name) << text << false << 0;
    };
    ok("plain", "1993", 1993);
    ok("zero", "0", 0);
    ok("negative", "-12", -12);
    ok("plus sign", "+7", 7);
    ok("minus zero", "-0", 0);
    ok("leading zeros", "0001993", 1993);
    ok("leading blanks and tabs", " \t 1995", 1995);
    ok("decimal max", "2147483647", 2147483647);
    ok("decimal min", "-2147483648", std::numeric_limits<int>::min());
    ok("dollar hex", "$1F", 31);
    ok("x hex", "x1f", 31);
    ok("X hex", "X7D9", 2009);
    ok("0x hex", "0x7d9", 2009);
    ok("0X hex", "0XaB", 171);
    ok("binary", "%101", 5);
    ok("octal", "&17", 15);
    // Prefixed digits are read as a 32-bit pattern and then taken as signed: $FFFFFFFF is 32 one
    // bits, hence -1, although 4294967295 would not fit an int.
    ok("hex pattern max is -1", "$FFFFFFFF", -1);
    ok("hex sign bit", "$80000000", std::numeric_limits<int>::min());
    // The sign applies after the pattern has become signed: $FFFFFFFF is -1, and its negation is
    // 1.
    ok("minus hex negates pattern", "-$FFFFFFFF", 1);
    ok("minus hex", "-$10", -16);
    ok("plus hex", "+0x10", 16);
    ok("binary 32 ones", "%" + QByteArray(32, '1'), -1);
    ok("octal max", "&37777777777", -1);
    ok("hex with leading zeros", "$000000000010", 16);
    // 251 blanks and 4 digits make 255 bytes, still accepted; the "256 bytes" row below has one
    // blank more and is refused, so leading blanks count towards the length.
    ok("255 bytes", QByteArray(251, ' ') + "1993", 1993);

    bad("empty", "");
    bad("blanks only", "   ");
    bad("sign only", "-");
    bad("prefix only", "$");
    bad("0x only", "0x");
    bad("letter inside", "19x5");
    bad("trailing blank", "1993 ");
    bad("trailing tab", "1993\t");
    // Refused in decimal, while the same magnitude written as $80000000 is accepted as the lowest
    // int.
    bad("decimal above max", "2147483648");
    bad("decimal below min", "-2147483649");
    bad("hex above pattern", "$100000000");
    bad("binary 33 bits", "%1" + QByteArray(32, '0'));
    // 4 * 8^10 is 2^32, one more than the largest accepted octal pattern, &37777777777.
    bad("octal above pattern", "&40000000000");
    bad("digit outside binary", "%102");
    bad("digit outside octal", "&8");
    bad("hex digit in decimal", "12a");
    bad("two signs", "+-1");
    bad("blank after sign", "- 1");
    bad("prefix before sign", "$-1");
    bad("zero then 0x", "00x10");
    bad("256 bytes", QByteArray(252, ' ') + "1993");
    bad("utf8 digit lookalike", "１９９３");
    bad("line break", "1993\n");
}

void TestOsoba::convertsIntegers()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, valid);
    QFETCH(int, value);

    const auto parsed = parseInteger(text);
    // Comes before the dereference below: a failed QCOMPARE leaves the function, so an empty
    // result is never read.
    QCOMPARE(parsed.has_value(), valid);
    if (valid) {
        QCOMPARE(*parsed, value);
        QCOMPARE(StrToInt(text), value);
    } else {
        QVERIFY_THROWS_EXCEPTION(ConversionError, StrToInt(text));
    }
}

void TestOsoba::conversionErrorNamesTheWholeText_data()
{
    QTest::addColumn<QByteArray>("text");

    QTest::newRow("letter") << QByteArray("  19x5");
    QTest::newRow("empty") << QByteArray();
    // The literal is split because \0 followed by 2 would be read as the single octal escape \02.
    // The explicit length 4 keeps the bytes after the NUL, where a plain C string would end.
    QTest::newRow("NUL inside") << QByteArray("1\0"
                                              "2x",
                                              4);
    QTest::newRow("NUL first") << QByteArray("\0"
                                             "1993",
                                             5);
    QTest::newRow("not UTF-8") << QByteArray("19\xff\xfe");
}

void TestOsoba::conversionErrorNamesTheWholeText()
{
    QFETCH(QByteArray, text);
    try {
        StrToInt(text);
        QFAIL("no error");
    } catch (const ConversionError& error) {
        // The message must repeat the input byte for byte, leading blanks, NULs and invalid UTF-8
        // included: "  19x5" keeps its two blanks inside the quotes.
        QCOMPARE(error.message(), '"' + text + "\" is an invalid integer");
    }
}

void TestOsoba::listLine_data()
{
    QTest::addColumn<osoba>("person");
    QTest::addColumn<QByteArray>("line");

    QTest::newRow("man in both groups") << osoba{"Ján Kováč", 1995, true, true, true}
                                        << QByteArray("Ján Kováč 1995 Muž Rodina Kamarat");
    QTest::newRow("woman in no group")
        << osoba{"Eva", 1993, false, false, false} << QByteArray("Eva 1993 Žena");
    // The separator after the name stays even when the name is empty, so the line begins with a
    // blank.
    QTest::newRow("empty name, friends only")
        << osoba{"", 1994, true, false, true} << QByteArray(" 1994 Muž Kamarat");
    QTest::newRow("family only") << osoba{"Ivan", 1960, true, true, false}
                                 << QByteArray("Ivan 1960 Muž Rodina");
    QTest::newRow("negative year")
        << osoba{"Eva", -12, false, false, false} << QByteArray("Eva -12 Žena");
    QTest::newRow("lowest year") << osoba{"A", std::numeric_limits<int>::min(), false, false, true}
                                 << QByteArray("A -2147483648 Žena Kamarat");
    // \xE1\xE8 is not valid UTF-8, so a round trip through QString would alter these bytes and
    // fail the row.
    QTest::newRow("name bytes kept")
        << osoba{"Kov\xE1\xE8 ; x", 0, true, false, false} << QByteArray("Kov\xE1\xE8 ; x 0 Muž");
}

void TestOsoba::listLine()
{
    QFETCH(osoba, person);
    QFETCH(QByteArray, line);

    // The line reaches the view through Form1, set in init(); listing a person also clears the
    // name field once.
    VypisOsobu(person);
    QCOMPARE(view.lines, QList<QByteArray>{line});
    QCOMPARE(view.nameClears, 1);
}

void TestOsoba::addFillsNextSlotAndListsIt()
{
    addPerson("Eva", "1993", false, false, true);
    // The same person again: duplicates are not merged, and each add takes a slot of its own.
    addPerson("Eva", "1993", false, false, true);
    // The year goes through the same conversion as above: $7CB is 7 * 256 + 12 * 16 + 11 = 1995.
    addPerson("", "$7CB", true, true, false);

    QCOMPARE(Pocet, 3);
    QCOMPARE(Osoby[1].Meno, QByteArray("Eva"));
    QCOMPARE(Osoby[3].RokNar, 1995);
    QVERIFY(Osoby[3].JeMuz && Osoby[3].JeRodina && !Osoby[3].JeKamarat);
    QCOMPARE(view.lines, (QList<QByteArray>{"Eva 1993 Žena Kamarat", "Eva 1993 Žena Kamarat",
                                            " 1995 Muž Rodina"}));
    QCOMPARE(view.nameClears, 3);
}

void TestOsoba::addKeepsOldSlotContentsOverwritten()
{
    // With Pocet at 0 the next add goes to slot 1. Its flags start true, so an add that only ever
    // set flags and never cleared them would fail here.
    Osoby[1] = osoba{"Old", 1, true, true, true};
    addPerson("New", "2000", false, false, false);
    QCOMPARE(Osoby[1].Meno, QByteArray("New"));
    QCOMPARE(Osoby[1].RokNar, 2000);
    QVERIFY(!Osoby[1].JeMuz && !Osoby[1].JeRodina && !Osoby[1].JeKamarat);
}

void TestOsoba::badYearChangesNothing()
{
    addPerson("Eva", "1993", false, false, false);
    // Slot 2 is where the next add would write, so any field stored before the year is converted
    // would show up here.
    Osoby[2] = osoba{"Kept", 5, true, false, false};

    QVERIFY_THROWS_EXCEPTION(ConversionError, addPerson("Jan", "19x5", true, true, true));
    QCOMPARE(Pocet, 1);
    QCOMPARE(Osoby[2].Meno, QByteArray("Kept"));
    QCOMPARE(Osoby[2].RokNar, 5);
    QCOMPARE(view.lines.size(), 1);
    QCOMPARE(view.nameClears, 1);
}

void TestOsoba::hundredFirstPersonIsRefused()
{
    for (int i = 1; i <= MaxOsob; ++i)
        addPerson(QByteArray::number(i), "1993", true, false, false);
    // The literal 100, rather than MaxOsob, pins the capacity itself. Slots count from 1, so the
    // last person is in Osoby[100].
    QCOMPARE(Pocet, 100);
    QCOMPARE(Osoby[100].Meno, QByteArray("100"));

    try {
        // The year is valid, so the full table is the one reason left to refuse this person.
        addPerson("101", "1993", true, false, false);
        QFAIL("no error");
    } catch (const CapacityError& error) {
        QCOMPARE(QByteArray(error.what()), QByteArray("Diar je plny, najviac 100 osob."));
    }
    QCOMPARE(Pocet, 100);
    QCOMPARE(view.lines.size(), 100);
    QCOMPARE(view.lines.last(), QByteArray("100 1993 Muž"));
}

VAVODADO_GUILESS_TEST_MAIN(TestOsoba)
#include "tst_osoba.moc"
