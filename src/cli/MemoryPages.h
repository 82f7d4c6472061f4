// How the listing's memory is paged in.
#pragma once

// Lets the memory this program allocates be backed by large pages where the system grants them
// to programs that ask. Reading a large cache touches tens of megabytes of fresh memory; in 4 KB
// pages every first touch is a page fault, and on virtual machines the faults cost more than the
// reading itself. Call first thing in main(), before threads start; does nothing where the
// system or the C library offers no such thing.
void preferLargeMemoryPages();
