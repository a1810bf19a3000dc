// The stand-in's debug log: every formatted line is kept, in large chunks of text rather than one
// allocation per line, so that a line per streamed piece stays cheap.
#pragma once

#include <stddef.h>

#include <memory>
#include <vector>

class DebugLog {
 public:
  // A line is written character by character between Begin() and End().
  void Begin() { lineStart_ = cursor_; }
  void Put(char c) {
    if (cursor_ == limit_) Grow();
    *cursor_++ = c;
  }
  void Put(const char *text, size_t length);
  // Ends the line and keeps it; the text stays where it is until Clear().
  const char *End();

  size_t Count() const { return lines_.size(); }
  const char *Line(size_t index) const { return index < lines_.size() ? lines_[index] : nullptr; }
  void Clear();

 private:
  void Grow();

  std::vector<std::unique_ptr<char[]>> chunks_;
  std::vector<const char *> lines_;
  char *lineStart_ = nullptr;
  char *cursor_ = nullptr;
  char *limit_ = nullptr;
};
