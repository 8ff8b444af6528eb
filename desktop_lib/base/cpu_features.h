#pragma once

// Which vector instructions the processor runs, for the few loops that have a version built
// for them (`gnu::target`). KV_X86_VECTORS is defined where those versions are built: on
// x86-64, with a C library that tells what the processor has.

#if defined(__x86_64__) && __has_include(<sys/platform/x86.h>)
#define KV_X86_VECTORS 1
#endif

namespace kestrovin {

#if defined(KV_X86_VECTORS)
// Whether the processor runs AVX2 / SSSE3 instructions. Asked of the C library, which asked
// the processor at start-up, at the first use only: asking the processor again (what
// __builtin_cpu_supports does, in a constructor of every program) costs each start a trap to
// the hypervisor per question in a virtual machine.
bool cpu_has_avx2();
bool cpu_has_ssse3();
#endif

}  // namespace kestrovin
