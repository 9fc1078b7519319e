#pragma once

#include <QWidget>

#include <optional>

class QLabel;
class QPushButton;

// "Sending notes: 312 of 1,000, about 2 minutes left"; without an estimate
// yet, the counts alone.
QString SendingText(int done, int total, std::optional<qint64> secondsLeft);

// The small window beside a long first upload: how far it is, and "Stop".
// It asks nothing and holds nothing up; the calendar stays usable.
class SyncProgressWindow : public QWidget {
    Q_OBJECT
public:
    explicit SyncProgressWindow(QWidget* parent = nullptr);

    void SetProgress(int done, int total, std::optional<qint64> secondsLeft);
    QLabel* TextLabel() const { return text_; }
    QPushButton* StopButton() const { return stop_; }

signals:
    // "Stop": the run ends between two requests; the next one goes on.
    void StopAsked();

private:
    QLabel* text_ = nullptr;
    QPushButton* stop_ = nullptr;
};
