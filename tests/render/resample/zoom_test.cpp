/*
 * Tests the resampling zoom at three levels: the per-sample integer weight tables, whole picture
 * zooms through ZoomWindow, and the row order and scanline checks that support them. Each weight
 * table spans a source range [i0, i1) with int16 weights that sum to 16384, or 1 << 14. ZoomBgr
 * wraps a byte buffer in a read BmpPicture, zooms it into a write BmpPicture and copies the bytes
 * back. The coerce, trim-zeros and axis-order switches are read and set through free functions, so
 * every test that changes one holds a SwitchGuard to put it back. The Picture subclasses here
 * offer only RGBA rows, which forces ZoomWindow off its in-place row path.
 */
#include "render/resample/zoom.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <vector>

#include <gtest/gtest.h>

#include "render/resample/bmp_picture.h"
#include "render/resample/float_picture.h"
#include "render/resample/scanline.h"

namespace KT::Resample {
namespace {

// Saves the three switches when built and restores them when destroyed. It therefore also undoes a
// change when an ASSERT leaves the test early. Inside a loop body it restores them on each
// iteration.
class SwitchGuard {
 public:
  SwitchGuard() : coerce_(GetCoerce()), trim_(GetTrimZeros()), order_(GetAxisOrder()) {}
  ~SwitchGuard() {
    SetCoerce(coerce_);
    SetTrimZeros(trim_);
    SetAxisOrder(order_);
  }

