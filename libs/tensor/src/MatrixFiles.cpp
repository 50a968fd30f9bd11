// The weights and checkpoint files: raw little-endian fields, no header. A file that ends
// before a field is read fails the load instead of leaving old values in place.
#include <cstdio>
#include <cstdlib>
#include <istream>
#include <ostream>
#include <stdexcept>

#include "Matrix.h"

namespace tensor {
namespace {

template <typename T>
void Put(std::ostream& out, const T& value) {
  out.write(reinterpret_cast<const char*>(&value), sizeof value);
}

void PutValues(std::ostream& out, const std::vector<double>& values) {
  out.write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(double)));
}

void Take(std::istream& in, void* into, size_t bytes) {
  in.read(static_cast<char*>(into), static_cast<std::streamsize>(bytes));
  if (static_cast<size_t>(in.gcount()) != bytes) throw std::runtime_error("matrix file ends before its data");
}

template <typename T>
T Take(std::istream& in) {
  T value{};
  Take(in, &value, sizeof value);
  return value;
}

void TakeValues(std::istream& in, std::vector<double>& values) {
  Take(in, values.data(), values.size() * sizeof(double));
}

}  // namespace

void Matrix::ResizeAll(int32_t r, int32_t c) {
  const auto n = static_cast<size_t>(ElementCount(r, c));
  rows = r;
  cols = c;
  data.resize(n, 0.0);
  grad.resize(n, 0.0);
  m.resize(n, 0.0);
  v.resize(n, 0.0);
}

void Matrix::save_weights(std::ostream& out) const {
  Put(out, rows);
  Put(out, cols);
  PutValues(out, data);
}

void Matrix::load_weights(std::istream& in) {
  const auto r = Take<int32_t>(in);
  const auto c = Take<int32_t>(in);
  ResizeAll(r, c);
  TakeValues(in, data);
}

void Matrix::save_checkpoint(std::ostream& out) const {
  Put(out, rows);
  Put(out, cols);
  PutValues(out, data);
  Put(out, t);
  PutValues(out, m);
  PutValues(out, v);
}

void Matrix::load_checkpoint(std::istream& in) {
  const auto r = Take<int32_t>(in);
  const auto c = Take<int32_t>(in);
  ResizeAll(r, c);
  TakeValues(in, data);
  t = Take<int32_t>(in);
  TakeValues(in, m);
  TakeValues(in, v);
}

void Matrix::load_inference(std::istream& in) {
  const auto r = Take<int32_t>(in);
  const auto c = Take<int32_t>(in);
  const int32_t count = ElementCount(r, c);
  rows = r;
  cols = c;
  data.resize(static_cast<size_t>(count), 0.0);
  std::vector<double>().swap(grad);
  std::vector<double>().swap(m);
  std::vector<double>().swap(v);
  TakeValues(in, data);
  const auto stored = Take<int32_t>(in);
  in.seekg(static_cast<std::streamoff>(16) * count, std::ios::cur);
  t = 0;
  std::fprintf(stderr,
               "[debug][load_inference] rows=%d cols=%d size=%zu checkpoint_t=%d effective_t=%d data.size=%zu "
               "grad.size=%zu m.size=%zu v.size=%zu is_cuda=%d\n",
               rows, cols, static_cast<size_t>(count), stored, 0, data.size(), grad.size(), m.size(), v.size(),
               is_cuda ? 1 : 0);
  std::fflush(stderr);
}

Matrix Matrix::gpu_alloc(int32_t r, int32_t c) {
  Matrix device;
  device.rows = r;
  device.cols = c;
  std::fputs("FATAL: Matrix::gpu_alloc() called but this binary was built without USE_CUDA.\n", stderr);
  std::fflush(stderr);
  std::abort();
}

}  // namespace tensor
