#pragma once

// A libical component that frees itself.

#include "ical/icalendar_import.h"

#include <libical/ical.h>

#include <QByteArray>
#include <QDate>
#include <QString>
#include <QTimeZone>

#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace icalread {

struct ComponentFree {
    void operator()(icalcomponent* component) const { icalcomponent_free(component); }
};

using Component = std::unique_ptr<icalcomponent, ComponentFree>;

}  // namespace icalread
