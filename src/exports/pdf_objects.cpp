// A small PDF object writer: content-stream operations and a document of numbered objects laid out
// in one readable, indented form, with its cross-reference table and trailer.
#include "exports/pdf_objects.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace qorm {

namespace {

// A header line with four high bytes tells readers that the file is binary.
constexpr std::string_view pdf_header = "%PDF-1.7\n%\x80\x80\x80\x80\n\n";

// The running depth drops below zero at a ')' that has no earlier '(', so ")(" is unbalanced even
// though the counts match.
bool parentheses_balance(std::string_view text) {
  long depth = 0;
  for (const char c : text) {
    if (c == '(') ++depth;
    if (c == ')' && --depth < 0) return false;
  }
  return depth == 0;
}

// Entries are written in list order, one per line, indented two spaces per level. The closing ">>"
// takes the parent's indent and has no line feed, which the caller adds.
void write_dictionary(std::string& out, const PdfDictionary& entries, size_t depth) {
  out += "<<\n";
  for (const auto& [key, value] : entries) {
    out.append(2 * (depth + 1), ' ');
    out += key;
    out += ' ';
    if (value.is_dictionary) {
      write_dictionary(out, value.dictionary, depth + 1);
    } else {
      out += value.text;
    }
    out += '\n';
  }
  out.append(2 * depth, ' ');
  out += ">>";
}

// Cross-reference offsets need exactly ten zero-padded digits: 9 becomes "0000000009".
std::string ten_digits(size_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%010zu", value);
  return text;
}

}  // namespace

std::string pdf_number(float value) {
  if (!std::isfinite(value)) std::abort();  // callers leave non-finite values out
  if (value == 0.0f) return "0";            // also for -0
  char text[64];
  // With no precision given, the fixed form is the shortest text that reads back as the same
  // float, and every finite float's text fits in 64 characters.
  const auto written = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
  if (written.ec != std::errc()) std::abort();
  return std::string(text, written.ptr);
}

std::string pdf_string(std::string_view text) {
  // Balance is judged over the whole text: "a(b)" is kept as it is, while "a)" is written as
  // (a\)).
  const bool escape_parentheses = !parentheses_balance(text);
  std::string out = "(";
  for (const char c : text) {
    if (c == '\\' || (escape_parentheses && (c == '(' || c == ')'))) out += '\\';
    out += c;
  }
  out += ')';
  return out;
}

void PdfContent::operation(std::string_view name, const std::vector<std::string>& operands) {
  // The line feed goes before every operation except the first, so the stream never ends in one.
  if (!bytes_.empty()) bytes_ += '\n';
  for (const auto& operand : operands) {
    bytes_ += operand;
    bytes_ += ' ';
  }
  bytes_ += name;
}

void PdfContent::numbers(std::string_view name, std::initializer_list<float> operands) {
  std::vector<std::string> texts;
  texts.reserve(operands.size());
  for (const float operand : operands) texts.push_back(pdf_number(operand));
  operation(name, texts);
}

std::string write_pdf_document(const std::vector<PdfObject>& objects, std::string_view root) {
  std::string out(pdf_header);
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    // The byte offset of each "N 0 obj" line is recorded for its cross-reference entry. Object
    // numbers are list positions plus one.
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n";
    const PdfObject& object = objects[i];
    // The dictionary is copied so /Length can be appended without changing the caller's object. It
    // counts only the stream bytes, not the line feeds around them.
    PdfDictionary dictionary = object.dictionary;
    if (object.is_stream) {
      dictionary.emplace_back("/Length", pdf_text(std::to_string(object.stream.size())));
    }
    write_dictionary(out, dictionary, 0);
    if (object.is_stream) {
      out += "\nstream\n";
      out += object.stream;
      out += "\nendstream";
    }
    out += "\nendobj\n\n";
  }
  const size_t table = out.size();
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n";
  // Entry 0 is the head of the free list with generation 65535. Each entry ends in "\r\n" so it is
  // exactly 20 bytes.
  out += "0000000000 65535 f\r\n";
  for (const size_t offset : offsets) out += ten_digits(offset) + " 00000 n\r\n";
  out += "trailer\n";
  write_dictionary(out,
                   {{"/Size", pdf_text(std::to_string(objects.size() + 1))},
                    {"/Root", pdf_text(std::string(root))}},
                   0);
  // startxref gives the byte offset of the "xref" keyword, recorded before it was written.
  out += "\nstartxref\n" + std::to_string(table) + "\n%%EOF";
  return out;
}

}  // namespace qorm
