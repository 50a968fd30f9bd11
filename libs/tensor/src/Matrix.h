// A dense row-major matrix of doubles with the gradient and Adam moments of each value, and the
// operations a small network needs to train and run. Shapes are the caller's to get right: no
// operation checks them; out-of-range ids, targets and segment lengths are skipped.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <random>
#include <vector>

namespace tensor {

using Ids = std::vector<int32_t>;

class Matrix;

struct LayerNormOutput;
struct LayerNormGrads;

class Matrix {
 public:
  Matrix() = default;
  Matrix(int32_t rows, int32_t cols, double fill = 0.0);
  Matrix(const Matrix& other);
  Matrix& operator=(const Matrix& other);
  Matrix(Matrix&& other) noexcept;
  Matrix& operator=(Matrix&& other) noexcept;
  ~Matrix() = default;

  static Matrix xavier(int32_t rows, int32_t cols);
  static Matrix xavier(int32_t rows, int32_t cols, std::mt19937& engine);
  // Asks for a device-resident matrix; this build has no device support and ends the process.
  [[noreturn]] static Matrix gpu_alloc(int32_t rows, int32_t cols);

  double& at(int32_t i, int32_t j) { return data[Index(i, j)]; }
  double at(int32_t i, int32_t j) const { return data[Index(i, j)]; }
  double& grad_at(int32_t i, int32_t j) { return grad[Index(i, j)]; }
  void zero_grad();

  Matrix matmul(const Matrix& other) const;
  Matrix transpose() const;
  Matrix hconcat(const Matrix& other) const;
  Matrix divide(double s) const;
  Matrix multiply(double s) const;
  Matrix add(const Matrix& other) const;
  Matrix hadamard(const Matrix& other) const;
  void add_in_place(const Matrix& other);
  void scale_in_place(double s);
  void accumulate_grad(const Matrix& other);

  Matrix softmax_rows() const;
  Matrix softmax_backward(const Matrix& upstream) const;
  Matrix relu() const;
  Matrix relu_backward(const Matrix& upstream) const;
  Matrix gelu() const;
  Matrix gelu_backward(const Matrix& upstream) const;
  Matrix sigmoid() const;
  LayerNormOutput layer_norm(const Matrix& gamma, const Matrix& beta, double epsilon) const;
  LayerNormGrads layer_norm_backward(const Matrix& upstream, const LayerNormOutput& cache, const Matrix& gamma) const;

  Matrix gather_rows(const Ids& ids) const;
  Matrix slice_cols(int32_t start, int32_t count) const;
  void set_rows(const Matrix& src, int32_t offset);
  void add_rows(const Matrix& src, int32_t count);
  void add_row_vector(const Matrix& bias);
  Matrix sum_rows() const;
  Matrix segment_mean(const Ids& starts, const Ids& lengths) const;
  Matrix segment_mean_backward(const Matrix& upstream, const Ids& starts, const Ids& lengths) const;
  void scatter_add_rows(const Ids& ids, const Matrix& src);
  void scatter_add_grad_rows(const Ids& ids, const Matrix& src);
  void gather_rows_into(const Matrix& table, const Ids& ids, int32_t offset);
  void scatter_add_grad_cols(const Ids& ids, const Matrix& src, int32_t offset, int32_t count);
  void zero_rows(const Ids& ids);

  double cross_entropy(const Ids& targets) const;
  void add_at_targets(const Ids& targets, double value);
  Ids argmax_rows() const;
  double grad_sq_norm() const;
  void scale_grad(double factor);
  void adam_step(double lr, double beta1, double beta2, double epsilon, double weight_decay);

  void save_weights(std::ostream& out) const;
  void load_weights(std::istream& in);
  void save_checkpoint(std::ostream& out) const;
  void load_checkpoint(std::istream& in);
  void load_inference(std::istream& in);

  int32_t rows = 0;
  int32_t cols = 0;
  std::vector<double> data;
  std::vector<double> grad;
  std::vector<double> m;
  std::vector<double> v;
  int32_t t = 0;
  bool is_cuda = false;
  void* device_data = nullptr;
  void* device_grad = nullptr;
  void* device_m = nullptr;
  void* device_v = nullptr;

 private:
  int32_t Index(int32_t i, int32_t j) const { return i * cols + j; }
  void ResizeAll(int32_t r, int32_t c);
  void TakeFrom(Matrix& other) noexcept;
};

struct LayerNormOutput {
  Matrix out;
  Matrix mean;
  Matrix std;
};

struct LayerNormGrads {
  Matrix dx;
  Matrix dgamma;
  Matrix dbeta;
};

// rows × cols as an element count: "vector too long" (std::length_error) when it is negative
// or larger than a signed 32-bit count holds.
int32_t ElementCount(int32_t rows, int32_t cols);

}  // namespace tensor
