// KT::CImage: its record in every form (embedded, raw, linked, older
// versions), the linked-image cache and the search for moved files, the
// embedded block, copies and the pixel operations.
#include "render/images/image.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image_test_support.h"
#include "objectmodel/version_data.h"
#include "platform/mmf.h"
#include "scene/member_text_writer.h"
#include "support/temp_folder.h"

namespace KT {
namespace {

using test::ByteWriter;
using test::Bytes;

// Shares the base fixture from the support header, so each test starts with the image classes
// registered and object ids numbered from the test range at 0.
class ImageTest : public test::ImageTest {};

// --- pictures and images ------------------------------------------------------

CPointer<CImage> RawImage(u32 layout, i32 width, i32 height, u16 alignRows = 0, u16 storage = PixelStorage::kHeap) {
  // The storage kind is fixed at construction, and AlignRows is set before FillPicture creates and
  // fills the buffer, so the rows are laid out with that alignment from the start.
  CPointer<CImage> image(new CImage(storage));
  image->EditImage().AlignRows = alignRows;
  test::FillPicture(image->EditImage(), layout, width, height);
  // With embedding off, a save writes the rows as they are rather than encoding them, which is
  // what the raw cases below compare byte for byte.
  image->SetEnableEmbed(false);
  return image;
}

CPointer<CImage> EmbeddedImage(u32 format, i32 width, i32 height) {
  // Mapped storage keeps the pixels in the memory library; PrepareRuntime then encodes the BGR8
  // picture in `format`, so the image holds both pixels and embedded bytes and a save writes the
  // encoded form.
  CPointer<CImage> image(new CImage(PixelStorage::kMapped));
  test::FillPicture(image->EditImage(), PixelLayout::kBgr8, width, height);
  image->SetEmbedFormat(format);
  EXPECT_EQ(image->PrepareRuntime(nullptr), kOk);
  return image;
}

// The image record's own part as bytes, for byte images of records.
struct ImagePart {
  // 2.05 is the current version, the 205 that GetVersion reports, so a default part describes a
  // record of today's layout.
  u32 major = 2;
  u32 minor = 5;
  std::vector<u32> skipped;  // words of records below 2.00
  std::u16string linkName;
  std::u16string lastLoadName;
  std::u16string relName;
  bool withLastLoadName = true;  // 2.03 and later
  bool withRelName = true;       // 2.04 and later
  // 1 is the stored code for library (mapped) storage, as the 2.05 loop below shows.
  u16 storage = 1;
};

// Writes the root part, the version pair, any pre-2.00 words, then the names the version carries
// and the storage kind; it stops before the embedded-or-raw flag, which callers append themselves.
ByteWriter ImageBody(const ImagePart& p, u64 id = 0x51) {
  ByteWriter w = test::RootPart(id);
  w.Pair(p.major, p.minor);
  for (const u32 word : p.skipped) w.U32(word);
  w.WStr(p.linkName);
  if (p.withLastLoadName) w.WStr(p.lastLoadName);
  if (p.withRelName) w.WStr(p.relName);
  w.U16(p.storage);
  return w;
}

// The raw pixel form: shape, marker, rows.
ByteWriter& RawPixels(ByteWriter& w, u32 width, u32 height, u32 layout, u32 marker, const std::vector<u8>& rows,
                      u16 alignRows = 0) {
  // No byte count precedes the rows: the loader takes their size from width, height and layout.
  // The two 96s are the resolution (the default DpiX), and a marker of 1 means rows follow while 0
  // means none.
  w.U32(width).U32(height).U32(layout).U16(alignRows).U32(96).U32(96).U32(marker).Bytes(rows);
  return w;
}

// `out` is set even when Load fails, because the helper stores the new object in the record before
// calling Load; the hostile-size and decode cases rely on this to inspect a failed image.
Result LoadImageRecord(const ByteWriter& body, CPointer<CImage>& out, const WString& devicePath = u"") {
  CStreamLoadRecord record;
  const Result r = test::LoadOneRecord(test::FramedRecord("CImage", body), record, devicePath);
  out = DynamicCast<CImage>(record.object.Get());
  return r;
}

// --- defaults -------------------------------------------------------------------

TEST_F(ImageTest, DefaultsAndFixedAnswers) {
  CPointer<CImage> image(new CImage());
  EXPECT_STREQ(image->GetClassRecord().name, "CImage");
  EXPECT_EQ(image->GetVersion(), 205u);
  EXPECT_TRUE(image->GetLinkName().empty());
  EXPECT_EQ(image->GetEmbedFormat(), ImageFormat::kJpg);
  EXPECT_TRUE(image->GetEnableEmbed());
  EXPECT_EQ(image->GetEmbedSize(), 0u);
  EXPECT_EQ(image->GetMmfId(), 0u);
  EXPECT_EQ(image->GetImage().DpiX, 96);
  EXPECT_EQ(image->GetImage().Storage, PixelStorage::kHeap);
  EXPECT_FALSE(image->HasPixels());
  // 216 is the fixed size of an empty image; each character of LinkName then adds two bytes, so
  // "abc" gives 216 + 3 × 2 = 222.
  EXPECT_EQ(image->GetMemorySize(), 216u);
  image->SetLinkName(u"abc");
  EXPECT_EQ(image->GetMemorySize(), 216u + 6u);

  CStream stream;
  CStreamLoadRecord record;
  // Link has nothing to resolve and answers kDone, and both reserved slots refuse null arguments.
  EXPECT_EQ(image->Link(stream, record, 0), kDone);
  EXPECT_EQ(image->Reserved17(nullptr, nullptr), kErrInvalidArg);
  EXPECT_EQ(image->Reserved18(nullptr, nullptr), kErrInvalidArg);

  // The factory's images keep their pixels in the memory library.
  CPointer<CBase> made;
  // Presetting r to an error proves that the creator writes its own result rather than leaving the
  // caller's value in place.
  Result r = kErrStream;
  CClassFactory::FindCreator("CImage")(r, made);
  ASSERT_EQ(r, kOk);
  ASSERT_NE(DynamicCast<CImage>(made.Get()), nullptr);
  EXPECT_EQ(DynamicCast<CImage>(made.Get())->GetImage().Storage, PixelStorage::kMapped);

  CPointer<CImage> raw = RawImage(PixelLayout::kBgr8, 5, 2);
  // A 5 × 2 BGR8 picture holds 5 × 3 × 2 = 30 pixel bytes, which are added to the fixed 216.
  EXPECT_EQ(raw->GetMemorySize(), 30u + 216u);
}

TEST_F(ImageTest, DescribesItsMembersBeforeTheRootClass) {
  CPointer<CImage> image = EmbeddedImage(ImageFormat::kPng, 3, 2);
  // The link name is cleared so that the expected text can quote it as an empty string.
  image->SetLinkName(u"");
  CMemberTextWriter writer;
  image->DescribeMembers(writer);
  const std::string text = writer.GetText();
  const std::string expectedStart =
      "CImage Member\n"
      "  LinkName = \"\"\n"
      "  LastLoadName = \"\"\n"
      "  RelName = \"\"\n"
      "  KTImage\n"
      "    Width = 3\n";
  // Only the prefix is compared exactly; the later lines depend on encoder output and library ids,
  // so they are only searched for.
  EXPECT_EQ(text.substr(0, expectedStart.size()), expectedStart);
  for (const char* line : {"EmbedFormat = 3 IFF_PNG", "EnableEmbed = true", "EmbedSize = ", "lMMFID = ", "CBase Member"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }
  // CImage's members must come before the root class's block.
  EXPECT_LT(text.find("lMMFID"), text.find("CBase Member"));
}

// --- stored content ------------------------------------------------------------

struct StoredCase {
  const char* label;
  CPointer<CImage> (*make)();
};

// Each entry builds a fresh image on demand, so every loop pass below starts from an object no
// earlier pass has saved, cloned or loaded.
const StoredCase kStored[] = {
    {"embedded PNG", [] { return EmbeddedImage(ImageFormat::kPng, 4, 3); }},
    {"embedded JPEG", [] { return EmbeddedImage(ImageFormat::kJpg, 4, 3); }},
    {"embedded BMP", [] { return EmbeddedImage(ImageFormat::kBmp, 3, 2); }},
    {"embedded TGA", [] { return EmbeddedImage(ImageFormat::kTga, 3, 2); }},
    {"embedded HDR", [] { return EmbeddedImage(ImageFormat::kHdr, 2, 2); }},
    {"embedded without pixels", [] { return CPointer<CImage>(new CImage(PixelStorage::kMapped)); }},
    {"raw BGR aligned, library storage",
     [] { return RawImage(PixelLayout::kBgr8, 5, 2, 1, PixelStorage::kMapped); }},
    {"raw BGRA heap", [] { return RawImage(PixelLayout::kBgra8, 3, 3); }},
    {"raw float", [] { return RawImage(PixelLayout::kRgbFloat, 2, 2); }},
    {"raw without pixels", [] {
       CPointer<CImage> image(new CImage());
       image->SetEnableEmbed(false);
       return image;
     }},
};

TEST_F(ImageTest, StoredImagesSaveLoadAndSaveTheSameBytes) {
  for (const StoredCase& c : kStored) {
    SCOPED_TRACE(c.label);
    // Saving with ids from 0 and loading with ids from 1 gives the loaded objects different ids,
    // so the comparison at the end must go through RenumberIds.
    test::UseTestIds(0);
    CPointer<CImage> image = c.make();
    image->SetName(u"picture");
    const Bytes first = test::SaveRoots({image.Get()});
    ASSERT_FALSE(first.empty());
    // GetSaveSize must count exactly the bytes Save writes; the file is that size plus the header
    // before the first record.
    EXPECT_EQ(first.size(), test::kFirstRecordAt + image->GetSaveSize());

    test::UseTestIds(1);
    CStream stream;
    CMemoryIo device;
    ASSERT_EQ(test::LoadScene(first, stream, device), kOk);
    CImage* loaded = DynamicCast<CImage>(stream.GetRootObject(0));
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->HasPixels(), image->HasPixels());
    // Decoded pixels need not equal the source (the layout comes from the decoder, and JPEG is
    // lossy), so embedded cases compare only the format, name and bytes, while raw cases compare
    // every member and every pixel.
    if (image->GetEnableEmbed()) {
      // The pixels come from decoding the bytes (their layout and
      // resolution are the decoder's); the bytes stay as they were.
      EXPECT_EQ(loaded->GetEmbedFormat(), image->GetEmbedFormat());
      EXPECT_EQ(loaded->GetName(), image->GetName());
    } else {
      EXPECT_EQ(test::Members(loaded), test::Members(image.Get()));
      EXPECT_EQ(test::PixelBytes(loaded->GetImage()), test::PixelBytes(image->GetImage()));
    }
    EXPECT_EQ(loaded->GetEmbeddedBytes(), image->GetEmbeddedBytes());
    EXPECT_EQ(loaded->GetSaveSize(), image->GetSaveSize());
    // Saving the loaded scene again must reproduce the first file, which proves that load reads
    // back every field that save wrote.
    EXPECT_EQ(test::RenumberIds(test::SaveLoaded(stream)), test::RenumberIds(first));
  }
}

TEST_F(ImageTest, EveryCutOfAStoredImageFailsCleanly) {
  for (const StoredCase& c : kStored) {
    SCOPED_TRACE(c.label);
    CPointer<CImage> image = c.make();
    // Each truncation of the saved file must fail at load, from the first record onward, rather
    // than yield a half-read image.
    test::ExpectPrefixesFailBetweenRecords(test::SaveRoots({image.Get()}), test::kFirstRecordAt);
  }
}

TEST_F(ImageTest, EnableEmbedChoosesEncodedBytesOrRawPixels) {
  // With EnableEmbed, registering for the save encodes the pixels in
  // EmbedFormat; the record holds the encoded file.
  CPointer<CImage> embedded = RawImage(PixelLayout::kBgr8, 4, 4);
  embedded->SetEnableEmbed(true);
  embedded->SetEmbedFormat(ImageFormat::kPng);
  // No bytes exist until something encodes them; the save below registers the image, and that
  // registration performs the encoding.
  ASSERT_EQ(embedded->GetEmbedSize(), 0u);
  const Bytes file = test::SaveRoots({embedded.Get()});
  // The PNG signature alone is 8 bytes, so any real encoding must be longer.
  ASSERT_GT(embedded->GetEmbedSize(), 8u);
  const std::vector<u8> png = embedded->GetEmbeddedBytes();
  // In the PNG signature, bytes 1 to 3 are the letters P, N and G.
  EXPECT_EQ(std::vector<u8>(png.begin() + 1, png.begin() + 4), (std::vector<u8>{'P', 'N', 'G'}));
  ByteWriter tail;
  // The record ends with flag 1, the format code, the byte count and the encoded file.
  tail.U8(1).U32(ImageFormat::kPng).U32(static_cast<u32>(png.size())).Bytes(png);
  ASSERT_GE(file.size(), tail.Size());
  EXPECT_EQ(Bytes(file.end() - static_cast<std::ptrdiff_t>(tail.Size()), file.end()), tail.Data());

  // Without it the rows are written as they are.
  CPointer<CImage> raw = RawImage(PixelLayout::kBgr8, 2, 1);
  const Bytes rawFile = test::SaveRoots({raw.Get()});
  ByteWriter rawTail;
  // Flag 0 selects the raw form; the 2 × 1 BGR8 image has 6 row bytes, written with marker 1.
  rawTail.U8(0);
  RawPixels(rawTail, 2, 1, PixelLayout::kBgr8, 1, test::PixelBytes(raw->GetImage()));
  EXPECT_EQ(Bytes(rawFile.end() - static_cast<std::ptrdiff_t>(rawTail.Size()), rawFile.end()), rawTail.Data());
  // A raw save creates no embedded block.
  EXPECT_EQ(raw->GetEmbedSize(), 0u);
}

TEST_F(ImageTest, PrepareRuntimeAnswers) {
  CPointer<CImage> image = RawImage(PixelLayout::kBgr8, 2, 2);
  // An image with embedding off has nothing to prepare.
  EXPECT_EQ(image->PrepareRuntime(nullptr), kDone);  // EnableEmbed clear
  image->SetEnableEmbed(true);
  image->SetEmbedFormat(ImageFormat::kNone);  // no encoder for code 0
  // Format code 0 has no encoder, so both preparing and registering for save fail with
  // kErrTreeData instead of writing an image without data.
  EXPECT_EQ(image->PrepareRuntime(nullptr), kErrTreeData);
  CStream stream;
  EXPECT_EQ(image->RegisterForSave(stream, 0), kErrTreeData);
  image->SetEmbedFormat(ImageFormat::kBmp);
  EXPECT_EQ(image->PrepareRuntime(nullptr), kOk);
  // Once bytes exist, neither PrepareRuntime nor a second registration encodes again; both answer
  // kDone.
  EXPECT_EQ(image->PrepareRuntime(nullptr), kDone);  // the bytes exist
  EXPECT_EQ(image->RegisterForSave(stream, 0), kOk);
  EXPECT_EQ(image->RegisterForSave(stream, 0), kDone);
  // An image without pixels has nothing to encode and still saves.
  CPointer<CImage> empty(new CImage());
  // An image without pixels has nothing to encode.
  EXPECT_EQ(empty->PrepareRuntime(nullptr), kDone);
}

// --- the record's layout ----------------------------------------------------------

TEST_F(ImageTest, ALinkedImageSavesOnlyItsNamesAndStorageKind) {
  CPointer<CImage> image = RawImage(PixelLayout::kBgr8, 2, 2, 0, PixelStorage::kMapped);
  image->SetLinkName(u"C:\\maps\\wood.png");
  image->SetLastLoadName(u"D:\\wood.png");
  image->SetRelName(u"wood.png");
  CMemoryIo device;
  CStream stream;
  stream.SetDevice(&device);
  // The image has pixels, yet its record must be exactly ImageBody with no embedded-or-raw flag
  // after it, because a link name means the file on disk is the content.
  ASSERT_EQ(image->Save(stream, 0), kOk);
  ImagePart part;
  part.linkName = u"C:\\maps\\wood.png";
  part.lastLoadName = u"D:\\wood.png";
  part.relName = u"wood.png";
  part.storage = PixelStorage::kMapped;
  EXPECT_EQ(device.GetData(), test::FramedRecord("CImage", ImageBody(part, image->GetUniqueId())));
  EXPECT_EQ(device.GetSize(), image->GetSaveSize());
}

// --- older forms and the edge cases of the record ---------------------------------

TEST_F(ImageTest, ARawRecordWithMarkerZeroLoadsWithoutPixels) {
  ImagePart part;
  ByteWriter body = ImageBody(part);
  body.U8(0);
  // Marker 0 with a 640 × 480 shape and no rows is accepted: the shape is read, but no buffer is
  // made.
  RawPixels(body, 640, 480, PixelLayout::kBgr8, 0, {});
  CPointer<CImage> image;
  ASSERT_EQ(LoadImageRecord(body, image), kOk);
  EXPECT_FALSE(image->HasPixels());
  // A raw record sets EnableEmbed false on load.
  EXPECT_FALSE(image->GetEnableEmbed());
}

TEST_F(ImageTest, OlderRecordsLoad) {
  const std::vector<u8> jpeg = test::EncodedPicture(ImageFormat::kJpg, 6, 4);
  const std::vector<u8> rows = {1, 2, 3, 4, 5, 6};

  // Below 2.00: skipped words, no format field: the bytes are a JPEG for
  // the system decoder.
  for (const u32 minor : {0u, 2u}) {
    SCOPED_TRACE(minor);
    ImagePart part;
    part.major = 1;
    part.minor = minor;
    // Versions 1.01 and later carry three extra words and 1.00 carries one; the loader must skip
    // exactly that many to find LinkName.
    part.skipped = minor >= 1 ? std::vector<u32>{7, 8, 9} : std::vector<u32>{7};
    part.withLastLoadName = false;
    part.withRelName = false;
    part.storage = 0;
    ByteWriter body = ImageBody(part);
    // Records below 2.00 have no format field: the flag is followed directly by the byte count.
    body.U8(1).U32(static_cast<u32>(jpeg.size())).Bytes(jpeg);
    CPointer<CImage> image;
    ASSERT_EQ(LoadImageRecord(body, image), kOk);
    EXPECT_EQ(image->GetEmbedFormat(), ImageFormat::kJpg);
    EXPECT_EQ(image->GetEmbeddedBytes(), jpeg);
    KTImage expected;
    // The expected pixels come from the same GDI+ decoder, so the comparison is exact even though
    // JPEG is lossy.
    ASSERT_EQ(DecodeImageGdiplus(expected, jpeg.data(), static_cast<u32>(jpeg.size())), kOk);
    EXPECT_EQ(test::PixelBytes(image->GetImage()), test::PixelBytes(expected));
    // The stored kind was 0, but old records always load into library storage.
    EXPECT_EQ(image->GetImage().Storage, PixelStorage::kMapped);  // the kind of old records
  }

  // 2.02: no LastLoadName (it is LinkName) and no RelName; the storage
  // kind read is replaced by 1.
  // 2.04: RelName, and again the storage kind becomes 1.
  struct Case {
    u32 minor;
    bool withLastLoadName;
    bool withRelName;
  };
  // The 2.03 case shows that LastLoadName alone does not change this: RelName appears only from
  // 2.04, and before 2.05 the kind read is replaced.
  for (const Case& c : {Case{2, false, false}, Case{3, true, false}, Case{4, true, true}}) {
    SCOPED_TRACE(c.minor);
    ImagePart part;
    part.minor = c.minor;
    part.withLastLoadName = c.withLastLoadName;
    part.withRelName = c.withRelName;
    part.relName = u"rel.png";
    part.storage = PixelStorage::kHeap;
    ByteWriter body = ImageBody(part);
    body.U8(0);
    RawPixels(body, 2, 1, PixelLayout::kBgr8, 1, rows);
    CPointer<CImage> image;
    ASSERT_EQ(LoadImageRecord(body, image), kOk);
    // The heap kind written here is overridden: every record before 2.05 loads with mapped
    // storage.
    EXPECT_EQ(image->GetImage().Storage, PixelStorage::kMapped);
    EXPECT_EQ(test::PixelBytes(image->GetImage()), rows);
    EXPECT_EQ(image->GetRelName(), c.withRelName ? u"rel.png" : u"");
  }

  // 2.05 keeps the stored kind; a kind that is neither heap nor library
  // (borrowed memory cannot come from a file) loads as heap.
  for (const u16 stored : {u16{0}, u16{1}, u16{2}, u16{9}}) {
    SCOPED_TRACE(stored);
    ImagePart part;
    part.storage = stored;
    ByteWriter body = ImageBody(part);
    body.U8(0);
    RawPixels(body, 2, 1, PixelLayout::kBgr8, 1, rows);
    CPointer<CImage> image;
    ASSERT_EQ(LoadImageRecord(body, image), kOk);
    EXPECT_EQ(image->GetImage().Storage, stored == 1 ? PixelStorage::kMapped : PixelStorage::kHeap);
    EXPECT_EQ(test::PixelBytes(image->GetImage()), rows);
  }
}

TEST_F(ImageTest, EmbeddedBytesDecodeByTheirFormat) {
  // TGA has no signature: only the image library's route, which is told
  // the format, reads it.
  const std::vector<u8> tga = test::EncodedPicture(ImageFormat::kTga, 3, 2);
  // Each case writes the same TGA bytes under a different format code; the code alone chooses the
  // decoder.
  struct Case {
    const char* label;
    u32 format;
    Result expected;
  };
  const Case cases[] = {
      {"TGA through the image library", ImageFormat::kTga, kOk},
      {"TGA bytes named JPEG go to the system decoder", ImageFormat::kJpg, kErrMissingObject},
      {"TGA bytes named HDR go to the RGBE codec", ImageFormat::kHdr, kErrImageFormat},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ByteWriter body = ImageBody(ImagePart{});
    body.U8(1).U32(c.format).U32(static_cast<u32>(tga.size())).Bytes(tga);
    CPointer<CImage> image;
    const Result r = LoadImageRecord(body, image);
    // The RGBE codec's exact error is not fixed here, only that it fails.
    if (c.expected == kErrImageFormat) {
      EXPECT_LT(r, 0);
    } else {
      EXPECT_EQ(r, c.expected);
    }
    EXPECT_EQ(image->HasPixels(), Succeeded(r));
    // A failed decode keeps neither pixels nor bytes: the embedded size is 0, not the size read.
    EXPECT_EQ(image->GetEmbedSize(), Succeeded(r) ? tga.size() : 0u);
  }

  // A byte count of 0 ends the record: no pixels.
  ByteWriter body = ImageBody(ImagePart{});
  // The 0 ends the record after the count, with no bytes following.
  body.U8(1).U32(ImageFormat::kPng).U32(0);
  CPointer<CImage> image;
  ASSERT_EQ(LoadImageRecord(body, image), kOk);
  EXPECT_FALSE(image->HasPixels());
}

TEST_F(ImageTest, HostileSizesAreRefusedBeforeAllocating) {
  struct Case {
    const char* label;
    ByteWriter body;
    Result expected;
  };
  // `size` is the byte count the record claims, and `present` is how many bytes really follow it.
  auto embedded = [](u32 size, u32 present) {
    ByteWriter w = ImageBody(ImagePart{});
    w.U8(1).U32(ImageFormat::kPng).U32(size).Bytes(std::vector<u8>(present, 0x55));
    return w;
  };
  // A raw record whose shape claims `width` × `height` in `layout` but carries only `present` row
  // bytes; marker 1 makes the loader expect rows.
  auto raw = [](u32 width, u32 height, u32 layout, u32 present) {
    ByteWriter w = ImageBody(ImagePart{});
    w.U8(0);
    RawPixels(w, width, height, layout, 1, std::vector<u8>(present, 0x66));
    return w;
  };
  // The record is the last of the file: a size past it is past the data.
  const Case cases[] = {
      {"embedded size beyond the record", embedded(0xFFFFFFF0u, 16), kErrStream},
      {"embedded size one past the record", embedded(17, 16), kErrStream},
      {"raw width beyond 31 bits", raw(0xFFFFFFFFu, 1, 0, 16), kErrStream},
      {"raw rows beyond the record", raw(4, 0x7FFFFFFFu, 0, 16), kErrStream},
      {"raw row size wrapping 32 bits", raw(0x40000000u, 4, PixelLayout::kRgbFloat, 16), kErrStream},
      {"raw unknown layout", raw(2, 2, 7, 16), kErrNotFound},
      {"raw zero width with a marker", raw(0, 2, 0, 0), kErrInvalidArg},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    test::SceneImage scene;
    // Each body is loaded two ways, as the last record of a whole scene and as a lone record, and
    // both must answer the same code.
    scene.Record("CImage", c.body, true);
    CStream stream;
    CMemoryIo device;
    EXPECT_EQ(test::LoadScene(scene.Data(), stream, device), c.expected);
    CPointer<CImage> image;
    EXPECT_EQ(LoadImageRecord(c.body, image), c.expected);
  }
}

TEST_F(ImageTest, NewerRecordsAreRefused) {
  ImagePart part;
  // Minor 6 is newer than the 2.05 this code writes, so the loader refuses the record rather than
  // guess its layout.
  part.minor = 6;
  CPointer<CImage> image;
  EXPECT_EQ(LoadImageRecord(ImageBody(part), image), kErrNewerVersion);
}

// --- linked images ------------------------------------------------------------------

class LinkedImageTest : public ImageTest {
 protected:
  void SetUp() override {
    ImageTest::SetUp();
    ASSERT_TRUE(folder_.Valid());
    png_ = test::EncodedPicture(ImageFormat::kPng, 3, 2);
    // GetSearchFolders returns shared state that tests assign to; it is kept here so TearDown can
    // put it back and later tests see the folders they started with.
    folders_ = CImage::GetSearchFolders();
  }
  void TearDown() override { CImage::GetSearchFolders() = folders_; }

