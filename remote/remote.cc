#include "remote/remote.h"

#include "base/text.h"
#include "remote/protocol.h"

namespace hv {

namespace {

// Pauses before the repeats of a command after a network failure.
constexpr uint32_t kRepeatPausesMs[] = {100, 400};

std::string_view text_of(const std::vector<char>& body) { return {body.data(), body.size()}; }

const char* mode_query(OpenMode mode) {
  switch (mode) {
    case OpenMode::kRead: return "mode=read";
    case OpenMode::kWrite: return "mode=write";
    case OpenMode::kWriteNew: return "mode=write&submode=new";
    case OpenMode::kReadWrite: return "mode=readwrite";
  }
  return "mode=read";
}

const char* mode_name(OpenMode mode) {
  switch (mode) {
    case OpenMode::kRead: return "reading";
    case OpenMode::kWrite: return "writing";
    case OpenMode::kWriteNew: return "writing a new file";
    case OpenMode::kReadWrite: return "reading and writing";
  }
  return "?";
}

}  // namespace

Remote::Remote(Session& session, Clock& clock)
    : session_(session), clock_(clock), log_(session.log()) {}

Status Remote::path_value(const std::string& path, std::string* value) {
  if (path_query_value(path, value)) return Status();
  log_.error("path \"%s\" cannot be sent to the server", path.c_str());
  return Status(ErrorKind::kInvalidName);
}

Status Remote::ask(const std::string& what, const std::string& query, std::string* body) {
  Answer answer;
  Status status = session_.exchange(query, ExchangeOptions{}, &answer);
  for (uint32_t pause : kRepeatPausesMs) {
    if (!status.is_network()) break;
    clock_.sleep_ms(pause);
    status = session_.exchange(query, ExchangeOptions{}, &answer);
  }
  if (!status.ok()) {
    // A refusal of the server is an answer, not a failure of the program.
    LogLevel level = status.is(ErrorKind::kServer) || status.is_network() ||
                             status.is(ErrorKind::kBadAnswer) || status.is(ErrorKind::kHttpStatus)
                         ? LogLevel::kError
                         : LogLevel::kInfo;
    log_.write(level, format("%s: %s", what.c_str(), status.describe().c_str()));
    return status;
  }
  if (body != nullptr) body->assign(answer.body.begin(), answer.body.end());
  return status;
}

Status Remote::list(const std::string& path, Listing* entries) {
  entries->clear();
  std::string value;
  if (Status status = path_value(path, &value); !status.ok()) return status;
  log_.info("list %s", path.c_str());
  std::string body;
  if (Status status = ask("list " + path, "cmd=list&path=" + value, &body); !status.ok()) {
    return status;
  }
  int32_t folder_number = 0;
  Status status = parse_listing(body, entries, &folder_number, log_);
  if (status.ok() && log_.enabled(LogLevel::kDebug)) {
    log_.debug("%s", listing_table(*entries, folder_number).c_str());
  }
  return status;
}

Status Remote::get_info(const std::string& path, RemoteEntry* entry, Listing* children,
                        bool* has_children) {
  std::string value;
  if (Status status = path_value(path, &value); !status.ok()) return status;
  log_.info("information on %s", path.c_str());
  std::string body;
  if (Status status = ask("information on " + path, "cmd=getinfo&path=" + value, &body);
      !status.ok()) {
    return status;
  }
  Status status = parse_info_answer(body, entry, children, has_children, log_);
  if (status.ok()) log_.debug("%s", entry_line(*entry).c_str());
  return status;
}

Status Remote::get_info(uint32_t handle, RemoteEntry* entry) {
  log_.info("information on handle %u", handle);
  std::string body;
  if (Status status = ask(format("information on handle %u", handle),
                          format("cmd=getinfo&handle=%u", handle), &body);
      !status.ok()) {
    return status;
  }
  Status status = parse_entry(body, entry, log_);
  if (status.ok()) log_.debug("%s", entry_line(*entry).c_str());
  return status;
}

Status Remote::open(const std::string& path, OpenMode mode, const char* attributes,
                    uint32_t* handle, RemoteEntry* entry) {
  std::string value;
  if (Status status = path_value(path, &value); !status.ok()) return status;
  log_.info("open %s for %s", path.c_str(), mode_name(mode));
  std::string body;
  std::string query = format("cmd=open&%s&path=%s&attr=%s", mode_query(mode), value.c_str(),
                             attributes);
  if (Status status = ask("open " + path, query, &body); !status.ok()) return status;
  if (Status status = parse_open_answer(body, handle, entry, log_); !status.ok()) return status;
  session_.note_handle(*handle);
  log_.info("%s has handle %u", path.c_str(), *handle);
  return Status();
}

Status Remote::read(uint32_t handle, uint32_t pos, uint32_t size, std::vector<char>* bytes) {
  log_.info("read handle %u at %u, %u bytes", handle, pos, size);
  Answer answer;
  Status status = session_.exchange(format("cmd=read&handle=%u&pos=%u&size=%u", handle, pos, size),
                                    ExchangeOptions{}, &answer);
  if (!status.ok()) {
    log_.error("read of handle %u failed: %s", handle, status.describe().c_str());
    bytes->clear();
    return status;
  }
  *bytes = std::move(answer.body);
  return status;
}

Status Remote::write(uint32_t handle, uint32_t pos, const char* data, uint32_t size,
                     uint32_t* written) {
  *written = 0;
  log_.info("write handle %u at %u, %u bytes", handle, pos, size);
  ExchangeOptions options;
  options.post = true;
  options.body = data;
  options.body_size = size;
  Answer answer;
  Status status =
      session_.exchange(format("cmd=write&handle=%u&pos=%u&size=%u", handle, pos, size), options,
                        &answer);
  if (!status.ok()) {
    log_.error("write of handle %u failed: %s", handle, status.describe().c_str());
    return status;
  }
  // The answer is the count the server wrote.
  int32_t count = 0;
  if (!parse_number(text_of(answer.body), &count)) {
    log_.error("bad answer: the write answer of handle %u holds no number", handle);
    return Status(ErrorKind::kBadAnswer);
  }
  *written = static_cast<uint32_t>(count);
  return status;
}

Status Remote::set_end_of_file(uint32_t handle, uint32_t length) {
  log_.info("set the length of handle %u to %u", handle, length);
  return ask(format("set the length of handle %u", handle),
             format("cmd=setendoffile&handle=%u&pos=%u", handle, length), nullptr);
}

Status Remote::close(uint32_t handle) {
  log_.info("close handle %u", handle);
  return ask(format("close handle %u", handle), format("cmd=close&handle=%u", handle), nullptr);
}

Status Remote::make_dir(const std::string& path) {
  std::string value;
  if (Status status = path_value(path, &value); !status.ok()) return status;
  log_.info("make folder %s", path.c_str());
  return ask("make folder " + path, "cmd=mkdir&path=" + value, nullptr);
}

Status Remote::remove(const std::string& path) {
  std::string value;
  if (Status status = path_value(path, &value); !status.ok()) return status;
  log_.info("delete %s", path.c_str());
  return ask("delete " + path, "cmd=delete&path=" + value, nullptr);
}

Status Remote::move(const std::string& from, const std::string& to, bool replace) {
  std::string from_value;
  std::string to_value;
  if (Status status = path_value(from, &from_value); !status.ok()) return status;
  if (Status status = path_value(to, &to_value); !status.ok()) return status;
  log_.info("move %s to %s", from.c_str(), to.c_str());
  return ask("move " + from, format("cmd=move&path=%s&pathnew=%s&replace=%i", from_value.c_str(),
                                    to_value.c_str(), replace ? 1 : 0),
             nullptr);
}

Status Remote::disk_space(DiskSpace* space) {
  log_.info("disk information");
  std::string body;
  if (Status status = ask("disk information", "cmd=diskinfo", &body); !status.ok()) return status;
  return parse_disk_info(body, space, log_);
}

}  // namespace hv
