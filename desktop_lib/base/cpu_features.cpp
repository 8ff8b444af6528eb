#include "base/cpu_features.h"

#if defined(KV_X86_VECTORS)
// glibc's header spells the result of its inline functions in C (_Bool), which clang does
// not take in C++.
#define _Bool bool
#include <sys/platform/x86.h>
#undef _Bool

namespace kestrovin {

bool cpu_has_avx2() {
  static const bool has = CPU_FEATURE_ACTIVE(AVX2);
  return has;
}

bool cpu_has_ssse3() {
  static const bool has = CPU_FEATURE_ACTIVE(SSSE3);
  return has;
}

}  // namespace kestrovin
#endif
