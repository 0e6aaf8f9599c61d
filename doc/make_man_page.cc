// Builds hostvolume.1 from its template: @VERSION@ and @LOCALEDIR@ become
// their values, and the line @ERROR_TABLE@ becomes the rows of the table of
// error words that the program's messages use, so the manual and the
// messages say the same.
//
//   make_man_page TEMPLATE OUTPUT VERSION LOCALEDIR
#include <cstdio>
#include <string>

#include "base/env.h"
#include "base/text.h"
#include "program/error_words.h"

namespace {

// A text for a roff table cell: backslashes and leading dots escaped.
std::string roff(std::string text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
  }
  size_t at = out.find("{server}");
  if (at != std::string::npos) out.replace(at, 8, "the address with the other scheme");
  return out;
}

std::string table_rows() {
  std::string rows;
  for (const hv::ErrorWords& row : hv::error_table()) {
    std::string number = row.code > 0 ? hv::format("HTTP %d", row.code) : hv::format("%d", row.code);
    rows += roff(number) + "|T{\n" + roff(row.reason) + "\nT}|T{\n" + roff(row.hint) + "\nT}\n";
  }
  return rows;
}

void replace_all(std::string* text, const std::string& from, const std::string& to) {
  for (size_t at = text->find(from); at != std::string::npos; at = text->find(from, at + to.size())) {
    text->replace(at, from.size(), to);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s TEMPLATE OUTPUT VERSION LOCALEDIR\n", argv[0]);
    return 2;
  }
  std::string text;
  if (!hv::read_whole_file(argv[1], &text)) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  replace_all(&text, "@ERROR_TABLE@\n", table_rows());
  replace_all(&text, "@VERSION@", argv[3]);
  replace_all(&text, "@LOCALEDIR@", argv[4]);
  if (!hv::write_whole_file(argv[2], text)) {
    std::fprintf(stderr, "cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
