// The real main window, driven as a user would: keys, clicks and message boxes.

#include "application.h"
#include "boxes.h"
#include "persons/osoba.h"
#include "platformerror.h"
#include "platformerrorside.h"
#include "testmain.h"
#include "unit1.h"
#include "windowfixture.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

namespace {

// One row of the design. With sizedToCaption set, the designed width is only a minimum, because
// the caption's real width depends on the installed fonts. Otherwise the width is as binding as
// the height.
struct DesignedControl
{
    const char* name;
    QRect geometry;
    const char* caption;
    bool sizedToCaption;
};

// The window's design, in pixels at the platform's default font.
const QList<DesignedControl>& designTable()
{
    // Each rectangle is x, y, width, height. Trailing spaces, as in "Pohlavie: ", belong to the
    // caption and are compared too. The rows for CheckBox1 and CheckBox2 overlap by one pixel: the
    // first covers 248 to 264 and the second starts at 264. The overlap checks take this into
    // account.
    static const QList<DesignedControl> table = {
        {"Button2", {54, 32, 75, 25}, "Uloz", false},
        {"Button3", {136, 32, 75, 25}, "Nacitaj", false},
        {"Button4", {216, 32, 75, 25}, "Export", false},
        {"Memo1", {440, 32, 288, 378}, "", false},
        {"Label1", {54, 80, 90, 14}, "Meno a priezvisko:", true},
        {"Edit1", {54, 96, 210, 21}, "", false},
        {"Label2", {54, 126, 77, 14}, "Rok narodenia: ", true},
        {"ComboBox1", {54, 144, 100, 21}, "1993", false},
        {"Label3", {54, 175, 48, 14}, "Pohlavie: ", true},
        {"RadioButton1", {54, 190, 37, 17}, "Muž", true},
        {"RadioButton2", {54, 208, 42, 17}, "Žena", true},
        {"Label4", {54, 232, 45, 14}, "Skupina: ", true},
        {"CheckBox1", {54, 248, 51, 17}, "Rodina", true},
        {"CheckBox2", {54, 264, 58, 17}, "Kamarat", true},
        {"Button1", {54, 385, 75, 25}, "Pridaj", false},
    };
    return table;
}

// QAbstractButton stands for push, radio and check buttons alike. For the editable year box
// currentText is what stands in its edit field, listed or not. A widget of another kind gives an
// empty string.
QString shownText(QWidget* widget)
{
    if (auto* label = qobject_cast<QLabel*>(widget))
        return label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(widget))
        return button->text();
    if (auto* combo = qobject_cast<QComboBox*>(widget))
        return combo->currentText();
    if (auto* edit = qobject_cast<QLineEdit*>(widget))
        return edit->text();
    if (auto* memo = qobject_cast<QPlainTextEdit*>(widget))
        return memo->toPlainText();
    return {};
}

// Where a control draws its caption, by the style's own measure.
QRect captionArea(QWidget* widget)
{
    // The style works from the option and not from the widget's state, so the rectangle, font
    // metrics and text have to be filled in before it is asked for a sub-element.
    QStyleOptionButton option;
    option.initFrom(widget);
    option.text = shownText(widget);
    // Stays unset for inputs and labels: those return before the style call at the end. The combo
    // box swaps widget for its inner line edit so that it takes the same branch as a plain one. A
    // new kind of control must either set this or return early.
    QStyle::SubElement element;
    if (qobject_cast<QCheckBox*>(widget))
        element = QStyle::SE_CheckBoxContents;
    else if (qobject_cast<QRadioButton*>(widget))
        element = QStyle::SE_RadioButtonContents;
    else if (qobject_cast<QPushButton*>(widget))
        element = QStyle::SE_PushButtonContents;
    else if (auto* combo = qobject_cast<QComboBox*>(widget))
        widget = combo->lineEdit();
    else if (!qobject_cast<QLineEdit*>(widget))
        return widget->contentsRect();
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        // QLineEdit keeps 2 pixels left and right and 1 above and below its text.
        const QRect inside = edit->contentsRect().marginsRemoved(edit->textMargins());
        // Takes 4 pixels off the width and 2 off the height, so a text area of 210 x 21 leaves 206
        // x 19 for the letters.
        return inside.adjusted(2, 1, -2, -1);
    }
    return widget->style()->subElementRect(element, &option, widget);
}

// What the caption needs: the text of a control, or a sample for an empty input.
QSize captionSize(QWidget* widget)
{
    // The sample only influences the width; the height comes from the font's metrics and is the
    // same for any text. It keeps an empty input from passing the width check with a need of zero.
    const QString text = shownText(widget).isEmpty() ? QStringLiteral("Žg") : shownText(widget);
    const QFontMetrics metrics = widget->fontMetrics();
    return {metrics.horizontalAdvance(text), metrics.height()};
}

// Compared as a list with the icon's availableSizes, so the order counts as well as the sizes.
const QList<QSize> iconSizes = {{16, 16}, {32, 32}, {48, 48}, {64, 64}, {128, 128}, {256, 256}};

// Notes whether the application had an icon when the watched widget was first painted.
class FirstPaintWatcher : public QObject
{
public:
    // Latches at the first paint. Later paints leave iconAtFirstPaint alone, so the test can read
    // it long after the icon has arrived.
    bool painted = false;
    bool iconAtFirstPaint = false;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        // An event filter runs before the widget handles the event, so the icon is looked up
        // before anything of this widget is drawn. Returning false passes the event on; otherwise
        // the widget would never paint.
        if (event->type() == QEvent::Paint && !painted) {
            painted = true;
            iconAtFirstPaint = !QApplication::windowIcon().isNull();
        }
        return false;
    }
};

} // namespace

class TestWindow : public WindowFixture
{
    Q_OBJECT

    // dir, each test's working folder: the persons a test adds are kept beside diar.txt.

    QFont platformFont;

    void showNewForm();
    void verifyDesignScaledBy(double scale, bool shortened = false);

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void controlsAsDesigned_data();
    void controlsAsDesigned();
    void windowAsDesigned();
#ifdef Q_OS_WIN
    // Not run on Windows: the design at Debian's fonts (DejaVu Sans, Cantarell), at an X
    // display's dpis and on the offscreen platform's configured screens, none of which Wine has.
    // (Windows' own default font, the only one there, shows Label1's caption one pixel taller
    // than its place.)
private:
#endif
    void designScaledToTheFont_data();
    void designScaledToTheFont();
    void designFollowsFontChange();
    void scalesDrawWhole_data();
    void scalesDrawWhole();
    void fitsTheScreen_data();
    void fitsTheScreen();
    void fitsSmallScreens_data();
    void fitsSmallScreens();
#ifdef Q_OS_WIN
private slots:
#endif
    void startState();
    void listViewBehaviour();
    void tabOrder_data();
    void tabOrder();
    void inputsHaveAccessibleNames();
    void screenReaderContext_data();
    void screenReaderContext();
    void yearBoxForScreenReaders();
#ifdef Q_OS_WIN // not run: Windows' style draws no focus frame around the list view
private:
#endif
    void listViewShowsFocusFrame();
#ifdef Q_OS_WIN
private slots:
#endif

    void addFlow_data();
    void addFlow();
    void enterAddsOnlyOnAButton();
    void badYearShowsErrorBoxAndChangesNothing();
    void fullDiaryRefusesMore();
    void focusForTheNextPerson_data();
    void focusForTheNextPerson();
    void focusBackAfterRefusedAdd_data();
    void focusBackAfterRefusedAdd();
    void errorBoxEndsProgram_data();
    void errorBoxEndsProgram();
    void nameInputStaysOneLine_data();
    void nameInputStaysOneLine();
    void altTypesNothing_data();
    void altTypesNothing();
    void questionAcceleratorsNeedAlt_data();
    void questionAcceleratorsNeedAlt();
    void questionsHaveDistinctAccelerators_data();
    void questionsHaveDistinctAccelerators();

#ifndef Q_OS_WIN // the missing library named by its Debian package; Windows' plugin is a DLL beside
    void packageOfMissingLibrary_data();
    void packageOfMissingLibrary();
#endif
};

// Runs before any other window is shown: the icon must not hold up the first frame.
void TestWindow::initTestCase()
{
    // Must come first: later tests call QApplication::setFont, after which the platform's own font
    // could no longer be read from here.
    platformFont = QApplication::font();
    // A precondition for the rest: if the application had an icon already, the watcher would have
    // nothing to tell.
    QVERIFY(QApplication::windowIcon().isNull());
    TForm1 first;
    FirstPaintWatcher watcher; // on a control, as the window's own area is all covered
    // Installed before show, or the first paint could pass unseen.
    first.findChild<QWidget*>(QStringLiteral("Edit1"))->installEventFilter(&watcher);
    first.show();
    QVERIFY(QTest::qWaitForWindowExposed(&first));
    QTRY_VERIFY(watcher.painted);
    // Judges the value stored at the first paint, not the present one, so an icon set between that
    // paint and this line does no harm.
    QVERIFY(!watcher.iconAtFirstPaint);
    // The icon comes later, while events are processed, so this retries until it is there or the
    // time limit runs out.
    QTRY_COMPARE(first.windowIcon().availableSizes(), iconSizes);
}

void TestWindow::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid() && QDir::setCurrent(dir->path()));
    Pocet = 0;
    showNewForm();
}

