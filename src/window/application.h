#pragma once

// The program's framework layer, a thin one over Qt Widgets: the application object with its
// event loop, the plain message box, and the handler of errors that escape an event handler.
// Every handler of the window runs through guarded(), so no exception ever crosses a Qt frame:
// the error box reports it, OK goes back to the event loop and Cancel ends the program once
// the main window's ending check allows it.

#include "persons/errors.h"

#include <QString>
#include <QStringList>
#include <exception>
#include <functional>
#include <memory>

class QApplication;
class QWidget;

class TApplication
{
public:
    // Ends the process with exit code 1 and one line on standard error when no display can
    // be opened, instead of letting the platform plugin abort.
    TApplication(int& argc, char** argv);
    ~TApplication();

    // Shows the main window and runs the event loop until it is closed; returns the exit code.
    int Run(QWidget& mainForm);

private:
    std::unique_ptr<QApplication> app;
};

// The application title that captions every message box: the executable's name.
QString applicationTitle();

// The plain modal message box with one OK button.
void ShowMessage(const QString& text);

// A modal question captioned like the message box, with one button per text, Enter pressing
// defaultButton; Esc and closing the box press the last button. Each button has an
// accelerator, its first letter no button before it took, pressed with Alt only: a letter
// typed alone does nothing. Returns the text pressed (without the accelerator's mark).
QString Ask(const QString& text, const QStringList& buttons, const QString& defaultButton);

// Decides whether the program may end now, asking the user where that would lose anything;
// false keeps it running. None set: it may.
void setEndingCheck(std::function<bool()> mayEnd);

// Replaces how the program ends once the error box's Cancel is allowed to end it; none set: the
// main event loop ends with exit code 0, or the process does where no event loop runs. A test
// executable sets its own, so that an ending fails the test that was running instead of cutting
// the tests short with exit code 0.
void setProgramEnding(std::function<void()> end);

// What Cancel in the error box does: it ends the program, or, in a handler that runs while the
// program already asks to end (the save the closing question asked for), it goes back to the
// window as OK does, the persons unsaved, and the box's advice says so.
enum class CancelInErrorBox { EndsProgram, GoesBackUnsaved };

// The error box for an error that escaped a handler. OK returns to the caller; Cancel, Esc or
// closing the box ends the program with exit code 0 when the ending check allows it, or returns
// to the caller as OK does.
void HandleException(const QString& message,
                     CancelInErrorBox cancel = CancelInErrorBox::EndsProgram);

template <typename Handler>
void runGuarded(Handler&& handler, CancelInErrorBox cancel = CancelInErrorBox::EndsProgram) noexcept
{
    try {
        handler();
    } catch (const DiaryError& error) {
        // The whole message, even past a NUL that what() would stop at.
        HandleException(QString::fromUtf8(error.message()), cancel);
    } catch (const std::exception& error) {
        HandleException(QString::fromUtf8(error.what()), cancel);
    } catch (...) {
        HandleException(QStringLiteral("Unknown error"), cancel);
    }
}

// A slot that runs one handler of the form inside the guard:
// connect(ui->Button1, &QPushButton::clicked, this, guarded(this, &TForm1::Button1Click)).
template <typename Form> auto guarded(Form* form, void (Form::*handler)())
{
    return [form, handler] { runGuarded([form, handler] { (form->*handler)(); }); };
}
