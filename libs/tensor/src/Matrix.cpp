/*
 * Implements the arithmetic of a small network on row-major arrays, from weight initialisation
 * through forward and backward passes to the optimiser step. Most operations return a new matrix
 * whose gradient and moments start at zero. A backward method is called on the matrix its forward
 * method read, except that softmax_backward is called on the softmax result. The gradients it
 * returns sit in the data array of a new matrix; the accumulating methods add them into the grad
 * array of a parameter, which adam_step then reads. That step leaves grad as it was, so zero_grad
 * has to run before the next independent pass.
 */
#include "Matrix.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace tensor {

int32_t ElementCount(int32_t rows, int32_t cols) {
  // Multiplied in 64 bits, where two 32-bit factors cannot overflow: 65536 × 32768 gives
  // 2147483648, one more than the limit, and is refused instead of wrapping to a negative count.
  const int64_t count = static_cast<int64_t>(rows) * static_cast<int64_t>(cols);
  if (count < 0 || count > std::numeric_limits<int32_t>::max()) throw std::length_error("vector too long");
  return static_cast<int32_t>(count);
}

// All four arrays get the same length, which the element-wise loops rely on when they index one
// array by the size of another.
Matrix::Matrix(int32_t r, int32_t c, double fill) : rows(r), cols(c) {
  const auto n = static_cast<size_t>(ElementCount(r, c));
  data.assign(n, fill);
  grad.assign(n, 0.0);
  m.assign(n, 0.0);
  v.assign(n, 0.0);
}

// The device slots are left out and so start as null from their initialisers; a copy does not
// point at the source's device memory.
Matrix::Matrix(const Matrix& o)
    : rows(o.rows), cols(o.cols), data(o.data), grad(o.grad), m(o.m), v(o.v), t(o.t), is_cuda(o.is_cuda) {}

Matrix& Matrix::operator=(const Matrix& o) {
  // Without this check, assigning a matrix to itself would drop its own device slots below.
  if (this == &o) return *this;
  rows = o.rows;
  cols = o.cols;
  data = o.data;
  grad = o.grad;
  m = o.m;
  v = o.v;
  t = o.t;
  is_cuda = o.is_cuda;
  device_data = device_grad = device_m = device_v = nullptr;
  return *this;
}

Matrix::Matrix(Matrix&& o) noexcept { TakeFrom(o); }

Matrix& Matrix::operator=(Matrix&& o) noexcept {
  // A self-move has to be skipped, since TakeFrom ends by emptying its source.
  if (this != &o) TakeFrom(o);
  return *this;
}

// A move takes the arrays and the device slots; the source keeps only its step count.
void Matrix::TakeFrom(Matrix& o) noexcept {
  data = std::move(o.data);
  grad = std::move(o.grad);
  m = std::move(o.m);
  v = std::move(o.v);
  rows = o.rows;
  cols = o.cols;
  t = o.t;
  is_cuda = o.is_cuda;
  device_data = o.device_data;
  device_grad = o.device_grad;
  device_m = o.device_m;
  device_v = o.device_v;
  // A moved-from vector is only promised to be valid, not empty; clearing makes the arrays agree
  // with the zero shape set below.
  o.data.clear();
  o.grad.clear();
  o.m.clear();
  o.v.clear();
  o.rows = o.cols = 0;
  o.is_cuda = false;
  o.device_data = o.device_grad = o.device_m = o.device_v = nullptr;
}

Matrix Matrix::xavier(int32_t r, int32_t c) {
  std::random_device device;
  std::mt19937 engine(device());
  return xavier(r, c, engine);
}

// Fills the matrix uniformly between -limit and limit, where limit shrinks as the shape grows: 2 ×
// 4 gives sqrt(6 / 6) = 1. Values are drawn in row-major order, two engine outputs each, so an
// engine in the same state gives the same weights.
Matrix Matrix::xavier(int32_t r, int32_t c, std::mt19937& engine) {
  Matrix result(r, c);
  const double limit = std::sqrt(6.0 / static_cast<double>(r + c));
  for (double& value : result.data) {
    const uint64_t a = engine();
    const uint64_t b = engine();
    // The upper 21 bits of a sit below the 32 bits of b, making a 53-bit integer, as many bits as
    // a double holds exactly; the scaling brings it into [0, 1).
    const double u = static_cast<double>((b << 21) | (a >> 11)) * 0x1p-53;
    value = u * (2 * limit) - limit;
  }
  return result;
}

void Matrix::zero_grad() { std::fill(grad.begin(), grad.end(), 0.0); }

