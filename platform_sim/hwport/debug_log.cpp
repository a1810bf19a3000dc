/*
 * Stores text in chunks that stay put until Clear(), so finished lines can be handed out as plain
 * pointers; only the line being written moves.
 */
#include "platform_sim/hwport/debug_log.h"

#include <string.h>

namespace {
constexpr size_t kChunkBytes = 256 * 1024;
}

void DebugLog::Grow() {
  // The line begun so far moves to a new chunk with room for at least as much again.
  size_t begun = static_cast<size_t>(cursor_ - lineStart_);
  // With 200000 bytes begun, 400064 exceeds 262144 and sets the size.
  size_t bytes = begun * 2 + 64 > kChunkBytes ? begun * 2 + 64 : kChunkBytes;
  std::unique_ptr<char[]> chunk(new char[bytes]);
  if (begun != 0) memcpy(chunk.get(), lineStart_, begun);
  lineStart_ = chunk.get();
  cursor_ = lineStart_ + begun;
  limit_ = lineStart_ + bytes;
  chunks_.push_back(std::move(chunk));
}

void DebugLog::Put(const char *text, size_t length) {
  while (static_cast<size_t>(limit_ - cursor_) < length) Grow();
  if (length != 0) memcpy(cursor_, text, length);
  cursor_ += length;
}

const char *DebugLog::End() {
  Put('\0');
  // Read after the terminator is stored, because that Put may move the line.
  lines_.push_back(lineStart_);
  const char *line = lineStart_;
  lineStart_ = cursor_;
  return line;
}

void DebugLog::Clear() {
  chunks_.clear();
  lines_.clear();
  // Equal pointers make the next character call Grow().
  lineStart_ = cursor_ = limit_ = nullptr;
}
