#pragma once

// A libical component that frees itself.

#include <libical/ical.h>

#include <memory>

namespace icalread {

struct ComponentFree {
    void operator()(icalcomponent* component) const { icalcomponent_free(component); }
};

using Component = std::unique_ptr<icalcomponent, ComponentFree>;

}  // namespace icalread
