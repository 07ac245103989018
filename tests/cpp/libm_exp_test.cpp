#include "libm_exp.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

namespace kestra {
namespace {

// The engine's exponential must be exp itself, bit for bit, whichever entry
// point the build bound it to.
void expect_same_bits(double x) {
  volatile double arg = x;  // keeps the compiler from folding std::exp
  const std::uint64_t engine = std::bit_cast<std::uint64_t>(libm_exp(arg));
  const std::uint64_t libm = std::bit_cast<std::uint64_t>(std::exp(arg));
  ASSERT_EQ(engine, libm) << "x = " << x << " (bits " << std::hex << std::bit_cast<std::uint64_t>(x) << ")";
}

TEST(LibmExp, SameBitsAsExpAtSpecialArguments) {
  const double inf = std::numeric_limits<double>::infinity();
  for (double x : {0.0,
                   -0.0,
                   1.0,
                   -1.0,
                   0.5,
                   -0.5,
                   1e-300,
                   -1e-300,
                   4.9e-324,
                   709.782712893384,
                   709.7827128933841,
                   710.0,
                   -708.3964185322641,
                   -745.1332191019411,
                   -745.1332191019412,
                   -746.0,
                   -1e308,
                   1e308,
                   inf,
                   -inf,
                   std::numeric_limits<double>::quiet_NaN(),
                   -std::numeric_limits<double>::quiet_NaN()}) {
    expect_same_bits(x);
  }
}

TEST(LibmExp, SameBitsAsExpAcrossItsRange) {
  // Evenly over the whole finite range of results and beyond it on both sides,
  // then arguments of the engine's kind (-(d^2)/2 and -(r t)) at random.
  for (int i = 0; i <= 200000; ++i) expect_same_bits(-760.0 + i * (1480.0 / 200000));
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> d(-40.0, 40.0), rt(-0.5, 0.5);
  for (int i = 0; i < 200000; ++i) {
    const double a = std::fabs(d(random));
    expect_same_bits((a * -0.5) * a);
    expect_same_bits(-rt(random));
  }
}

}  // namespace
}  // namespace kestra