void TestWindow::showNewForm()
{
    // With a window still in form, the new one is built before the old one is destroyed. A test
    // that must not have both at once resets form first, as designScaledToTheFont does.
    form = std::make_unique<TForm1>();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    // Asked for, as an X display without a window manager activates nothing by itself.
    form->activateWindow();
    // QApplication::focusWidget() is null while no window of the program is active, and many tests
    // read it directly after this.
    QApplication::setActiveWindow(form.get());
    // A failed QVERIFY leaves only this method. The caller goes on running, though the test is
    // already marked as failed.
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
}

void TestWindow::cleanup()
{
    form.reset();
    QDir::setCurrent(QDir::tempPath());
    dir.reset();
    QApplication::setFont(platformFont);
}

void TestWindow::controlsAsDesigned_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<bool>("sizedToCaption");

    for (const DesignedControl& designed : designTable()) {
        // Rows are named after the control, so a failure names it. The captions hold letters
        // outside ASCII, such as the one in "Muž", and must be read as UTF-8; the object names are
        // plain ASCII.
        QTest::newRow(designed.name)
            << QString::fromLatin1(designed.name) << designed.geometry
            << QString::fromUtf8(designed.caption) << designed.sizedToCaption;
    }
}

void TestWindow::controlsAsDesigned()
{
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    QFETCH(QString, caption);
    QFETCH(bool, sizedToCaption);

    QWidget* widget = c(name.toLatin1().constData());
    // Position and height must match to the pixel for each control, and only the width may give
    // way. RadioButton1 may be wider than its 37 pixels, for example, but Button1 must be exactly
    // 75 wide.
    QCOMPARE(widget->pos(), geometry.topLeft());
    QCOMPARE(widget->height(), geometry.height());
    if (sizedToCaption) {
        // Widened to the caption where the fonts need it, never cut below its text.
        QVERIFY(widget->width() >= geometry.width());
        QVERIFY(widget->width() >= widget->sizeHint().width());
    } else {
        QCOMPARE(widget->width(), geometry.width());
    }
    QCOMPARE(shownText(widget), caption);
}

void TestWindow::windowAsDesigned()
{
    QCOMPARE(form->windowTitle(), QStringLiteral("Vavodado"));
    // The icon is set after the first frame, so a plain comparison could come too early.
    QTRY_COMPARE(form->windowIcon().availableSizes(), iconSizes);
    // geometry() leaves out the window manager's frame: the position and size are those of the
    // client area.
    QCOMPARE(form->geometry(), QRect(343, 137, 770, 541));
    for (auto* button : form->findChildren<QPushButton*>()) {
        // In a dialog a default button is pressed by Enter from a text input too, while an
        // autoDefault one answers when it has the focus. enterAddsOnlyOnAButton tests the
        // behaviour that depends on this.
        QVERIFY2(!button->isDefault(), qPrintable(button->objectName()));
        QVERIFY2(button->autoDefault(), qPrintable(button->objectName())); // Enter presses it
    }
}

namespace {

QFont dejaVuSans(int pointSize)
{
    return QFont(QStringLiteral("DejaVu Sans"), pointSize);
}

QFont cantarell(int pointSize)
{
    return QFont(QStringLiteral("Cantarell"), pointSize);
}

int scaled(int pixels, double scale)
{
    // Rounds to the nearest pixel, halves upwards for these positive values: 541 at a scale of 1.5
    // is 811.5 and gives 812. Expected positions and the window size are compared exactly with
    // this result, so the rounding here and in the window have to agree.
    return qRound(pixels * scale);
}

} // namespace

// Every control where the design puts it, scaled; each caption inside its control; no two
// controls overlapping more than the design has them overlap.
void TestWindow::verifyDesignScaledBy(double scale, bool shortened)
{
    QCOMPARE(form->width(), scaled(770, scale));
    if (!shortened) {
        QCOMPARE(form->height(), scaled(541, scale));
    } else {
        // Only the room below "Pridaj" is taken back, as far as the screen needs.
        QVERIFY(form->height() < scaled(541, scale));
        QVERIFY(form->frameGeometry().height() <= form->screen()->availableGeometry().height());
        const int line = QFontMetrics(QApplication::font()).height();
        QVERIFY(form->height() >= c("Button1")->geometry().bottom() + 1 + line);
    }
    const QList<DesignedControl>& table = designTable();
    for (const DesignedControl& designed : table) {
        QWidget* widget = c(designed.name);
        const QRect& d = designed.geometry;
        QCOMPARE(widget->pos(), QPoint(scaled(d.x(), scale), scaled(d.y(), scale)));
        QVERIFY2(qAbs(widget->height() - d.height() * scale) <= 1, designed.name);
        if (!designed.sizedToCaption)
            QVERIFY2(qAbs(widget->width() - d.width() * scale) <= 1, designed.name);

        const QRect area = captionArea(widget);
        const QSize needed = captionSize(widget);
        const QByteArray what =
            QByteArray(designed.name) + " shows " + QByteArray::number(needed.width()) + "x" +
            QByteArray::number(needed.height()) + " in " + QByteArray::number(area.width()) + "x" +
            QByteArray::number(area.height());
        QVERIFY2(area.width() >= needed.width() && area.height() >= needed.height(), what);
        QVERIFY2(widget->rect().contains(area), designed.name);
    }
    for (qsizetype i = 0; i < table.size(); ++i) {
        for (qsizetype j = i + 1; j < table.size(); ++j) {
            const QRect designedOverlap = table[i].geometry & table[j].geometry;
            const QRect overlap = c(table[i].name)->geometry() & c(table[j].name)->geometry();
            const QByteArray pair = QByteArray(table[i].name) + " and " + table[j].name;
            if (designedOverlap.isEmpty()) {
                QVERIFY2(overlap.isEmpty(), pair);
                continue;
            }
            // How deep one runs into the other; rounding may add a pixel.
            const auto depth = [](const QRect& r) { return qMin(r.width(), r.height()); };
            QVERIFY2(depth(overlap) <= scaled(depth(designedOverlap), scale) + 1, pair);
        }
    }
}

void TestWindow::designScaledToTheFont_data()
{
    QTest::addColumn<QFont>("font");
    QTest::addColumn<bool>("larger");
    QTest::addColumn<bool>("shortened"); // too tall for the screen (1920x1080)
    QTest::newRow("platform default") << QFont() << false << false;
    QTest::newRow("DejaVu Sans 12 pt") << dejaVuSans(12) << true << false;
    QTest::newRow("DejaVu Sans 16 pt") << dejaVuSans(16) << true << false;
    QTest::newRow("DejaVu Sans 20 pt") << dejaVuSans(20) << true << true;
    QTest::newRow("GNOME's Cantarell 11 pt") << cantarell(11) << true << false;
}

void TestWindow::designScaledToTheFont()
{
    QFETCH(QFont, font);
    QFETCH(bool, larger);
    QFETCH(bool, shortened);

    if (larger) {
        // The font itself, not a stand-in (fonts-dejavu-core, fonts-cantarell).
        QCOMPARE(QFontInfo(font).family(), font.family());
        form.reset();
        QApplication::setFont(font);
        showNewForm();
    }
    // The design's pixels are for the platform's default font; the scale is the ratio of
    // the font heights.
    const double scale =
        double(QFontMetrics(QApplication::font()).height()) / QFontMetrics(platformFont).height();
    QCOMPARE(scale > 1.2, larger);
    verifyDesignScaledBy(scale, shortened);
}

void TestWindow::designFollowsFontChange()
{
    const QFont font = dejaVuSans(16);
    // The window from init stays open, so this reaches it as a font change and not through its
    // constructor.
    QApplication::setFont(font);
    const double scale = double(QFontMetrics(font).height()) / QFontMetrics(platformFont).height();
    // Retries, as the window need not have finished rescaling when setFont returns. The width
    // serves as the signal that it has; the full check follows once.
    QTRY_COMPARE(form->width(), scaled(770, scale));
    verifyDesignScaledBy(scale);

    QApplication::setFont(platformFont);
    // Going back must give exactly the designed size. Sizes computed from already rounded ones,
    // instead of from the design, could end a pixel off here.
    QTRY_COMPARE(form->size(), QSize(770, 541));
    verifyDesignScaledBy(1);
}

namespace {

// One control as the child of scalesDrawWhole saw it: its place, and the style's mark in it
// (an indicator, or the list view's scroll bar) with the pixel metric that sizes the mark.
struct SeenControl
{
    // The place within the design, in logical pixels. The mark is relative to the control's own
    // corner, and a metric of 0 means that the control has no mark.
    QRect geometry;
    QRect mark;
    int metric = 0;
};

struct SeenWindow
{
    // The size of the design widget, not of the window around it. The child reports logical
    // pixels; multiplied by pixelRatio they become device pixels.
    QSize clientArea;
    double pixelRatio = 0;
    QHash<QString, SeenControl> controls;
};

SeenWindow parseScaleChild(const QByteArray& output)
{
    SeenWindow seen;
    // Lines are told apart by their number of fields, and other lines are skipped. "Button2 54 32
    // 75 25 0 0 0 0 0" gives the rectangle 54, 32, 75, 25 with an empty mark and metric 0. The
    // format must match the printf calls in runScaleChild.
    for (const QByteArray& line : output.split('\n')) {
        const QList<QByteArray> f = line.split(' ');
        // The fifth field, the height of the window's font, counts towards recognising the line
        // but is not kept.
        if (f.size() == 5 && f[0] == "window") {
            seen.clientArea = {f[1].toInt(), f[2].toInt()};
            seen.pixelRatio = f[3].toDouble();
        } else if (f.size() == 10) {
            seen.controls.insert(QString::fromLatin1(f[0]),
                                 {QRect(f[1].toInt(), f[2].toInt(), f[3].toInt(), f[4].toInt()),
                                  QRect(f[5].toInt(), f[6].toInt(), f[7].toInt(), f[8].toInt()),
                                  f[9].toInt()});
        }
    }
    return seen;
}

bool onWholeDevicePixels(const QRect& rect, double ratio)
{
    // At a ratio of 1.5, a position of 54 lands on 81 and passes, while a width of 75 gives 112.5
    // and fails. The small tolerance absorbs floating-point error. With a whole ratio each
    // rectangle passes.
    const auto whole = [ratio](int pixels) {
        return qAbs(pixels * ratio - std::round(pixels * ratio)) < 1e-6;
    };
    return whole(rect.left()) && whole(rect.top()) && whole(rect.width()) && whole(rect.height());
}

// Where the year box draws its drop-down arrow, by the style's own measure.
QRect comboArrow(QComboBox* combo)
{
    // initFrom fills in only what is common to all widgets, so the combo box's own properties are
    // set by hand. They affect where the style puts the arrow and must agree with how the year box
    // is set up, which startState checks to be editable.
    QStyleOptionComboBox option;
    option.initFrom(combo);
    option.editable = true;
    option.frame = true;
    return combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxArrow,
                                          combo);
}

