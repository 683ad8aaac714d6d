// The images' own 64-bit division helpers (target/uefi-common/compiler_helpers.cpp), built into a
// host IA-32 program and called directly: every quotient and remainder must be the unique pair of
// truncating division, n = q * d + r with 0 <= r < d (signed: |r| < |d|, r of n's sign). The
// products are inline code, so the check does not rest on the helpers themselves.
#include <cstdint>
#include <cstdio>

extern "C" {
uint64_t __udivdi3(uint64_t, uint64_t);
uint64_t __umoddi3(uint64_t, uint64_t);
uint64_t __udivmoddi4(uint64_t, uint64_t, uint64_t *);
int64_t __divdi3(int64_t, int64_t);
int64_t __moddi3(int64_t, int64_t);
}

namespace {

int failures = 0;

void CheckUnsigned(uint64_t n, uint64_t d) {
  const uint64_t q = __udivdi3(n, d);
  const uint64_t r = __umoddi3(n, d);
  uint64_t r4 = ~r;
  const uint64_t q4 = __udivmoddi4(n, d, &r4);
  // q * d must not wrap: q <= n / d, checked as q * d <= n with q * d computed without overflow.
  const bool exact = r < d && (q == 0 || d <= UINT64_MAX / q) && q * d <= n && n - q * d == r;
  if (!exact || q4 != q || r4 != r) {
    std::printf("unsigned %llu / %llu: q %llu r %llu, udivmoddi4 q %llu r %llu\n", (unsigned long long)n,
                (unsigned long long)d, (unsigned long long)q, (unsigned long long)r, (unsigned long long)q4,
                (unsigned long long)r4);
    failures++;
  }
}

uint64_t Magnitude(int64_t v) { return v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v); }

void CheckSigned(int64_t n, int64_t d) {
  if (n == INT64_MIN && d == -1) return;  // the quotient does not exist
  const int64_t q = __divdi3(n, d);
  const int64_t r = __moddi3(n, d);
  const uint64_t product = static_cast<uint64_t>(q) * static_cast<uint64_t>(d);
  const bool exact = Magnitude(r) < Magnitude(d) && (r == 0 || (r < 0) == (n < 0)) &&
                     product + static_cast<uint64_t>(r) == static_cast<uint64_t>(n) &&
                     (q == 0 || (q < 0) == ((n < 0) != (d < 0)));
  if (!exact) {
    std::printf("signed %lld / %lld: q %lld r %lld\n", (long long)n, (long long)d, (long long)q, (long long)r);
    failures++;
  }
}

uint64_t state = 0x9E3779B97F4A7C15ull;
uint64_t Next() {  // xorshift64
  state ^= state << 13;
  state ^= state >> 7;
  state ^= state << 17;
  return state;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc > 1) return 0;  // any argument: only whether the host runs IA-32 programs
  (void)argv;
  const uint64_t edges[] = {0, 1, 2, 3, 7, 10, 0x7F, 0xFF, 0xFFFF, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0x100000000ull,
                            0x100000001ull, 0x123456789ABCDEF0ull, 0x7FFFFFFFFFFFFFFFull, 0x8000000000000000ull,
                            0xFFFFFFFFFFFFFFFEull, 0xFFFFFFFFFFFFFFFFull};
  for (uint64_t n : edges) {
    for (uint64_t d : edges) {
      if (d == 0) continue;
      CheckUnsigned(n, d);
      CheckSigned(static_cast<int64_t>(n), static_cast<int64_t>(d));
    }
  }
  for (int i = 0; i < 200000; i++) {
    // Divisors of every width, so quotients of every length come up.
    const uint64_t n = Next() >> (Next() % 64);
    const uint64_t d = Next() >> (Next() % 64);
    if (d == 0) continue;
    CheckUnsigned(n, d);
    CheckSigned(static_cast<int64_t>(n), static_cast<int64_t>(d));
    CheckSigned(-static_cast<int64_t>(n >> 1), static_cast<int64_t>(d));
  }
  if (failures != 0) {
    std::printf("division helpers: %d wrong results\n", failures);
    return 1;
  }
  std::printf("division helpers: truncating division for every case tried\n");
  return 0;
}
