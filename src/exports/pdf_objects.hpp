// A small PDF object writer: content-stream operations and a document of numbered objects laid out
// in one readable, indented form, with its cross-reference table and trailer.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qorm {

// A number operand: a whole value as an integer ("74", "0"), any other value in the shortest
// decimal form that reads back as the same float ("0.071", "198.4"). Never an exponent. The
// value must be finite; callers leave out what is not.
std::string pdf_number(float value);

// A literal string "(...)": backslashes doubled; parentheses escaped only when they do not
// balance.
std::string pdf_string(std::string_view text);

// The operations of one content stream, each on a line of its own: operands, each followed by
// one blank, then the operator. No line feed after the last operation.
class PdfContent {
 public:
  void operation(std::string_view name, const std::vector<std::string>& operands = {});
  // Shorthand for operations whose operands are all numbers.
  void numbers(std::string_view name, std::initializer_list<float> operands);
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

// A dictionary value: written text (a name, number, reference or one-line array), or a nested
// dictionary.
struct PdfValue {
  std::string text;
  std::vector<std::pair<std::string, PdfValue>> dictionary;
  bool is_dictionary = false;
};

using PdfDictionary = std::vector<std::pair<std::string, PdfValue>>;

inline PdfValue pdf_text(std::string text) {
  return PdfValue{std::move(text), {}, false};
}
inline PdfValue pdf_dictionary(PdfDictionary entries) {
  return PdfValue{{}, std::move(entries), true};
}

// One indirect object: a dictionary, and for a stream its content (the /Length entry is added
// by the writer).
struct PdfObject {
  PdfDictionary dictionary;
  bool is_stream = false;
  std::string stream;
};

// The whole file: header, the objects numbered from 1 in list order, the cross-reference table
// and a trailer naming `root` (such as "1 0 R"); ends in "%%EOF" without a line feed.
std::string write_pdf_document(const std::vector<PdfObject>& objects, std::string_view root);

}  // namespace qorm
