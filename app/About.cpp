/*
 * Builds the about box as a vertical stack of word-wrapped labels, one label per line of text,
 * closed by a single OK button that accepts the dialogue.
 */
#include "app/About.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QVBoxLayout>

TAboutBox::TAboutBox(QWidget *owner) : QDialog(owner)
{
    setObjectName("AboutBox");
    setWindowTitle(QString::fromUtf8("О программе"));
    auto *layout = new QVBoxLayout(this);
    // Adds one label under the given object name. A bold line gets a copy of the label's own font
    // with only the weight changed, so its size and family stay those of the style.
    auto line = [&](const char *name, const char *text, bool bold = false) {
        auto *label = new QLabel(QString::fromUtf8(text), this);
        label->setObjectName(name);
        label->setWordWrap(true);
        if (bold) {
            QFont f = label->font();
            f.setBold(true);
            label->setFont(f);
        }
        layout->addWidget(label);
    };
    line("ProductName", "CalorvexQ24 v1.0.0.1", true);
    line("Comments", "Калибровка и поверка платиновых термометров сопротивления, "
                     "установленных в измерительный модуль Q24.");
    line("Copyright", "© Разработчики CalorvexQ24. Все права защищены.");
    line("Contact", "Вопросы и замечания: через службу поддержки вашей лаборатории.");
    line("Web", "Исходные тексты и описание: в каталоге программы (README.md).");
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(buttons);
}