  // A record linking `link` with the given last-load and relative names.
  static ByteWriter LinkedBody(const std::u16string& link, const std::u16string& last = u"",
                               const std::u16string& rel = u"", u64 id = 0x51) {
    ImagePart part;
    part.linkName = link;
    part.lastLoadName = last;
    part.relName = rel;
    return ImageBody(part, id);
  }
  void WritePng(const std::string& relative) const {
    // Every linked file is the same small 3 × 2 PNG, written under the temporary folder.
    folder_.WriteFile(relative, std::string(png_.begin(), png_.end()));
  }

  Testing::TempFolder folder_;
  std::vector<u8> png_;
  std::vector<WString> folders_;
};

TEST_F(LinkedImageTest, TheFileIsDecodedOnceAndCached) {
  WritePng("a/wood.png");
  const std::u16string path = folder_.Wide("a/wood.png");
  CPointer<CImage> first;
  ASSERT_EQ(LoadImageRecord(LinkedBody(path), first), kOk);
  EXPECT_TRUE(first->HasPixels());
  EXPECT_EQ(first->GetLastLoadName(), path);
  EXPECT_EQ(first->GetEmbedFormat(), ImageFormat::kPng);
  EXPECT_FALSE(first->GetEnableEmbed());  // a linked image keeps no embedded bytes
  // Loading a linked image does not mark it modified.
  EXPECT_FALSE(first->IsModified());
  // The loaded image is now the cache entry for its path.
  EXPECT_EQ(CImage::FindLinkedImage(path), first.Get());

  // The second record of the same path stands for the first image.
  CStreamLoadRecord record;
  // The second record of the same path answers kDone and hands back the cached image, and its id
  // becomes the first image's id, so references to 0x52 resolve to that object.
  EXPECT_EQ(test::LoadOneRecord(test::FramedRecord("CImage", LinkedBody(path, u"", u"", 0x52)), record), kDone);
  EXPECT_EQ(record.object.Get(), first.Get());
  EXPECT_EQ(record.id, first->GetUniqueId());
}

TEST_F(LinkedImageTest, ReferencesToTwoLinksOfOnePathResolveToTheFirst) {
  WritePng("twice.png");
  const std::u16string path = folder_.Wide("twice.png");
  CPointer<CAnmImage> holder(new CAnmImage());
  CPointer<CImage> a(new CImage());
  CPointer<CImage> b(new CImage());
  a->SetLinkName(path);
  b->SetLinkName(path);
  // Two separate CImage objects share one link path as the two frames of an animation.
  ASSERT_EQ(holder->AddFrame({}, a.Get()), kOk);
  ASSERT_EQ(holder->AddFrame({}, b.Get()), kOk);
  const Bytes file = test::SaveRoots({holder.Get()});

  // Loading with ids from 1 forces the frame references to be resolved through the load, not
  // through matching numbers.
  test::UseTestIds(1);
  CStream stream;
  CMemoryIo device;
  ASSERT_EQ(test::LoadScene(file, stream, device), kOk);
  const CAnmImage* loaded = DynamicCast<CAnmImage>(stream.GetRootObject(0));
  ASSERT_NE(loaded, nullptr);
  CAnmImage::CFrame f0, f1;
  ASSERT_EQ(loaded->GetFrame(0, f0), kOk);
  ASSERT_EQ(loaded->GetFrame(1, f1), kOk);
  ASSERT_NE(f0.Image.Get(), nullptr);
  // After the load both frames hold one object, the cached image of the path.
  EXPECT_EQ(f0.Image.Get(), f1.Image.Get());
  EXPECT_EQ(f0.Image.Get(), CImage::FindLinkedImage(path));
  EXPECT_TRUE(f0.Image->HasPixels());
}

TEST_F(LinkedImageTest, AMissingFileLeavesAnImageWithoutPixelsThatIsCachedToo) {
  const std::u16string path = folder_.Wide("gone/missing.png");
  CPointer<CImage> first;
  ASSERT_EQ(LoadImageRecord(LinkedBody(path, u"", u"", 0x51), first), kOk);
  // A file that cannot be read still loads successfully, as an image without pixels whose
  // LastLoadName is the path tried.
  EXPECT_FALSE(first->HasPixels());
  EXPECT_EQ(first->GetLastLoadName(), path);
  EXPECT_EQ(CImage::FindLinkedImage(path), first.Get());

  // The file appears later in the process: the path still answers the
  // image cached without pixels.
  WritePng("gone/missing.png");
  CStreamLoadRecord record;
  EXPECT_EQ(test::LoadOneRecord(test::FramedRecord("CImage", LinkedBody(path, u"", u"", 0x52)), record), kDone);
  EXPECT_EQ(record.object.Get(), first.Get());
  EXPECT_FALSE(first->HasPixels());
}

TEST_F(LinkedImageTest, MovedFilesAreFoundInTheCandidateOrder) {
  // Each case links a file of its own name (so that the cache does not
  // answer) that is no longer at its stored path.
  struct Case {
    const char* label;
    std::string name;
    std::string lastFolder;  // where LastLoadName points ("" for none)
    std::vector<std::string> searchFolders;
    std::string expected;  // the file found, relative to the temporary folder
  };
  const Case cases[] = {
      {"the last load name first", "first.png", "last/", {"search/"}, "last/first.png"},
      {"then a search folder and the relative name", "second.png", "", {"nothing/", "search/"},
       "search/sub/second.png"},
      {"then beside the scene file", "third.png", "", {"nothing/"}, "scene\\third.png"},
      {"else the last path tried", "fourth.png", "", {"nothing/"}, "nothing/sub/fourth.png"},
  };
  // first.png exists both beside LastLoadName and under a search folder; finding the former shows
  // the last load name is tried first.
  WritePng("last/first.png");
  WritePng("search/sub/first.png");
  WritePng("search/sub/second.png");
  // second.png also sits beside the scene file, but the search folder that comes first in the
  // order wins.
  WritePng("scene/second.png");
  WritePng("scene/third.png");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::u16string link = folder_.Wide("old/" + c.name);
    // LastLoadName points at the file's name under `lastFolder`, or stays empty when no such
    // folder is given.
    const std::u16string last = c.lastFolder.empty() ? u"" : folder_.Wide(c.lastFolder + c.name);
    const std::u16string rel = u"sub/" + std::u16string(c.name.begin(), c.name.end());
    std::vector<WString> searchFolders;
    for (const std::string& f : c.searchFolders) searchFolders.push_back(folder_.Wide(f));
    CImage::GetSearchFolders() = searchFolders;
    CPointer<CImage> image;
    // The device path gives the scene file's folder, which is the third candidate.
    ASSERT_EQ(LoadImageRecord(LinkedBody(link, last, rel), image, folder_.Wide("scene/file.drn")), kOk);
    const std::u16string found = folder_.Wide(c.expected);
    // fourth.png was never written anywhere, so every candidate fails.
    const bool exists = c.name != "fourth.png";
    EXPECT_EQ(image->HasPixels(), exists);
    // A file that is found becomes LastLoadName; a failed decode leaves
    // LinkName there and caches the image under it.
    EXPECT_EQ(image->GetLastLoadName(), exists ? found : link);
    EXPECT_EQ(CImage::FindLinkedImage(exists ? found : link), image.Get());
  }
}

TEST_F(LinkedImageTest, RelNameOfOlderRecordsComesFromTheSearchFolders) {
  const std::u16string link = folder_.Wide("maps/stone/wall.png");
  struct Case {
    const char* label;
    std::vector<WString> folders;
    std::u16string expected;
  };
  const Case cases[] = {
      {"no folders", {}, u""},
      {"the first folder that occurs", {u"/elsewhere/", folder_.Wide("maps/"), folder_.Wide("maps/stone/")},
       u"stone/wall.png"},
      // A folder met inside the path: the name after it.
      {"a folder inside the path", {u"stone/"}, u"wall.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    CImage::GetSearchFolders() = c.folders;
    ImagePart part;
    // 2.03 records store no RelName, so the loader derives it from the search folders.
    part.minor = 3;
    part.linkName = link;
    part.withRelName = false;
    CPointer<CImage> image;
    ASSERT_EQ(LoadImageRecord(ImageBody(part), image), kOk);
    EXPECT_EQ(image->GetRelName(), c.expected);
    // The file does not exist, so no candidate is stored and LastLoadName falls back to the link.
    EXPECT_EQ(image->GetLastLoadName(), link);
  }
}

// --- the embedded block ------------------------------------------------------------

TEST_F(ImageTest, EmbeddedBytesGoToTheLibraryOrTheHeap) {
  const u8 bytes[] = {1, 2, 3, 4, 5};
  CPointer<CImage> image(new CImage());
  // A null pointer or a zero count stores nothing and answers kDone.
  EXPECT_EQ(image->StoreEmbedded(nullptr, 5), kDone);
  EXPECT_EQ(image->StoreEmbedded(bytes, 0), kDone);
  EXPECT_EQ(image->GetEmbedSize(), 0u);

  ASSERT_EQ(image->StoreEmbedded(bytes, 5), kOk);
  // A library block gets an id of at least kFirstMmfId and exactly the size requested.
  EXPECT_GE(image->GetMmfId(), CImage::kFirstMmfId);
  EXPECT_EQ(CMmf::GetBlockSize(image->GetMmfId()), 5u);
  EXPECT_EQ(image->GetEmbeddedBytes(), std::vector<u8>(bytes, bytes + 5));

  // The library refuses: a heap block, lMMFID 0; the library block is freed.
  const u32 former = image->GetMmfId();
  CMmf::SetRefuseAllocations(true);
  const Result r = image->StoreEmbedded(bytes + 1, 3);
  // Refusal is turned off before the assertion so that a failing check cannot leave the library
  // refusing for later tests.
  CMmf::SetRefuseAllocations(false);
  ASSERT_EQ(r, kOk);
  EXPECT_EQ(image->GetMmfId(), 0u);
  // The heap fallback still frees the former library block (its size reads 0) and sets the id to 0
  // to mark heap storage.
  EXPECT_EQ(CMmf::GetBlockSize(former), 0u);
  EXPECT_EQ(image->GetEmbeddedBytes(), std::vector<u8>(bytes + 1, bytes + 4));
  EXPECT_EQ(image->GetEmbedSize(), 3u);

  // Either block saves the same record.
  CPointer<CImage> inLibrary(new CImage());
  ASSERT_EQ(inLibrary->StoreEmbedded(bytes + 1, 3), kOk);
  inLibrary->SetName(image->GetName());
  // Where the block lives is invisible in the record: both images save the same bytes once ids are
  // renumbered.
  EXPECT_EQ(test::RenumberIds(test::SaveRoots({inLibrary.Get()})), test::RenumberIds(test::SaveRoots({image.Get()})));

  image->FreeEmbedded();
  EXPECT_EQ(image->GetEmbedSize(), 0u);
  EXPECT_TRUE(image->GetEmbeddedBytes().empty());
}

// --- copies ------------------------------------------------------------------------

TEST_F(ImageTest, CloneCopiesNamesPixelsAndEmbeddedBytes) {
  for (const StoredCase& c : kStored) {
    SCOPED_TRACE(c.label);
    CPointer<CImage> source = c.make();
    // Setting the names gives the member comparison non-default values to carry over.
    source->SetLinkName(u"");
    source->SetRelName(u"rel");
    CloneMap map;
    CPointer<CBase> out;
    ASSERT_EQ(source->Clone(out, map, 0), kOk);
    CImage* copy = DynamicCast<CImage>(out.Get());
    ASSERT_NE(copy, nullptr);
    ASSERT_NE(copy, source.Get());
    EXPECT_EQ(test::Members(copy), test::Members(source.Get()));
    EXPECT_EQ(test::PixelBytes(copy->GetImage()), test::PixelBytes(source->GetImage()));
    EXPECT_EQ(copy->GetEmbeddedBytes(), source->GetEmbeddedBytes());
    if (source->GetEmbedSize() != 0) {
      // A copy with bytes gets its own library block, so freeing either image leaves the other's
      // bytes intact.
      EXPECT_NE(copy->GetMmfId(), source->GetMmfId());
    }
    CPointer<CBase> again;
    // The map remembers source to copy: cloning again through the same map answers kDone and
    // returns the first copy.
    EXPECT_EQ(source->Clone(again, map, 0), kDone);
    EXPECT_EQ(again.Get(), out.Get());
  }
}

TEST_F(ImageTest, CopyToReplacesTheTargetsContent) {
  CPointer<CImage> source = EmbeddedImage(ImageFormat::kPng, 2, 2);
  source->SetLinkName(u"x.png");
  // The target starts with another layout and size, so equal pixels afterward show it was
  // replaced, not merged.
  CPointer<CImage> target = RawImage(PixelLayout::kBgra8, 5, 5);
  DisplacedList displaced;
  ASSERT_EQ(source->CopyTo(target.Get(), displaced, 0), kOk);
  EXPECT_EQ(test::Members(target.Get()), test::Members(source.Get()));
  EXPECT_EQ(target->GetEmbeddedBytes(), source->GetEmbeddedBytes());
  EXPECT_EQ(test::PixelBytes(target->GetImage()), test::PixelBytes(source->GetImage()));

  // A source without pixels or bytes empties the target.
  CPointer<CImage> empty(new CImage());
  // Copying an empty image clears both the target's pixels and its bytes.
  ASSERT_EQ(empty->CopyTo(target.Get(), displaced, 0), kOk);
  EXPECT_FALSE(target->HasPixels());
  EXPECT_EQ(target->GetEmbedSize(), 0u);

  EXPECT_EQ(source->CopyTo(nullptr, displaced, 0), kErrInvalidArg);
  CPointer<CVersionData> other(new CVersionData());
  // A target that is not a CImage is refused with kErrNotFound.
  EXPECT_EQ(source->CopyTo(other.Get(), displaced, 0), kErrNotFound);
}

// --- pixel operations ------------------------------------------------------------

TEST_F(ImageTest, LoadFileDecodesAndTakesTheFormatFromTheExtension) {
  Testing::TempFolder folder;
  ASSERT_TRUE(folder.Valid());
  const std::vector<u8> png = test::EncodedPicture(ImageFormat::kPng, 3, 3);
  folder.WriteFile("p.png", std::string(png.begin(), png.end()));
  CPointer<CImage> image = EmbeddedImage(ImageFormat::kJpg, 2, 2);
  image->SetModified(false);
  // The image starts as a 2 × 2 JPEG; loading p.png replaces its pixels, sets the format from the
  // .png extension, drops the old JPEG bytes and marks it modified.
  ASSERT_EQ(image->LoadFile(folder.Wide("p.png")), kOk);
  EXPECT_EQ(image->GetEmbedFormat(), ImageFormat::kPng);
  EXPECT_EQ(image->GetEmbedSize(), 0u);
  EXPECT_TRUE(image->IsModified());
  EXPECT_EQ(image->GetImage().Width, 3);

  // An unknown extension gives no format and is refused with kErrImageFormat.
  EXPECT_EQ(image->LoadFile(folder.Wide("p.xyz")), kErrImageFormat);
  EXPECT_LT(image->LoadFile(folder.Wide("none.png")), 0);
  // After these failed loads the image has no pixels left.
  EXPECT_FALSE(image->HasPixels());
}

TEST_F(ImageTest, PixelChangesDropTheEmbeddedBlockOfTheWrittenImage) {
  CPointer<CImage> image = EmbeddedImage(ImageFormat::kPng, 4, 4);
  CPointer<CImage> target = EmbeddedImage(ImageFormat::kPng, 2, 2);
  image->SetModified(false);
  target->SetModified(false);

  // Into another image: only that one changes.
  ASSERT_EQ(image->Resize(2, 3, target.Get()), kOk);
  EXPECT_EQ(target->GetImage().Width, 2);
  EXPECT_EQ(target->GetImage().Height, 3);
  EXPECT_EQ(target->GetEmbedSize(), 0u);
  EXPECT_TRUE(target->IsModified());
  EXPECT_NE(image->GetEmbedSize(), 0u);
  EXPECT_FALSE(image->IsModified());

  // A null target converts in place, so this image's own bytes are dropped.
  ASSERT_EQ(image->ConvertPixelFormat(PixelLayout::kBgra8, nullptr), kOk);
  EXPECT_EQ(image->GetImage().Layout, PixelLayout::kBgra8);
  EXPECT_EQ(image->GetEmbedSize(), 0u);
  EXPECT_TRUE(image->IsModified());

  CPointer<CImage> canvas = EmbeddedImage(ImageFormat::kPng, 4, 4);
  canvas->SetModified(false);
  // Drawing a 2 × 2 region of the target at (1, 1) at full opacity changes the canvas pixels, so
  // its encoded bytes are stale and dropped.
  ASSERT_EQ(canvas->DrawImage(1, 1, *target, 0, 0, 2, 2, 255), kOk);
  EXPECT_EQ(canvas->GetEmbedSize(), 0u);
  EXPECT_TRUE(canvas->IsModified());
  // The next save encodes the current pixels again.
  ASSERT_EQ(canvas->PrepareRuntime(nullptr), kOk);
  EXPECT_NE(canvas->GetEmbedSize(), 0u);
}

}  // namespace
}  // namespace KT
