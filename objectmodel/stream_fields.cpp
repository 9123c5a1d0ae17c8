/*
 * Implements the non-template field readers and writers, each moving one field through a CStream
 * and returning the first failing Result unchanged. Scalars travel as their in-memory byte
 * patterns via ReadRaw and WriteRaw. Strings and bool vectors put a u32 count first; readers check
 * that count against the bytes left before resizing. Object references are written as ids and, on
 * reading, only queued on the load record. Wide strings and key-time arrays choose their on-disk
 * form from the stored version.
 */
#include "objectmodel/stream_fields.h"

#include <bit>
#include <cstring>

#include "objectmodel/io_buffer.h"
#include "objectmodel/string_helpers.h"
#include "objectmodel/time_helpers.h"

namespace KT {

namespace {

// The file format is little-endian and so is every platform this library
// builds for; values travel as their byte patterns.
template <typename T>
Result ReadRaw(CStream& stream, T& value) {
  return stream.Read(&value, sizeof(T), sizeof(T));
}
template <typename T>
Result WriteRaw(CStream& stream, const T& value) {
  return stream.Write(&value, sizeof(T));
}

}  // namespace

Result ReadBool(CStream& stream, bool& value) {
  u8 byte = 0;
  const Result r = ReadRaw(stream, byte);
  // A failed read may leave the byte unfilled, so the value is forced to false rather than taken
  // from it.
  value = Succeeded(r) && byte != 0;
  return r;
}

Result WriteBool(CStream& stream, bool value) {
  const u8 byte = value ? 1 : 0;
  return WriteRaw(stream, byte);
}

Result ReadU32(CStream& stream, u32& value) { return ReadRaw(stream, value); }
Result ReadU32(CStream& stream, i32& value) { return ReadRaw(stream, value); }
// A 4-byte read routed through ReadFloats, so a non-finite value is refused like any other loaded
// f32.
Result ReadU32(CStream& stream, f32& value) { return ReadFloats(stream, &value, 1); }
Result WriteU32(CStream& stream, u32 value) { return WriteRaw(stream, value); }
Result WriteI32(CStream& stream, i32 value) { return WriteRaw(stream, value); }
// Goes through WriteElements so the stream's non-finite check applies to a single float too.
Result WriteFloat(CStream& stream, const f32& value) { return WriteElements(stream, &value, 1); }
Result ReadU64(CStream& stream, u64& value) { return ReadRaw(stream, value); }
Result WriteU64(CStream& stream, u64 value) { return WriteRaw(stream, value); }

Result ReadFloats(CStream& stream, f32* values, u32 count) { return ReadElements(stream, values, count); }

Result WriteFloats(CStream& stream, const f32* values, u32 count) { return WriteElements(stream, values, count); }

u64 FileElementCapacity(const CStream& stream, u64 minRecord) {
  const CIoBuffer* device = stream.GetDevice();
  if (device == nullptr) return 0;
  // A minRecord of 0 yields the raw byte size instead of dividing by zero; a 1000-byte device with
  // minRecord 8 gives 125.
  return minRecord == 0 ? device->GetSize() : device->GetSize() / minRecord;
}

Result ReadString(CStream& stream, std::string& value) {
  u32 n = 0;
  Result r = ReadU32(stream, n);
  if (Failed(r)) return r;
  // Runs before the resize, so a huge count from a corrupt file fails instead of allocating.
  r = stream.CheckAvailable(n, 1);
  if (Failed(r)) return r;
  value.resize(n);
  // Unlike the vector readers, a count of 0 still empties the string through the resize above.
  if (n == 0) return kOk;
  return stream.Read(value.data(), n, n);
}

Result WriteString(CStream& stream, const std::string& value) {
  Result r = WriteU32(stream, static_cast<u32>(value.size()));
  if (Failed(r) || value.empty()) return r;
  return stream.Write(value.data(), static_cast<u32>(value.size()));
}

Result WriteString(CStream& stream, const char* value) {
  const u32 n = static_cast<u32>(std::strlen(value));
  Result r = WriteU32(stream, n);
  if (Failed(r) || n == 0) return r;
  return stream.Write(value, n);
}

Result ReadWString(CStream& stream, WString& value) {
  // Older files hold an ANSI narrow string, widened here by AnsiToWide.
  if (stream.GetFileVersion() < CStream::kFirstSizedRecordVersion) {
    std::string narrow;
    const Result r = ReadString(stream, narrow);
    if (Succeeded(r)) value = AnsiToWide(narrow);
    return r;
  }
  u32 n = 0;
  Result r = ReadU32(stream, n);
  if (Failed(r)) return r;
  r = stream.CheckAvailable(n, 2);
  if (Failed(r)) return r;
  value.resize(n);
  if (n == 0) return kOk;
  // Each UTF-16 unit is two bytes: a count of 3 reads 6 bytes.
  return stream.Read(value.data(), n * 2, n * 2);
}

Result WriteWString(CStream& stream, const WString& value) {
  const u32 n = static_cast<u32>(value.size());
  Result r = WriteU32(stream, n);
  if (Failed(r) || n == 0) return r;
  return stream.Write(value.data(), n * 2);
}

Result ReadTimeArrayVersioned(CStream& stream, i32 storedVersion, std::vector<i32>& times, u32 major,
                              u32 minor) {
  // The threshold is major*100+minor: major 2, minor 5 gives 205, so a stored 204 takes the float
  // path.
  if (storedVersion >= static_cast<i32>(major * 100 + minor)) return ReadTimeArray(stream, times);
  return ReadFloatTimeArray(stream, times);
}

Result ReadFloatTimeArray(CStream& stream, std::vector<i32>& times) {
  // Read as bits: every f32, finite or not, converts to a time.
  std::vector<u32> floats;
  const Result r = ReadPodVector(stream, floats);
  // A count of 0 returns here, leaving `times` untouched.
  if (Failed(r) || floats.empty()) return r;
  times.resize(floats.size());
  for (std::size_t i = 0; i < floats.size(); ++i) {
    // The bits become an f32, which is truncated toward zero and clamped: 12.9 gives 12.
    times[i] = ClampKeyTime(FloatToIntTrunc(std::bit_cast<f32>(floats[i])));
  }
  return kOk;
}

Result ReadBoolVector(CStream& stream, std::vector<bool>& values) {
  u32 n = 0;
  Result r = ReadU32(stream, n);
  if (Failed(r) || n == 0) return r;
  r = stream.CheckAvailable(n, 1);
  if (Failed(r)) return r;
  // std::vector<bool> has no contiguous byte storage, so the bytes are read into a temporary
  // first.
  std::vector<u8> bytes(n);
  r = stream.Read(bytes.data(), n, n);
  if (Failed(r)) return r;
  values.assign(n, false);
  for (u32 i = 0; i < n; ++i) values[i] = bytes[i] != 0;
  return kOk;
}

Result WriteBoolVector(CStream& stream, const std::vector<bool>& values) {
  Result r = WriteU32(stream, static_cast<u32>(values.size()));
  // Stops at the first failed write; bools already written stay in the stream.
  for (std::size_t i = 0; Succeeded(r) && i < values.size(); ++i) r = WriteBool(stream, values[i]);
  return r;
}

Result WriteObjectId(CStream& stream, const CBase* object) {
  // A null object is written as id 0.
  return WriteU64(stream, object != nullptr ? object->GetUniqueId() : 0);
}

namespace {

// The first few ids stay in the record itself (CStreamIdList).
void QueueId(CStreamLoadRecord& record, u64 id) { record.pendingIds.push_back(id); }

}  // namespace

Result ReadObjectId(CStream& stream, CStreamLoadRecord& record) {
  u64 id = 0;
  const Result r = ReadU64(stream, id);
  if (Succeeded(r)) QueueId(record, id);
  return r;
}

Result ReadObjectId32(CStream& stream, CStreamLoadRecord& record) {
  u32 id = 0;
  const Result r = ReadU32(stream, id);
  // The u32 id widens to u64 with a zero high word when queued.
  if (Succeeded(r)) QueueId(record, id);
  return r;
}

Result WriteVersion(CStream& stream, u32 major, u32 minor) {
  const u32 pair[2] = {major, minor};
  // Both words go out as one 8-byte write, major first.
  return stream.Write(pair, sizeof(pair));
}

}  // namespace KT
