#pragma once

#include "system/beep.h"

// Counts the beeps instead of sounding them.
class CountingBeeper : public Beeper {
public:
    void Beep() override { ++count; }
    int count = 0;
};