// The style's metric for the mark a control of the design carries, at the default font.
int markMetric(QWidget* widget)
{
    // Read in the parent process, whose window has the default font, this is the unscaled value
    // against which the child's metric is compared. runScaleChild picks its metrics in the same
    // way, and the two have to be changed together. A result of 0 tells the caller to skip the
    // mark checks.
    if (auto* combo = qobject_cast<QComboBox*>(widget))
        return comboArrow(combo).width();
    if (auto* memo = qobject_cast<QPlainTextEdit*>(widget))
        return widget->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr,
                                            memo->verticalScrollBar());
    if (qobject_cast<QRadioButton*>(widget))
        return widget->style()->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth, nullptr, widget);
    if (qobject_cast<QCheckBox*>(widget))
        return widget->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, widget);
    return 0;
}

} // namespace

// The environment of a child that starts the program at the desktop's font, as GNOME hands it
// to Qt (GTK's setting, read by Qt's gtk3 theme); none given: the platform's default.
void withDesktopFont(QProcessEnvironment& environment, const QString& desktopFont,
                     const QTemporaryDir& config)
{
    // The result goes through a reference because QVERIFY needs a void function. The folder
    // belongs to the caller and has to exist until the child has ended, since the child reads its
    // settings from there.
    environment = QProcessEnvironment::systemEnvironment();
    // A platform theme set for the test run itself would otherwise reach the child and bring its
    // own font with it, even in rows that ask for the default.
    environment.remove(QStringLiteral("QT_QPA_PLATFORMTHEME"));
    if (desktopFont.isEmpty())
        return;
    QVERIFY(QDir(config.path()).mkpath(QStringLiteral("gtk-3.0")));
    QFile settings(config.filePath(QStringLiteral("gtk-3.0/settings.ini")));
    QVERIFY(settings.open(QIODevice::WriteOnly));
    settings.write("[Settings]\ngtk-font-name=" + desktopFont.toUtf8() + "\n");
    // Closing writes out what is still buffered; the child could otherwise find an empty file.
    settings.close();
    environment.insert(QStringLiteral("QT_QPA_PLATFORMTHEME"), QStringLiteral("gtk3"));
    // Points the child at the temporary folder, so that it reads these settings and not those of
    // the user who runs the tests.
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
}

void TestWindow::scalesDrawWhole_data()
{
    QTest::addColumn<QString>("variable");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("desktopFont"); // GTK's font setting, through Qt's gtk3 theme
    QTest::addColumn<double>("grows");        // the least the window grows on the screen
    // A scale factor set for Qt itself is kept as set: a fractional one puts the design's odd
    // pixels between device pixels.
    QTest::addColumn<bool>("wholePixels");

    const QString dpi = QStringLiteral("QT_FONT_DPI");
    const QString factor = QStringLiteral("QT_SCALE_FACTOR");
    // The expected growth of the dpi rows is the value divided by 96: 120 / 96 = 1.25 and 144 / 96
    // = 1.5. For the desktop fonts it is only a lower bound, as the real growth depends on the
    // font's height.
    QTest::newRow("96 dpi") << dpi << QStringLiteral("96") << QString() << 1.0 << true;
    QTest::newRow("120 dpi") << dpi << QStringLiteral("120") << QString() << 1.25 << true;
    QTest::newRow("144 dpi") << dpi << QStringLiteral("144") << QString() << 1.5 << true;
    QTest::newRow("192 dpi") << dpi << QStringLiteral("192") << QString() << 2.0 << true;
    QTest::newRow("scale factor 2") << factor << QStringLiteral("2") << QString() << 2.0 << true;
    QTest::newRow("scale factor 1.5")
        << factor << QStringLiteral("1.5") << QString() << 1.5 << false;
    QTest::newRow("16 pt desktop font")
        << QString() << QString() << QStringLiteral("DejaVu Sans 16") << 1.5 << true;
    QTest::newRow("20 pt desktop font")
        << QString() << QString() << QStringLiteral("DejaVu Sans 20") << 2.0 << true;
}

// The window started at each scale (the scale is read when the application starts, so in a
// child process): every control inside the client area on whole device pixels, no overlap
// the design lacks, and the style's marks grown as the design has grown.
void TestWindow::scalesDrawWhole()
{
    QFETCH(QString, variable);
    QFETCH(QString, value);
    QFETCH(QString, desktopFont);
    QFETCH(double, grows);
    QFETCH(bool, wholePixels);
    // The parent's platform decides, because the child inherits its environment and would draw on
    // the same one.
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("needs an X display: runs as tst_window_scales");

    QProcessEnvironment environment;
    QTemporaryDir config;
    withDesktopFont(environment, desktopFont, config);
    if (!variable.isEmpty())
        environment.insert(variable, value);
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.setProcessEnvironment(environment);
    // The same executable again: main sees the argument and runs runScaleChild instead of the
    // tests. Only error output is forwarded, so that standard output can be read here as the
    // report.
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--scale-child")});
    QVERIFY(child.waitForFinished(30000));
    QCOMPARE(child.exitCode(), 0);
    const SeenWindow seen = parseScaleChild(child.readAllStandardOutput());
    // Looking up a missing name would quietly give an empty SeenControl, so the number of controls
    // is checked before any of them is used.
    QCOMPARE(seen.controls.size(), designTable().size());

    const double ratio = seen.pixelRatio;
    const double scale = seen.clientArea.width() / 770.0; // the design's own growth
    // Growth may come from larger logical sizes, from a higher pixel ratio or from both, and only
    // the product is what the user sees. A design still 770 wide at a ratio of 2 counts as 2.0,
    // and so does one 1540 wide at a ratio of 1. The 0.01 makes room for rounding.
    QVERIFY2(scale * ratio >= grows - 0.01, qPrintable(QString::number(scale * ratio)));
    QVERIFY(!wholePixels || onWholeDevicePixels(QRect(QPoint(), seen.clientArea), ratio));
    const QRect clientArea(QPoint(), seen.clientArea);
    for (const DesignedControl& designed : designTable()) {
        const SeenControl& shown = seen.controls[QLatin1String(designed.name)];
        QVERIFY2(clientArea.contains(shown.geometry), designed.name);
        // Written as an implication: only rows with wholePixels set demand it. At a factor of 1.5
        // a button 75 wide cannot end on a device pixel.
        QVERIFY2(!wholePixels || onWholeDevicePixels(shown.geometry, ratio), designed.name);
        const int metric = markMetric(c(designed.name));
        if (metric == 0)
            continue;
        // The mark is in the control's own coordinates, so it is compared with a rectangle of the
        // control's size at 0, 0.
        QVERIFY2(QRect(QPoint(), shown.geometry.size()).contains(shown.mark), designed.name);
        // A child control inside another (the list view's scroll bar) covers the edge of the
        // other's frame when it lies between device pixels, at any scale.
        if (qobject_cast<QPlainTextEdit*>(c(designed.name)))
            QVERIFY2(onWholeDevicePixels(shown.mark, ratio), designed.name);
        const QByteArray what = QByteArray(designed.name) + ": " +
                                QByteArray::number(shown.metric) + " px, designed " +
                                QByteArray::number(metric) + " px";
        // The metric may be off by 8 percent, but at least by one pixel, since styles round their
        // sizes. A metric of 13 at a scale of 2 should be 26, the allowance is 2.08, and so 24 to
        // 28 pass.
        QVERIFY2(qAbs(shown.metric - metric * scale) <= qMax(1.0, 0.08 * metric * scale), what);
        // The metric alone is only a number from the style; this ties it to what is drawn. The
        // smaller side is used because a scroll bar's extent is its width, however long the bar
        // is.
        QVERIFY2(qAbs(qMin(shown.mark.width(), shown.mark.height()) - shown.metric) <= 1, what);
    }
    const QList<DesignedControl>& table = designTable();
    for (qsizetype i = 0; i < table.size(); ++i) {
        for (qsizetype j = i + 1; j < table.size(); ++j) {
            const QRect designedOverlap = table[i].geometry & table[j].geometry;
            const QRect overlap = seen.controls[QLatin1String(table[i].name)].geometry &
                                  seen.controls[QLatin1String(table[j].name)].geometry;
            const QByteArray pair = QByteArray(table[i].name) + " and " + table[j].name;
            const auto depth = [](const QRect& r) {
                return r.isEmpty() ? 0 : qMin(r.width(), r.height());
            };
            // A pair that is apart in the design has a depth of 0 and may touch by one pixel here,
            // where verifyDesignScaledBy allows none. The overlapping check boxes get their scaled
            // depth plus one.
            QVERIFY2(depth(overlap) <= scaled(depth(designedOverlap), scale) + 1, pair);
        }
    }
}

