// The month at the usual pixel density; see month_pixels.h.

#include "calendar/month_pixels.h"

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    month_pixels::MonthPixels test(96);
    return QTest::qExec(&test, argc, argv);
}

#include "moc_month_pixels.cpp"