 private:
  bool coerce_, trim_;
  AxisOrder order_;
};

// Builds the per-axis parameters for filter f at scale s.
AxisParams Axis(const Filter& f, double s) { return MakeAxisParams(f, s); }

// Covers every combination of filter, source length, scale, destination sample and trim flag, so
// rounding in any one of them shows as a sum other than 16384.
TEST(ResampleWeights, EveryTableSumsTo16384) {
  const char* filters[] = {"triangle", "box", "cubic", "catrom", "mitchell", "gaussian", "quadratic"};
  const int lengths[] = {1, 2, 7, 64};
  const double scales[] = {0.1, 0.25, 0.5, 0.75, 1.0, 1.5, 2.0, 3.3, 8.0};
  for (const char* name : filters) {
    const Filter& f = *FindFilter(name);
    for (int n : lengths) {
      for (double s : scales) {
        const AxisParams axis = Axis(f, s);
        // The destination length is n * s truncated, but at least 1. For example, n = 7 and s =
        // 0.1 gives 0.7, which becomes 1.
        const int outputs = std::max(1, static_cast<int>(n * s));
        for (int b = 0; b < outputs; ++b) {
          for (bool trim : {false, true}) {
            WeightTable t;
            // This is the centre of destination sample b in source coordinates. For example, b = 0
            // and s = 0.5 gives c = 1.
            const double c = (b + 0.5) / s;
            MakeWeightTable(c, axis, f, n, trim, t);
            // The range must stay inside the source, and it must hold exactly one weight per
            // sample.
            ASSERT_GE(t.i0, 0);
            ASSERT_LE(t.i1, n);
            ASSERT_EQ(static_cast<int>(t.weight.size()), t.i1 - t.i0);
            const int sum = std::accumulate(t.weight.begin(), t.weight.end(), 0);
            EXPECT_EQ(sum, 16384) << name << " n " << n << " s " << s << " b " << b;
            // With trimming, zero weights must be gone from both ends. A single-weight table is
            // skipped because its only weight is the full 16384.
            if (trim && t.weight.size() > 1) {
              EXPECT_NE(t.weight.front(), 0);
              EXPECT_NE(t.weight.back(), 0);
            }
          }
        }
      }
    }
  }
}

TEST(ResampleWeights, TableOfTheZoomMapping) {
  // ux = 0.5: destination column bx has its centre at (bx + 0.5) / sx, so
  // a triangle halving (scale 2, support 2) weighs source i by
  // f((i + 0.5 - c) / 2).
  const Filter& f = *FindFilter("triangle");
  // The expected scale 2 is the inverse of 0.5. The expected width 4 is twice the support of 2.
  const AxisParams axis = Axis(f, 0.5);
  EXPECT_EQ(axis.scale, 2.0);
  EXPECT_EQ(axis.support, 2.0);
  EXPECT_EQ(axis.width, 4);
  WeightTable t;
  ASSERT_TRUE(MakeWeightTable((1 + 0.5) / 0.5, axis, f, 8, false, t));
  // c = 3: samples 1..4 at distances 1.5, 0.5, 0.5, 1.5 -> 0.25, 0.75, 0.75, 0.25.
  EXPECT_EQ(t.i0, 1);
  EXPECT_EQ(t.i1, 5);
  // The raw weights sum to 2.0, so normalising halves them to 0.125, 0.375, 0.375 and 0.125.
  // Multiplied by 16384 these give 2048, 6144, 6144 and 2048.
  EXPECT_EQ(t.weight, (std::vector<std::int16_t>{2048, 6144, 6144, 2048}));
}

// When no usable table can be built, the call returns false and the table falls back to the single
// nearest source sample at full weight.
TEST(ResampleWeights, UnbuildableTablesBecomeTheNearestSample) {
  const Filter& f = *FindFilter("triangle");
  AxisParams axis = Axis(f, 1.0);
  WeightTable t;
  // Empty range: the centre lies far outside the source.
  EXPECT_FALSE(MakeWeightTable(100.0, axis, f, 8, true, t));
  // A centre of 100 in an 8-sample source falls back to the last sample, so the range is [7, 8).
  EXPECT_EQ(t.i0, 7);
  EXPECT_EQ(t.i1, 8);
  EXPECT_EQ(t.weight, std::vector<std::int16_t>{16384});
  EXPECT_FALSE(MakeWeightTable(-50.0, axis, f, 8, false, t));
  // A centre below the source falls back to sample 0.
  EXPECT_EQ(t.i0, 0);
  // Weights outside 16 bits: a filter whose lobes cancel almost exactly.
  static const Filter cancelling = {"cancel", [](double x, const void*) { return x < 0 ? -1.0 : 1.0 + 1e-9; },
                                    1.0, 1.0, 0, 0, 0, nullptr, nullptr, nullptr};
  // The -1 and 1 + 1e-9 lobes nearly cancel. Normalising by their tiny sum would push the weights
  // far outside int16, so the call falls back to one sample.
  EXPECT_FALSE(MakeWeightTable(2.0, Axis(cancelling, 1.0), cancelling, 8, false, t));
  EXPECT_EQ(t.weight, std::vector<std::int16_t>{16384});
  EXPECT_EQ(t.i0, 2);
  WeightTableF tf;
  // The double-precision table follows the same fallback, with a single weight of 1.0.
  EXPECT_FALSE(MakeWeightTableF(100.0, axis, f, 8, true, tf));
  EXPECT_EQ(tf.weight, std::vector<double>{1.0});
}

// A 3-channel in-memory picture pair, zoomed with triangle filters.
std::vector<std::uint8_t> ZoomBgr(const std::vector<std::uint8_t>& pixels, int w, int h, int dw, int dh,
                                  const char* filter = "triangle") {
  // Three interleaved 8-bit channels. The destination starts with no pixel buffer and is read back
  // through CopyBack.
  BmpPicture source(w, h, 3, pixels.data(), 0, PictureMode::kRead);
  BmpPicture destination(dw, dh, 3, nullptr, 0, PictureMode::kWrite);
  const Filter& f = *FindFilter(filter);
  // Windows are inclusive corner pairs, so {0, 0, w - 1, h - 1} covers the whole picture.
  ZoomWindow(source, {0, 0, w - 1, h - 1}, destination, {0, 0, dw - 1, dh - 1}, f, f);
  std::vector<std::uint8_t> out(static_cast<size_t>(dw) * dh * 3);
  CopyBack(destination, out.data(), dw, dh, 3, 0);
  return out;
}

std::vector<std::uint8_t> Pattern(int w, int h) {
  std::vector<std::uint8_t> p(static_cast<size_t>(w) * h * 3);
  // i * 37 + i / 7, truncated to a byte, gives values that vary from byte to byte. A swapped row,
  // column or channel therefore changes the result.
  for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<std::uint8_t>(i * 37 + i / 7);
  return p;
}

// With coerce on, a 1:1 zoom must reproduce every byte for smooth, interpolating and box filters
// alike.
TEST(ResampleZoom, EqualSizesCopyExactly) {
  SwitchGuard guard;
  SetCoerce(true);
  for (const char* filter : {"triangle", "catrom", "box"}) {
    const auto p = Pattern(13, 7);
    EXPECT_EQ(ZoomBgr(p, 13, 7, 13, 7, filter), p) << filter;
  }
}

// A constant 1×3 image becomes 2×6 in both pass orders. Because the weights sum to one, every
// output pixel keeps 10, 20, 30.
TEST(ResampleZoom, OnePixelWideImageDoublesToItsValue) {
  for (AxisOrder order : {AxisOrder::kXFirst, AxisOrder::kYFirst}) {
    SwitchGuard guard;
    SetAxisOrder(order);
    const std::vector<std::uint8_t> column = {10, 20, 30, 10, 20, 30, 10, 20, 30};  // 1 x 3, constant
    const auto out = ZoomBgr(column, 1, 3, 2, 6);
    for (size_t i = 0; i < out.size(); i += 3) {
      EXPECT_EQ(out[i], 10);
      EXPECT_EQ(out[i + 1], 20);
      EXPECT_EQ(out[i + 2], 30);
    }
  }
}

// A 16×10 image with every pixel set to 255, 7, 128 is halved to 8×5. kAuto is included so that
// the automatic choice of pass order is covered too.
TEST(ResampleZoom, ConstantImageHalvesToItself) {
  for (AxisOrder order : {AxisOrder::kXFirst, AxisOrder::kYFirst, AxisOrder::kAuto}) {
    SwitchGuard guard;
    SetAxisOrder(order);
    std::vector<std::uint8_t> flat(16 * 10 * 3);
    for (size_t i = 0; i < flat.size(); ++i) flat[i] = static_cast<std::uint8_t>(i % 3 == 0 ? 255 : (i % 3 == 1 ? 7 : 128));
    const auto out = ZoomBgr(flat, 16, 10, 8, 5);
    // flat[i % 3] is the expected channel value, since every pixel is the same triple.
    for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], flat[i % 3]) << i;
  }
}

