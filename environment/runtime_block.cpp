/*
 * Keeps a byte block from the tree runtime until a save writes it as a u32 length followed by the
 * bytes, and reads that form back. Take drops any earlier block first and Write frees the block
 * after writing, so each save needs a new Take.
 */
#include "environment/runtime_block.h"

#include <new>

#include "objectmodel/stream.h"
#include "objectmodel/stream_fields.h"
#include "treeruntime/tree_memory.h"

namespace KT {

Result CRuntimeBlock::Take(u8* block, u32 size) {
  Free();
  if (block == nullptr) return kErrOutOfMemory;
  block_ = block;
  size_ = size;
  return kOk;
}

Result CRuntimeBlock::Write(CStream& stream) {
  Result r = WriteU32(stream, size_);
  if (Succeeded(r) && size_ != 0) r = stream.Write(block_, size_);
  Free();
  return r;
}

void CRuntimeBlock::Free() {
  trt::TrackedDeleteArray(block_);
  size_ = 0;
}

namespace {

// The length, checked against the bytes left.
Result ReadBlockLength(CStream& stream, u32& length) {
  length = 0;
  const Result r = ReadU32(stream, length);
  // The length counts single bytes, so a length past the stream's end fails here, before any
  // buffer is sized for it.
  return Succeeded(r) ? stream.CheckAvailable(length, 1) : r;
}

Result ReadBlockBytes(CStream& stream, u32 length, std::vector<u8>& bytes) {
  try {
    bytes.assign(length, 0);
  } catch (const std::bad_alloc&) {
    return kErrOutOfMemory;
  }
  return length == 0 ? kOk : stream.Read(bytes.data(), length, length);
}

}  // namespace

Result ReadRuntimeBlock(CStream& stream, std::vector<u8>& bytes) {
  u32 length = 0;
  const Result r = ReadBlockLength(stream, length);
  return Failed(r) ? r : ReadBlockBytes(stream, length, bytes);
}

Result ReadRuntimeBlockView(CStream& stream, std::vector<u8>& storage, const u8*& bytes, u32& size) {
  // The outputs are cleared first, so every failure leaves a null view of size 0.
  bytes = nullptr;
  size = 0;
  u32 length = 0;
  Result r = ReadBlockLength(stream, length);
  if (Failed(r)) return r;
  bytes = stream.ReadInPlace(length);
  if (bytes == nullptr) {
    r = ReadBlockBytes(stream, length, storage);
    if (Failed(r)) return r;
    bytes = storage.data();
  }
  size = length;
  return kOk;
}

}  // namespace KT
