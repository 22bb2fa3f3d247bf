#include "unit1.h"

#include "accessibility.h"
#include "application.h"
#include "designscale.h"
#include "diaryfile.h"
#include "listtext.h"
#include "singleline.h"
#include "ui_unit1.h"

#include <limits>

TForm1::TForm1(QWidget* parent) : QWidget(parent), ui(std::make_unique<Ui::TForm1>())
{
    installAccessibleInterfaces(staticMetaObject.className());
    ui->setupUi(this);
    setGeometry(343, 137, 770, 541); // client area, as designed
    ui->Edit1->setValidator(new SingleLineValidator(ui->Edit1));
    keepYearAsTyped();
    scaleDesignToFont();
    showFocusFrameOnFocus(ui->Memo1);
    keepCheckedRadioAsTabStop();
    connectHandlers();
    ui->Edit1->setFocus();
    Form1 = this;
    runGuarded([this] { FormCreate(); });
}

TForm1::~TForm1()
{
    if (Form1 == this)
        Form1 = nullptr;
}

void TForm1::connectHandlers()
{
    connect(ui->Button1, &QPushButton::clicked, this, guarded(this, &TForm1::Button1Click));
    connect(ui->Button2, &QPushButton::clicked, this, guarded(this, &TForm1::Button2Click));
    connect(ui->Button3, &QPushButton::clicked, this, guarded(this, &TForm1::Button3Click));
    connect(ui->Button4, &QPushButton::clicked, this, guarded(this, &TForm1::Button4Click));
}

// The design grows with a larger application font; captions take the width their text needs
// with this platform's fonts, never less than designed, so none is cut.
void TForm1::scaleDesignToFont()
{
    keepDesignScaledToFont(this, {ui->Label1, ui->Label2, ui->Label3, ui->Label4, ui->RadioButton1,
                                  ui->RadioButton2, ui->CheckBox1, ui->CheckBox2});
}

// Qt gives an editable combo box a completer that fills in the rest of the first matching
// item as the user types, and a line edit that cuts text after 32767 characters; the year
// is to be exactly what was typed or picked.
void TForm1::keepYearAsTyped()
{
    ui->ComboBox1->setCompleter(nullptr);
    ui->ComboBox1->lineEdit()->setMaxLength(std::numeric_limits<int>::max());
}

// The radio pair is one stop in the tab chain: the checked button takes it.
void TForm1::keepCheckedRadioAsTabStop()
{
    const auto update = [this] {
        for (QRadioButton* radio : {ui->RadioButton1, ui->RadioButton2})
            radio->setFocusPolicy(radio->isChecked() ? Qt::StrongFocus : Qt::ClickFocus);
    };
    connect(ui->RadioButton1, &QRadioButton::toggled, this, update);
    update();
}

void TForm1::appendListLine(const QByteArray& utf8Line)
{
    ui->Memo1->appendPlainText(listViewText(utf8Line));
}

void TForm1::clearList()
{
    ui->Memo1->clear();
}

void TForm1::clearNameInput()
{
    ui->Edit1->clear();
}

void TForm1::FormCreate()
{
    ui->Memo1->clear();
}

void TForm1::Button1Click()
{
    const QByteArray name = ui->Edit1->text().toUtf8();
    const QByteArray yearText = ui->ComboBox1->currentText().toUtf8();
    const bool man = ui->RadioButton1->isChecked();
    const bool family = ui->CheckBox1->isChecked();
    const bool friends = ui->CheckBox2->isChecked();
    addPerson(name, yearText, man, family, friends);
}

void TForm1::Button2Click()
{
    saveDiary(DiaryFileName);
    ShowMessage(QStringLiteral("Diar ulozeny - diar.txt"));
}

void TForm1::Button3Click()
{
    if (!loadDiary(DiaryFileName))
        ShowMessage(QStringLiteral("Subor diar.txt nenajdeny."));
}

void TForm1::Button4Click()
{
    exportDiary(ExportFileName);
    ShowMessage(QStringLiteral("Vyexportovane do export.csv"));
}
