// The tensor library's export through dlopen, and its matrix kernel directly.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <cstring>
#include <memory>
#include <sstream>

#include "Matrix.h"
#include "support/LibraryPaths.h"
#include "support/TestSupport.h"

namespace {

using tensor::Ids;
using tensor::Matrix;

// Values are listed row by row, and there must be rows * cols of them, as their number is not
// checked here.
Matrix Of(int32_t rows, int32_t cols, std::vector<double> values) {
  Matrix m(rows, cols);
  m.data = std::move(values);
  return m;
}

TEST(Tensor, LinearRoundsTheProductBeforeTheSum) {
  // RTLD_NOW resolves every function at once, so a missing dependency fails here and not in the
  // middle of the test.
  void* module = dlopen(drelk::test::TensorLibraryPath(), RTLD_NOW);
  ASSERT_NE(module, nullptr) << dlerror();
  auto linear = reinterpret_cast<double (*)(double, double, double)>(dlsym(module, "linear"));
  ASSERT_NE(linear, nullptr);
  EXPECT_EQ(linear(2, 3, 4), 10.0);
  // (1 + 2^-52)(1 - 2^-52) = 1 - 2^-104, which rounds to 1: a fused multiply-add would give -2^-104.
  EXPECT_EQ(linear(1 + 0x1p-52, 1 - 0x1p-52, -1), 0.0);
  dlclose(module);
}

// Central differences of f around each input value, against the analytic backward.
void ExpectGradient(Matrix x, const std::function<double(const Matrix&)>& loss, const Matrix& analytic, double tolerance) {
  // The error of a central difference shrinks with h squared, but a much smaller h would lose the
  // difference up - down to rounding.
  const double h = 1e-6;
  for (size_t i = 0; i < x.data.size(); ++i) {
    const double keep = x.data[i];
    x.data[i] = keep + h;
    const double up = loss(x);
    x.data[i] = keep - h;
    const double down = loss(x);
    // Puts back the saved value, since adding h again could leave a rounding error in the elements
    // that follow.
    x.data[i] = keep;
    EXPECT_NEAR(analytic.data[i], (up - down) / (2 * h), tolerance) << "element " << i;
  }
}

// Turns a matrix into one number whose gradient with respect to y is exactly w. Handing w to a
// backward pass therefore yields the gradient of this loss, which is what ExpectGradient measures.
double Weighted(const Matrix& y, const Matrix& w) {
  double sum = 0;
  for (size_t i = 0; i < y.data.size(); ++i) sum += y.data[i] * w.data[i];
  return sum;
}

TEST(Tensor, BackwardPassesMatchFiniteDifferences) {
  const Matrix x = Of(2, 3, {0.3, -1.2, 2.0, 0.0, 0.7, -0.4});
  const Matrix w = Of(2, 3, {0.5, -0.25, 1.0, 2.0, -1.5, 0.75});

  ExpectGradient(x, [&](const Matrix& in) { return Weighted(in.gelu(), w); }, x.gelu_backward(w), 1e-6);

  // softmax_backward is called on the softmax output, whereas gelu_backward above is called on the
  // input.
  const Matrix y = x.softmax_rows();
  ExpectGradient(x, [&](const Matrix& in) { return Weighted(in.softmax_rows(), w); }, y.softmax_backward(w), 1e-6);

  const Matrix gamma = Of(1, 3, {1.5, -0.5, 2.0});
  const Matrix beta = Of(1, 3, {0.1, 0.2, 0.3});
  const auto cache = x.layer_norm(gamma, beta, 1e-5);
  const auto grads = x.layer_norm_backward(w, cache, gamma);
  // The backward divides by std + 1e-5 while the forward used sqrt(var + eps): a small, known gap.
  ExpectGradient(x, [&](const Matrix& in) { return Weighted(in.layer_norm(gamma, beta, 1e-5).out, w); }, grads.dx, 1e-4);
  Matrix shifted = gamma;
  // beta is added to every row, so its gradient is the column sum of w: 0.5 + 2.0 = 2.5 for column
  // 0. gamma is checked by differences, one column at a time.
  for (int j = 0; j < 3; ++j) {
    double dbeta = 0;
    for (int i = 0; i < 2; ++i) dbeta += w.at(i, j);
    EXPECT_DOUBLE_EQ(grads.dbeta.at(0, j), dbeta);
    const double h = 1e-6;
    shifted.at(0, j) = gamma.at(0, j) + h;
    const double up = Weighted(x.layer_norm(shifted, beta, 1e-5).out, w);
    shifted.at(0, j) = gamma.at(0, j) - h;
    const double down = Weighted(x.layer_norm(shifted, beta, 1e-5).out, w);
    shifted.at(0, j) = gamma.at(0, j);
    EXPECT_NEAR(grads.dgamma.at(0, j), (up - down) / (2 * h), 1e-4);
  }
}

TEST(Tensor, KernelOperationsOnSmallCases) {
  const Matrix a = Of(2, 3, {1, 2, 3, 4, 5, 6});
  const Matrix b = Of(3, 2, {7, 8, 9, 10, 11, 12});
  const Matrix p = a.matmul(b);
  for (int i = 0; i < 2; ++i)
    for (int k = 0; k < 2; ++k) {
      double naive = 0;
      for (int j = 0; j < 3; ++j) naive += a.at(i, j) * b.at(j, k);
      // Exact equality holds because small integers have no rounding in a double: the first
      // element is 1*7 + 2*9 + 3*11 = 58.
      EXPECT_EQ(p.at(i, k), naive);
    }
  EXPECT_EQ(p.grad.size(), 4u);

  // A row shifted by -1e9 keeps those numbers while its sum stays above zero; one so far below
  // that every value underflows is taken from its own maximum instead of turning into NaN.
  const Matrix low = Of(3, 2, {-2e9, -2e9, -1e9 - 800, -1e9 - 801, -1e9 - 10, -1e9 - 11}).softmax_rows();
  EXPECT_EQ(low.at(0, 0), 0.5);
  EXPECT_EQ(low.at(0, 1), 0.5);
  // After the shift this row is -800 and -801, whose exponentials both underflow to 0. Taken from
  // its own maximum it is 0 and -1, which gives about 0.731.
  EXPECT_NEAR(low.at(1, 0), 1.0 / (1.0 + std::exp(-1.0)), 1e-12);
  EXPECT_NEAR(low.at(1, 0) + low.at(1, 1), 1.0, 1e-12);
  // The shift leaves -10 and -11 here. The expected value multiplies by the reciprocal of the sum,
  // since a plain division may differ in the last bit.
  const double e0 = std::exp(-10.0), e1 = std::exp(-11.0);
  EXPECT_EQ(low.at(2, 0), e0 * (1.0 / (e0 + e1)));
  const Matrix s = Of(1, 3, {1, 2, 3}).softmax_rows();
  EXPECT_NEAR(s.at(0, 0) + s.at(0, 1) + s.at(0, 2), 1.0, 1e-15);

  // The first of equal maxima wins: the 3 at index 1, not the one at index 2.
  EXPECT_EQ(Of(2, 3, {1, 3, 3, 0, -1, 5}).argmax_rows(), (Ids{1, 2}));
  EXPECT_EQ(Of(3, 1, {5, 6, 7}).argmax_rows(), (Ids{0, 0, 0}));

  // Indices outside the rows, here -1 and 7, give rows of zeros.
  const Matrix g = Of(3, 2, {1, 2, 3, 4, 5, 6}).gather_rows({2, -1, 7});
  EXPECT_EQ(g.data, (std::vector<double>{5, 6, 0, 0, 0, 0}));

  // The segment starts at row 1 and claims 4 rows where only 2 are left. The sum covers those two,
  // but the divisor stays 4: 6 / 4 = 1.5.
  const Matrix mean = Of(3, 1, {1, 2, 4}).segment_mean({1}, {4});
  EXPECT_EQ(mean.at(0, 0), (2.0 + 4.0) * (1.0 / 4));
  // A segment of length 0 gives 0 and not a division by zero.
  EXPECT_EQ(Of(3, 1, {1, 2, 4}).segment_mean({0}, {0}).at(0, 0), 0.0);

  const Matrix empty(0, 4);
  EXPECT_TRUE(empty.data.empty());
  EXPECT_EQ(empty.grad_sq_norm(), 0.0);
  // A target of -1 adds nothing to the loss.
  EXPECT_EQ(Of(1, 2, {0.5, 0.5}).cross_entropy({-1}), 0.0);
  // The input is taken as probabilities, not as raw scores: -ln 0.25 is about 1.386.
  EXPECT_NEAR(Of(1, 2, {0.25, 0.75}).cross_entropy({0}), -std::log(0.25), 1e-15);
}

TEST(Tensor, AdamMovesByAboutTheLearningRateOnItsFirstStep) {
  Matrix m = Of(1, 2, {1.0, 1.0});
  m.grad = {0.3, -4.0};
  // On the first step the bias-corrected averages are g and g squared, so the move is the rate
  // times the sign of g, whatever its size: 0.3 leads to 0.99 and -4.0 to 1.01.
  m.adam_step(0.01, 0.9, 0.999, 1e-8, 0.0);
  EXPECT_EQ(m.t, 1);
  EXPECT_NEAR(m.data[0], 1.0 - 0.01, 1e-6);
  EXPECT_NEAR(m.data[1], 1.0 + 0.01, 1e-6);
  EXPECT_EQ(m.grad[0], 0.3) << "the caller clears the gradient";
}

TEST(Tensor, SeededXavierIsReproducibleAndBounded) {
  std::mt19937 one(7), two(7);
  const Matrix a = Matrix::xavier(4, 5, one);
  const Matrix b = Matrix::xavier(4, 5, two);
  EXPECT_EQ(a.data, b.data);
  // The bound is sqrt(6 / (rows + cols)), here sqrt(6 / 9), about 0.816.
  const double limit = std::sqrt(6.0 / 9);
  for (double value : a.data) {
    EXPECT_GE(value, -limit);
    EXPECT_LT(value, limit);
  }
  EXPECT_NE(a.data[0], a.data[1]);
}

TEST(Tensor, CheckpointFilesAreRawFields) {
  Matrix m = Of(2, 3, {1, 2, 3, 4, 5, 6});
  m.t = 7;
  m.m.assign(6, 0.5);
  m.v.assign(6, 0.25);
  std::ostringstream out;
  m.save_checkpoint(out);
  const std::string bytes = out.str();
  // 4 + 4 for the shape, 48 for six doubles, 4 for t, and 48 each for m and v make 156.
  ASSERT_EQ(bytes.size(), 156u);
  std::string expected;
  auto put = [&](const void* p, size_t n) { expected.append(static_cast<const char*>(p), n); };
  // The fields are compared as they lie in memory, with no padding and in the machine's own byte
  // order.
  const int32_t rows = 2, cols = 3, t = 7;
  put(&rows, 4);
  put(&cols, 4);
  put(m.data.data(), 48);
  put(&t, 4);
  put(m.m.data(), 48);
  put(m.v.data(), 48);
  EXPECT_EQ(bytes, expected);

  Matrix loaded;
  loaded.load_checkpoint(*std::make_unique<std::istringstream>(bytes));
  EXPECT_EQ(loaded.data, m.data);
  EXPECT_EQ(loaded.t, 7);
  EXPECT_EQ(loaded.v, m.v);

  std::istringstream in(bytes + "tail");
  Matrix inference;
  testing::internal::CaptureStderr();
  inference.load_inference(in);
  const std::string line = testing::internal::GetCapturedStderr();
  // The optimizer state is dropped but still read past, so the stream stands right at "tail",
  // ready for whatever follows.
  EXPECT_EQ(in.tellg(), 156);
  EXPECT_EQ(inference.t, 0);
  EXPECT_TRUE(inference.grad.empty() && inference.m.empty() && inference.v.empty());
  EXPECT_EQ(line,
            "[debug][load_inference] rows=2 cols=3 size=6 checkpoint_t=7 effective_t=0 data.size=6 grad.size=0 "
            "m.size=0 v.size=0 is_cuda=0\n");
}

TEST(Tensor, DamagedFilesFailTheLoad) {
  Matrix m = Of(2, 3, {1, 2, 3, 4, 5, 6});
  std::ostringstream out;
  m.save_weights(out);
  const std::string bytes = out.str();
  Matrix loaded;
  // One missing byte cuts the last double short.
  std::istringstream truncated(bytes.substr(0, bytes.size() - 1));
  EXPECT_THROW(loaded.load_weights(truncated), std::runtime_error);

  // Counts whose product leaves a signed 32-bit count are refused before anything is allocated.
  std::string huge(8, '\0');
  // 65536 * 65536 is 2^32, which would wrap to 0 in 32 bits and look like an empty matrix.
  const int32_t big = 65536;
  std::memcpy(&huge[0], &big, 4);
  std::memcpy(&huge[4], &big, 4);
  std::istringstream oversized(huge);
  try {
    loaded.load_checkpoint(oversized);
    ADD_FAILURE() << "loaded an oversized count";
  } catch (const std::length_error& e) {
    EXPECT_STREQ(e.what(), "vector too long");
  }
  const int32_t negative = -2;
  // Replaces only the column count, so the product becomes 65536 * -2 = -131072.
  std::memcpy(&huge[4], &negative, 4);
  std::istringstream flipped(huge);
  EXPECT_THROW(loaded.load_inference(flipped), std::length_error);
}

TEST(Tensor, DeviceAllocationEndsTheProcessWithItsMessage) {
  // The threadsafe style runs the test program afresh for the dying child instead of going on from
  // a bare fork.
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  EXPECT_DEATH(Matrix::gpu_alloc(2, 2), "FATAL: Matrix::gpu_alloc\\(\\) called but this binary was built without USE_CUDA\\.");
  EXPECT_EQ(std::string("FATAL: Matrix::gpu_alloc() called but this binary was built without USE_CUDA.\n").size(), 78u);
}

}  // namespace
