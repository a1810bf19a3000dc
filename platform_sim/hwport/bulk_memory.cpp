#include "platform_sim/hwport/bulk_memory.h"

#include <stdlib.h>
#include <string.h>

#include "platform_sim/hwport/low_memory.h"

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {
constexpr size_t kGrain = 2 * 1024 * 1024;  // large enough for transparent huge pages
#if defined(__linux__)
constexpr size_t kPage = 4096;
#endif

size_t RoundUp(size_t value, size_t grain) {
  return (value + grain - 1) / grain * grain;
}

#if defined(__linux__)
// Storage of stores that have gone (a machine reset drops them all) serves the next ones, as a
// firmware's receive buffer exists before any image arrives: its pages are not faulted in and
// zeroed again for every machine. Bytes past a store's size are never shown, so old contents do
// not matter.
struct Spare {
  void *data;
  size_t capacity;
};
constexpr size_t kSpares = 4;
Spare gSpares[kSpares];

// The largest spare, if any.
bool TakeSpare(UINT8 **data, size_t *capacity) {
  Spare *largest = nullptr;
  for (Spare &s : gSpares) {
    if (s.data != nullptr && (largest == nullptr || s.capacity > largest->capacity)) largest = &s;
  }
  if (largest == nullptr) return false;
  *data = static_cast<UINT8 *>(largest->data);
  *capacity = largest->capacity;
  *largest = {};
  return true;
}

void KeepSpare(void *data, size_t capacity) {
  Spare *smallest = &gSpares[0];
  for (Spare &s : gSpares) {
    if (s.data == nullptr) {
      s = {data, capacity};
      return;
    }
    if (s.capacity < smallest->capacity) smallest = &s;
  }
  if (smallest->capacity >= capacity) {
    munmap(data, capacity);
    return;
  }
  munmap(smallest->data, smallest->capacity);
  *smallest = {data, capacity};
}
#endif
}  // namespace

ByteStore::~ByteStore() {
#if defined(__linux__)
  if (data_ != nullptr) KeepSpare(data_, capacity_);
#else
  free(data_);
#endif
}

void ByteStore::Reserve(size_t bytes) {
  if (bytes <= capacity_) return;
  size_t capacity = RoundUp(bytes > 2 * capacity_ ? bytes : 2 * capacity_, kGrain);
#if defined(__linux__)
  if (data_ == nullptr && TakeSpare(&data_, &capacity_) && capacity_ >= bytes) return;
  // Growing moves page tables, not bytes; huge pages make first use cost a fault per 2 MiB.
  void *p = data_ == nullptr
                ? mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                : mremap(data_, capacity_, capacity, MREMAP_MAYMOVE);
  if (p == MAP_FAILED) abort();
  madvise(p, capacity, MADV_HUGEPAGE);
#else
  void *p = realloc(data_, capacity);
  if (p == nullptr) abort();
#endif
  data_ = static_cast<UINT8 *>(p);
  capacity_ = capacity;
}

void ByteStore::Write(size_t offset, const void *source, size_t length) {
  size_t end = offset + length;
  Reserve(end);
  if (offset > size_) memset(data_ + size_, 0, offset - size_);
  if (length != 0) memcpy(data_ + offset, source, length);
  if (end > size_) size_ = end;
}

FlashStore::~FlashStore() {
  Drop();
}

void FlashStore::Drop() {
#if defined(__linux__)
  if (file_ >= 0) {
    if (bytes_ != nullptr) munmap(bytes_, size_ != 0 ? size_ : 1);
    close(file_);
    bytes_ = nullptr;
    file_ = -1;
  }
#endif
  free(bytes_);
  bytes_ = nullptr;
  size_ = 0;
}

void FlashStore::Set(const void *data, size_t size) {
  // A new file each time: copies mapped from the previous contents keep showing them.
  Drop();
#if defined(__linux__)
  if (size != 0) {
    int file = memfd_create("hwport-flash", MFD_CLOEXEC);
    void *p = MAP_FAILED;
    if (file >= 0 && ftruncate(file, static_cast<off_t>(size)) == 0)
      p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, file, 0);
    if (p != MAP_FAILED) {
      file_ = file;
      bytes_ = static_cast<UINT8 *>(p);
      size_ = size;
      memcpy(bytes_, data, size);
      return;
    }
    if (file >= 0) close(file);
  }
#endif
  bytes_ = static_cast<UINT8 *>(malloc(size != 0 ? size : 1));
  if (bytes_ == nullptr) abort();
  if (size != 0) memcpy(bytes_, data, size);
  size_ = size;
}

void *FlashStore::Copy(size_t offset, size_t length, bool *mapped) const {
  *mapped = false;
#if defined(__linux__)
  // A private mapping of the file is a copy made page by page, only of the pages written. It
  // lies where low memory does, so that its address (which the library logs) is the same in
  // every run.
  if (file_ >= 0 && offset % kPage == 0) {
    if (void *p = MapLowMemory(length, file_, static_cast<off_t>(offset))) {
      *mapped = true;
      return p;
    }
  }
#endif
  void *copy = malloc(length);
  if (copy != nullptr) memcpy(copy, bytes_ + offset, length);
  return copy;
}

void FlashStore::Release(void *copy, size_t length, bool mapped) {
#if defined(__linux__)
  if (mapped) {
    munmap(copy, length);
    return;
  }
#endif
  free(copy);
}
