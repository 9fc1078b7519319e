/*
 * Builds the question box behind HeldDeletionsPrompt. It appends a fixed question to the run's
 * text and adds three buttons with object names. "Decide later" is both the default and the escape
 * button. Whichever button was clicked becomes the Choice.
 */
#include "sync_windows/held_deletions_prompt.h"

#include <QMessageBox>
#include <QPushButton>

HeldDeletionsPrompt::Choice QtHeldDeletionsPrompt::Ask(QWidget* parent, const QString& text)
{
    QMessageBox box(QMessageBox::Question, QStringLiteral("Calendar sync"),
                    text + QStringLiteral("\n\nClear those notes here too, or send them to the calendar again?"),
                    QMessageBox::NoButton, parent);
    box.setObjectName(QStringLiteral("heldDeletions"));
    QPushButton* deleteHere = box.addButton(QStringLiteral("Delete them here"), QMessageBox::DestructiveRole);
    deleteHere->setObjectName(QStringLiteral("deleteHere"));
    QPushButton* sendAgain = box.addButton(QStringLiteral("Send them again"), QMessageBox::AcceptRole);
    sendAgain->setObjectName(QStringLiteral("sendAgain"));
    QPushButton* later = box.addButton(QStringLiteral("Decide later"), QMessageBox::RejectRole);
    later->setObjectName(QStringLiteral("decideLater"));
    // Enter and Escape both land on "Decide later", so no key pressed in passing deletes or
    // resends anything.
    box.setDefaultButton(later);
    box.setEscapeButton(later);
    box.exec();
    // Only the two named buttons map to a decision; every other way out of the box falls through
    // to DecideLater.
    if (box.clickedButton() == deleteHere)
        return Choice::DeleteHere;
    if (box.clickedButton() == sendAgain)
        return Choice::SendAgain;
    return Choice::DecideLater;
}