// Needs cols equal to other.rows. The loop order walks both other and result along their rows,
// which are contiguous in memory, and adds up partial products in the zero-filled result: {1, 2}
// times the column {3, 4} goes from 3 to 11.
Matrix Matrix::matmul(const Matrix& other) const {
  Matrix result(rows, other.cols);
  for (int32_t i = 0; i < rows; ++i)
    for (int32_t j = 0; j < cols; ++j) {
      const double a = at(i, j);
      for (int32_t k = 0; k < other.cols; ++k) result.at(i, k) += other.at(j, k) * a;
    }
  return result;
}

Matrix Matrix::transpose() const {
  Matrix result(cols, rows);
  for (int32_t i = 0; i < rows; ++i)
    for (int32_t j = 0; j < cols; ++j) result.at(j, i) = at(i, j);
  return result;
}

Matrix Matrix::hconcat(const Matrix& other) const {
  Matrix result(rows, cols + other.cols);
  for (int32_t i = 0; i < rows; ++i) {
    for (int32_t j = 0; j < cols; ++j) result.at(i, j) = at(i, j);
    for (int32_t j = 0; j < other.cols; ++j) result.at(i, cols + j) = other.at(i, j);
  }
  return result;
}

// Starts from a full copy, so the result also carries the gradient, moments and step count, as it
// does in multiply. Multiplying by the rounded reciprocal can differ in the last bit from dividing
// each value.
Matrix Matrix::divide(double s) const {
  Matrix result(*this);
  const double reciprocal = 1.0 / s;
  for (double& value : result.data) value *= reciprocal;
  return result;
}

Matrix Matrix::multiply(double s) const {
  Matrix result(*this);
  for (double& value : result.data) value *= s;
  return result;
}

Matrix Matrix::add(const Matrix& other) const {
  Matrix result(rows, cols);
  for (size_t i = 0; i < data.size(); ++i) result.data[i] = data[i] + other.data[i];
  return result;
}

Matrix Matrix::hadamard(const Matrix& other) const {
  Matrix result(rows, cols);
  for (size_t i = 0; i < data.size(); ++i) result.data[i] = data[i] * other.data[i];
  return result;
}

void Matrix::add_in_place(const Matrix& other) {
  for (size_t i = 0; i < data.size(); ++i) data[i] += other.data[i];
}

void Matrix::scale_in_place(double s) {
  for (double& value : data) value *= s;
}

// Adds the data of other, not its grad, because backward methods return gradients as data.
void Matrix::accumulate_grad(const Matrix& other) {
  for (size_t i = 0; i < grad.size(); ++i) grad[i] += other.data[i];
}

Matrix Matrix::softmax_rows() const {
  Matrix result(rows, cols);
  // The row loop reads column 0 before anything else, so a matrix without columns must leave here.
  if (cols <= 0) return result;
  const auto exponentiate = [&](int32_t i, double maximum) {
    double sum = 0.0;
    for (int32_t j = 0; j < cols; ++j) {
      const double e = std::exp(at(i, j) - maximum);
      result.at(i, j) = e;
      sum += e;
    }
    return sum;
  };
  for (int32_t i = 0; i < rows; ++i) {
    // The shift never falls below -1e9, so a row lying far below it underflows to a zero sum;
    // such a row is shifted by its own maximum instead of dividing by zero.
    double ownMaximum = at(i, 0);
    for (int32_t j = 1; j < cols; ++j) ownMaximum = std::max(ownMaximum, at(i, j));
    // Shifting by the maximum makes the largest exponent 0, so exp cannot overflow. A row of
    // {-2e9, -2e9} is first shifted by -1e9 and sums to 0; the second pass overwrites it with
    // ones, and the result is 0.5 each.
    double sum = exponentiate(i, std::max(-1e9, ownMaximum));
    if (!(sum > 0.0)) sum = exponentiate(i, ownMaximum);
    const double inverse = 1.0 / sum;
    for (int32_t j = 0; j < cols; ++j) result.at(i, j) *= inverse;
  }
  return result;
}

// This matrix must hold the softmax output, as its values are used as probabilities. Subtracting
// the weighted mean s stands in for the full Jacobian: probabilities {0.5, 0.5} with upstream {1,
// 0} give s = 0.5 and the result {0.25, -0.25}.
Matrix Matrix::softmax_backward(const Matrix& upstream) const {
  Matrix result(rows, cols);
  for (int32_t i = 0; i < rows; ++i) {
    double s = 0.0;
    for (int32_t j = 0; j < cols; ++j) s += upstream.at(i, j) * at(i, j);
    for (int32_t j = 0; j < cols; ++j) result.at(i, j) = (upstream.at(i, j) - s) * at(i, j);
  }
  return result;
}