void TestWindow::fitsTheScreen_data()
{
    QTest::addColumn<QString>("desktopFont"); // empty: the platform's default
    QTest::addColumn<QSize>("screen");        // the display's; other rows skip
    QTest::addColumn<bool>("asDesigned");     // the design fits at its place

    QTest::newRow("default font on 1366x768") << QString() << QSize(1366, 768) << true;
    QTest::newRow("16 pt on 1366x768") << "DejaVu Sans 16" << QSize(1366, 768) << false;
    QTest::newRow("20 pt on 1366x768") << "DejaVu Sans 20" << QSize(1366, 768) << false;
    QTest::newRow("16 pt on 1280x720") << "DejaVu Sans 16" << QSize(1280, 720) << false;
    QTest::newRow("20 pt on 1280x720") << "DejaVu Sans 20" << QSize(1280, 720) << false;
    QTest::newRow("20 pt on 1280x1024") << "DejaVu Sans 20" << QSize(1280, 1024) << false;
}

namespace {

// What the child of fitsTheScreen saw: the screen's available area, the window with its frame,
// and each control the focus reached by Tab, with the part of the window that showed the
// design then, all in screen coordinates.
struct SeenFit
{
    QHash<QString, QRect> areas; // "available", "frame", "client", "minimum", "design"
    QStringList focused;
    QList<QRect> focusedAt;
    QList<QRect> shownAt;
    // At start and after each add: each control on the screen and whether its caption (or a
    // sample of its text) shows whole, and the part of the window that showed the design.
    QStringList states;
    QList<QHash<QString, std::pair<QRect, bool>>> controls;
    QList<QRect> shown;
};

SeenFit parseFitChild(const QByteArray& output)
{
    SeenFit seen;
    for (const QByteArray& line : output.split('\n')) {
        const QList<QByteArray> f = line.split(' ');
        const auto rect = [&f](int at) {
            return QRect(f[at].toInt(), f[at + 1].toInt(), f[at + 2].toInt(), f[at + 3].toInt());
        };
        if (f[0] == "state") {
            seen.states << QString::fromLatin1(line.mid(6));
            seen.controls.append(QHash<QString, std::pair<QRect, bool>>());
        } else if (f.size() == 7 && f[0] == "control" && !seen.controls.isEmpty()) {
            seen.controls.last().insert(QString::fromLatin1(f[1]), {rect(2), f[6] == "1"});
        } else if (f.size() == 5 && f[0] == "shown") {
            seen.shown << rect(1);
        } else if (f.size() == 5) {
            seen.areas.insert(QString::fromLatin1(f[0]), rect(1));
        } else if (f.size() == 10 && f[0] == "focus") {
            seen.focused << QString::fromLatin1(f[1]);
            seen.focusedAt << rect(2);
            seen.shownAt << rect(6);
        }
    }
    return seen;
}

QByteArray described(const QRect& r)
{
    return QByteArray::number(r.width()) + "x" + QByteArray::number(r.height()) + " at " +
           QByteArray::number(r.x()) + "," + QByteArray::number(r.y());
}

// The window inside the screen's available area with its frame, at start and after each add:
// the design whole in the window, nothing scrolled, every control whole in the part that
// shows it, its caption whole.
void verifyWholeOnScreen(const SeenFit& seen)
{
    const QRect available = seen.areas.value(QStringLiteral("available"));
    const QRect frame = seen.areas.value(QStringLiteral("frame"));
    const QRect client = seen.areas.value(QStringLiteral("client"));
    QVERIFY(!available.isEmpty());
    QVERIFY2(available.contains(frame), described(frame) + " on " + described(available));
    QVERIFY(frame.contains(client));
    QCOMPARE(seen.areas.value(QStringLiteral("design")).size(), client.size());
    QCOMPARE(seen.states, QStringList({"start", "add 1", "add 2", "add 3"}));
    QCOMPARE(seen.shown.size(), seen.states.size());
    for (qsizetype i = 0; i < seen.states.size(); ++i) {
        QCOMPARE(seen.shown[i], client);
        QCOMPARE(seen.controls[i].size(), designTable().size());
        for (auto it = seen.controls[i].cbegin(); it != seen.controls[i].cend(); ++it) {
            const QByteArray what = seen.states[i].toLatin1() + ": " + it.key().toLatin1() + " " +
                                    described(it->first) + " in " + described(client);
            QVERIFY2(client.contains(it->first), what);
            QVERIFY2(it->second, what + ", its text cut");
        }
    }
}

} // namespace

// The window started at a desktop font on a screen with a window manager: inside the screen's
// available area with its frame, at the designed place and size where they fit; every control
// reached by Tab and shown whole on the screen when focused.
void TestWindow::fitsTheScreen()
{
    QFETCH(QString, desktopFont);
    QFETCH(QSize, screen);
    QFETCH(bool, asDesigned);
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("needs an X display with a window manager: runs as tst_window_fits_*");
    if (QGuiApplication::primaryScreen()->size() != screen)
        QSKIP("for another screen size: runs as tst_window_fits_*");

    QProcessEnvironment environment;
    QTemporaryDir config;
    withDesktopFont(environment, desktopFont, config);
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--fit-child")});
    QVERIFY(child.waitForFinished(30000));
    QCOMPARE(child.exitCode(), 0);
    const SeenFit seen = parseFitChild(child.readAllStandardOutput());
    const QRect available = seen.areas.value(QStringLiteral("available"));
    const QRect frame = seen.areas.value(QStringLiteral("frame"));
    const QRect client = seen.areas.value(QStringLiteral("client"));
    const QSize design = seen.areas.value(QStringLiteral("design")).size();
    const QSize minimum = seen.areas.value(QStringLiteral("minimum")).size();
    qInfo("screen %dx%d, available %dx%d; design %dx%d; window %dx%d at %d,%d, with its frame "
          "%dx%d at %d,%d; minimum %dx%d",
          screen.width(), screen.height(), available.width(), available.height(), design.width(),
          design.height(), client.width(), client.height(), client.x(), client.y(), frame.width(),
          frame.height(), frame.x(), frame.y(), minimum.width(), minimum.height());

    QVERIFY2(frame.contains(client) && frame != client, "no frame from the window manager");
    verifyWholeOnScreen(seen);
    if (asDesigned)
        QCOMPARE(client, QRect(343, 137, 770, 541));
    else
        QVERIFY(client.size() != QSize(770, 541));
    QVERIFY(minimum.width() <= client.width() && minimum.height() <= client.height());
    QVERIFY(minimum.width() >= 288 && minimum.height() >= 378); // the list view's design size

    const QStringList order = {"Edit1",     "ComboBox1", "RadioButton1", "CheckBox1",
                               "CheckBox2", "Button1",   "Memo1",        "Button2",
                               "Button3",   "Button4",   "Edit1"};
    QCOMPARE(seen.focused, order);
    for (qsizetype i = 0; i < seen.focused.size(); ++i) {
        const QByteArray what = seen.focused[i].toLatin1();
        QVERIFY2(seen.shownAt[i].contains(seen.focusedAt[i]), what);
        QVERIFY2(client.contains(seen.focusedAt[i]), what);
    }
}

void TestWindow::fitsSmallScreens_data()
{
    QTest::addColumn<QSize>("screen"); // in device pixels
    QTest::addColumn<int>("points");   // of DejaVu Sans, the desktop font; 0: the platform's
    QTest::addColumn<QString>("scaleFactor");
    QTest::addColumn<bool>("asDesigned");

    QTest::newRow("default font on 1280x720") << QSize(1280, 720) << 0 << QString() << true;
    QTest::newRow("16 pt on 1280x720") << QSize(1280, 720) << 16 << QString() << false;
    QTest::newRow("20 pt on 1280x720") << QSize(1280, 720) << 20 << QString() << false;
    QTest::newRow("16 pt on 1366x768") << QSize(1366, 768) << 16 << QString() << false;
    QTest::newRow("20 pt on 1366x768") << QSize(1366, 768) << 20 << QString() << false;
    QTest::newRow("20 pt on 1600x900") << QSize(1600, 900) << 20 << QString() << false;
    QTest::newRow("20 pt on 2560x1440 at scale factor 2")
        << QSize(2560, 1440) << 20 << QStringLiteral("2") << false;
    QTest::newRow("16 pt on 1920x1200 at scale factor 1.5")
        << QSize(1920, 1200) << 16 << QStringLiteral("1.5") << false;
}

