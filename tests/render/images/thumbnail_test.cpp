/*
 * Tests how the thumbnail object saves, loads, copies and edits its picture. Helpers build the
 * expected file bytes field by field: ThumbnailPart and PartBytes write the thumbnail's own
 * fields, RootPart and FormerBasePart write the parts before them, and Record and CurrentFile wrap
 * a body into a 3.01 file. SaveFile and LoadFile run a CStream over an in-memory device, so the
 * tests can compare those bytes with what the stream writes and reads. MakeThumbnail turns each
 * kPictures case into a thumbnail. Cases with padded rows are loaded from a file, since SetImage
 * stores packed rows. SetUp registers the image classes before each test so the class factory can
 * create a CThumbnail by its name.
 */
#include "render/images/thumbnail.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "objectmodel/byte_writer.h"
#include "objectmodel/class_factory.h"
#include "objectmodel/memory_io.h"
#include "objectmodel/stream.h"
#include "objectmodel/version_data.h"
#include "render/images/image_factory.h"
#include "scene/member_text_writer.h"

namespace KT {
namespace {

// --- byte images of files, built from the documented layouts ----------------

using test::ByteWriter;

// The thumbnail's own part of a record.
struct ThumbnailPart {
  // Defaults are version 2.1, 96 dpi, one frame, marker 0 and no pixels;
  // RecordMatchesTheDocumentedLayout shows a new CThumbnail saves exactly this part.
  u32 major = 2;
  u32 minor = 1;
  u32 width = 0;
  u32 height = 0;
  u32 layout = 0;
  u16 alignRows = 0;
  u32 dpiX = 96;
  u32 dpiY = 96;
  // A nonzero marker means a pixel block follows; with marker 0 the block is empty and the load
  // ignores the layout code.
  u32 marker = 0;
  std::vector<u8> pixels;
  u32 totalFrame = 1;
  u32 currentFrame = 0;
  u8 enableKeyColor = 0;
  u32 keyColor = 0;
};

// Fields are written in record order, and no length field comes before the pixel bytes, so their
// count depends on the header fields before them.
ByteWriter PartBytes(const ThumbnailPart& p) {
  ByteWriter b;
  b.U32(p.major).U32(p.minor).U32(p.width).U32(p.height).U32(p.layout).U16(p.alignRows).U32(p.dpiX).U32(p.dpiY);
  b.U32(p.marker).Raw(p.pixels.data(), p.pixels.size());
  b.U32(p.totalFrame).U32(p.currentFrame).U8(p.enableKeyColor).U32(p.keyColor);
  return b;
}

// Root part: version pair 2.1, then the 64-bit object id and the wide-string name.
ByteWriter RootPart(u64 id, const std::u16string& name) {
  ByteWriter b;
  b.U32(2).U32(1).U64(id).WStr(name);
  return b;
}

// The former intermediate base part of files before 3.01: its version pair
// and its values (three 64-bit values from 2.01; before that one 32-bit
// value, and two more from 1.01).
ByteWriter FormerBasePart(u32 major, u32 minor) {
  ByteWriter b;
  b.U32(major).U32(minor);
  // The pair becomes one number, e.g. 2.01 -> 201, 2.00 -> 200, 1.01 -> 101, 1.00 -> 100. So 2.01
  // writes 24 bytes of values, 2.00 and 1.01 write three 32-bit values (12 bytes), and 1.00 writes
  // one (4 bytes).
  const u32 version = major * 100 + minor;
  if (version >= 201) {
    // The fill patterns only have to be skipped; the tests check the fields after them, never
    // these.
    b.U64(0x1111111111111111ull).U64(0x2222222222222222ull).U64(0x3333333333333333ull);
  } else {
    b.U32(0x44444444u);
    if (version >= 101) b.U32(0x55555555u).U32(0x66666666u);
  }
  return b;
}

// A sized record: class name, body size, body.
ByteWriter Record(const ByteWriter& body) {
  ByteWriter b;
  // The size covers only the body, not the class name or the size field itself.
  b.Str("CThumbnail").U32(static_cast<u32>(body.Size())).Bytes(body.Data());
  return b;
}

// A 3.01 file whose only content is the thumbnail section.
ByteWriter CurrentFile(const ThumbnailPart& part, u64 id = 77, const std::u16string& name = u"") {
  // A body is the root part followed directly by the thumbnail part.
  ByteWriter body = RootPart(id, name);
  body.Bytes(PartBytes(part).Data());
  const ByteWriter record = Record(body);
  ByteWriter file;
  // The 7 signature bytes and the 3.1 pair make the 15-byte header, followed by the section size,
  // the record and three zero 32-bit words.
  file.Raw("_KTVusk", 7).U32(3).U32(1).U32(static_cast<u32>(record.Size())).Bytes(record.Data()).U32(0).U32(0).U32(0);
  return file;
}

// Offset of the object id in a 3.01 file written by the stream: header
// (15), section size (4), class name (4 + 10), body size (4), version
// pair (8).
constexpr size_t kIdOffset = 15 + 4 + 14 + 4 + 8;

// --- helpers ----------------------------------------------------------------

class ThumbnailTest : public ::testing::Test {
 protected:
  // This runs before every test, so a creator replaced in FactoryCreatesThumbnailsByName does not
  // carry over into later tests.
  void SetUp() override { ImageFactory::RegisterImageClasses(); }
};

// Only the width * BytesPerPixel bytes of each row are written. The pattern seed + 5y + 11x
// (wrapping in u8) puts a different value in each position, e.g. seed 3, y 1, x 2 gives 30, so a
// shifted row changes the bytes.
KTImage MakePicture(u32 layout, i32 width, i32 height, u16 alignRows, u8 seed = 3) {
  KTImage image;
  image.AlignRows = alignRows;
  image.DpiX = 72;
  image.DpiY = 300;
  // DPI 72 and 300 differ from the default 96, so the tests can see whether they are carried over.
  EXPECT_EQ(PixelBuffer::Create(image, layout, width, height), kOk);
  // Row padding stays zero, as in a buffer the stream loads.
  for (i32 y = 0; y < height; ++y) {
    for (i32 x = 0; x < width * image.BytesPerPixel; ++x) {
      image.Pixels[y * image.Stride + x] = static_cast<u8>(seed + 5 * y + 11 * x);
    }
  }
  return image;
}

// The copy includes row padding (GetPixelBytes long), so it compares strides as well as pixels; a
// null buffer gives an empty vector, so two pictures without pixels compare equal.
std::vector<u8> ThumbnailRawPixels(const KTImage& image) {
  if (image.Pixels == nullptr) return {};
  return std::vector<u8>(image.Pixels, image.Pixels + PixelBuffer::GetPixelBytes(image));
}

// Member dumps let the tests compare all described fields of two objects as text.
std::string Dump(CBase& object) {
  CMemberTextWriter writer(true);
  object.DescribeMembers(writer);
  return writer.GetText();
}

// The thumbnail is the only content, saved with every section; the result is the complete file
// image.
std::vector<u8> SaveFile(CThumbnail* thumbnail) {
  CMemoryIo device;
  CStream stream;
  stream.SetDevice(&device);
  stream.SetThumbnail(thumbnail);
  EXPECT_EQ(stream.Save(CStream::kAllSections), kOk);
  return device.TakeData();
}

// out takes whatever thumbnail the stream holds after the load, which may be null when the load
// fails.
Result LoadFile(const std::vector<u8>& bytes, CPointer<CThumbnail>& out, u32 wantedMask = CStream::kAllSections) {
  CMemoryIo device(bytes);
  CStream stream;
  stream.SetDevice(&device);
  const Result r = stream.Load(0x1E, wantedMask);
  out = DynamicCast<CThumbnail>(stream.GetThumbnail());
  return r;
}

// The 8 id bytes at kIdOffset are overwritten, so two files that differ only in their object id
// compare equal.
std::vector<u8> WithId(std::vector<u8> file, u64 id) {
  std::memcpy(file.data() + kIdOffset, &id, sizeof(id));
  return file;
}

// --- persistence ---------------------------------------------------------------

struct PictureCase {
  const char* label;
  bool withPixels;
  u32 layout;
  i32 width;
  i32 height;
  u16 alignRows;
};

// Tests pick cases by index (0 no pixels, 1 padded BGR, 2 packed BGR, 3 BGRA, 4 float), so the
// order of entries matters.
const PictureCase kPictures[] = {
    {"no pixels", false, 0, 0, 0, 0},
    {"BGR 5x2 aligned", true, PixelLayout::kBgr8, 5, 2, 1},
    {"BGR 5x2 packed", true, PixelLayout::kBgr8, 5, 2, 0},
    {"BGRA 3x3", true, PixelLayout::kBgra8, 3, 3, 0},
    {"float 2x2", true, PixelLayout::kRgbFloat, 2, 2, 1},
    {"8-bit 7x1", true, PixelLayout::kByte8, 7, 1, 0},
};

CPointer<CThumbnail> MakeThumbnail(const PictureCase& c) {
  CPointer<CThumbnail> thumbnail;
  if (c.withPixels && c.alignRows != 0) {
    // SetImage keeps the thumbnail's packed rows; padded rows come from a
    // file.
    const KTImage picture = MakePicture(c.layout, c.width, c.height, c.alignRows);
    ThumbnailPart part;
    part.width = static_cast<u32>(c.width);
    part.height = static_cast<u32>(c.height);
    part.layout = c.layout;
    part.alignRows = c.alignRows;
    part.marker = 1;
    part.pixels = ThumbnailRawPixels(picture);
    // The record holds the rows with their padding; the stride check confirms the loader kept that
    // row alignment.
    EXPECT_EQ(LoadFile(CurrentFile(part).Data(), thumbnail), kOk);
    EXPECT_EQ(thumbnail->GetImage().Stride, picture.Stride);
  } else {
    thumbnail = new CThumbnail();
    if (c.withPixels) {
      EXPECT_EQ(thumbnail->SetImage(MakePicture(c.layout, c.width, c.height, 0)), kOk);
    }
  }
  // These are set after SetImage because SetImage resets the frame and key-color fields.
  thumbnail->SetName(u"Preview");
  thumbnail->SetTotalFrame(4);
  thumbnail->SetCurrentFrame(2);
  thumbnail->SetEnableKeyColor(true);
  thumbnail->SetKeyColor(0x00FF00FFu);
  return thumbnail;
}

TEST_F(ThumbnailTest, SaveLoadRoundTrip) {
  for (const PictureCase& c : kPictures) {
    SCOPED_TRACE(c.label);
    CPointer<CThumbnail> saved = MakeThumbnail(c);
    const std::vector<u8> file = SaveFile(saved.Get());

    CPointer<CThumbnail> loaded;
    ASSERT_EQ(LoadFile(file, loaded), kOk);
    ASSERT_TRUE(loaded);
    // Dumps compare the fields; raw pixels are compared separately so row padding is checked too.
    EXPECT_EQ(Dump(*loaded), Dump(*saved));
    EXPECT_EQ(ThumbnailRawPixels(loaded->GetImage()), ThumbnailRawPixels(saved->GetImage()));
    EXPECT_EQ(PixelBuffer::HasPixels(loaded->GetImage()), c.withPixels);
    // A loaded picture is held in heap storage whatever case it came from.
    EXPECT_EQ(loaded->GetImage().Storage, PixelStorage::kHeap);

    // Saving the loaded copy gives the same bytes once its own id is
    // accounted for.
    const std::vector<u8> again = SaveFile(loaded.Get());
    EXPECT_EQ(again, WithId(file, loaded->GetUniqueId()));
  }
}

TEST_F(ThumbnailTest, RecordMatchesTheDocumentedLayout) {
  // A picture of 5 x 2 BGR pixels in packed rows.
  CPointer<CThumbnail> thumbnail = MakeThumbnail(kPictures[2]);
  thumbnail->SetName(u"");
  ThumbnailPart part;
  part.width = 5;
  part.height = 2;
  part.layout = PixelLayout::kBgr8;
  part.dpiX = 72;
  part.dpiY = 300;
  part.marker = 1;
  part.pixels = ThumbnailRawPixels(thumbnail->GetImage());
  // 5 pixels x 3 bytes x 2 rows = 30 bytes, with no padding because alignRows is 0.
  ASSERT_EQ(part.pixels.size(), 30u);
  part.totalFrame = 4;
  part.currentFrame = 2;
  part.enableKeyColor = 1;
  part.keyColor = 0x00FF00FFu;
  // The name is cleared so the root part matches CurrentFile's empty default name.
  EXPECT_EQ(SaveFile(thumbnail.Get()), CurrentFile(part, thumbnail->GetUniqueId()).Data());

  // Without pixels: marker 0 and nothing in between.
  CPointer<CThumbnail> empty = new CThumbnail();
  // A default ThumbnailPart with the empty thumbnail's id is the whole expected file.
  EXPECT_EQ(SaveFile(empty.Get()), CurrentFile(ThumbnailPart{}, empty->GetUniqueId()).Data());
}

TEST_F(ThumbnailTest, SaveSizeEqualsTheBytesWritten) {
  for (const PictureCase& c : kPictures) {
    SCOPED_TRACE(c.label);
    CPointer<CThumbnail> thumbnail = MakeThumbnail(c);
    CMemoryIo device;
    CStream stream;
    stream.SetDevice(&device);
    ASSERT_EQ(thumbnail->Save(stream, 0), kOk);
    // Saving the object alone writes just its record, so GetSaveSize must equal the device size.
    EXPECT_EQ(device.GetSize(), thumbnail->GetSaveSize());
    // The body size counts every byte after its own field.
    u32 bodySize = 0;
    // 14 = the class name (4-byte length + 10 characters) before the size field; 18 = 14 + that
    // 4-byte field.
    std::memcpy(&bodySize, device.GetData().data() + 14, sizeof(bodySize));
    EXPECT_EQ(bodySize, device.GetSize() - 18);
  }
}

TEST_F(ThumbnailTest, EveryPrefixOfASavedFileFailsCleanly) {
  for (const PictureCase& c : kPictures) {
    SCOPED_TRACE(c.label);
    CPointer<CThumbnail> thumbnail = MakeThumbnail(c);
    const std::vector<u8> file = SaveFile(thumbnail.Get());
    // Every proper prefix, from empty to one byte short, must return kErrStream instead of loading
    // part of the object.
    for (size_t n = 0; n < file.size(); ++n) {
      CPointer<CThumbnail> loaded;
      EXPECT_EQ(LoadFile(std::vector<u8>(file.begin(), file.begin() + n), loaded), kErrStream) << n;
    }
  }
}

TEST_F(ThumbnailTest, FormerBasePartOfOlderFilesIsSkipped) {
  ThumbnailPart part;
  part.width = 2;
  part.height = 1;
  part.layout = PixelLayout::kBgra8;
  part.marker = 1;
  part.pixels = {1, 2, 3, 4, 5, 6, 7, 8};
  part.totalFrame = 3;
  part.currentFrame = 1;
  part.enableKeyColor = 1;
  part.keyColor = 0xABCDEFu;

  const struct {
    u32 major;
    u32 minor;
  } formerVersions[] = {{2, 1}, {2, 0}, {1, 1}, {1, 0}};
  for (const auto& v : formerVersions) {
    SCOPED_TRACE(v.major * 100 + v.minor);
    ByteWriter body = RootPart(1234, u"Old");
    body.Bytes(FormerBasePart(v.major, v.minor).Data()).Bytes(PartBytes(part).Data());
    ByteWriter file;
    // This older form has a header pair of 2 and 50, a section tag string and the record, with no
    // section size.
    file.Raw("_KTVusk", 7).U32(2).U32(50);
    file.Str("_Thumbnail").Bytes(Record(body).Data());
    file.Str("");  // no extension records; the root tree is empty

    CPointer<CThumbnail> loaded;
    ASSERT_EQ(LoadFile(file.Data(), loaded), kOk);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->GetName(), u"Old");
    EXPECT_EQ(loaded->GetImage().Width, 2);
    // Two BGRA pixels are 8 bytes, all of which come back unchanged after the skipped part.
    EXPECT_EQ(ThumbnailRawPixels(loaded->GetImage()), part.pixels);
    EXPECT_EQ(loaded->GetTotalFrame(), 3u);
    EXPECT_EQ(loaded->GetCurrentFrame(), 1u);
    EXPECT_TRUE(loaded->GetEnableKeyColor());
    EXPECT_EQ(loaded->GetKeyColor(), 0xABCDEFu);
  }