Matrix Matrix::relu() const {
  Matrix result(rows, cols);
  for (size_t i = 0; i < data.size(); ++i) result.data[i] = data[i] > 0 ? data[i] : 0.0;
  return result;
}

// Called on the input of relu; at exactly 0 the gradient is 0, matching the strict comparison
// there.
Matrix Matrix::relu_backward(const Matrix& upstream) const {
  Matrix result(rows, cols);
  for (size_t i = 0; i < data.size(); ++i) result.data[i] = data[i] > 0 ? upstream.data[i] : 0.0;
  return result;
}

namespace {
double Gelu(double x) { return 0.5 * x * (std::erf(x * 0.7071067811865476) + 1); }
// The product rule applied to Gelu: the first term comes from differentiating erf, the second from
// the factor x. A change to Gelu has to be mirrored here.
double GeluDerivative(double x) {
  return std::exp(-0.5 * x * x) * x * 0.3989422804014327 + (std::erf(0.7071067811865476 * x) + 1) * 0.5;
}
}  // namespace

Matrix Matrix::gelu() const {
  Matrix result(rows, cols);
  for (size_t i = 0; i < data.size(); ++i) result.data[i] = Gelu(data[i]);
  return result;
}

Matrix Matrix::gelu_backward(const Matrix& upstream) const {
  Matrix result(rows, cols);
  for (size_t i = 0; i < data.size(); ++i) result.data[i] = GeluDerivative(data[i]) * upstream.data[i];
  return result;
}

Matrix Matrix::sigmoid() const {
  Matrix result(rows, cols);
  // For a very negative input exp overflows to infinity and the quotient becomes 0, so no special
  // case is needed.
  for (size_t i = 0; i < data.size(); ++i) result.data[i] = 1 / (std::exp(-data[i]) + 1);
  return result;
}

LayerNormOutput Matrix::layer_norm(const Matrix& gamma, const Matrix& beta, double epsilon) const {
  LayerNormOutput r{Matrix(rows, cols), Matrix(rows, 1), Matrix(rows, 1)};
  for (int32_t i = 0; i < rows; ++i) {
    double sum = 0.0;
    for (int32_t j = 0; j < cols; ++j) sum += at(i, j);
    const double mean = sum / cols;
    double squares = 0.0;
    for (int32_t j = 0; j < cols; ++j) squares += (at(i, j) - mean) * (at(i, j) - mean);
    // Epsilon is added under the root, so with a positive epsilon a constant row divides by
    // sqrt(epsilon) instead of zero. With epsilon 0, the row {1, 3} has mean 2 and deviation 1 and
    // normalises to {-1, 1}.
    const double stddev = std::sqrt(squares / cols + epsilon);
    r.mean.at(i, 0) = mean;
    r.std.at(i, 0) = stddev;
    for (int32_t j = 0; j < cols; ++j) r.out.at(i, j) = (at(i, j) - mean) / stddev * gamma.at(0, j) + beta.at(0, j);
  }
  return r;
}

// Called on the input of layer_norm, with that call's output as cache. The one-row gamma and beta
// serve every row, so their gradients are summed down the columns.
LayerNormGrads Matrix::layer_norm_backward(const Matrix& upstream, const LayerNormOutput& cache,
                                           const Matrix& gamma) const {
  LayerNormGrads g{Matrix(rows, cols), Matrix(1, gamma.cols), Matrix(1, gamma.cols)};
  for (int32_t j = 0; j < cols; ++j) {
    double dgamma = 0.0, dbeta = 0.0;
    for (int32_t i = 0; i < rows; ++i) {
      dgamma += ((at(i, j) - cache.mean.at(i, 0)) / (cache.std.at(i, 0) + 1e-5)) * upstream.at(i, j);
      dbeta += upstream.at(i, j);
    }
    g.dgamma.at(0, j) = dgamma;
    g.dbeta.at(0, j) = dbeta;
  }
  if (cols <= 0) return g;
  std::vector<double> gs(static_cast<size_t>(cols)), xhat(static_cast<size_t>(cols));
  for (int32_t i = 0; i < rows; ++i) {
    const double inv = 1 / (cache.std.at(i, 0) + 1e-5);
    const double mean = cache.mean.at(i, 0);
    double s1 = 0.0, s2 = 0.0;
    for (int32_t j = 0; j < cols; ++j) {
      gs[j] = upstream.at(i, j) * gamma.at(0, j);
      xhat[j] = (at(i, j) - mean) * inv;
      s1 += gs[j];
      s2 += xhat[j] * gs[j];
    }
    // The s1 term removes what flows through the row's mean, the s2 term what flows through its
    // deviation. With xhat {-1, 1} and gs {1, 0}, s1 is 1 and s2 is -1, and both entries come to
    // 0.
    for (int32_t j = 0; j < cols; ++j) g.dx.at(i, j) = (xhat[j] * (-s2 / cols) + gs[j] - s1 / cols) * inv;
  }
  return g;
}

