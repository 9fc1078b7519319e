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

class CountingBeeper : public Beeper {
public:
    void Beep() override { ++count; }
    int count = 0;
};
