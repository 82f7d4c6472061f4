// Where Windows keeps a folder's thumbnails: a file named thumbs.db, in any case of the name.
#pragma once

#include <QString>

// Whether `name` (a file name, no folder) is thumbs.db in any case of its letters.
bool isThumbsDbName(QStringView name);
// The same for a name as the bytes the file system gives.
bool isThumbsDbName(const char* name);

// The thumbs.db inside `folder` (any case of the name, as Windows would find it), or empty.
QString findThumbsDbIn(const QString& folder);
