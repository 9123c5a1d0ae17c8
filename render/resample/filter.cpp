/*
 * Holds the named one-dimensional kernels and windows the resampler can choose by name, with
 * lookup by name or index. Each lookup first runs InitialiseTable, which counts the table once and
 * runs each entry's init hook. The Mitchell and Kaiser hooks point `clientdata` at file-level
 * parameter blocks computed then. MakeWindowedFilter pairs a kernel with a window into a heap
 * record whose function is kernel(x) × window(x / support). TableFilter wraps static entries
 * without taking ownership.
 */
#include "render/resample/filter.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <numbers>

namespace KT::Resample {

namespace {

constexpr double kFilterPi = std::numbers::pi;

// Half-open on the right so a sample exactly on a boundary gets weight from only one side.
double FilterBox(double x, const void*) { return (x >= -0.5 && x < 0.5) ? 1.0 : 0.0; }

double FilterTriangle(double x, const void*) {
  if (x >= -1.0 && x < 0.0) return 1.0 + x;
  if (x >= 0.0 && x < 1.0) return 1.0 - x;
  return 0.0;
}

double FilterQuadratic(double x, const void*) {
  if (x < -1.5) return 0.0;
  if (x < -0.5) return 0.5 * (x + 1.5) * (x + 1.5);
  if (x < 0.5) return 0.75 - x * x;
  if (x < 1.5) return 0.5 * (x - 1.5) * (x - 1.5);
  return 0.0;
}

double FilterCubic(double x, const void*) {
  const double t = std::fabs(x);
  if (t < 1.0) return (3.0 * t * t * t - 6.0 * t * t + 4.0) / 6.0;
  if (t < 2.0) return (2.0 - t) * (2.0 - t) * (2.0 - t) / 6.0;
  return 0.0;
}

double FilterCatrom(double x, const void*) {
  const double t = std::fabs(x);
  if (t < 1.0) return 0.5 * (3.0 * t * t * t - 5.0 * t * t + 2.0);
  if (t < 2.0) return 0.5 * (-t * t * t + 5.0 * t * t - 8.0 * t + 4.0);
  return 0.0;
}

// The inner piece has no linear term, so it uses p[0] to p[2]; the outer piece for 1 ≤ |x| < 2
// uses p[3] to p[6], as filled by MitchellCoefficients.
double FilterMitchell(double x, const void* data) {
  const auto* p = static_cast<const double*>(data);
  const double t = std::fabs(x);
  if (t < 1.0) return p[0] + t * t * (p[1] + t * p[2]);
  if (t < 2.0) return p[3] + t * (p[4] + t * (p[5] + t * p[6]));
  return 0.0;
}

double FilterGaussian(double x, const void*) { return std::sqrt(2.0 / kFilterPi) * std::exp(-2.0 * x * x); }

double FilterSinc(double x, const void*) {
  // The limit of sin(πx)/(πx) at 0.
  if (x == 0.0) return 1.0;
  return std::sin(kFilterPi * x) / (kFilterPi * x);
}

double FilterBessel(double x, const void*) {
  // Since j1(u) ≈ u/2 near 0, j1(πx)/(2x) tends to π/4.
  if (x == 0.0) return kFilterPi / 4.0;
  // `::j1` is the POSIX Bessel function of the first kind, order 1.
  return ::j1(kFilterPi * x) / (2.0 * x);
}

// The windows take x scaled to the kernel's support, so x runs over [-1, 1] when used through
// EvaluateWindowed.
double WindowHanning(double x, const void*) { return 0.5 + 0.5 * std::cos(kFilterPi * x); }
double WindowHamming(double x, const void*) { return 0.54 + 0.46 * std::cos(kFilterPi * x); }
double WindowBlackman(double x, const void*) {
  return 0.42 + 0.5 * std::cos(kFilterPi * x) + 0.08 * std::cos(2.0 * kFilterPi * x);
}

struct KaiserData {
  double a;
  double i0aInverse;
};

double WindowKaiser(double x, const void* data) {
  const auto* k = static_cast<const KaiserData*>(data);
  // Normalised by 1/I0(a), so the window is 1 at x = 0.
  return BesselI0(k->a * std::sqrt(1.0 - x * x)) * k->i0aInverse;
}

// Shared by every user of the table; set once by the init hooks and only read afterwards.
double g_mitchell[7];
KaiserData g_kaiser;

void InitMitchell(Filter* f) {
  // Mitchell kernel with B = C = 1/3.
  MitchellCoefficients(1.0 / 3.0, 1.0 / 3.0, g_mitchell);
  f->clientdata = g_mitchell;
}

void InitKaiser(Filter* f) {
  g_kaiser.a = 6.5;
  g_kaiser.i0aInverse = 1.0 / BesselI0(6.5);
  f->clientdata = &g_kaiser;
}

void PrintMitchell(const Filter* f) {
  const auto* p = static_cast<const double*>(f->clientdata);
  if (p != nullptr) std::fprintf(stderr, "mitchell: p0=%g p2=%g p3=%g q0=%g q1=%g q2=%g q3=%g\n", p[0], p[1], p[2], p[3], p[4], p[5], p[6]);
}

void PrintKaiser(const Filter* f) {
  const auto* k = static_cast<const KaiserData*>(f->clientdata);
  if (k != nullptr) std::fprintf(stderr, "kaiser: a=%g\n", k->a);
}

// "point" reuses the box function with zero support. Entries with an init hook get their
// `clientdata` filled by InitialiseTable.
Filter g_table[kFilterTableSize] = {
    {"point", FilterBox, 0.0, 1.0, 0, 1, 1, nullptr, nullptr, nullptr},
    {"box", FilterBox, 0.5, 1.0, 0, 1, 1, nullptr, nullptr, nullptr},
    {"triangle", FilterTriangle, 1.0, 1.0, 0, 1, 1, nullptr, nullptr, nullptr},
    {"quadratic", FilterQuadratic, 1.5, 1.0, 0, 0, 1, nullptr, nullptr, nullptr},
    {"cubic", FilterCubic, 2.0, 1.0, 0, 0, 1, nullptr, nullptr, nullptr},
    {"catrom", FilterCatrom, 2.0, 1.0, 0, 1, 0, nullptr, nullptr, nullptr},
    {"mitchell", FilterMitchell, 2.0, 1.0, 0, 0, 0, InitMitchell, PrintMitchell, nullptr},
    {"gaussian", FilterGaussian, 1.25, 1.0, 0, 0, 1, nullptr, nullptr, nullptr},
    {"sinc", FilterSinc, 4.0, 1.0, 1, 1, 0, nullptr, nullptr, nullptr},
    {"bessel", FilterBessel, 3.2383, 1.0, 1, 0, 0, nullptr, nullptr, nullptr},
    {"hanning", WindowHanning, 1.0, 1.0, 0, 1, 1, nullptr, nullptr, nullptr},
    {"hamming", WindowHamming, 1.0, 1.0, 0, 1, 1, nullptr, nullptr, nullptr},
    {"blackman", WindowBlackman, 1.0, 1.0, 0, 1, 1, nullptr, nullptr, nullptr},
    {"kaiser", WindowKaiser, 1.0, 1.0, 0, 1, 1, InitKaiser, PrintKaiser, nullptr},
};

int g_count = 0;
std::once_flag g_initialised;

void InitialiseTable() {
  // `call_once` makes concurrent first lookups wait for a single initialisation, so the hooks run
  // exactly once.
  std::call_once(g_initialised, [] {
    int n = 0;
    while (n < kFilterTableSize && g_table[n].name != nullptr) ++n;
    // Counting stops at the first entry without a name, so unused trailing slots of the table are
    // never returned.
    g_count = n;
    for (int i = 0; i < n; ++i) {
      if (g_table[i].init != nullptr) g_table[i].init(&g_table[i]);
    }
  });
}

// A combined kernel and window: `record` is what callers see, and its `clientdata` points back at
// this struct. `name` holds "filter*window", cut to 49 characters by snprintf if longer.
struct WindowedFilter {
  Filter record;
  const Filter* filter;
  const Filter* window;
  char name[50];
};

double EvaluateWindowed(double x, const void* data) {
  const auto* w = static_cast<const WindowedFilter*>(data);
  return w->filter->func(x, w->filter->clientdata) *
         w->window->func(x / w->filter->support, w->window->clientdata);
}

void PrintWindowed(const Filter* f) {
  const auto* w = static_cast<const WindowedFilter*>(f->clientdata);
  if (w->filter->print != nullptr) w->filter->print(w->filter);
  if (w->window->print != nullptr) w->window->print(w->window);
}

}  // namespace

// Power series of I0: the sum of (x²/4)^k / (k!)², stopping once a term is at most 1e-7. Each step
// multiplies the previous term by y / i². For x = 0 the loop never runs and the result is 1.
double BesselI0(double x) {
  double sum = 1.0;
  const double y = x * x / 4.0;
  double t = y;
  for (int i = 2; t > 1e-7; ++i) {
    sum += t;
    t *= y / (static_cast<double>(i) * i);
  }
  return sum;
}

// Turns Mitchell's B and C into the polynomial coefficients FilterMitchell expects. With B = C =
// 1/3, out[0] = (6 − 2/3)/6 ≈ 0.889.
void MitchellCoefficients(double b, double c, double out[7]) {
  out[0] = (6.0 - 2.0 * b) / 6.0;
  out[1] = (-18.0 + 12.0 * b + 6.0 * c) / 6.0;
  out[2] = (12.0 - 9.0 * b - 6.0 * c) / 6.0;
  out[3] = (8.0 * b + 24.0 * c) / 6.0;
  out[4] = (-12.0 * b - 48.0 * c) / 6.0;
  out[5] = (6.0 * b + 30.0 * c) / 6.0;
  out[6] = (-b - 6.0 * c) / 6.0;
}

// A null name gives null; otherwise a linear search by exact, case-sensitive name.
const Filter* FindFilter(const char* name) {
  InitialiseTable();
  if (name == nullptr) return nullptr;
  for (int i = 0; i < g_count; ++i) {
    if (std::strcmp(g_table[i].name, name) == 0) return &g_table[i];
  }
  return nullptr;
}

int GetFilterCount() {
  InitialiseTable();
  return g_count;
}

const Filter* GetFilter(int index) {
  InitialiseTable();
  return index >= 0 && index < g_count ? &g_table[index] : nullptr;
}

// Table entries are static, so the deleter does nothing.
FilterRef TableFilter(const Filter* filter) { return FilterRef(filter, [](const Filter*) {}); }

// An unknown window gives null, and a box window returns the kernel alone. Otherwise the combined
// record copies the kernel's support and flags. Its init is null because `clientdata` is set here.
// The aliasing FilterRef points at `record` while keeping the whole WindowedFilter alive.
FilterRef MakeWindowedFilter(const Filter* filter, const char* windowName) {
  if (filter == nullptr) return nullptr;
  const Filter* window = FindFilter(windowName);
  if (window == nullptr) return nullptr;
  if (std::strcmp(window->name, "box") == 0) return TableFilter(filter);
  auto windowed = std::make_shared<WindowedFilter>();
  windowed->filter = filter;
  windowed->window = window;
  std::snprintf(windowed->name, sizeof windowed->name, "%s*%s", filter->name, window->name);
  Filter& r = windowed->record;
  r.name = windowed->name;
  r.func = EvaluateWindowed;
  r.support = filter->support;
  r.blur = filter->blur;
  r.windowed = filter->windowed;
  r.cardinal = filter->cardinal;
  r.unitrange = filter->unitrange;
  r.init = nullptr;
  r.print = (filter->print != nullptr || window->print != nullptr) ? PrintWindowed : nullptr;
  r.clientdata = windowed.get();
  return FilterRef(windowed, &windowed->record);
}

}  // namespace KT::Resample
