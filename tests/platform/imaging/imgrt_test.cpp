/*
 * Drives the image bridge end to end: images come from encoded blobs (BlobToImage), from pixel
 * maps (CreateImage) or by zooming, are read back with GetPixels, and are written with ImageToBlob
 * or, from raw rows, RowsToBlob. Info and Images tie each info record and image list to its
 * destroy call, while every blob from ImageToBlob or RowsToBlob goes back through FreeMemory.
 * FindStoredRows locates raw BMP and TGA rows inside a file, and the tests check those rows
 * against what GetPixels reads from the decoded image. RowsToBlob output is compared byte for byte
 * with ImageToBlob of the image CreateImage makes from the same rows.
 */
#include "platform/imaging/imgrt.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/imaging/bmp_codec.h"
#include "platform/imaging/gif_animation.h"
#include "platform/imaging/png_codec.h"
#include "platform/imaging/sample_pixels.h"
#include "platform/imaging/tga_codec.h"
#include "support/image_bytes.h"

namespace KT::Imgrt {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Imaging::RgbaPixels;

// An info record as its callers make one.
struct Info {
  // The record is allocated before the constructor body runs, and GetImageInfo then fills in its
  // defaults. strncpy copies at most kMaxFormatName - 1 characters, leaving the field's last byte
  // as GetImageInfo set it.
  ImageInfo* info = static_cast<ImageInfo*>(AllocateMemory(kImageInfoSize));
  explicit Info(const char* format) {
    GetImageInfo(info);
    std::strncpy(info->format, format, kMaxFormatName - 1);
  }
  // A temporary such as Info("TGA") lives until the end of the full expression, so its record
  // stays valid throughout the BlobToImage call that uses it.
  ~Info() { DestroyImageInfo(info); }
};

// Owns the head of an image list (a GIF gives one image per frame, linked by next). The destructor
// also runs when a call returned null, as in the refused TGA below.
struct Images {
  Image* first;
  ~Images() { DestroyImages(first); }
};

TEST(Imgrt, TgaNeedsItsNameOthersAreRecognised) {
  RgbaPixels pixels = Imaging::Testing::Sample(3, 2);
  Bytes tga, png;
  ASSERT_TRUE(Imaging::EncodeTga(pixels, true, tga));
  ASSERT_TRUE(Imaging::EncodePng(pixels, false, png));
  {
    // TGA has no signature to recognise it by, so without the name the blob yields no image.
    Images none{BlobToImage(Info("").info, tga.data(), tga.size())};
    EXPECT_EQ(none.first, nullptr);
    Images named{BlobToImage(Info("TGA").info, tga.data(), tga.size())};
    ASSERT_NE(named.first, nullptr);
    // Matte is set because the TGA was encoded with its alpha; no resolution unit comes back from
    // it.
    EXPECT_TRUE(named.first->matte);
    EXPECT_EQ(named.first->units, kUndefinedResolution);
  }
  // "MNG" is the name the bridge gives PNG; the signature decides anyway.
  for (const char* name : {"MNG", "BMP", ""}) {
    // The PNG was encoded without alpha, so every name gives an opaque three-column RGB image.
    Images image{BlobToImage(Info(name).info, png.data(), png.size())};
    ASSERT_NE(image.first, nullptr) << name;
    EXPECT_FALSE(image.first->matte);
    EXPECT_EQ(image.first->columns, 3);
    EXPECT_EQ(image.first->colorspace, kRGBColorspace);
  }
  // Null data with a length, or a null info record, gives no image.
  EXPECT_EQ(BlobToImage(Info("TGA").info, nullptr, 4), nullptr);
  EXPECT_EQ(BlobToImage(nullptr, png.data(), png.size()), nullptr);
}

TEST(Imgrt, BmpMatteFollowsTheFourthBytes) {
  for (bool alpha : {false, true}) {
    RgbaPixels pixels = Imaging::Testing::Sample(4, 4, true);
    if (!alpha) {
      // With alpha false every fourth byte is zeroed. The BMP is still encoded with its alpha flag
      // on, so the matte can only come from the fourth bytes themselves: all zero reads as no
      // matte.
      for (size_t i = 3; i < pixels.rgba.size(); i += 4) pixels.rgba[i] = 0;
    }
    Bytes bmp;
    ASSERT_TRUE(Imaging::EncodeBmp(pixels, true, bmp));
    Images image{BlobToImage(Info("BMP").info, bmp.data(), bmp.size())};
    ASSERT_NE(image.first, nullptr);
    EXPECT_EQ(image.first->matte, alpha);
  }
}

TEST(Imgrt, GifGivesTheFrameList) {
  const Bytes gif = Imaging::Testing::ThreeFrameAnimation();
  Images list{BlobToImage(Info("GIF").info, gif.data(), gif.size())};
  const struct {
    int delay, x, y, dispose;
  } expected[] = {{10, 0, 0, 1}, {20, 1, 0, 2}, {30, 0, 1, 3}};
  int count = 0;
  // ASSERT_LT stops the walk before a fourth frame would index past `expected`.
  for (const Image* i = list.first; i != nullptr; i = i->next, ++count) {
    ASSERT_LT(count, 3);
    EXPECT_EQ(i->delay, expected[count].delay);
    EXPECT_EQ(i->pageX, expected[count].x);
    EXPECT_EQ(i->pageY, expected[count].y);
    EXPECT_EQ(i->dispose, expected[count].dispose);
    // Each frame carries the screen background (blue, from the animation's map), not only the
    // first frame.
    EXPECT_EQ(i->background[0], 0);
    EXPECT_EQ(i->background[2], 255);
  }
  EXPECT_EQ(count, 3);
}

TEST(Imgrt, PixelsByMapAndCreation) {
  const std::uint8_t bgra[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  // With the "BGRA" map, pixel 0 is B 1, G 2, R 3, A 4; an A in the map makes the image matte.
  Images image{CreateImage(2, 2, "BGRA", kCharPixel, bgra)};
  ASSERT_NE(image.first, nullptr);
  EXPECT_TRUE(image.first->matte);
  std::uint8_t out[16] = {};
  ASSERT_TRUE(GetPixels(image.first, 0, 0, 2, 2, "BGRA", kCharPixel, out));
  EXPECT_EQ(0, std::memcmp(out, bgra, 16));
  // Pixel (1, 1) is the fourth pixel, bytes 13 to 16, so its B, G, R reads as 13, 14, 15.
  ASSERT_TRUE(GetPixels(image.first, 1, 1, 1, 1, "BGR", kCharPixel, out));
  EXPECT_EQ(out[0], 13);
  EXPECT_EQ(out[2], 15);
  // Reading pixel 0 as RGBA reorders the channels to R 3, G 2, B 1, A 4.
  ASSERT_TRUE(GetPixels(image.first, 0, 0, 1, 1, "RGBA", kCharPixel, out));
  EXPECT_EQ(out[0], 3);
  EXPECT_EQ(out[3], 4);
  // Without A in the map the image has no matte and reads opaque.
  Images opaque{CreateImage(1, 1, "BGR", kCharPixel, bgra)};
  ASSERT_NE(opaque.first, nullptr);
  EXPECT_FALSE(opaque.first->matte);
  ASSERT_TRUE(GetPixels(opaque.first, 0, 0, 1, 1, "A", kCharPixel, out));
  EXPECT_EQ(out[0], 255);
  // Refusals.
  EXPECT_FALSE(GetPixels(image.first, 1, 0, 2, 1, "BGRA", kCharPixel, out));
  EXPECT_FALSE(GetPixels(image.first, 0, 0, 1, 1, "BGRX", kCharPixel, out));
  EXPECT_FALSE(GetPixels(image.first, 0, 0, 1, 1, "", kCharPixel, out));
  EXPECT_FALSE(GetPixels(image.first, 0, 0, 1, 1, "BGRA", 1, out));
  EXPECT_EQ(CreateImage(16385, 1, "BGR", kCharPixel, bgra), nullptr);
  EXPECT_EQ(CreateImage(0, 1, "BGR", kCharPixel, bgra), nullptr);
  EXPECT_FALSE(TransformRGBImage(nullptr, kRGBColorspace));
}

TEST(Imgrt, BlobsInEveryFormatReadBack) {
  RgbaPixels pixels = Imaging::Testing::Sample(5, 3);
  // Byte i is the alpha of pixel i / 4, so even pixels get alpha 0 and odd pixels 255, giving
  // every format a real matte to keep.
  for (size_t i = 3; i < pixels.rgba.size(); i += 4) pixels.rgba[i] = (i / 4) % 2 == 0 ? 0 : 255;
  Images image{CreateImage(5, 3, "RGBA", kCharPixel, pixels.rgba.data())};
  ASSERT_NE(image.first, nullptr);
  for (const char* name : {"BMP", "JPEG", "MNG", "PNG", "TGA", "GIF", "TIFF"}) {
    Info info(name);
    info.info->quality = 100;
    size_t length = 0;
    void* blob = ImageToBlob(info.info, image.first, &length);
    ASSERT_NE(blob, nullptr) << name;
    Images back{BlobToImage(info.info, blob, length)};
    FreeMemory(blob);
    ASSERT_NE(back.first, nullptr) << name;
    EXPECT_EQ(back.first->columns, 5) << name;
    // Every format but JPEG keeps the matte through the round trip; "MNG" is written and read as
    // PNG.
    EXPECT_EQ(back.first->matte, std::string(name) != "JPEG") << name;
  }
  Info unknown("XYZ");
  // Length starts at 7 so the test can see that an unknown format resets it to 0 as well as
  // returning null.
  size_t length = 7;
  EXPECT_EQ(ImageToBlob(unknown.info, image.first, &length), nullptr);
  EXPECT_EQ(length, 0u);
}

// A 24-bit or 32-bit bitmap of `width` x `height` (negative: top-down)
// from its stored rows.
Bytes StoredBmp(int width, int height, int depth, const Bytes& rows, std::uint32_t perMetre = 0) {
  // The file gets an empty palette; perMetre is stored as the file's resolution.
  return test::BmpFile({.width = width, .height = height, .depth = static_cast<u16>(depth), .perMetre = perMetre}, {},
                       rows);
}

// A TGA of `type` with an optional colour map of `mapLength` 24-bit
// entries, then `body`.
Bytes StoredTga(int type, int width, int height, int depth, int descriptor, const Bytes& body, int mapLength = 0) {
  // Every byte not copied from the header or body keeps the filler 0x5A, which is where a colour
  // map of mapLength three-byte entries sits between the two.
  const Bytes header = test::TgaHeader(type, width, height, depth, descriptor, mapLength, mapLength > 0 ? 24 : 0);
  // Made at its final size first: GCC 12 misreads the growth of the
  // 18-byte header by an insert as a read past it.
  Bytes b(header.size() + static_cast<std::size_t>(mapLength) * 3 + body.size(), 0x5A);
  std::copy(header.begin(), header.end(), b.begin());
  std::copy(body.begin(), body.end(), b.end() - static_cast<std::ptrdiff_t>(body.size()));
  return b;
}

TEST(Imgrt, StoredRowsAreThePixelsTheDecoderGives) {
  // Two rows of two pixels: stored row i holds bytes 10i + 1, 10i + 2, ...
  const Bytes bgr = {1, 2, 3, 4, 5, 6, 11, 12, 13, 14, 15, 16};
  // A 24-bit BMP pads each 6-byte row to a multiple of 4, hence the two zero bytes per row.
  const Bytes bgrPadded = {1, 2, 3, 4, 5, 6, 0, 0, 11, 12, 13, 14, 15, 16, 0, 0};
  const Bytes bgra = {1, 2, 3, 4, 5, 6, 7, 8, 11, 12, 13, 14, 15, 16, 17, 18};
  const struct {
    const char* name;
    const char* format;
    Bytes file;
    int pixelBytes;  // 0: not stored rows
    Bytes topRow;
  } cases[] = {
      {"bmp bottom-up", "BMP", StoredBmp(2, 2, 24, bgrPadded, 2835), 3, {11, 12, 13, 14, 15, 16}},
      {"bmp top-down", "BMP", StoredBmp(2, -2, 24, bgrPadded), 3, {1, 2, 3, 4, 5, 6}},
      {"bmp 32-bit", "BMP", StoredBmp(2, 2, 32, bgra), 0, {}},
      {"bmp short", "BMP", StoredBmp(2, 2, 24, Bytes(bgrPadded.begin(), bgrPadded.end() - 3)), 0, {}},
      {"tga bottom-up", "TGA", StoredTga(2, 2, 2, 24, 0, bgr), 3, {11, 12, 13, 14, 15, 16}},
      {"tga top-down", "TGA", StoredTga(2, 2, 2, 24, 0x20, bgr), 3, {1, 2, 3, 4, 5, 6}},
      {"tga after a map", "TGA", StoredTga(2, 2, 2, 24, 0x20, bgr, 3), 3, {1, 2, 3, 4, 5, 6}},
      {"tga alpha", "TGA", StoredTga(2, 2, 2, 32, 0x28, bgra), 4, {1, 2, 3, 4, 5, 6, 7, 8}},
      {"tga 32-bit opaque", "TGA", StoredTga(2, 2, 2, 32, 0x20, bgra), 0, {}},
      {"tga mirrored", "TGA", StoredTga(2, 2, 2, 24, 0x30, bgr), 0, {}},
      {"tga run-length", "TGA", StoredTga(10, 2, 2, 24, 0x20, {0x83, 1, 2, 3}), 0, {}},
      {"tga unnamed", "", StoredTga(2, 2, 2, 24, 0x20, bgr), 0, {}},
      {"tga short", "TGA", StoredTga(2, 2, 2, 24, 0x20, Bytes(bgr.begin(), bgr.end() - 1)), 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StoredRows rows;
    // The whole file is passed both as the head and as the full length.
    const bool stored = FindStoredRows(c.format, c.file.data(), c.file.size(), c.file.size(), rows);
    ASSERT_EQ(stored, c.pixelBytes != 0);
    if (!stored) continue;
    ASSERT_EQ(rows.pixelBytes, c.pixelBytes);
    ASSERT_EQ(rows.columns, 2);
    ASSERT_EQ(rows.rows, 2);
    // rows.first is the byte offset of the top row; rows.step is signed and is negative for
    // bottom-up files.
    const std::uint8_t* top = c.file.data() + rows.first;
    EXPECT_EQ(Bytes(top, top + c.topRow.size()), c.topRow);
    // The image library's own image of the file: the same rows, matte and
    // resolution.
    Images image{BlobToImage(Info(c.format).info, c.file.data(), c.file.size())};
    ASSERT_NE(image.first, nullptr);
    EXPECT_EQ(image.first->matte, c.pixelBytes == 4);
    EXPECT_EQ(image.first->units, rows.units);
    EXPECT_EQ(image.first->xResolution, rows.xResolution);
    EXPECT_EQ(image.first->yResolution, rows.yResolution);
    const size_t rowBytes = 2 * static_cast<size_t>(c.pixelBytes);
    for (int y = 0; y < 2; ++y) {
      Bytes decoded(rowBytes);
      ASSERT_TRUE(GetPixels(image.first, 0, y, 2, 1, c.pixelBytes == 4 ? "BGRA" : "BGR", kCharPixel, decoded.data()));
      // Walking from the top row by step * y must meet the same bytes GetPixels gives for row y,
      // in the map matching the stored order.
      const std::uint8_t* at = top + rows.step * y;
      EXPECT_EQ(Bytes(at, at + rowBytes), decoded) << y;
    }
  }
  // A head of the first 128 bytes serves: the rows are checked against the
  // whole length. A shorter head, or none, does not.
  Bytes wide = StoredBmp(64, 2, 24, Bytes(2 * 192, 7));
  StoredRows rows;
  ASSERT_TRUE(FindStoredRows("BMP", wide.data(), kStoredRowsHead, wide.size(), rows));
  EXPECT_EQ(rows.first, 54u + 192u);
  EXPECT_EQ(rows.step, -192);
  EXPECT_FALSE(FindStoredRows("BMP", wide.data(), kStoredRowsHead, wide.size() - 1, rows));
  EXPECT_FALSE(FindStoredRows("BMP", wide.data(), kStoredRowsHead - 1, wide.size(), rows));
  EXPECT_FALSE(FindStoredRows("BMP", nullptr, 0, 10, rows));
  EXPECT_FALSE(FindStoredRows(nullptr, bgr.data(), bgr.size(), bgr.size(), rows));
}

TEST(Imgrt, JpegFromRowsIsTheFileOfTheirImage) {
  // Rows read where they are (padded or not, in either order, with or
  // without alpha, with a resolution or without) give the bytes the image
  // CreateImage makes of them gives.
  const RgbaPixels sample = Imaging::Testing::Sample(7, 5);
  const struct {
    const char* map;
    std::size_t padding;
    ResolutionType units;
  } cases[] = {
      {"BGR", 0, kUndefinedResolution},
      {"BGR", 3, kPixelsPerInchResolution},
      {"BGRA", 0, kPixelsPerCentimeterResolution},
      {"RGB", 1, kUndefinedResolution},
      {"RGBA", 4, kPixelsPerInchResolution},
  };
  Info info("JPEG");
  info.info->quality = 90;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.map) + " padding " + std::to_string(c.padding));
    const std::size_t count = std::strlen(c.map);
    // For each map the sample is read into packed rows, then copied into rows of stride 7 × count
    // + padding with 0xEE filling the gaps. For "RGBA" with padding 4 that is a 32-byte stride.
    Bytes packed(7 * 5 * count);
    Image* made = CreateImage(7, 5, "RGBA", kCharPixel, sample.rgba.data());
    ASSERT_NE(made, nullptr);
    Images image{made};
    ASSERT_TRUE(GetPixels(made, 0, 0, 7, 5, c.map, kCharPixel, packed.data()));
    const std::size_t stride = 7 * count + c.padding;
    Bytes padded(stride * 5, 0xEE);
    for (std::size_t y = 0; y < 5; ++y) std::memcpy(&padded[y * stride], &packed[y * 7 * count], 7 * count);
    // The expected file is ImageToBlob of the image CreateImage makes from the same packed bytes
    // and map, given a resolution of 72 unless the unit is undefined.
    Image* again = CreateImage(7, 5, c.map, kCharPixel, packed.data());
    ASSERT_NE(again, nullptr);
    Images expected{again};
    again->units = c.units;
    again->xResolution = again->yResolution = c.units == kUndefinedResolution ? 0 : 72;
    std::size_t expectedLength = 0;
    void* expectedBlob = ImageToBlob(info.info, again, &expectedLength);
    ASSERT_NE(expectedBlob, nullptr);
    const Bytes expectedBytes(static_cast<std::uint8_t*>(expectedBlob),
                              static_cast<std::uint8_t*>(expectedBlob) + expectedLength);
    FreeMemory(expectedBlob);

    PixelRowsImage rows;
    rows.columns = 7;
    rows.rows = 5;
    rows.map = c.map;
    rows.pixels = padded.data();
    rows.stride = stride;
    rows.units = c.units;
    rows.xResolution = rows.yResolution = again->xResolution;
    std::size_t length = 0;
    void* blob = RowsToBlob(info.info, rows, &length);
    ASSERT_NE(blob, nullptr);
    const Bytes bytes(static_cast<std::uint8_t*>(blob), static_cast<std::uint8_t*>(blob) + length);
    FreeMemory(blob);
    // Equal bytes show that RowsToBlob skips the padding and reads the map's order and resolution
    // just as the made image does.
    EXPECT_EQ(bytes, expectedBytes);
  }
}

