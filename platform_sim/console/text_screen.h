// A text console's screen as the simple text output protocol defines it: a grid of characters,
// a cursor that wraps at the last column and scrolls at the last row, CR, LF and backspace.
// Besides the grid it keeps the whole transcript, so a report can show what scrolled away.
#pragma once

#include <string>
#include <vector>

namespace sim {

class TextScreen {
 public:
  TextScreen(size_t columns = 80, size_t rows = 25);

  void Resize(size_t columns, size_t rows);  // clears
  void Clear();
  // False when the position is outside the screen (nothing moves).
  bool SetCursor(size_t column, size_t row);
  void Write(std::u16string_view text);

  size_t Columns() const { return columns_; }
  size_t Rows() const { return rows_; }
  size_t CursorColumn() const { return column_; }
  size_t CursorRow() const { return row_; }

  // The grid as UTF-8 lines, trailing blanks and trailing empty lines dropped.
  std::vector<std::string> Dump() const;
  // Everything written, as UTF-8, with CR LF as one line break.
  const std::string &Transcript() const { return transcript_; }

 private:
  void NewLine();
  void Put(char16_t ch);

  size_t columns_, rows_;
  size_t column_ = 0, row_ = 0;
  std::vector<std::u16string> grid_;
  std::string transcript_;
};

}  // namespace sim
