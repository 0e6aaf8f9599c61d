#include "remote/answer_header.h"

#include "base/text.h"

namespace hv {

namespace {

constexpr std::string_view kResponseName = "X-Vesmo-Response:";
constexpr std::string_view kSessionName = "X-Vesmo-Session:";
constexpr std::string_view kMessageName = "X-Vesmo-Message:";

// Finds the first occurrence of name and the next LF after it. The line
// runs from the name up to the LF, without a CR right before the LF.
bool find_line(std::string_view header, std::string_view name, std::string_view* line) {
  const size_t start = header.find(name);
  if (start == std::string_view::npos) return false;
  const size_t end = header.find('\n', start + name.size());
  if (end == std::string_view::npos) return false;
  std::string_view result = header.substr(start, end - start);
  if (!result.empty() && result.back() == '\r') result.remove_suffix(1);
  *line = result;
  return true;
}

// The value of a session or message line: what follows the name and its
// one separator character.
std::string_view line_value(std::string_view line, std::string_view name) {
  std::string_view value = line.substr(name.size());
  if (!value.empty()) value.remove_prefix(1);
  return value;
}

AnswerHeader refused(std::string problem) {
  AnswerHeader answer;
  answer.problem = std::move(problem);
  return answer;
}

}  // namespace

AnswerHeader parse_answer_header(std::string_view header) {
  header = header.substr(0, header.find('\0'));
  std::string_view line;
  if (!find_line(header, kResponseName, &line)) return refused("no X-Vesmo-Response line");
  if (longer_than(line, kMaxTextChars)) return refused("the X-Vesmo-Response line is too long");

  // OK only at the start of the value: an error text may contain the letters.
  std::string_view value = line.substr(kResponseName.size());
  if (!value.empty() && (value[0] == ' ' || value[0] == '\t')) value.remove_prefix(1);
  int outcome = 0;
  if (!value.starts_with("OK")) {
    const size_t error = line.find("ERROR");
    if (error == std::string_view::npos) return refused("neither OK nor ERROR in the response line");
    // The number follows "ERROR" and one separator character and ends
    // before the next space.
    const size_t number = error + 6;
    const size_t space = number < line.size() ? line.find(' ', number) : std::string_view::npos;
    if (space == std::string_view::npos) return refused("no text after the error number");
    outcome = parse_int32(line.substr(number, space - number));
    if (outcome <= 0 || outcome == 200) {
      return refused(format("error number %d is not allowed", outcome));
    }
  }

  if (!find_line(header, kSessionName, &line)) return refused("no X-Vesmo-Session line");
  const std::string_view session = line_value(line, kSessionName);
  if (longer_than(session, kMaxTextChars)) return refused("the session text is too long");
  std::string_view message;
  if (find_line(header, kMessageName, &line)) {
    message = line_value(line, kMessageName);
    if (longer_than(message, kMaxTextChars)) return refused("the server message is too long");
  }
  AnswerHeader answer;
  answer.outcome = outcome;
  answer.session = session;
  answer.message = message;
  return answer;
}

std::string printable_message(std::string_view text) {
  std::string result(text);
  for (size_t i = 0; i < result.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(result[i]);
    if (c < 0x20 || c == 0x7F) {
      result[i] = ' ';
    } else if (c == 0xC2 && i + 1 < result.size() &&
               static_cast<unsigned char>(result[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(result[i + 1]) <= 0x9F) {
      result.replace(i, 2, " ");
    }
  }
  return result;
}

}  // namespace hv
