#include "application.h"

#include "platformerror.h"

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QStringList>
#include <QThread>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

namespace {

// What the platform plugin said while the application object was being made; shown only when
// it gives up.
QStringList startupMessages;

void startupMessageHandler(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type != QtFatalMsg) {
        startupMessages << message;
        return;
    }
    const QByteArray line =
        "vavodado: " + platformFailureLine(message, startupMessages).toUtf8() + '\n';
    showPlatformFailure(line);
    std::_Exit(1);
}

QIcon applicationIcon()
{
    QIcon icon;
    // Each image becomes its pixmap in place, never held twice. Read by Qt's own PNG reader:
    // a reader left to find the format first loads every image plugin (JPEG, GIF, ICO) to ask
    // it, which the program would carry for the rest of its run.
    for (int size : {16, 32, 48, 64, 128, 256}) {
        QImageReader reader(QStringLiteral(":/icons/vavodado-%1.png").arg(size), "png");
        reader.setAutoDetectImageFormat(false);
        icon.addPixmap(QPixmap::fromImage(reader.read()));
    }
    return icon;
}

// The active window; while none is active yet (a question as the main window first shows),
// the shown main window, so that the box is centred on the window rather than on the screen.
QWidget* dialogParent()
{
    if (QWidget* active = QApplication::activeWindow())
        return active;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible() && window->windowType() == Qt::Window)
            return window;
    }
    return nullptr;
}

// Each caption with an accelerator: its first letter that no caption before it in the box has
// taken ("Nacitaj", "Zahod", "Zrus" become Alt+N, Alt+Z, Alt+R).
QStringList withAccelerators(const QStringList& captions)
{
    QString taken;
    QStringList marked;
    for (QString caption : captions) {
        for (qsizetype i = 0; i < caption.size(); ++i) {
            const QChar letter = caption[i].toLower();
            if (letter.isLetter() && !taken.contains(letter)) {
                taken += letter;
                caption.insert(i, QLatin1Char('&'));
                break;
            }
        }
        marked << caption;
    }
    return marked;
}

// A question whose buttons answer to their accelerators with Alt only: QMessageBox also
// presses a button when its letter is typed alone, which a user typing on in the window
// would do by mistake.
class Question : public QMessageBox
{
public:
    using QMessageBox::QMessageBox;

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        const bool typed =
            !(event->modifiers() & (Qt::AltModifier | Qt::ControlModifier | Qt::MetaModifier)) &&
            !event->text().isEmpty() && event->text().front().isLetterOrNumber();
        if (typed)
            return;
        QMessageBox::keyPressEvent(event);
    }
};

QString withFullStop(QString message)
{
    if (!message.endsWith(QLatin1Char('.')))
        message += QLatin1Char('.');
    return message;
}

// A message may quote control characters the user pasted; the box shows each as its control
// picture (NUL as U+2400), so that none is lost from sight or breaks the quoted text.
QString withVisibleControls(QString message)
{
    for (QChar& c : message) {
        if (c.unicode() < 0x20 && c != QLatin1Char('\t'))
            c = QChar(0x2400 + c.unicode());
        else if (c.unicode() == 0x7F)
            c = QChar(0x2421);
    }
    return message;
}

std::function<bool()> endingCheck;
std::function<void()> programEnding;

void endProgram()
{
    if (programEnding)
        programEnding();
    else if (QThread::currentThread()->loopLevel() > 0)
        QCoreApplication::exit(0);
    else
        std::exit(0);
}

} // namespace

// Outside any namespace, as the resource system needs.
static void initIconResources()
{
    Q_INIT_RESOURCE(icons);
}

