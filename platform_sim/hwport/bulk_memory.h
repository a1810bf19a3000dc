// Large byte areas of the stand-in: what the simulated firmware reassembles from streamed pieces,
// and the flash part with the private copies TVIO_GetROMData hands out. On Linux they live in
// mappings that grow without copying and are copied lazily; elsewhere in ordinary heap memory.
#pragma once

#include <stddef.h>

#include "flash_agent/agent_types.h"

// Bytes that grow as pieces arrive at any offset; a gap before a piece reads as zero.
class ByteStore {
 public:
  ByteStore() = default;
  ByteStore(const ByteStore &) = delete;
  ByteStore &operator=(const ByteStore &) = delete;
  ~ByteStore();

  const UINT8 *data() const { return data_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  void clear() { size_ = 0; }  // the storage stays for the next bytes
  void Write(size_t offset, const void *source, size_t length);
  void Assign(const void *source, size_t length) {
    clear();
    Write(0, source, length);
  }

 private:
  void Reserve(size_t bytes);

  UINT8 *data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// The flash part's contents, and copies of ranges of it that the caller owns and may write.
// A copy shows the flash as it was when taken, whatever HWSIM_SetFlash does afterwards.
class FlashStore {
 public:
  FlashStore() = default;
  FlashStore(const FlashStore &) = delete;
  FlashStore &operator=(const FlashStore &) = delete;
  ~FlashStore();

  void Set(const void *data, size_t size);
  const UINT8 *data() const { return bytes_; }
  size_t size() const { return size_; }
  // nullptr when no memory is left; `mapped` tells Release how the copy was made.
  void *Copy(size_t offset, size_t length, bool *mapped) const;
  static void Release(void *copy, size_t length, bool mapped);

 private:
  void Drop();

  UINT8 *bytes_ = nullptr;  // a shared mapping of file_ on Linux, heap memory elsewhere
  size_t size_ = 0;
  int file_ = -1;
};
