#pragma once

#include <QString>

// Why someone other than this program's user could change the file at path:
// the file or a directory it lies in is owned by another user than this one
// or root, or has its group or other write bit set. Empty when nobody else
// can. When path is a symbolic link, the file it leads to and that file's
// directory are looked at as well. Nothing is remembered between calls, so
// a later chmod or chown is seen at the next call.
QString WhyOthersCanChange(const QString& path);
