// The library's one export. Built without floating-point contraction, so the product is
// rounded before the sum.
extern "C" double linear(double a, double b, double c) {
  const double product = a * b;
  return product + c;
}