// An id out of range leaves its result row at zero. Repeated ids copy the same row;
// scatter_add_grad_rows is the reverse and sums their gradients.
Matrix Matrix::gather_rows(const Ids& ids) const {
  const auto n = static_cast<int32_t>(ids.size());
  Matrix result(n, cols);
  for (int32_t i = 0; i < n; ++i)
    if (ids[i] >= 0 && ids[i] < rows)
      for (int32_t j = 0; j < cols; ++j) result.at(i, j) = at(ids[i], j);
  return result;
}

Matrix Matrix::slice_cols(int32_t start, int32_t count) const {
  Matrix result(rows, count);
  for (int32_t i = 0; i < rows; ++i)
    for (int32_t j = 0; j < count; ++j) result.at(i, j) = at(i, start + j);
  return result;
}

void Matrix::set_rows(const Matrix& src, int32_t offset) {
  for (int32_t i = 0; i < src.rows; ++i)
    for (int32_t j = 0; j < cols; ++j) at(offset + i, j) = src.at(i, j);
}

void Matrix::add_rows(const Matrix& src, int32_t count) {
  for (int32_t i = 0; i < count; ++i)
    for (int32_t j = 0; j < cols; ++j) at(i, j) += src.at(i, j);
}

void Matrix::add_row_vector(const Matrix& bias) {
  for (int32_t i = 0; i < rows; ++i)
    for (int32_t j = 0; j < cols; ++j) at(i, j) += bias.at(0, j);
}

// Gives the gradient of a bias applied with add_row_vector, since that one row was added to each
// row.
Matrix Matrix::sum_rows() const {
  Matrix result(1, cols);
  for (int32_t i = 0; i < rows; ++i)
    for (int32_t j = 0; j < cols; ++j) result.at(0, j) += at(i, j);
  return result;
}

Matrix Matrix::segment_mean(const Ids& starts, const Ids& lengths) const {
  const auto n = static_cast<int32_t>(starts.size());
  Matrix result(n, cols);
  for (int32_t i = 0; i < n; ++i) {
    const int32_t length = lengths[i];
    if (length <= 0) continue;
    for (int32_t k = 0; k < length && starts[i] + k < rows; ++k)
      for (int32_t j = 0; j < cols; ++j) result.at(i, j) += at(starts[i] + k, j);
    // Divides by the full length even when the segment runs past the last row: start 3 and length
    // 4 in a 5-row matrix sum two rows and divide by 4. segment_mean_backward uses the same cut
    // and factor, and the two must stay in step.
    const double inverse = 1.0 / length;
    for (int32_t j = 0; j < cols; ++j) result.at(i, j) *= inverse;
  }
  return result;
}

Matrix Matrix::segment_mean_backward(const Matrix& upstream, const Ids& starts, const Ids& lengths) const {
  Matrix result(rows, cols);
  for (size_t i = 0; i < starts.size(); ++i) {
    const int32_t length = lengths[i];
    if (length <= 0) continue;
    for (int32_t j = 0; j < cols; ++j) {
      const double value = upstream.at(static_cast<int32_t>(i), j);
      for (int32_t k = starts[i]; k < starts[i] + length && k < rows; ++k) result.at(k, j) += (1.0 / length) * value;
    }
  }
  return result;
}

void Matrix::scatter_add_rows(const Ids& ids, const Matrix& src) {
  for (size_t i = 0; i < ids.size(); ++i)
    if (ids[i] >= 0 && ids[i] < rows)
      for (int32_t j = 0; j < cols; ++j) at(ids[i], j) += src.at(static_cast<int32_t>(i), j);
}

void Matrix::scatter_add_grad_rows(const Ids& ids, const Matrix& src) {
  for (size_t i = 0; i < ids.size(); ++i)
    if (ids[i] >= 0 && ids[i] < rows)
      for (int32_t j = 0; j < cols; ++j) grad_at(ids[i], j) += src.at(static_cast<int32_t>(i), j);
}

