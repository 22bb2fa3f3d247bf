#pragma once

// The window tests' fixture: a real window over an empty diary in a scratch folder of its own,
// its controls by their names in unit1.ui, and the user's steps on them. A control renamed in
// the .ui is renamed here alone.

#include "scratchwindow.h"
#include "unit1.h"

#include <QComboBox>
#include <QLineEdit>
#include <QObject>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

// The form's control of that name; a missing one ends the test program, naming it.
template <typename T = QWidget> T* control(QWidget* form, const char* name)
{
    auto* found = form->findChild<T*>(QLatin1String(name));
    if (!found)
        qFatal("no control %s", name);
    return found;
}

// The lines the form's list shows, none when it is empty.
inline QStringList listedIn(QWidget* form)
{
    const QString text = control<QPlainTextEdit>(form, "Memo1")->toPlainText();
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}

// Which radio button add() checks: none, leaving the one checked as it is, or one of the two.
enum class Sex { AsChecked, Man, Woman };

// Types a person into the form and clicks "Pridaj".
inline void add(QWidget* form, const QString& name, const QString& year = QStringLiteral("1993"),
                Sex sex = Sex::AsChecked)
{
    control<QLineEdit>(form, "Edit1")->setText(name);
    control<QComboBox>(form, "ComboBox1")->setEditText(year);
    if (sex != Sex::AsChecked)
        control<QRadioButton>(form, sex == Sex::Woman ? "RadioButton2" : "RadioButton1")
            ->setChecked(true);
    QTest::mouseClick(control(form, "Button1"), Qt::LeftButton);
}

// A window test's class derives from this one: dir is its scratch folder, form its window
// (both set up by openWindowInScratchFolder(dir, form) or by the class itself).
class WindowFixture : public QObject
{
protected:
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<TForm1> form;

    template <typename T = QWidget> T* c(const char* name) { return control<T>(form.get(), name); }
    void click(const char* button) { QTest::mouseClick(c(button), Qt::LeftButton); }
    QStringList listed() const { return listedIn(form.get()); }
    void add(const QString& name, const QString& year = QStringLiteral("1993"),
             Sex sex = Sex::AsChecked)
    {
        ::add(form.get(), name, year, sex);
    }
    // The same into another window, or into the fixture's (add(form.get(), name)).
    static void add(QWidget* window, const QString& name) { ::add(window, name); }
};