// The real window on a screen of each size (offscreen, which frames nothing): whole inside the
// screen, at start and after three adds by keyboard, with nothing scrolled.
void TestWindow::fitsSmallScreens()
{
    QFETCH(QSize, screen);
    QFETCH(int, points);
    QFETCH(QString, scaleFactor);
    QFETCH(bool, asDesigned);

    QTemporaryDir config;
    const QString screens = config.filePath(QStringLiteral("screen.json"));
    QFile file(screens);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QStringLiteral(R"({"screens": [{"name": "Small", "x": 0, "y": 0, "width": %1, )"
                              R"("height": %2, "logicalDpi": 96}]})")
                   .arg(screen.width())
                   .arg(screen.height())
                   .toUtf8());
    file.close();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), "offscreen:configfile=" + screens);
    environment.remove(QStringLiteral("QT_QPA_PLATFORMTHEME"));
    if (!scaleFactor.isEmpty())
        environment.insert(QStringLiteral("QT_SCALE_FACTOR"), scaleFactor);
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--fit-child"), QString::number(points)});
    QVERIFY(child.waitForFinished(30000));
    QCOMPARE(child.exitCode(), 0);
    const SeenFit seen = parseFitChild(child.readAllStandardOutput());
    const QRect available = seen.areas.value(QStringLiteral("available"));
    QCOMPARE(available.size(), screen / (scaleFactor.isEmpty() ? 1.0 : scaleFactor.toDouble()));
    verifyWholeOnScreen(seen);
    const QRect client = seen.areas.value(QStringLiteral("client"));
    QCOMPARE(client == QRect(343, 137, 770, 541), asDesigned);
}

void TestWindow::startState()
{
    QVERIFY(listed().isEmpty());
    QCOMPARE(QApplication::focusWidget(), c("Edit1"));
    QVERIFY(c<QLineEdit>("Edit1")->text().isEmpty());

    auto* year = c<QComboBox>("ComboBox1");
    QVERIFY(year->isEditable());
    QStringList items;
    for (int i = 0; i < year->count(); ++i)
        items << year->itemText(i);
    QCOMPARE(items, QStringList({"1993", "1994", "1995", "1996", "1997", "1998", "1999", "2000"}));
    QCOMPARE(year->currentIndex(), 0);

    QVERIFY(c<QRadioButton>("RadioButton1")->isChecked());
    QVERIFY(!c<QRadioButton>("RadioButton2")->isChecked());
    QVERIFY(!c<QCheckBox>("CheckBox1")->isChecked());
    QVERIFY(!c<QCheckBox>("CheckBox2")->isChecked());
}