// The edge sits at source x = 4, which at scale 2.5 maps to destination x = 10. The checks allow a
// margin of three pixels on either side.
TEST(ResampleZoom, NegativeLobesOverAHardEdgeClamp) {
  for (const char* filter : {"catrom", "mitchell"}) {
    for (AxisOrder order : {AxisOrder::kXFirst, AxisOrder::kYFirst}) {
      SwitchGuard guard;
      SetAxisOrder(order);
      // Left half black, right half white, enlarged 2.5 times.
      std::vector<std::uint8_t> edge(8 * 2 * 3);
      for (int y = 0; y < 2; ++y) {
        for (int x = 4; x < 8; ++x) {
          for (int c = 0; c < 3; ++c) edge[static_cast<size_t>((y * 8 + x) * 3 + c)] = 255;
        }
      }
      // The source is 8×2 and the destination 20×2, so only the horizontal axis changes size.
      const auto out = ZoomBgr(edge, 8, 2, 20, 2, filter);
      // Monotone apart from the clamped overshoot: no wrap-around values.
      for (int x = 0; x < 20; ++x) {
        const std::uint8_t v = out[static_cast<size_t>(x) * 3];
        if (x < 7) {
          EXPECT_LE(v, 10) << filter << " x " << x;
        }
        if (x > 12) {
          EXPECT_GE(v, 245) << filter << " x " << x;
        }
      }
      EXPECT_EQ(out[0], 0);
      EXPECT_EQ(out[19 * 3], 255);
      // Catmull-Rom's negative lobes overshoot on both sides of the edge. The results must
      // saturate at 0 and 255; wrapping would turn them into values near the other end of the byte
      // range. Mitchell is held only to the looser bounds checked above.
      if (std::strcmp(filter, "catrom") == 0) {
        // Just beside the edge the filter overshoots; clamped, not wrapped.
        EXPECT_EQ(out[8 * 3], 0) << filter;
        EXPECT_EQ(out[11 * 3], 255) << filter;
      }
    }
  }
}

// Forwards the row operations of a picture but offers no rows in place, so
// the passes go through RGBA rows.
class RowsOnly final : public Picture {
 public:
  // Overrides only the whole-row RGBA calls and the window and channel queries, so ZoomWindow must
  // read and write every row through RGBA buffers.
  explicit RowsOnly(Picture& inner) : inner_(inner) {}
  const char* GetDeviceName() const override { return "rows"; }
  int GetChannelCount() const override { return inner_.GetChannelCount(); }
  void GetWindow(int& x0, int& y0, int& w, int& h) const override { inner_.GetWindow(x0, y0, w, h); }
  void ReadRowRgba(int y, int x0, int n, std::uint8_t* rgba) override { inner_.ReadRowRgba(y, x0, n, rgba); }
  void WriteRowRgba(int y, int x0, int n, const std::uint8_t* rgba) override { inner_.WriteRowRgba(y, x0, n, rgba); }

