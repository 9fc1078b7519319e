#pragma once

#include "db/data_control.h"
#include "db/recordset.h"

#include <QString>
#include <QVariant>

#include <memory>

// The planner's record set over a file, with days added and found by hand,
// for the tests of the layers below the windows.
namespace recordset_days {

inline std::unique_ptr<DataControl> OpenPlanner(const QString& path)
{
    auto data = std::make_unique<DataControl>();
    data->SetDatabaseName(path);
    data->SetRecordSource("planner");
    data->Refresh();
    return data;
}

// Adds a record for the day at the end, with note as the 7:00am text, and
// makes it current.
inline void AddDay(Recordset& rs, const QString& key, const QVariant& note = {})
{
    rs.MoveLast();
    rs.AddNew();
    rs.Fields("Date").SetValue(key);
    if (!note.isNull())
        rs.Fields("a8").SetValue(note);
    rs.Update();
    rs.MoveLast();
}

inline bool Find(Recordset& rs, const QString& key)
{
    rs.MoveFirst();
    rs.FindFirst("Date = '" + key + "'");
    return !rs.NoMatch();
}

}  // namespace recordset_days
