#pragma once

// config.dat: one SQLite 3 database in the directory the program starts in.
// Its two tables keep the names and columns other builds and other programs
// know them by; columns are added, never renamed or dropped, and a file that
// lacks some is given them before anything is written (planner_database).
//
// "planner": one record per day, 74 columns, all but "Date" null until used.
//   "Date"        TEXT  the day's key, yyyyMMdd (DayKey); indexed by "Date".
//                       Records keep the order they were added in: where a
//                       day has several, the first one is the day
//                       (FirstRecordOfDayQuery) and the others are left alone.
//   "a12", "a1" … "a11", "p12", "p1" … "p11"
//                 TEXT  the note of each hour, 12:00am to 11:00pm (HourSlot's
//                       textField); several lines end in CR LF.
//   "Program0"    TEXT  made with the others; nothing reads or writes it.
//   "Program1" … "Program24"
//                 TEXT  the command line started at the beginning of hour
//                       slot n, that is at n - 1 o'clock (programField).
//   "1" … "24"    BOOLEAN  the alarm flag of hour slot n (alarmField): 1 when
//                       ticked, the only value that rings (AlarmFlagSet); 0
//                       when ticked and cleared again; null never ticked. Any
//                       other value but exactly zero keeps the day (HoldsEntry).
//   A record whose notes, command lines and flags are all null, empty or 0
//   holds nothing (EmptyDayCondition, the one spelling of that rule) and is
//   removed at start-up.
//   DayStore reads and writes a day as typed hours (HourEntry); only this
//   folder writes SQL that names these columns.
//
// "reg": one record, the calendar window's outer size in twips.
//   "Width", "Height"  REAL; empty or zero means the design size.
//
// "sync_account" and "sync_item": only in a file that has been synced with a
// calendar server (sync_state). The one account row (server or calendar URL,
// user, calendar found, the first day that travels, the interval, the last
// sync token; never the password), and a row per hour linked to a server's
// resource (its href, UID and ETag, the day and slot, the note as both sides
// last agreed on it, and the server's copy of an hour left pending). The
// windows never read them.
//
// Later builds may add tables of their own; the windows read only "planner"
// and "reg" and leave any other table alone.

#include "store/day_record.h"
#include "store/day_store.h"
#include "store/hour_slot.h"
#include "store/planner_database.h"
