// The B, G, R, A order that the JPEG and PNG codecs read and write on
// request, and its refusal by the codecs that work in R, G, B, A only.
#include <functional>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/imaging/bmp_codec.h"
#include "platform/imaging/gif_codec.h"
#include "platform/imaging/jpeg_codec.h"
#include "platform/imaging/png_codec.h"
#include "platform/imaging/sample_pixels.h"
#include "platform/imaging/tga_codec.h"
#include "platform/imaging/tiff_codec.h"

namespace KT::Imaging {
namespace {

using ChannelOrderBytes = std::vector<std::uint8_t>;
using Testing::Sample;

// Exchanges bytes 0 and 2 of every four-byte pixel and flips the bgr flag, so {1, 2, 3, 4} becomes
// {3, 2, 1, 4}; applying it twice gives back the input.
RgbaPixels Swapped(RgbaPixels p) {
  for (std::size_t i = 0; i < p.rgba.size(); i += 4) std::swap(p.rgba[i], p.rgba[i + 2]);
  p.bgr = !p.bgr;
  return p;
}

// One codec under test: its encoder and decoder as callables, and whether the sample pixels carry
// alpha for it.
struct OrderCase {
  const char* name;
  bool alpha;
  std::function<bool(const RgbaPixels&, ChannelOrderBytes&)> encode;
  std::function<bool(const ChannelOrderBytes&, RgbaPixels&)> decode;
};

TEST(ChannelOrder, JpegAndPngReadAndWriteEitherOrder) {
  const OrderCase cases[] = {
      {"jpeg", false, [](const RgbaPixels& p, ChannelOrderBytes& out) { return EncodeJpeg(p, 90, out); },
       [](const ChannelOrderBytes& b, RgbaPixels& p) { return DecodeJpeg(b.data(), b.size(), p); }},
      {"png with alpha", true, [](const RgbaPixels& p, ChannelOrderBytes& out) { return EncodePng(p, true, out); },
       [](const ChannelOrderBytes& b, RgbaPixels& p) { return DecodePng(b.data(), b.size(), p); }},
      {"png without alpha", false, [](const RgbaPixels& p, ChannelOrderBytes& out) { return EncodePng(p, false, out); },
       [](const ChannelOrderBytes& b, RgbaPixels& p) { return DecodePng(b.data(), b.size(), p); }},
  };
  for (const OrderCase& c : cases) {
    SCOPED_TRACE(c.name);
    const RgbaPixels rgba = Sample(23, 17, c.alpha);
    ChannelOrderBytes fromRgba, fromBgra;
    ASSERT_TRUE(c.encode(rgba, fromRgba));
    // The same pixels handed in as B, G, R, A with the flag set must code to the very same file,
    // so the encoder reads the flag rather than assuming an order.
    ASSERT_TRUE(c.encode(Swapped(rgba), fromBgra));
    EXPECT_EQ(fromRgba, fromBgra);  // the same file from either order

    RgbaPixels asRgba, asBgra;
    // Setting bgr before the decode is the request for B, G, R, A output; asRgba keeps the default
    // order.
    asBgra.bgr = true;
    ASSERT_TRUE(c.decode(fromRgba, asRgba));
    // Both decodes read the one file coded from R, G, B, A, so any difference between the results
    // comes from the requested order alone.
    ASSERT_TRUE(c.decode(fromRgba, asBgra));
    EXPECT_FALSE(asRgba.bgr);
    EXPECT_TRUE(asBgra.bgr);
    // Swapping the RGBA result must give the BGRA result byte for byte: only bytes 0 and 2 of each
    // pixel may differ between the two orders.
    EXPECT_EQ(Swapped(asRgba).rgba, asBgra.rgba);
    // Without alpha in the file the fourth byte is opaque in either order.
    for (std::size_t i = 3; !c.alpha && i < asBgra.rgba.size(); i += 4) ASSERT_EQ(asBgra.rgba[i], 255) << i;
  }
}

TEST(ChannelOrder, OtherCodecsRefuseToEncodeBgraAndDecodeRgba) {
  // Each of these encoders is handed B, G, R, A pixels with the flag set and must return false
  // rather than write a file.
  const RgbaPixels bgra = Swapped(Sample(9, 7));
  ChannelOrderBytes out;
  EXPECT_FALSE(EncodeBmp(bgra, true, out));
  EXPECT_FALSE(EncodeTga(bgra, true, out));
  EXPECT_FALSE(EncodeGif(bgra, true, out));
  EXPECT_FALSE(EncodeTiff(bgra, true, out));

  const RgbaPixels rgba = Sample(9, 7);
  // Each entry encodes the R, G, B, A sample into the shared `out` and decodes it, so a decoder is
  // only reached after its encoder succeeded.
  const std::pair<const char*, std::function<bool(RgbaPixels&)>> decoders[] = {
      {"bmp", [&](RgbaPixels& p) { return EncodeBmp(rgba, true, out) && DecodeBmp(out.data(), out.size(), p); }},
      {"tga", [&](RgbaPixels& p) { return EncodeTga(rgba, true, out) && DecodeTga(out.data(), out.size(), p); }},
      {"tiff", [&](RgbaPixels& p) { return EncodeTiff(rgba, true, out) && DecodeTiff(out.data(), out.size(), p); }},
  };
  for (const auto& [name, decode] : decoders) {
    SCOPED_TRACE(name);
    RgbaPixels asked;
    // Asks for B, G, R, A; these decoders ignore the request, clear the flag and return the pixels
    // in the order they were encoded.
    asked.bgr = true;
    ASSERT_TRUE(decode(asked));
    EXPECT_FALSE(asked.bgr);
    EXPECT_EQ(asked.rgba, rgba.rgba);
  }
}

}  // namespace
}  // namespace KT::Imaging