  // A 3.01 file has no such part: the same bytes there are misread and the
  // load stops.
  ByteWriter body = RootPart(1234, u"Old");
  // The same body as in the loop, now inside a 3.01 header.
  body.Bytes(FormerBasePart(2, 1).Data()).Bytes(PartBytes(part).Data());
  ByteWriter file;
  file.Raw("_KTVusk", 7).U32(3).U32(1);
  const ByteWriter record = Record(body);
  file.U32(static_cast<u32>(record.Size())).Bytes(record.Data()).U32(0).U32(0).U32(0);
  CPointer<CThumbnail> loaded;
  // Only a failure is required here, not a particular code.
  EXPECT_TRUE(Failed(LoadFile(file.Data(), loaded)));
}

TEST_F(ThumbnailTest, OldestFilesHoldTheBodyAlone) {
  // A 1.00 file: no root part, no version pairs, no record size.
  ThumbnailPart part;
  part.width = 1;
  part.height = 2;
  part.layout = PixelLayout::kBgr8;
  part.marker = 1;
  // 1 x 2 BGR pixels = 6 bytes.
  part.pixels = {9, 8, 7, 6, 5, 4};
  part.totalFrame = 2;
  ByteWriter partBytes = PartBytes(part);
  ByteWriter file;
  // The 7 signature bytes are followed by 14 header bytes: nine zeros, then the text 1.00 and its
  // terminator.
  file.Raw("KTDorun", 7).Raw("\0\0\0\0\0\0\0\0\0" "1.00\0", 14);
  file.Str("_DorunThumbnail");
  // The part without its version pair.
  file.Raw(partBytes.Data().data() + 8, partBytes.Size() - 8);

  CPointer<CThumbnail> loaded;
  // Only the thumbnail section is asked for.
  ASSERT_EQ(LoadFile(file.Data(), loaded, CStream::kThumbnailBit), kOk);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(ThumbnailRawPixels(loaded->GetImage()), part.pixels);
  EXPECT_EQ(loaded->GetTotalFrame(), 2u);
}

TEST_F(ThumbnailTest, HostileRecordsAreRefusedBeforeAllocating) {
  struct Case {
    const char* label;
    ThumbnailPart part;
    Result expected;
  };
  // Builds a loadable 2 x 2 BGRA record with 16 pixel bytes and then applies one change, so each
  // case differs from a valid record in one field.
  auto with = [](auto change) {
    ThumbnailPart p;
    p.width = 2;
    p.height = 2;
    p.layout = PixelLayout::kBgra8;
    p.marker = 1;
    p.pixels.assign(16, 0x7F);
    change(p);
    return p;
  };
  const Case cases[] = {
      {"unknown layout with pixels", with([](ThumbnailPart& p) { p.layout = 7; }), kErrNotFound},
      // Marker 0 creates no pixels, whatever the layout code says.
      {"unknown layout without pixels", with([](ThumbnailPart& p) {
         // An unknown layout code with marker 0 and no pixels.
         p.layout = 12;
         p.marker = 0;
         p.pixels.clear();
       }),
       kOk},
      {"width beyond 31 bits", with([](ThumbnailPart& p) { p.width = 0xFFFFFFFFu; }), kErrStream},
      {"height beyond 31 bits", with([](ThumbnailPart& p) { p.height = 0x80000000u; }), kErrStream},
      // 0x40000000 x 12 bytes wraps to 0 in 32 bits.
      {"row size wrapping 32 bits", with([](ThumbnailPart& p) {
         // With 12 bytes per float pixel the 32-bit row size wraps to 0, which must not pass as an
         // empty row.
         p.width = 0x40000000u;
         p.height = 4;
         p.layout = PixelLayout::kRgbFloat;
       }),
       kErrStream},
      {"more rows than bytes", with([](ThumbnailPart& p) { p.height = 0x7FFFFFFFu; }), kErrStream},
      // The pixels would run past the record's body into the next section.
      {"pixel block cut short", with([](ThumbnailPart& p) { p.pixels.resize(15); }), kErrNotFound},
      {"marked record of zero width", with([](ThumbnailPart& p) {
         // A marked record with zero width is refused as an invalid argument, not as a stream
         // error.
         p.width = 0;
         p.pixels.clear();
       }),
       kErrInvalidArg},
      {"newer class version", with([](ThumbnailPart& p) { p.minor = 2; }), kErrNewerVersion},
  };
  for (const Case& c : cases) {
    CPointer<CThumbnail> loaded;
    // The label is printed with any failure, so the failing case can be found.
    EXPECT_EQ(LoadFile(CurrentFile(c.part).Data(), loaded), c.expected) << c.label;
  }
  // The unmutated record loads.
  CPointer<CThumbnail> loaded;
  // The unchanged base record must still load, so each failure above comes from its own change.
  EXPECT_EQ(LoadFile(CurrentFile(with([](ThumbnailPart&) {})).Data(), loaded), kOk);
}

// Marker 0 creates no pixels whatever the layout code: such a record loads
// as an empty picture with its frame fields, dumps, and saves as the empty
// thumbnail (layout code of an empty buffer, marker 0).
TEST_F(ThumbnailTest, AnUnknownLayoutWithoutPixelsLoadsDumpsAndCopies) {
  // The largest 32-bit code is included to show that any layout code is ignored when the marker is
  // 0.
  for (const u32 layout : {7u, 12u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(layout);
    ThumbnailPart part;
    part.width = 3;
    part.height = 2;
    part.layout = layout;
    part.marker = 0;
    part.totalFrame = 4;
    CPointer<CThumbnail> loaded;
    ASSERT_EQ(LoadFile(CurrentFile(part).Data(), loaded), kOk);
    ASSERT_TRUE(loaded);
    EXPECT_FALSE(PixelBuffer::HasPixels(loaded->GetImage()));
    // The record said width 3, but no pixels are created, so the picture stays empty with width 0.
    EXPECT_EQ(loaded->GetImage().Width, 0);
    EXPECT_EQ(loaded->GetTotalFrame(), 4u);
    EXPECT_NE(Dump(*loaded).find("TotalFrame"), std::string::npos);
    ThumbnailPart empty;
    empty.totalFrame = 4;
    // Only the frame count survives; the rest saves as the default empty part.
    EXPECT_EQ(SaveFile(loaded.Get()), CurrentFile(empty, loaded->GetUniqueId()).Data());
  }
}

// --- copies --------------------------------------------------------------------

TEST_F(ThumbnailTest, CloneCopiesFieldsAndPixels) {
  for (const PictureCase& c : kPictures) {
    SCOPED_TRACE(c.label);
    CPointer<CThumbnail> source = MakeThumbnail(c);
    CloneMap map;
    CPointer<CBase> out;
    // The CloneMap records source and copy, so the second Clone below finds the copy and returns
    // kDone.
    ASSERT_EQ(source->Clone(out, map, 0), kOk);
    CThumbnail* copy = DynamicCast<CThumbnail>(out.Get());
    ASSERT_NE(copy, nullptr);
    ASSERT_NE(copy, source.Get());
    EXPECT_EQ(Dump(*copy), Dump(*source));
    EXPECT_EQ(ThumbnailRawPixels(copy->GetImage()), ThumbnailRawPixels(source->GetImage()));
    if (c.withPixels) {
      // The copy has its own pixel buffer instead of sharing the source's.
      EXPECT_NE(copy->GetImage().Pixels, source->GetImage().Pixels);
    }
    // The copy saves the same record, its id aside.
    EXPECT_EQ(SaveFile(copy), WithId(SaveFile(source.Get()), copy->GetUniqueId()));
    // A second clone through the same map is the first one.
    CPointer<CBase> again;
    EXPECT_EQ(source->Clone(again, map, 0), kDone);
    EXPECT_EQ(again.Get(), out.Get());
  }
}

TEST_F(ThumbnailTest, CopyToReplacesTheTargetsPicture) {
  CPointer<CThumbnail> source = MakeThumbnail(kPictures[0]);  // no pixels
  CPointer<CThumbnail> target = MakeThumbnail(kPictures[3]);
  target->SetTotalFrame(9);
  DisplacedList displaced;
  // A source without pixels clears the target's BGRA picture and overwrites its TotalFrame of 9.
  ASSERT_EQ(source->CopyTo(target.Get(), displaced, 0), kOk);
  EXPECT_EQ(Dump(*target), Dump(*source));
  EXPECT_FALSE(PixelBuffer::HasPixels(target->GetImage()));

  CPointer<CThumbnail> withPixels = MakeThumbnail(kPictures[4]);
  ASSERT_EQ(withPixels->CopyTo(target.Get(), displaced, 0), kOk);
  EXPECT_EQ(ThumbnailRawPixels(target->GetImage()), ThumbnailRawPixels(withPixels->GetImage()));
  // Neither copy adds anything to the displaced list.
  EXPECT_TRUE(displaced.empty());
}

TEST_F(ThumbnailTest, CopyToRefusesNullAndOtherClasses) {
  CPointer<CThumbnail> source = MakeThumbnail(kPictures[1]);
  DisplacedList displaced;
  EXPECT_EQ(source->CopyTo(nullptr, displaced, 0), kErrInvalidArg);
  CPointer<CVersionData> other = new CVersionData();
  EXPECT_EQ(source->CopyTo(other.Get(), displaced, 0), kErrNotFound);
  // The refusal happens after the root part has been copied, so the target's name has already
  // changed.
  EXPECT_EQ(other->GetName(), u"Preview");  // the root-class part is copied first
}

// --- own operations -------------------------------------------------------------

TEST_F(ThumbnailTest, SetImageResetsTheFrameFields) {
  CPointer<CThumbnail> thumbnail = new CThumbnail();
  thumbnail->SetTotalFrame(5);
  thumbnail->SetCurrentFrame(3);
  thumbnail->SetEnableKeyColor(true);
  thumbnail->SetKeyColor(0x123456u);
  // The flag is cleared first, so IsModified below shows that SetImage sets it.
  thumbnail->SetModified(false);

  const KTImage picture = MakePicture(PixelLayout::kBgr8, 4, 3, 0);
  ASSERT_EQ(thumbnail->SetImage(picture), kOk);
  EXPECT_EQ(thumbnail->GetTotalFrame(), 1u);
  EXPECT_EQ(thumbnail->GetCurrentFrame(), 0u);
  EXPECT_FALSE(thumbnail->GetEnableKeyColor());
  EXPECT_EQ(thumbnail->GetKeyColor(), 0u);
  EXPECT_TRUE(thumbnail->IsModified());
  EXPECT_EQ(ThumbnailRawPixels(thumbnail->GetImage()), ThumbnailRawPixels(picture));
  EXPECT_EQ(thumbnail->GetImage().DpiX, 72);
  // The thumbnail keeps its own copy of the pixels, not the caller's buffer.
  EXPECT_NE(thumbnail->GetImage().Pixels, picture.Pixels);

  // An image without pixels is refused; the fields are reset all the same.
  thumbnail->SetTotalFrame(5);
  const KTImage empty;
  EXPECT_EQ(thumbnail->SetImage(empty), kErrInvalidArg);
  EXPECT_EQ(thumbnail->GetTotalFrame(), 1u);
  // The refused call leaves the earlier pixels in place.
  EXPECT_EQ(ThumbnailRawPixels(thumbnail->GetImage()), ThumbnailRawPixels(picture));
}

TEST_F(ThumbnailTest, DefaultsAndFixedAnswers) {
  CPointer<CThumbnail> thumbnail = new CThumbnail();
  EXPECT_STREQ(thumbnail->GetClassRecord().name, "CThumbnail");
  // 201 is the 2.01 class version pair in major * 100 + minor form.
  EXPECT_EQ(thumbnail->GetVersion(), 201u);
  EXPECT_EQ(thumbnail->GetTotalFrame(), 1u);
  EXPECT_EQ(thumbnail->GetCurrentFrame(), 0u);
  EXPECT_FALSE(thumbnail->GetEnableKeyColor());
  EXPECT_EQ(thumbnail->GetKeyColor(), 0u);
  EXPECT_EQ(thumbnail->GetImage().DpiX, 96);
  EXPECT_EQ(thumbnail->GetImage().DpiY, 96);
  EXPECT_FALSE(PixelBuffer::HasPixels(thumbnail->GetImage()));
  // 124 bytes for the empty object; the 5 x 2 BGR picture adds exactly its 30 pixel bytes.
  EXPECT_EQ(thumbnail->GetMemorySize(), 124u);

  CStream stream;
  CStreamLoadRecord record;
  // Link answers kDone; the two reserved entries refuse null arguments.
  EXPECT_EQ(thumbnail->Link(stream, record, 0), kDone);
  EXPECT_EQ(thumbnail->Reserved17(nullptr, nullptr), kErrInvalidArg);
  EXPECT_EQ(thumbnail->Reserved18(nullptr, nullptr), kErrInvalidArg);

  ASSERT_EQ(thumbnail->SetImage(MakePicture(PixelLayout::kBgr8, 5, 2, 0)), kOk);
  EXPECT_EQ(thumbnail->GetMemorySize(), 30u + 124u);
}

TEST_F(ThumbnailTest, RegisterForSaveOnce) {
  CPointer<CThumbnail> thumbnail = new CThumbnail();
  CStream stream;
  EXPECT_EQ(thumbnail->RegisterForSave(stream, 0), kOk);
  // A second registration on the same stream reports kDone.
  EXPECT_EQ(thumbnail->RegisterForSave(stream, 0), kDone);
}

TEST_F(ThumbnailTest, DescribesItsMembersBeforeTheRootClass) {
  CPointer<CThumbnail> thumbnail = MakeThumbnail(kPictures[1]);
  const std::string text = Dump(*thumbnail);
  const std::string expectedStart =
      "CThumbnail Member\n"
      "  KTImage\n"
      "    Width = 5\n"
      "    Height = 2\n"
      "    Layout = 1\n";
  // The thumbnail's members come first, with the picture's fields nested inside them; kBgr8 dumps
  // as layout 1.
  EXPECT_EQ(text.substr(0, expectedStart.size()), expectedStart);
  for (const char* name : {"TotalFrame = 4", "CurrentFrame = 2", "EnableKeyColor", "KeyColor", "CBase Member"}) {
    EXPECT_NE(text.find(name), std::string::npos) << name;
  }
  // KeyColor comes before the CBase part, so the thumbnail's members are written before the root
  // class's.
  EXPECT_LT(text.find("KeyColor"), text.find("CBase Member"));
}

// --- image class factory ----------------------------------------------------------

TEST_F(ThumbnailTest, FactoryCreatesThumbnailsByName) {
  const CreateObjectFunc creator = CClassFactory::FindCreator("CThumbnail");
  ASSERT_NE(creator, nullptr);
  // Registration fills both the image registry and the class factory.
  EXPECT_NE(ImageFactory::GetRegistry().find("CThumbnail"), ImageFactory::GetRegistry().end());
  Result r = kErrInvalidArg;
  CPointer<CBase> object;
  // r starts as kErrInvalidArg, so kOk proves the creator wrote it.
  creator(r, object);
  EXPECT_EQ(r, kOk);
  EXPECT_NE(DynamicCast<CThumbnail>(object.Get()), nullptr);

  // Registering a name again replaces its creator.
  const CreateObjectFunc refusing = [](Result& result, CPointer<CBase>&) { result = kErrOutOfMemory; };
  ImageFactory::Register("CThumbnail", refusing);
  EXPECT_EQ(CClassFactory::FindCreator("CThumbnail"), refusing);
  // Registering again restores the original creator, because the same name maps to one creator.
  ImageFactory::RegisterImageClasses();
  EXPECT_EQ(CClassFactory::FindCreator("CThumbnail"), creator);
}

}  // namespace
}  // namespace KT
