#pragma once

// The system's default beep; tests count them.
class Beeper {
public:
    virtual ~Beeper() = default;
    virtual void Beep() = 0;
};

class SystemBeeper : public Beeper {
public:
    void Beep() override;
};