TEST(Imgrt, RowsToBlobRefusesWhatItCannotRead) {
  const Bytes pixels(4 * 3 * 4, 128);
  PixelRowsImage good;
  good.columns = 4;
  good.rows = 3;
  good.map = "BGRA";
  good.pixels = pixels.data();
  // 4 BGRA pixels make 16-byte rows, so 16 is the least stride that fits.
  good.stride = 16;
  Info jpeg("JPEG");
  Info png("PNG");
  std::size_t length = 0;
  void* blob = RowsToBlob(jpeg.info, good, &length);
  ASSERT_NE(blob, nullptr);
  EXPECT_GT(length, 0u);
  FreeMemory(blob);
  const auto with = [&](auto change) {
    PixelRowsImage rows = good;
    change(rows);
    // Length is set to 1 before each call so a refusal must visibly reset it to 0.
    length = 1;
    void* none = RowsToBlob(jpeg.info, rows, &length);
    FreeMemory(none);
    return none == nullptr && length == 0;
  };
  // The map "BGAR" is an order RowsToBlob does not take, and "RG" has too few channels.
  EXPECT_TRUE(with([](PixelRowsImage& r) { r.map = "BGAR"; }));
  EXPECT_TRUE(with([](PixelRowsImage& r) { r.map = "RG"; }));
  EXPECT_TRUE(with([](PixelRowsImage& r) { r.map = nullptr; }));
  EXPECT_TRUE(with([](PixelRowsImage& r) { r.pixels = nullptr; }));
  // A stride of 15 is one byte short of a row, and 16385 rows is above the side limit.
  EXPECT_TRUE(with([](PixelRowsImage& r) { r.stride = 15; }));
  EXPECT_TRUE(with([](PixelRowsImage& r) { r.columns = 0; }));
  EXPECT_TRUE(with([](PixelRowsImage& r) { r.rows = 16385; }));
  length = 1;
  // RowsToBlob only codes JPEG; a PNG request returns null and zero length.
  EXPECT_EQ(RowsToBlob(png.info, good, &length), nullptr);  // PNG is encoded from an image
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(RowsToBlob(nullptr, good, &length), nullptr);
  EXPECT_EQ(RowsToBlob(jpeg.info, good, nullptr), nullptr);
}

