#pragma once

// config.dat: one SQLite 3 database in the directory the program starts in.
// Its two tables of the day ("planner", "reg") keep the names and columns
// other builds and other programs know them by; columns are added, never renamed or dropped, and a file that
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
// The sync's tables: only in a file that has been synced with a calendar
// server, made by sync_state when missing. The windows never read them.
//
// "sync_account": the one account row (id 1): a planner file syncs with one
//   calendar. Never the password, which the keyring keeps.
//   "url"               TEXT  the server or calendar address the user gave.
//   "user"              TEXT  the login name, '' for none.
//   "collection"        TEXT  the calendar found there, '' until found.
//   "range_start"       TEXT  yyyyMMdd, the first day that travels; null for
//                             every day.
//   "interval_minutes"  INTEGER  between automatic runs; 0 for none.
//   "sync_token"        TEXT  the server's token after the last run, '' for
//                             none: the next run then lists the calendar.
//
// "sync_item": a row per hour linked to a server's resource, or to one
//   occurrence of a series; one hour per resource and one resource per hour
//   (primary key "href", "recurrence_id"; unique "day", "slot").
//   "href", "recurrence_id" ('' for a single event), "uid", "etag"  TEXT
//   "day"               TEXT  yyyyMMdd;  "slot"  INTEGER 1 to 24.
//   "base_text", "base_alarm"  the note as both sides last agreed on it.
//   "pending"           INTEGER  1 while the hour waits for the user's choice,
//                       with the server's side in "there_text",
//                       "there_alarm" and "there_etag".
//
// "sync_contributor": an event from elsewhere whose text joined an hour's own
//   note on lines of its own (NoteJoined), made by later builds than the two
//   above. "href" (primary key), "etag", "day", "slot", and "text", "alarm" as
//   the event added them, so that its edits there follow here.
//
// Later builds may add tables of their own; the windows read only "planner"
// and "reg" and leave any other table alone.

#include "store/day_record.h"
#include "store/day_store.h"
#include "store/hour_slot.h"
#include "store/planner_database.h"
