#pragma once

namespace kestrovin {

// Opens "/dev/null" on each of descriptors 0, 1 and 2 that is closed (read-only for 0,
// write-only for 1 and 2). Call it first, before anything opens a file: a program started
// with one of them closed would otherwise hand that number to the next file it opens, and
// what it means for standard output (frames, the token among them) would go into that file.
void open_closed_standard_streams();

}  // namespace kestrovin
