// The storage and stream objects of a compound file open for writing: they work on the
// document's in-memory tree.
#pragma once

#include "WritableDocument.h"

ComPtr<IStorage> makeWritableRoot(std::shared_ptr<WritableDocument> document, quint32 mode);