TEST(Imgrt, ZoomKeepsAlphaAndFlatAreas) {
  std::vector<std::uint8_t> flat(8 * 8 * 4);
  for (size_t i = 0; i < flat.size(); i += 4) {
    flat[i] = 10;
    flat[i + 1] = 100;
    flat[i + 2] = 200;
    flat[i + 3] = 77;
  }
  Images image{CreateImage(8, 8, "BGRA", kCharPixel, flat.data())};
  // An 8 × 8 image of one colour with alpha 77, zoomed to 3 × 5, must stay within 1 of every
  // channel, alpha included, and keep its matte.
  Images zoomed{ZoomImage(image.first, 3, 5)};
  ASSERT_NE(zoomed.first, nullptr);
  EXPECT_EQ(zoomed.first->columns, 3);
  EXPECT_EQ(zoomed.first->rows, 5);
  EXPECT_TRUE(zoomed.first->matte);
  std::vector<std::uint8_t> out(3 * 5 * 4);
  ASSERT_TRUE(GetPixels(zoomed.first, 0, 0, 3, 5, "BGRA", kCharPixel, out.data()));
  for (size_t i = 0; i < out.size(); i += 4) {
    EXPECT_NEAR(out[i], 10, 1);
    EXPECT_NEAR(out[i + 1], 100, 1);
    EXPECT_NEAR(out[i + 2], 200, 1);
    EXPECT_NEAR(out[i + 3], 77, 1);
  }
  // A zero width, or a null image, gives no image.
  EXPECT_EQ(ZoomImage(image.first, 0, 5), nullptr);
  EXPECT_EQ(ZoomImage(nullptr, 1, 1), nullptr);
}

}  // namespace
}  // namespace KT::Imgrt
