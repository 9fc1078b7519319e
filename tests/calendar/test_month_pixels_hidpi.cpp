// The month at twice the usual pixel density; see month_pixels.h.

#include "calendar/month_pixels.h"

int main(int argc, char* argv[])
{
    qputenv("QT_SCALE_FACTOR", "2");
    QApplication app(argc, argv);
    month_pixels::MonthPixels test(192);
    return QTest::qExec(&test, argc, argv);
}

#include "moc_month_pixels.cpp"