 private:
  // Held by reference, so the wrapped picture must outlive this wrapper.
  Picture& inner_;
};

// Requires the RGBA-row path and the direct path to give identical bytes, for a shrink (12×9) and
// an enlargement (80×51) in both pass orders.
TEST(ResampleZoom, RowOperationsAndRowsInPlaceAgree) {
  const auto p = Pattern(37, 23);
  const Filter& f = *FindFilter("catrom");
  for (AxisOrder order : {AxisOrder::kXFirst, AxisOrder::kYFirst}) {
    for (auto [dw, dh] : {std::pair{12, 9}, std::pair{80, 51}}) {
      SwitchGuard guard;
      SetAxisOrder(order);
      const auto direct = ZoomBgr(p, 37, 23, dw, dh, "catrom");
      BmpPicture source(37, 23, 3, p.data(), 0, PictureMode::kRead);
      BmpPicture destination(dw, dh, 3, nullptr, 0, PictureMode::kWrite);
      RowsOnly from(source), to(destination);
      ZoomWindow(from, {0, 0, 36, 22}, to, {0, 0, dw - 1, dh - 1}, f, f);
      std::vector<std::uint8_t> out(static_cast<size_t>(dw) * dh * 3);
      CopyBack(destination, out.data(), dw, dh, 3, 0);
      EXPECT_EQ(out, direct) << dw << "x" << dh;
    }
  }
}

// Four interleaved 8-bit samples a pixel, alpha kept, reached only through
// RGBA rows.
class RgbaRowsPicture final : public Picture {
 public:
  // Pixels start at zero, including alpha. The picture reports 3 channels but stores 4 bytes per
  // pixel, with alpha in byte 3.
  RgbaRowsPicture(int w, int h) : w_(w), h_(h), pixels_(static_cast<size_t>(w) * h * 4, 0) {}
  const char* GetDeviceName() const override { return "rgba rows"; }
  int GetChannelCount() const override { return 3; }
  void GetWindow(int& x0, int& y0, int& w, int& h) const override {
    x0 = y0 = 0;
    w = w_;
    h = h_;
  }
  void ReadRowRgba(int y, int x0, int n, std::uint8_t* rgba) override {
    std::memcpy(rgba, At(x0, y), static_cast<size_t>(n) * 4);
  }
  void WriteRowRgba(int y, int x0, int n, const std::uint8_t* rgba) override {
    std::memcpy(At(x0, y), rgba, static_cast<size_t>(n) * 4);
  }
  // The byte offset is (y * w + x) * 4. There is no bounds check.
  std::uint8_t* At(int x, int y) { return &pixels_[(static_cast<size_t>(y) * w_ + x) * 4]; }

 private:
  int w_, h_;
  std::vector<std::uint8_t> pixels_;
};

