/*
 * Models a character grid with a cursor and, in parallel, a UTF-8 transcript. Write feeds Put one
 * character at a time; Put stores the character, moves the cursor and calls NewLine when a row is
 * full. Dump converts the grid on demand, while the transcript grows as characters arrive and
 * survives Clear and Resize.
 */
#include "platform_sim/console/text_screen.h"

namespace sim {

namespace {

void AppendUtf8(std::string &out, char16_t ch) {
  const auto c = static_cast<unsigned>(ch);
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    // Lone surrogates (UCS-2 has none) come out as U+FFFD.
    const unsigned v = (c >= 0xD800 && c <= 0xDFFF) ? 0xFFFD : c;
    // Three-byte form: U+2500 becomes E2 94 80.
    out += static_cast<char>(0xE0 | (v >> 12));
    out += static_cast<char>(0x80 | ((v >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (v & 0x3F));
  }
}

}  // namespace

TextScreen::TextScreen(size_t columns, size_t rows) : columns_(columns), rows_(rows) {
  Clear();
}

void TextScreen::Resize(size_t columns, size_t rows) {
  columns_ = columns;
  rows_ = rows;
  Clear();
}

void TextScreen::Clear() {
  grid_.assign(rows_, std::u16string(columns_, u' '));
  column_ = row_ = 0;
}

bool TextScreen::SetCursor(size_t column, size_t row) {
  if (column >= columns_ || row >= rows_) return false;
  column_ = column;
  row_ = row;
  return true;
}

// Leaves column_ alone, so a bare LF moves straight down. On the last row the top line is dropped
// and a blank one appended, with row_ unchanged.
void TextScreen::NewLine() {
  if (row_ + 1 < rows_) {
    ++row_;
    return;
  }
  grid_.erase(grid_.begin());
  grid_.emplace_back(columns_, u' ');
}

void TextScreen::Put(char16_t ch) {
  switch (ch) {
    case u'\r':
      column_ = 0;
      return;
    case u'\n':
      NewLine();
      transcript_ += '\n';
      return;
    case u'\b':
      if (column_ > 0) --column_;
      return;
    default:
      break;
  }
  if (ch < 0x20) return;  // other control characters do not print
  grid_[row_][column_] = ch;
  AppendUtf8(transcript_, ch);
  // Wrapping at once keeps column_ below columns_ for the next store. The transcript gets no line
  // break here, so a wrapped line stays whole in it.
  if (++column_ == columns_) {
    column_ = 0;
    NewLine();
  }
}

void TextScreen::Write(std::u16string_view text) {
  for (char16_t ch : text) Put(ch);
}

std::vector<std::string> TextScreen::Dump() const {
  std::vector<std::string> lines;
  for (const std::u16string &row : grid_) {
    std::string line;
    for (char16_t ch : row) AppendUtf8(line, ch);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    lines.push_back(line);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

}  // namespace sim