void TestWindow::listViewBehaviour()
{
    auto* memo = c<QPlainTextEdit>("Memo1");
    QVERIFY(!memo->isReadOnly());
    QCOMPARE(memo->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    QCOMPARE(memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QCOMPARE(memo->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QVERIFY(memo->verticalScrollBar()->isVisible());

    // Typing in the list view shows, but never reaches the diary; Tab leaves it.
    memo->setFocus();
    QTest::keyClicks(memo, QStringLiteral("typed"));
    QTest::keyClick(memo, Qt::Key_Tab);
    QCOMPARE(memo->toPlainText(), QStringLiteral("typed"));
    QCOMPARE(QApplication::focusWidget(), c("Button2"));
    QCOMPARE(Pocet, 0);

    add("Eva", "1993");
    QCOMPARE(listed(), QStringList({"typed", "Eva 1993 Muž"}));
}

void TestWindow::tabOrder_data()
{
    QTest::addColumn<bool>("womanChecked");
    QTest::addColumn<QStringList>("order");
    // Ends with Edit1, so a row covers the way round the chain and back to the start. Both rows
    // share this part, as only the stop of the radio pair differs.
    const QStringList tail = {"CheckBox1", "CheckBox2", "Button1", "Memo1",
                              "Button2",   "Button3",   "Button4", "Edit1"};
    QTest::newRow("man checked") << false
                                 << QStringList({"Edit1", "ComboBox1", "RadioButton1"}) + tail;
    QTest::newRow("woman checked")
        << true << QStringList({"Edit1", "ComboBox1", "RadioButton2"}) + tail;
}

void TestWindow::tabOrder()
{
    QFETCH(bool, womanChecked);
    QFETCH(QStringList, order);

    c<QRadioButton>(womanChecked ? "RadioButton2" : "RadioButton1")->setChecked(true);
    c("Edit1")->setFocus();
    QStringList visited = {QApplication::focusWidget()->objectName()};
    // Bounded by the length of the expected order and not by the return to Edit1. A chain that
    // never comes back thus fails the comparison instead of looping for ever.
    while (visited.size() < order.size()) {
        // Each key goes to the widget that has the focus at that moment, as the keyboard would
        // send it.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited << QApplication::focusWidget()->objectName();
    }
    QCOMPARE(visited, order);
}

void TestWindow::inputsHaveAccessibleNames()
{
    // Screen readers name the text inputs by their label (each label is its input's buddy),
    // the rest by their own caption or name.
    for (const auto& [input, label] : {std::pair{"Edit1", "Label1"}, {"ComboBox1", "Label2"}}) {
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(c(input));
        // Each relation is a pair of an interface and the kind of relation; first is the label
        // itself. Exactly one is required, so that a reader does not announce two names for one
        // input.
        const auto labels = accessible->relations(QAccessible::Label);
        QCOMPARE(labels.size(), 1);
        QCOMPARE(labels.first().first->object(), c(label));
    }
    const QList<std::pair<const char*, QString>> named = {
        {"RadioButton1", "Muž"},  {"RadioButton2", "Žena"}, {"CheckBox1", "Rodina"},
        {"CheckBox2", "Kamarat"}, {"Memo1", "Zoznam osob"}, {"Button1", "Pridaj"},
        {"Button2", "Uloz"},      {"Button3", "Nacitaj"},   {"Button4", "Export"}};
    for (const auto& [name, accessibleName] : named) {
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(c(name));
        QCOMPARE(accessible->text(QAccessible::Name), accessibleName);
    }
}

void TestWindow::screenReaderContext_data()
{
    QTest::addColumn<QString>("control"); // empty: the window itself
    QTest::addColumn<QAccessible::Role>("role");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("description");

    // A frame on the desktop (AT-SPI role frame), not a filler.
    QTest::newRow("window") << "" << QAccessible::Window << "Vavodado"
                            << "";
    // Named by its label, not by its value "1993".
    QTest::newRow("year box") << "ComboBox1" << QAccessible::ComboBox << "Rok narodenia"
                              << "";
    // Each choice tells its group.
    QTest::newRow("man") << "RadioButton1" << QAccessible::RadioButton << "Muž"
                         << "Pohlavie";
    QTest::newRow("woman") << "RadioButton2" << QAccessible::RadioButton << "Žena"
                           << "Pohlavie";
    QTest::newRow("family") << "CheckBox1" << QAccessible::CheckBox << "Rodina"
                            << "Skupina";
    QTest::newRow("friends") << "CheckBox2" << QAccessible::CheckBox << "Kamarat"
                             << "Skupina";
}

void TestWindow::screenReaderContext()
{
    // This local variable hides the function template of the same name for the rest of the test,
    // which is why the lookup below goes through c().
    QFETCH(QString, control);
    QFETCH(QAccessible::Role, role);
    QFETCH(QString, name);
    QFETCH(QString, description);

    QObject* object = control.isEmpty() ? form.get() : c(control.toLatin1().constData());
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(object);
    QVERIFY(accessible);
    QCOMPARE(accessible->role(), role);
    QCOMPARE(accessible->text(QAccessible::Name), name);
    QCOMPARE(accessible->text(QAccessible::Description), description);
}

void TestWindow::yearBoxForScreenReaders()
{
    auto* year = c<QComboBox>("ComboBox1");
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(year);
    QCOMPARE(accessible->text(QAccessible::Value), QStringLiteral("1993"));

    // With the text selected, the first key replaces it; otherwise the keys would be added to
    // "1993". After typing, the name must still be the label's while only the value changes.
    year->lineEdit()->selectAll();
    QTest::keyClicks(year->lineEdit(), QStringLiteral("19x5"));
    QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("Rok narodenia"));
    QCOMPARE(accessible->text(QAccessible::Value), QStringLiteral("19x5"));

    // Still a combo box to a screen reader: the list and the edit field, and the list opens.
    QCOMPARE(accessible->childCount(), 2);
    // The order is fixed: the list is child 0 and the edit field child 1. indexOfChild below must
    // give the same number back.
    QCOMPARE(accessible->child(0)->object(), year->view());
    QCOMPARE(accessible->child(1)->object(), year->lineEdit());
    QCOMPARE(accessible->indexOfChild(accessible->child(1)), 1);
    QAccessibleActionInterface* actions = accessible->actionInterface();
    QVERIFY(actions);
    QVERIFY(actions->actionNames().contains(QAccessibleActionInterface::showMenuAction()));
    QVERIFY(accessible->state().editable);
    QVERIFY(accessible->state().expandable);
    // One action both opens and closes the list, so it is called a second time below. Visibility
    // is retried each time, since a popup need not change at once.
    actions->doAction(QAccessibleActionInterface::showMenuAction());
    QTRY_VERIFY(year->view()->isVisible());
    QVERIFY(accessible->state().expanded);
    actions->doAction(QAccessibleActionInterface::showMenuAction());
    QTRY_VERIFY(!year->view()->isVisible());
    QVERIFY(!accessible->state().expanded);
}

void TestWindow::listViewShowsFocusFrame()
{
    auto* memo = c("Memo1");
    // A strip just above the list view, outside its own drawing (where the cursor blinks).
    const QRect above(memo->x() - 2, memo->y() - 2, memo->width() + 4, 2);
    // Renders the strip anew at each call, so the three pictures can be compared with one another.
    const auto strip = [this, above] { return form->grab(above).toImage(); };

    // Edit1 has the focus at this point, as startState shows, and gets it back at the end. The
    // first and last pictures are thus taken in the same state and may be compared for equality.
    const QImage unfocused = strip();
    memo->setFocus();
    QVERIFY(memo->hasFocus());
    QVERIFY2(strip() != unfocused, "no focus frame around the focused list view");
    c("Edit1")->setFocus();
    QCOMPARE(strip(), unfocused);
}

void TestWindow::addFlow_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("year");
    QTest::addColumn<bool>("woman");
    QTest::addColumn<bool>("family");
    QTest::addColumn<bool>("friends");
    QTest::addColumn<QString>("line");

    QTest::newRow("defaults") << "Eva"
                              << "1993" << false << false << false << "Eva 1993 Muž";
    QTest::newRow("woman, friends") << "Eva"
                                    << "1993" << true << false << true << "Eva 1993 Žena Kamarat";
    // Both groups appear in a fixed order, Rodina before Kamarat.
    QTest::newRow("both groups, typed year")
        << "Ján Kováč"
        << "1995" << false << true << true << "Ján Kováč 1995 Muž Rodina Kamarat";
    // A year after a dollar sign is read as hexadecimal: 7CA is 7 * 256 + 12 * 16 + 10 = 1994. The
    // empty name still gets its separating space, so the line starts with one.
    QTest::newRow("empty name, hex year")
        << ""
        << "$7CA" << false << false << true << " 1994 Muž Kamarat";
    // The name keeps its spaces, semicolon and quotes, while the year is converted to a number and
    // loses its leading space. The two spaces at the end of the name and the separator make three
    // before -12.
    QTest::newRow("name kept whole")
        << "  a;b \"c\"  "
        << " -12" << true << true << false << "  a;b \"c\"   -12 Žena Rodina";
}

void TestWindow::addFlow()
{
    QFETCH(QString, name);
    QFETCH(QString, year);
    QFETCH(bool, woman);
    QFETCH(bool, family);
    QFETCH(bool, friends);
    QFETCH(QString, line);

    auto* edit = c<QLineEdit>("Edit1");
    edit->insert(name); // key clicks cannot carry every letter
    auto* yearBox = c<QComboBox>("ComboBox1");
    yearBox->lineEdit()->selectAll();
    QTest::keyClicks(yearBox->lineEdit(), year);
    if (woman)
        QTest::mouseClick(c("RadioButton2"), Qt::LeftButton);
    if (family)
        QTest::mouseClick(c("CheckBox1"), Qt::LeftButton);
    if (friends)
        QTest::mouseClick(c("CheckBox2"), Qt::LeftButton);
    QTest::mouseClick(c("Button1"), Qt::LeftButton);

    QCOMPARE(listed(), QStringList{line});
    QCOMPARE(Pocet, 1);
    QCOMPARE(Osoby[1].Meno, name.toUtf8());
    QVERIFY(edit->text().isEmpty());
    // Everything but the name stays for the next person.
    QCOMPARE(yearBox->currentText(), year);
    QCOMPARE(c<QRadioButton>("RadioButton2")->isChecked(), woman);
    QCOMPARE(c<QCheckBox>("CheckBox1")->isChecked(), family);
    QCOMPARE(c<QCheckBox>("CheckBox2")->isChecked(), friends);

    QTest::keyClicks(edit, QStringLiteral("Next"));
    QTest::mouseClick(c("Button1"), Qt::LeftButton);
    QCOMPARE(listed().size(), 2);
    QVERIFY(listed().last().startsWith(QLatin1String("Next ")));
}

void TestWindow::enterAddsOnlyOnAButton()
{
    QTest::keyClicks(c("Edit1"), QStringLiteral("Eva"));
    QTest::keyClick(c("Edit1"), Qt::Key_Return);
    QTest::keyClick(c<QComboBox>("ComboBox1")->lineEdit(), Qt::Key_Return);
    QTest::keyClick(c<QComboBox>("ComboBox1")->lineEdit(), Qt::Key_Enter);
    QCOMPARE(Pocet, 0);
    QCOMPARE(c<QComboBox>("ComboBox1")->count(), 8);

    c("Button1")->setFocus();
    QTest::keyClick(c("Button1"), Qt::Key_Return);
    QCOMPARE(listed(), QStringList{"Eva 1993 Muž"});
    QTest::keyClick(c("Button1"), Qt::Key_Space);
    QTest::keyClick(c("Button1"), Qt::Key_Enter);
    QCOMPARE(Pocet, 3);
}

void TestWindow::badYearShowsErrorBoxAndChangesNothing()
{
    add("Eva", "1993");
    BoxAnswerer boxes(BoxAnswerer::PressOk);
    add("Jan", "19x5");

    QCOMPARE(boxes.seen.size(), 1);
    const SeenBox& box = boxes.seen.first();
    QCOMPARE(box.icon, QMessageBox::Critical);
    QCOMPARE(box.title, applicationTitle());
    QCOMPARE(box.text, QStringLiteral("\"19x5\" is an invalid integer."));
    QVERIFY(box.informativeText.contains(QLatin1String("OK")));
    QVERIFY(box.informativeText.contains(QLatin1String("Cancel")));
    QCOMPARE(box.informativeText.count(QLatin1Char('\n')), 1);
    QCOMPARE(box.buttons, (QList{QMessageBox::Ok, QMessageBox::Cancel}));
    QCOMPARE(box.defaultButton, QMessageBox::Ok);

    QCOMPARE(Pocet, 1);
    QCOMPARE(listed(), QStringList{"Eva 1993 Muž"});
    QCOMPARE(c<QLineEdit>("Edit1")->text(), QStringLiteral("Jan"));

    // What the user typed is shown as typed, never as markup.
    add("Jan", "<b>19</b>");
    QCOMPARE(boxes.seen.size(), 2);
    QCOMPARE(boxes.seen[1].text, QStringLiteral("\"<b>19</b>\" is an invalid integer."));
    QCOMPARE(boxes.seen[1].textFormat, Qt::PlainText);

    // The window goes on working.
    c<QComboBox>("ComboBox1")->setEditText(QStringLiteral("1994"));
    QTest::mouseClick(c("Button1"), Qt::LeftButton);
    QCOMPARE(listed(), QStringList({"Eva 1993 Muž", "Jan 1994 Muž"}));
}

void TestWindow::fullDiaryRefusesMore()
{
    for (int i = 0; i < MaxOsob; ++i)
        add(QStringLiteral("P%1").arg(i), "1993");
    BoxAnswerer boxes(BoxAnswerer::PressOk);
    add("Extra", "1993");
    QCOMPARE(boxes.seen.size(), 1);
    QCOMPARE(boxes.seen.first().text, QStringLiteral("Diar je plny, najviac 100 osob."));
    QCOMPARE(Pocet, 100);
    QCOMPARE(listed().size(), 100);
    QCOMPARE(c<QLineEdit>("Edit1")->text(), QStringLiteral("Extra"));
}

namespace {

// "Pridaj" pressed as a user does: by the mouse, or by a key on the focused button.
void pressAdd(QWidget* button, const QString& how)
{
    if (how == QLatin1String("mouse")) {
        QTest::mouseClick(button, Qt::LeftButton);
        return;
    }
    // For the keyboard the focus has to be on the control just before the button in the tab chain,
    // as Tab is pressed here to get there. The comparison fails if it was not. It leaves only this
    // helper, so the calling test continues.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::NoModifier);
    QCOMPARE(QApplication::focusWidget(), button);
    QTest::keyClick(button, how == QLatin1String("Space") ? Qt::Key_Space : Qt::Key_Return);
}

} // namespace

void TestWindow::focusForTheNextPerson_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("mouse") << "mouse";
    QTest::newRow("Space") << "Space";
    QTest::newRow("Enter") << "Enter";
}

// The next person is typed at once, whichever way the add was pressed.
void TestWindow::focusForTheNextPerson()
{
    QFETCH(QString, how);
    QTest::keyClicks(c("Edit1"), QStringLiteral("Eva"));
    // The last input before "Pridaj" in the tab chain.
    c("CheckBox2")->setFocus(Qt::TabFocusReason);
    pressAdd(c("Button1"), how);
    QCOMPARE(listed(), QStringList{"Eva 1993 Muž"});
    QCOMPARE(QApplication::focusWidget(), c("Edit1"));

    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("Jan"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);   // past the radio pair's stop
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space); // Rodina
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    pressAdd(c("Button1"), how);
    QCOMPARE(listed().last(), QStringLiteral("Jan 1993 Muž Rodina"));
    QCOMPARE(QApplication::focusWidget(), c("Edit1"));
}

void TestWindow::focusBackAfterRefusedAdd_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("focused"); // before "Pridaj" was pressed
    QTest::addColumn<bool>("fullDiary");
    QTest::newRow("bad year, mouse from the year box") << "mouse"
                                                       << "ComboBox1" << false;
    QTest::newRow("bad year, mouse from the name") << "mouse"
                                                   << "Edit1" << false;
    QTest::newRow("bad year, Space") << "Space"
                                     << "Button1" << false;
    QTest::newRow("bad year, Enter") << "Enter"
                                     << "Button1" << false;
    QTest::newRow("full diary, mouse from a group") << "mouse"
                                                    << "CheckBox1" << true;
    QTest::newRow("full diary, Space") << "Space"
                                       << "Button1" << true;
}