// Alpha is filtered like the colours, in both pass orders and in the
// unfiltered copy.
TEST(ResampleZoom, AlphaIsFilteredLikeTheColours) {
  struct Case {
    const char* filter;
    AxisOrder order;
    int sw, sh, dw, dh;
  };
  // Covers both pass orders for an enlargement and a reduction, plus a box case that takes the
  // unfiltered copy path.
  const Case cases[] = {
      {"triangle", AxisOrder::kXFirst, 4, 3, 9, 5},
      {"triangle", AxisOrder::kYFirst, 4, 3, 9, 5},
      {"catrom", AxisOrder::kXFirst, 6, 6, 3, 2},
      {"catrom", AxisOrder::kYFirst, 6, 6, 3, 2},
      {"box", AxisOrder::kAuto, 2, 2, 4, 4},  // point-sampled both ways: the unfiltered copy
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.filter << " " << static_cast<int>(c.order));
    SwitchGuard guard;
    SetAxisOrder(c.order);
    const Filter& f = *FindFilter(c.filter);
    // Uniform alpha 77 stays 77 (the filters' weights sum to one).
    RgbaRowsPicture uniform(c.sw, c.sh), out(c.dw, c.dh);
    for (int y = 0; y < c.sh; ++y) {
      for (int x = 0; x < c.sw; ++x) {
        std::uint8_t* p = uniform.At(x, y);
        // Red varies by column (0, 40, 80, ...) while alpha stays fixed.
        p[0] = static_cast<std::uint8_t>(x * 40);
        p[3] = 77;
      }
    }
    ZoomWindow(uniform, {0, 0, c.sw - 1, c.sh - 1}, out, {0, 0, c.dw - 1, c.dh - 1}, f, f);
    for (int y = 0; y < c.dh; ++y) {
      for (int x = 0; x < c.dw; ++x) EXPECT_EQ(out.At(x, y)[3], 77) << x << "," << y;
    }
    // Alpha that varies comes out as the same samples in the red channel
    // do: each of the four is filtered alike.
    RgbaRowsPicture varied(c.sw, c.sh), out2(c.dw, c.dh);
    for (int y = 0; y < c.sh; ++y) {
      for (int x = 0; x < c.sw; ++x) {
        std::uint8_t* p = varied.At(x, y);
        // Red and alpha both get the same 0 or 250 pattern, chosen by (x + 2y) % 3. If the
        // filtering is the same for both, the outputs are equal pixel for pixel. Green is held at
        // 9 as a constant channel.
        p[0] = p[3] = static_cast<std::uint8_t>((x + 2 * y) % 3 == 0 ? 0 : 250);
        p[1] = 9;
      }
    }
    ZoomWindow(varied, {0, 0, c.sw - 1, c.sh - 1}, out2, {0, 0, c.dw - 1, c.dh - 1}, f, f);
    int translucent = 0;
    for (int y = 0; y < c.dh; ++y) {
      for (int x = 0; x < c.dw; ++x) {
        EXPECT_EQ(out2.At(x, y)[3], out2.At(x, y)[0]) << x << "," << y;
        if (out2.At(x, y)[3] != 255) ++translucent;
      }
    }
    // At least one output alpha must differ from 255.
    EXPECT_GT(translucent, 0);
  }
  // The unfiltered copy repeats each source pixel's alpha: (0, 0) has 10
  // and (1, 1) has 40.
  RgbaRowsPicture small(2, 2), big(4, 4);
  small.At(0, 0)[3] = 10;
  small.At(1, 0)[3] = 20;
  small.At(0, 1)[3] = 30;
  small.At(1, 1)[3] = 40;
  ZoomWindow(small, {0, 0, 1, 1}, big, {0, 0, 3, 3}, *FindFilter("box"), *FindFilter("box"));
  EXPECT_EQ(big.At(0, 0)[3], 10);
  EXPECT_EQ(big.At(1, 1)[3], 10);
  EXPECT_EQ(big.At(3, 0)[3], 20);
  EXPECT_EQ(big.At(0, 3)[3], 30);
  EXPECT_EQ(big.At(3, 3)[3], 40);
}

// The source is constant per channel at 7.5, -0.5 and 0.125. The float path must keep these values
// through a 6×4 to 3×9 zoom, with no clamping to the byte range.
TEST(ResampleZoom, FloatPicturesKeepValuesAboveOne) {
  const int w = 6, h = 4;
  std::vector<float> pixels(static_cast<size_t>(w) * h * 3);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = i % 3 == 0 ? 7.5f : (i % 3 == 1 ? -0.5f : 0.125f);
  // The float buffer is handed over as bytes; FloatPicture reads them back as floats.
  FloatPicture source(w, h, reinterpret_cast<const std::uint8_t*>(pixels.data()), 0, PictureMode::kRead);
  FloatPicture destination(3, 9, nullptr, 0, PictureMode::kWrite);
  const Filter& f = *FindFilter("triangle");
  ZoomWindow(source, {0, 0, w - 1, h - 1}, destination, {0, 0, 2, 8}, f, f);
  for (int y = 0; y < 9; ++y) {
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(destination.GetRow(y)[i], pixels[static_cast<size_t>(i % 3)], 1e-6) << y << " " << i;
  }
}

// With box sampling, destination x takes source x / 2. For example, x = 5 reads source pixel 2,
// whose first byte is 7.
TEST(ResampleZoom, TwoImagesAreZoomedPixelForPixelWithPointSampling) {
  // 4 x 1 to 8 x 1 with the box filter: each source pixel twice.
  SwitchGuard guard;
  const std::vector<std::uint8_t> row = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  const auto out = ZoomBgr(row, 4, 1, 8, 1, "box");
  for (int x = 0; x < 8; ++x) {
    EXPECT_EQ(out[static_cast<size_t>(x) * 3], row[static_cast<size_t>(x / 2) * 3]) << x;
  }
}

