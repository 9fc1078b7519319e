#pragma once

#include <QString>

// Where the one-program guard keeps its files, what it names a database file
// by there, and the locks it takes: the place half of SingleInstance.

// The text of errno, for a log line.
QString LastSystemError();

// A file nobody holds may sit at a name for any reason (a program that
// died, anything the user or root left there): only a live holder counts.
enum class LockResult { Taken, Held, Failed };

// Takes the lock file at path, made the user's own when missing, and writes
// this process's id into it: fd holds it then. Held when a live program
// holds it; Failed, with why, when it cannot be had.
LockResult TakeLock(const QString& path, int* fd, QString* why);
// Whether a live program holds the lock at path.
bool LockHeld(const QString& path);

// See SingleInstance::Directory.
QString GuardDirectory(const QString& sharedTemp);
// See SingleInstance::DirectoryKeyFor and FileKeyFor.
QString DirectoryKey(const QString& databasePath);
QString FileKey(const QString& databasePath);