// The error box gives the focus back where it was before "Pridaj" was pressed.
void TestWindow::focusBackAfterRefusedAdd()
{
    QFETCH(QString, how);
    QFETCH(QString, focused);
    QFETCH(bool, fullDiary);
    // Setting the count is enough to make the diary full; no persons need to be entered. In the
    // other rows the year is bad instead, so just one reason for the refusal holds at a time.
    if (fullDiary)
        Pocet = MaxOsob;
    else
        c<QComboBox>("ComboBox1")->setEditText(QStringLiteral("19x5"));
    QTest::keyClicks(c("Edit1"), QStringLiteral("Eva"));

    // Rows that name Button1 start at CheckBox2, because pressAdd presses Tab first. The button
    // has the focus when the key is pressed, and so it becomes the expected widget below.
    QWidget* before = c(focused == QLatin1String("Button1") ? "CheckBox2" : qPrintable(focused));
    before->setFocus(Qt::TabFocusReason);
    if (focused == QLatin1String("Button1")) // reached by Tab, as pressAdd does
        before = c("Button1");
    BoxAnswerer boxes(BoxAnswerer::PressOk);
    pressAdd(c("Button1"), how);
    QCOMPARE(boxes.seen.size(), 1);

    // The window manager activates the window again once the box has gone; the window then
    // focuses the control it last had focused.
    QCOMPARE(form->focusWidget(), before);
    QApplication::setActiveWindow(form.get());
    QCOMPARE(QApplication::focusWidget(), before);
    QCOMPARE(c<QLineEdit>("Edit1")->text(), QStringLiteral("Eva"));
}

void TestWindow::errorBoxEndsProgram_data()
{
    QTest::addColumn<int>("answer");
    // Passed as a number because the answer travels to the child as a command-line argument;
    // runChild turns it back into the enum.
    QTest::newRow("Cancel") << int(BoxAnswerer::PressCancel);
    QTest::newRow("Esc") << int(BoxAnswerer::PressEscape);
    QTest::newRow("closed") << int(BoxAnswerer::CloseBox);
}

// The program itself runs in a child process: this test executable started with --child.
void TestWindow::errorBoxEndsProgram()
{
    QFETCH(int, answer);
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QGuiApplication::platformName());
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--child"), QString::number(answer)});
    QVERIFY(child.waitForFinished(30000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    // A Windows console line ends in "\r\n".
    QCOMPARE(child.readAllStandardOutput().replace("\r\n", "\n"),
             QByteArray("\"19x5\" is an invalid integer.\n"));
}

void TestWindow::nameInputStaysOneLine_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<int>("cursor");
    QTest::addColumn<QString>("pasted");
    QTest::addColumn<QString>("after");

    QTest::newRow("LF") << "" << 0 << "Eva\nNovak"
                        << "Eva";
    QTest::newRow("CR LF") << "" << 0 << "Eva\r\nNovak\r\n"
                           << "Eva";
    QTest::newRow("lone CR") << "" << 0 << "Eva\rNovak"
                             << "Eva";
    // Only the part before the first break is inserted, at the cursor: "x" goes between A and B,
    // and "y" and "z" are dropped. In the next row nothing stands before the break, so the text
    // does not change.
    QTest::newRow("into the middle") << "AB" << 1 << "x\ny\nz"
                                     << "AxB";
    QTest::newRow("break first") << "AB" << 2 << "\nEva"
                                 << "AB";
    QTest::newRow("no break") << "AB" << 2 << "Eva"
                              << "ABEva";
}

void TestWindow::nameInputStaysOneLine()
{
    QFETCH(QString, before);
    QFETCH(int, cursor);
    QFETCH(QString, pasted);
    QFETCH(QString, after);

    auto* edit = c<QLineEdit>("Edit1");
    edit->setText(before);
    edit->setCursorPosition(cursor);
    // Goes through the clipboard and the real shortcut, so the input's own handling of a paste is
    // tested and not just a call to insert.
    QApplication::clipboard()->setText(pasted);
    QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(edit->text(), after);

    edit->setText(pasted);
    // Text set by the program is cut in the same way. Section 0 to 0 is what stands before the
    // first CR or LF: "x\ny\nz" leaves "x", and a text without a break stays whole.
    QCOMPARE(edit->text(), pasted.section(QRegularExpression("[\r\n]"), 0, 0));
}

void TestWindow::altTypesNothing_data()
{
    QTest::addColumn<QString>("input");
    QTest::newRow("name") << "Edit1";
    QTest::newRow("year") << "ComboBox1";
    QTest::newRow("list view") << "Memo1";
}

// The window has no accelerators of its own: Alt with a letter types nothing into an input,
// where the letter alone types.
void TestWindow::altTypesNothing()
{
    QFETCH(QString, input);
    QWidget* widget = c(input.toLatin1().constData());
    widget->setFocus();
    QTRY_COMPARE(QApplication::focusWidget() == widget ||
                     QApplication::focusWidget()->parentWidget() == widget,
                 true);
    const QString before = shownText(widget);
    for (Qt::Key key : {Qt::Key_P, Qt::Key_M, Qt::Key_Z})
        QTest::keyClick(QApplication::focusWidget(), key, Qt::AltModifier);
    QCOMPARE(shownText(widget), before);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_P);
    QVERIFY2(shownText(widget).contains(QLatin1Char('p')), qPrintable(shownText(widget)));
}

void TestWindow::questionAcceleratorsNeedAlt_data()
{
    QTest::addColumn<QStringList>("keys"); // typed into the box, one reply each
    QTest::addColumn<QString>("pressed");
    QTest::newRow("Alt+N") << QStringList{"Alt+N"} << "Nacitaj";
    QTest::newRow("Alt+Z") << QStringList{"Alt+Z"} << "Zahod";
    QTest::newRow("Alt+R") << QStringList{"Alt+R"} << "Zrus";
    QTest::newRow("z alone: nothing, then Alt+N") << QStringList{"Z", "Alt+N"} << "Nacitaj";
    QTest::newRow("n alone: nothing, then Alt+R") << QStringList{"N", "Alt+R"} << "Zrus";
}

// A question's button answers to Alt with its letter; the letter typed alone leaves the box
// open, the default button unpressed.
void TestWindow::questionAcceleratorsNeedAlt()
{
    QFETCH(QStringList, keys);
    QFETCH(QString, pressed);
    QList<BoxAnswerer::Reply> replies;
    for (const QString& key : std::as_const(keys))
        replies << BoxAnswerer::Reply::typing(key);
    BoxAnswerer boxes(replies, BoxAnswerer::PressEscape);
    QCOMPARE(Ask(QStringLiteral("Otazka"), {"Nacitaj", "Zahod", "Zrus"}, "Nacitaj"), pressed);
    QCOMPARE(boxes.seen.size(), keys.size());
}

void TestWindow::questionsHaveDistinctAccelerators_data()
{
    QTest::addColumn<QStringList>("buttons");
    QTest::addColumn<QStringList>("accelerators");
    QTest::newRow("closing") << QStringList{"Uloz", "Neukladaj", "Zrus"}
                             << QStringList{"Alt+U", "Alt+N", "Alt+Z"};
    QTest::newRow("another diary")
        << QStringList{"Prepis", "Zrus"} << QStringList{"Alt+P", "Alt+Z"};
    QTest::newRow("before a load")
        << QStringList{"Nacitaj", "Zrus"} << QStringList{"Alt+N", "Alt+Z"};
    QTest::newRow("the start's offer")
        << QStringList{"Nacitaj", "Zahod", "Zrus"} << QStringList{"Alt+N", "Alt+Z", "Alt+R"};
    QTest::newRow("before Zahod") << QStringList{"Zahod", "Zrus"} << QStringList{"Alt+Z", "Alt+R"};
}

// The program's questions: one accelerator per button, none twice in a box; the captions the
// user reads stay the same.
void TestWindow::questionsHaveDistinctAccelerators()
{
    QFETCH(QStringList, buttons);
    QFETCH(QStringList, accelerators);
    BoxAnswerer boxes(BoxAnswerer::PressEscape);
    QCOMPARE(Ask(QStringLiteral("Otazka"), buttons, buttons.first()), buttons.last());
    QCOMPARE(boxes.seen.size(), 1);
    QCOMPARE(boxes.seen[0].buttonTexts, buttons);
    QCOMPARE(boxes.seen[0].accelerators, accelerators);
}

#ifndef Q_OS_WIN
void TestWindow::packageOfMissingLibrary_data()
{
    QTest::addColumn<QString>("soname");
    QTest::addColumn<QString>("package");

    QTest::newRow("name ends in a letter") << "libxcb-icccm.so.4"
                                           << "libxcb-icccm4";
    QTest::newRow("name ends in a digit") << "libxkbcommon-x11.so.0"
                                          << "libxkbcommon-x11-0";
    QTest::newRow("capitals") << "libQt6WaylandClient.so.6"
                              << "libqt6waylandclient6";
    QTest::newRow("plain xcb") << "libxcb.so.1"
                               << "libxcb1";
    QTest::newRow("no version") << "libxcb.so"
                                << "";
    QTest::newRow("not a library") << "Unknown error"
                                   << "";
}

// The start-up line names the Debian package of a library the platform plugin cannot load.
void TestWindow::packageOfMissingLibrary()
{
    QFETCH(QString, soname);
    QFETCH(QString, package);
    QCOMPARE(debianPackageOfLibrary(soname), package);
}
#endif

