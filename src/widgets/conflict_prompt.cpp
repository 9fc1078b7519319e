#include "widgets/conflict_prompt.h"

#include <QMessageBox>
#include <QPushButton>

bool QtConflictPrompt::AskOverwrite(QWidget* parent, const QString& title, const QString& text)
{
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::NoButton, parent);
    QPushButton* overwrite = box.addButton("Overwrite", QMessageBox::DestructiveRole);
    QPushButton* back = box.addButton("Back to the Editor", QMessageBox::RejectRole);
    // Going back loses nothing, so it is what Enter and Escape choose.
    box.setDefaultButton(back);
    box.setEscapeButton(back);
    box.exec();
    return box.clickedButton() == overwrite;
}
