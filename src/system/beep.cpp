/*
 * Sounds the system beep for alarms through Qt's application-wide beep.
 */
#include "system/beep.h"

#include <QApplication>

void SystemBeeper::Beep()
{
    QApplication::beep();
}