// The destination window has an undefined coordinate. The call must print that window to stderr
// instead of zooming.
TEST(ResampleZoom, UndefinedDestinationWindowIsOnlyPrinted) {
  BmpPicture source(2, 2, 3, nullptr, 0, PictureMode::kRead);
  BmpPicture destination(2, 2, 3, nullptr, 0, PictureMode::kWrite);
  const Filter& f = *FindFilter("triangle");
  testing::internal::CaptureStderr();
  ZoomWindow(source, {0, 0, 1, 1}, destination, {kUndefinedCoordinate, 0, 1, 1}, f, f);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("{-239,0,1,1}"), std::string::npos);
}

// A 1-channel source cannot feed a 3-channel destination, so the destination bytes stay 0.
TEST(ResampleZoom, MismatchedChannelCountsDoNothing) {
  std::vector<std::uint8_t> grey = {200, 200, 200, 200};
  BmpPicture source(2, 2, 1, grey.data(), 0, PictureMode::kRead);
  BmpPicture destination(2, 2, 3, nullptr, 0, PictureMode::kWrite);
  const Filter& f = *FindFilter("triangle");
  ZoomWindow(source, {0, 0, 1, 1}, destination, {0, 0, 1, 1}, f, f);
  for (std::uint8_t v : destination.GetPixels()) EXPECT_EQ(v, 0);
  // One channel on both sides works through plain rows.
  BmpPicture grey2(4, 4, 1, nullptr, 0, PictureMode::kWrite);
  // A constant 200 grey image is enlarged from 2×2 to 4×4. The pixels are indexed through the
  // stride, because rows may be padded.
  ZoomWindow(source, {0, 0, 1, 1}, grey2, {0, 0, 3, 3}, f, f);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) EXPECT_EQ(grey2.GetPixels()[static_cast<size_t>(y * grey2.GetStride() + x)], 200);
  }
}

TEST(ResampleZoom, RowOrder) {
  const Window a{0, 0, 9, 9};
  const Window far{20, 20, 29, 29};
  // With the first flag false, rows come out top-down, 0 to 9.
  EXPECT_EQ(RowOrder(false, a, a, 1.0, 0, 0.5), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(RowOrder(true, a, far, 1.0, 0, 0.5).front(), 0);  // no overlap
  // Moving a window down within the same picture: bottom-up.
  const Window down{0, 2, 9, 11};
  // The destination is the same window two rows lower. Going bottom-up writes each row only after
  // the source rows it overlaps have been read.
  EXPECT_EQ(RowOrder(true, a, down, 1.0, 2, 0.5), (std::vector<int>{9, 8, 7, 6, 5, 4, 3, 2, 1, 0}));
  // Moving it up: top-down.
  EXPECT_EQ(RowOrder(true, down, a, 1.0, -2, 0.5), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  // Every row exactly once whatever the split.
  for (double sy : {0.5, 2.0, 3.0}) {
    // For any vertical scale, the order must be a permutation of all ten rows.
    auto rows = RowOrder(true, a, a, sy, 0.3, 1.0);
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9})) << sy;
  }
}

TEST(ResampleScanline, TypesAreCheckedByTheirCode) {
  Scanline line;
  ScanlineAlloc(line, ScanlineType::k16 | ScanlineType::kRgba, 3);
  // 16-bit RGBA for 3 pixels holds 3 × 4 = 12 values.
  EXPECT_EQ(line.i16.size(), 12u);
  // An invalid type code ends the process with exit code 1 and a message naming the function and
  // the code.
  EXPECT_EXIT(ScanlineAlloc(line, 3, 1), testing::ExitedWithCode(1), "scanline_alloc: bad scanline type: 3");
  EXPECT_EXIT(ScanlineBadCombination("accum", 0, 6), testing::ExitedWithCode(1),
              "scanline_accum: bad type combination: 0 & 6");
  ScanlineF f;
  EXPECT_EXIT(ScanlineFAlloc(f, 1, 1), testing::ExitedWithCode(1), "scanlinef_alloc: bad scanlinef type: 1");
}

}  // namespace
}  // namespace KT::Resample
