/*
 * Rings the system bell through QApplication for whoever holds the beeper.
 */
#include "platform/beep.h"

#include <QApplication>

void SystemBeeper::Beep()
{
    QApplication::beep();
}
