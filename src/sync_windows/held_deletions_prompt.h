#pragma once

#include <QString>

class QWidget;

// Asks what becomes of the notes a sync did not clear because the server no
// longer holds most of the notes synced before (a calendar replaced there?).
class HeldDeletionsPrompt {
public:
    enum class Choice {
        DeleteHere,   // clear them here too: the next run makes the deletions
        SendAgain,    // the calendar takes them as new: the next run sends them again
        DecideLater,  // nothing changes, and the same state is not asked about again
    };
    virtual ~HeldDeletionsPrompt() = default;
    // text: what the run found.
    virtual Choice Ask(QWidget* parent, const QString& text) = 0;
};

// A question box with "Delete them here", "Send them again" and "Decide
// later", the default: nothing is decided for the user by a key pressed in
// passing.
class QtHeldDeletionsPrompt : public HeldDeletionsPrompt {
public:
    Choice Ask(QWidget* parent, const QString& text) override;
};