// Unlike gather_rows, this writes into an existing matrix, so an id out of range leaves the old
// values in place. The offset lets several tables fill side-by-side column blocks;
// scatter_add_grad_cols takes each block's gradient back to its table.
void Matrix::gather_rows_into(const Matrix& table, const Ids& ids, int32_t offset) {
  for (size_t i = 0; i < ids.size(); ++i)
    if (ids[i] >= 0 && ids[i] < table.rows)
      for (int32_t j = 0; j < table.cols; ++j) at(static_cast<int32_t>(i), offset + j) = table.at(ids[i], j);
}

void Matrix::scatter_add_grad_cols(const Ids& ids, const Matrix& src, int32_t offset, int32_t count) {
  if (count <= 0) return;
  for (size_t i = 0; i < ids.size(); ++i)
    if (ids[i] >= 0 && ids[i] < rows)
      for (int32_t j = 0; j < count; ++j)
        grad[ids[i] * cols + j] += src.data[static_cast<int32_t>(i) * src.cols + offset + j];
}

void Matrix::zero_rows(const Ids& ids) {
  for (int32_t id : ids)
    if (id >= 0 && id < rows)
      for (int32_t j = 0; j < cols; ++j) at(id, j) = 0.0;
}

// Expects probabilities, such as softmax_rows returns. The floor of 1e-9 keeps the logarithm
// finite, and the mean covers only rows with a valid target: 0.5 and 0.25 at the targets give
// (0.693 + 1.386) / 2, about 1.04.
double Matrix::cross_entropy(const Ids& targets) const {
  double loss = 0.0;
  int32_t counted = 0;
  const int32_t n = std::min(static_cast<int32_t>(targets.size()), rows);
  for (int32_t i = 0; i < n; ++i) {
    if (targets[i] < 0 || targets[i] >= cols) continue;
    loss -= std::log(std::max(at(i, targets[i]), 1e-9));
    ++counted;
  }
  return counted == 0 ? 0.0 : loss / counted;
}

// Picks the same rows as cross_entropy. Adding -1 to softmax output leaves the gradient of the
// summed loss with respect to the softmax input.
void Matrix::add_at_targets(const Ids& targets, double value) {
  const int32_t n = std::min(static_cast<int32_t>(targets.size()), rows);
  for (int32_t i = 0; i < n; ++i)
    if (targets[i] >= 0 && targets[i] < cols) at(i, targets[i]) += value;
}

Ids Matrix::argmax_rows() const {
  Ids result(static_cast<size_t>(std::max(rows, 0)), 0);
  if (cols < 2) return result;
  for (int32_t i = 0; i < rows; ++i) {
    int32_t best = 0;
    // The strict comparison keeps the lowest column on a tie.
    for (int32_t j = 1; j < cols; ++j)
      if (at(i, j) > at(i, best)) best = j;
    result[i] = best;
  }
  return result;
}

// Returns the square, without the root, so the results of several matrices can be added into one
// norm.
double Matrix::grad_sq_norm() const {
  double sum = 0.0;
  const int64_t n = static_cast<int64_t>(rows) * cols;
  for (int64_t i = 0; i < n; ++i) sum += grad[i] * grad[i];
  return sum;
}

void Matrix::scale_grad(double factor) {
  const int64_t n = static_cast<int64_t>(rows) * cols;
  for (int64_t i = 0; i < n; ++i) grad[i] *= factor;
}

// Weight decay joins the gradient before the moments, so it is scaled along with them.
void Matrix::adam_step(double lr, double beta1, double beta2, double epsilon, double weight_decay) {
  // Counted before the powers are taken, because at t = 0 both corrections below would divide by
  // zero. On the first step with gradient 0.5, beta1 0.9 and beta2 0.999, the corrected moments
  // are 0.5 and 0.25, so the value moves by about lr.
  t += 1;
  const double b1 = std::pow(beta1, t);
  const double b2 = std::pow(beta2, t);
  for (size_t i = 0; i < data.size(); ++i) {
    const double g = data[i] * weight_decay + grad[i];
    m[i] = m[i] * beta1 + (1 - beta1) * g;
    v[i] = v[i] * beta2 + ((1 - beta2) * g) * g;
    data[i] -= ((m[i] / (1 - b1)) * lr) / (std::sqrt(v[i] / (1 - b2)) + epsilon);
  }
}

}  // namespace tensor