namespace {

// The child of errorBoxEndsProgram: the real program's start-up with a bad year entered.
int runChild(int argc, char** argv)
{
    TApplication application(argc, argv);
    TForm1 form;
    // The parent sends the enum value as a decimal number. main has checked that there are exactly
    // three arguments, so argv[2] exists.
    const auto answer = BoxAnswerer::Answer(QByteArray(argv[2]).toInt());
    BoxAnswerer boxes(answer);
    // Runs once the event loop inside Run has started, so the box opens in a running program. The
    // objects captured by reference are locals of this function and live until Run returns.
    QTimer::singleShot(0, &form, [&form, &boxes] {
        control<QComboBox>(&form, "ComboBox1")->setEditText(QStringLiteral("19x5"));
        control<QPushButton>(&form, "Button1")->click();
        for (const SeenBox& box : std::as_const(boxes.seen))
            std::printf("%s\n", box.text.toUtf8().constData());
        // Standard output is a pipe here and therefore buffered; flushing hands the text to the
        // parent however the process ends.
        std::fflush(stdout);
    });
    // Fails the parent's wait if the box did not end the program.
    QTimer::singleShot(20000, [] { std::exit(3); });
    // The return value becomes the exit code, for which the parent expects 0.
    return application.Run(form);
}

// The child of scalesDrawWhole: the real program's start-up at the scale its environment
// sets; prints what the window shows, one line per control and one for the window.
int runScaleChild(int argc, char** argv)
{
    TApplication application(argc, argv);
    TForm1 form;
    form.show();
    // The parent compares the exit code with 0, so a window that never appears fails the test
    // there.
    if (!QTest::qWaitForWindowExposed(&form))
        return 3;
    QCoreApplication::processEvents();
    // The design's client area, which the window shows whole where the screen has room.
    const QWidget* design = control(&form, "design");
    // Exactly five fields separated by single spaces, as parseScaleChild recognises the line by
    // that. %g keeps a fractional ratio such as 1.5.
    std::printf("window %d %d %g %d\n", design->width(), design->height(), form.devicePixelRatioF(),
                form.fontMetrics().height());
    for (const DesignedControl& designed : designTable()) {
        auto* widget = control(&form, designed.name);
        // Stays empty, with a metric of 0, for labels, push buttons and the name input, which
        // carry no mark.
        QRect mark; // the style's own mark: an indicator, an arrow or the list's scroll bar
        int metric = 0;
        QStyle* style = widget->style();
        if (auto* memo = qobject_cast<QPlainTextEdit*>(widget)) {
            QScrollBar* bar = memo->verticalScrollBar();
            // The position is mapped through the widgets between the bar and the list view,
            // because the bar's own position is relative to its direct parent.
            mark = QRect(bar->mapTo(memo, QPoint()), bar->size());
            metric = style->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, bar);
        } else if (auto* combo = qobject_cast<QComboBox*>(widget)) {
            mark = comboArrow(combo);
            // The arrow has no pixel metric of its own here, so its width serves as one, just as
            // in markMetric.
            metric = mark.width();
        } else if (qobject_cast<QCheckBox*>(widget) || qobject_cast<QRadioButton*>(widget)) {
            const bool radio = qobject_cast<QRadioButton*>(widget);
            QStyleOptionButton option;
            option.initFrom(widget);
            mark = style->subElementRect(radio ? QStyle::SE_RadioButtonIndicator
                                               : QStyle::SE_CheckBoxIndicator,
                                         &option, widget);
            metric = style->pixelMetric(radio ? QStyle::PM_ExclusiveIndicatorWidth
                                              : QStyle::PM_IndicatorWidth,
                                        nullptr, widget);
        }
        const QRect g = widget->geometry();
        // Ten fields: the name, the place, the mark and the metric. Names contain no spaces, so
        // the parent can split the line at them.
        std::printf("%s %d %d %d %d %d %d %d %d %d\n", designed.name, g.x(), g.y(), g.width(),
                    g.height(), mark.x(), mark.y(), mark.width(), mark.height(), metric);
    }
    std::fflush(stdout);
    return 0;
}

QRect onScreen(const QWidget* widget)
{
    return {widget->mapToGlobal(QPoint()), widget->size()};
}

void printRect(const char* name, const QRect& r)
{
    // The five-field line that parseFitChild stores under its name; it fits only names without
    // spaces.
    std::printf("%s %d %d %d %d\n", name, r.x(), r.y(), r.width(), r.height());
}

// Whether a control shows its text whole: its caption, or for an input a sample of its text;
// the list view wraps its lines, all of each in view.
bool showsWhole(QWidget* widget)
{
    if (auto* memo = qobject_cast<QPlainTextEdit*>(widget))
        return memo->horizontalScrollBar()->maximum() == 0;
    const QRect area = captionArea(widget);
    return area.width() >= captionSize(widget).width() &&
           area.height() >= captionSize(widget).height() && widget->rect().contains(area);
}

void printControls(QWidget* form)
{
    for (const DesignedControl& designed : designTable()) {
        auto* widget = control(form, designed.name);
        const QRect at = onScreen(widget);
        std::printf("control %s %d %d %d %d %d\n", designed.name, at.x(), at.y(), at.width(),
                    at.height(), int(showsWhole(widget)));
    }
    printRect("shown", onScreen(control<QScrollArea>(form, "designArea")->viewport()));
}

// One person added by keyboard alone, as the user goes: the name typed, Tab to "Pridaj", Space.
// The first is made a woman of the family and of the friends, which the others keep: the
// longest line the list shows. False where the focus went astray.
bool addByKeyboard(const QString& name, bool first)
{
    const auto press = [](Qt::Key key, const char* then) {
        QTest::keyClick(QApplication::focusWidget(), key);
        const QString focused = QApplication::focusWidget()->objectName();
        if (focused != QLatin1String(then))
            std::fprintf(stderr, "the focus went to %s, not %s\n", qPrintable(focused), then);
        return focused == QLatin1String(then);
    };
    // QTest::keyClicks() takes ASCII alone.
    for (const QChar letter : name)
        QTest::sendKeyEvent(QTest::Click, QApplication::focusWidget(), Qt::Key_unknown,
                            QString(letter), Qt::NoModifier);
    if (!press(Qt::Key_Tab, "ComboBox1"))
        return false;
    const bool chosen =
        first ? press(Qt::Key_Tab, "RadioButton1") && press(Qt::Key_Down, "RadioButton2") &&
                    press(Qt::Key_Tab, "CheckBox1") && press(Qt::Key_Space, "CheckBox1") &&
                    press(Qt::Key_Tab, "CheckBox2") && press(Qt::Key_Space, "CheckBox2")
              : press(Qt::Key_Tab, "RadioButton2") && press(Qt::Key_Tab, "CheckBox1") &&
                    press(Qt::Key_Tab, "CheckBox2");
    return chosen && press(Qt::Key_Tab, "Button1") && press(Qt::Key_Space, "Edit1");
}

// The child of fitsTheScreen and fitsSmallScreens: the real program's start-up at the font its
// environment sets, or at fontPoints of DejaVu Sans; waits for the window manager's frame, then
// goes round the controls by Tab and adds three persons by keyboard, printing the controls on
// the screen at start and after each add.
int runFitChild(int argc, char** argv, int fontPoints)
{
    TApplication application(argc, argv);
    if (fontPoints > 0)
        QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), fontPoints));
    TForm1 form;
    form.show();
    if (!QTest::qWaitForWindowExposed(&form))
        return 3;
    // Where no window manager frames it, the window is fitted without a frame.
    [[maybe_unused]] const bool framed =
        QTest::qWaitFor([&form] { return form.frameGeometry() != form.geometry(); }, 5000);
    QTest::qWait(300); // fitted again to the frame
    form.activateWindow();
    QApplication::setActiveWindow(&form);
    if (!QTest::qWaitForWindowActive(&form))
        return 4;
    printRect("available", form.screen()->availableGeometry());
    printRect("frame", form.frameGeometry());
    printRect("client", form.geometry());
    printRect("minimum", QRect(QPoint(), form.minimumSize()));
    auto* design = control(&form, "design");
    printRect("design", design->rect());
    std::printf("state start\n");
    printControls(&form);
    const QWidget* shown = control<QScrollArea>(&form, "designArea")->viewport();
    control(&form, "Edit1")->setFocus(Qt::TabFocusReason);
    for (int stop = 0; stop <= 10; ++stop) {
        QWidget* focused = QApplication::focusWidget();
        while (focused && focused->parentWidget() != design)
            focused = focused->parentWidget();
        if (!focused)
            return 5;
        QCoreApplication::processEvents();
        const QRect at = onScreen(focused);
        const QRect area = onScreen(shown);
        std::printf("focus %s %d %d %d %d %d %d %d %d\n", qPrintable(focused->objectName()), at.x(),
                    at.y(), at.width(), at.height(), area.x(), area.y(), area.width(),
                    area.height());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    control(&form, "Edit1")->setFocus(Qt::TabFocusReason);
    for (int person = 1; person <= 3; ++person) {
        if (!addByKeyboard(QStringLiteral("Osoba číslo %1 Šťastná").arg(person * 4), person == 1))
            return 6;
        std::printf("state add %d\n", person);
        printControls(&form);
    }
    std::fflush(stdout);
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && qstrcmp(argv[1], "--child") == 0)
        return runChild(argc, argv);
    if (argc == 2 && qstrcmp(argv[1], "--scale-child") == 0)
        return runScaleChild(argc, argv);
    if (argc == 2 && qstrcmp(argv[1], "--fit-child") == 0)
        return runFitChild(argc, argv, 0);
    if (argc == 3 && qstrcmp(argv[1], "--fit-child") == 0)
        return runFitChild(argc, argv, QByteArray(argv[2]).toInt());
    TApplication app(argc, argv);
    TestWindow test;
    return runWindowTests(&test, argc, argv);
}

#include "tst_window.moc"