namespace {

// Gives the application its icon once the first window has been drawn: decoding the six
// images and handing them to the window system would otherwise delay the first frame. A
// window that is shown but not drawn (started minimised) gets it a second after it is shown.
class IconAfterFirstFrame : public QObject
{
public:
    explicit IconAfterFirstFrame(QObject* application) : QObject(application)
    {
        timer.setSingleShot(true);
        connect(&timer, &QTimer::timeout, this, &IconAfterFirstFrame::setIcon);
        application->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!watched->isWindowType())
            return false;
        if (event->type() == QEvent::Show && !timer.isActive())
            timer.start(1000);
        if (event->type() == QEvent::Expose) {
            parent()->removeEventFilter(this);
            // Fires once this event has been handled, and the window draws its frame in that.
            timer.start(0);
        }
        return false;
    }

private:
    void setIcon()
    {
        parent()->removeEventFilter(this);
        initIconResources();
        QApplication::setWindowIcon(applicationIcon());
        deleteLater();
    }

    QTimer timer;
};

} // namespace

TApplication::TApplication(int& argc, char** argv)
{
    // A fractional ratio of device pixels draws borders between pixels and cuts them off. The
    // screen's ratio is taken down to a whole one; the larger font the screen's dpi then gives
    // scales the window's design the rest of the way, in whole pixels.
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(
        Qt::HighDpiScaleFactorRoundingPolicy::Floor);
    const QtMessageHandler previous = qInstallMessageHandler(startupMessageHandler);
    app = std::make_unique<QApplication>(argc, argv);
    qInstallMessageHandler(previous);
    for (const QString& message : std::as_const(startupMessages))
        qWarning().noquote() << message;
    startupMessages.clear();
    new IconAfterFirstFrame(app.get());
    // Lets Wayland desktops match the window to the installed desktop entry.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.vavodado.Vavodado"));
}

TApplication::~TApplication() = default;

int TApplication::Run(QWidget& mainForm)
{
    mainForm.show();
    return QApplication::exec();
}

QString applicationTitle()
{
    return QCoreApplication::applicationName();
}

void ShowMessage(const QString& text)
{
    QMessageBox box(QMessageBox::NoIcon, applicationTitle(), text, QMessageBox::Ok, dialogParent());
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

QString Ask(const QString& text, const QStringList& buttons, const QString& defaultButton)
{
    Question box(QMessageBox::Warning, applicationTitle(), text, QMessageBox::NoButton,
                 dialogParent());
    box.setTextFormat(Qt::PlainText);
    // Action buttons stay in the order given, whatever the platform's dialog layout.
    QList<QPushButton*> added;
    const QStringList captions = withAccelerators(buttons);
    for (qsizetype i = 0; i < buttons.size(); ++i) {
        added << box.addButton(captions[i], QMessageBox::ActionRole);
        if (buttons[i] == defaultButton)
            box.setDefaultButton(added.last());
    }
    box.setEscapeButton(added.last());
    box.exec();
    // Known by the button, not by its text, which carries the accelerator's mark.
    const qsizetype pressed = added.indexOf(box.clickedButton());
    return buttons[pressed < 0 ? added.size() - 1 : pressed];
}

void setEndingCheck(std::function<bool()> mayEnd)
{
    endingCheck = std::move(mayEnd);
}

void setProgramEnding(std::function<void()> end)
{
    programEnding = std::move(end);
}

void HandleException(const QString& message, CancelInErrorBox cancel)
{
    QMessageBox box(QMessageBox::Critical, applicationTitle(),
                    withFullStop(withVisibleControls(message)),
                    QMessageBox::Ok | QMessageBox::Cancel, dialogParent());
    // Messages quote what the user typed or a file held: never to be taken as markup.
    box.setTextFormat(Qt::PlainText);
    const bool cancelEnds = cancel == CancelInErrorBox::EndsProgram;
    box.setInformativeText(QStringLiteral("Press OK to ignore the error and go on.\n") +
                           (cancelEnds ? QStringLiteral("Press Cancel to end the program.")
                                       : QStringLiteral("Press Cancel to go back to the window; "
                                                        "the persons stay unsaved.")));
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Cancel);
    if (box.exec() != QMessageBox::Ok && cancelEnds && (!endingCheck || endingCheck()))
        endProgram();
}
